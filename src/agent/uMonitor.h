#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class TAlerts;
class TMailer;
class TOutbox;
class TOldPingsCleaner;
class TPingThread;
class TResolver;
class TResultQueue;
struct TPingResult;

// How a message of the monitor is meant to be shown: the window turns errors and information into boxes, the
// service writes every kind as a line.
enum class TMessageKind
{
    Information,
    Warning,
    Error
};

// The monitor's work, with or without a window: the ping cycle and the handling of its results (store, host
// state and alerts), the agent's schedule, the report e-mail and the deletion of old pings. It works on the data
// module fDM and never shows anything itself: boxes, log lines and status panels reach whoever shows them as
// signals.
// The limits on this process's threads, the one that was reached first when it can be told: a control group's
// pids.max, the user's process limit (ulimit -u), the kernel's threads-max.
QString ThreadLimitText();

class TMonitor : public QObject
{
    Q_OBJECT

public:
    explicit TMonitor(QObject* parent = nullptr);
    ~TMonitor() override;

    // Creates the host state and alerts on the open data module (start-up, after fDM exists).
    void Bind();

    // Workers of the current cycle created but not yet reported.
    int ThreadNum = 0;

    TAlerts* Alerts = nullptr;
    // Sends a test e-mail off this thread; tests shorten its time-outs.
    TMailer* Mailer = nullptr;
    // The alert and report e-mails and webhook calls, kept in the file until sent; created by Bind().
    TOutbox* Outbox = nullptr;

    // The agent's timers: tmrSync and tmrSyncEmail tick every second while the agent runs, tmrPingAll every
    // ping interval once the first run has fallen due.
    QTimer* tmrPingAll = nullptr;
    QTimer* tmrSync = nullptr;
    QTimer* tmrSyncEmail = nullptr;

    bool CheckSettings(bool CheckPing, bool CheckEmail);
    // Empty when the settings row can be pinged with; else why not, as the settings dialog says it.
    QString SettingsProblem();
    // The agent's timers run or a cycle is outstanding.
    bool Busy() const;
    bool AgentStarted() const { return m_agentStarted; }
    bool Terminating() const;

    // A ping cycle now (the ping button, the interval timer, the first due run).
    void PingHosts();
    // Start or stop the agent, as its button does.
    void ToggleAgent();
    void StartAgent();
    void StopAgent();
    void SyncTick();
    void SyncEmailTick();
    void SendReport();
    // Deletes every stored ping and outage (the operator has agreed).
    void DeleteAllPings();
    // The window closes: nothing of the cycle under way is stored, no sending goes on.
    void Close();
    // The service ends: the cycle under way stops as the agent's stop does, but the results already received are
    // stored and the changes gathered are told; sendings get at most mailWaitMs to end.
    void Shutdown(int mailWaitMs);

    // The completion of one worker, on this thread.
    void doAfterPing(TPingThread* Sender);
    // One finished echo: count, log line, stored row, host row, end of cycle.
    void HandlePingResult(const TPingResult& result);

    // The report file of an e-mail: beside the executable, else in the user's data folder. Empty on failure.
    QString WriteEmailReport();

signals:
    // A box in the window; a line of standard error in the service.
    void Message(TMessageKind kind, const QString& text);
    void LogLine(const QString& line);
    // One of the four status panels: 0 state, 1 workers, 2 next run, 3 next e-mail.
    void PanelChanged(int panel, const QString& text);
    void AgentStateChanged(bool started);
    // A host's row changed in the file (a stored ping).
    void HostChanged(const QString& host);
    // A stored echo, for the metrics.
    void EchoStored(const QString& host, bool replied, double rttMs);
    // The last result of a cycle was handled.
    void CycleFinished(double seconds);

private:
    template <typename F> void guarded(F&& body);
    void setPanel(int panel, const QString& text);
    void abandonCycle(int failedWorker, int workers, const QString& reason);
    bool createWorkers(quint64 cycle, const QString& host, const QString& address);
    void storeUnresolved(const QString& name, const QString& reason);
    bool unstorableHost(const QString& host);
    void reportQueued();
    // KeepDays as used: a value that would cut into the 30-day figures counts as 0 (said once).
    int keptDays();

    TResultQueue* m_results = nullptr; // completions waiting to be handled
    TOldPingsCleaner* m_cleaner = nullptr; // pings older than the kept days, deleted between cycles
    QTimer* m_firstRun = nullptr; // the agent's first cycle, at its due time
    TResolver* m_resolver = nullptr; // the names of a cycle, looked up before its echoes leave
    int m_cycleWorkers = 0; // workers the cycle under way needs, for the thread-limit message
    QElapsedTimer m_sincePass; // since the last event pass while workers are made
    bool m_agentStarted = false;
    bool m_closing = false;
    // Raised by every cycle start and agent stop: a cycle still creating workers gives up when it changes.
    quint64 m_cycle = 0;
    qint64 m_cycleStartedMs = 0; // monotonic, for the cycle's duration
    bool m_permissionShown = false;
    bool m_keepDaysLogged = false;
    bool m_reportFolderLogged = false;
    QSet<QString> m_skippedHosts; // already named in the log
};
