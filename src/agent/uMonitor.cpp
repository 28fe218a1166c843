#include "agent/uMonitor.h"

#include "agent/uResultQueue.h"
#include "alerts/uAlerts.h"
#include "common/uAddress.h"
#include "common/uDateTime.h"
#include "common/uError.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uMailer.h"
#include "mail/uOutbox.h"
#include "ping/PingThrd.h"
#include "ping/uResolver.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uPingStore.h"
#include "store/uSqlText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <climits>
#include <cmath>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

TfDM& dm()
{
    if (!fDM)
        throw EMonitorError(DatabaseNotOpenText());
    return *fDM;
}

int settingInt(const char* name)
{
    return dm().Settings().AsInteger(QString::fromLatin1(name));
}

constexpr qint64 defaultPingInterval = 100;

QString readLine(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine().trimmed()) : QString();
}

} // namespace

QString ThreadLimitText()
{
    QStringList limits;
    // The control groups of this process and their ancestors: the first whose count of tasks reached its
    // pids.max is the limit that was hit.
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    QString reached;
    if (groups.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : groups.readAll().split('\n')) {
            const QString line = QString::fromLocal8Bit(raw);
            const QStringList parts = line.split(QLatin1Char(':'));
            if (parts.size() < 3)
                continue;
            QStringList roots;
            if (parts.at(0) == QLatin1String("0") && parts.at(1).isEmpty())
                roots << QStringLiteral("/sys/fs/cgroup") << QStringLiteral("/sys/fs/cgroup/unified");
            else if (parts.at(1).split(QLatin1Char(',')).contains(QLatin1String("pids")))
                roots << QStringLiteral("/sys/fs/cgroup/pids");
            const QString path = parts.mid(2).join(QLatin1Char(':'));
            for (const QString& root : std::as_const(roots)) {
                for (QString group = path; !group.isEmpty(); group = group.section(QLatin1Char('/'), 0, -2)) {
                    const QString max = readLine(root + group + QStringLiteral("/pids.max"));
                    if (max.isEmpty() || max == QLatin1String("max"))
                        continue;
                    const QString current = readLine(root + group + QStringLiteral("/pids.current"));
                    const QString text = FormatEntry(txtLimitControlGroup, { root + group, max, current });
                    if (!limits.contains(text))
                        limits << text;
                    if (reached.isEmpty() && current.toLongLong() >= max.toLongLong())
                        reached = text;
                }
            }
        }
    }
    rlimit processes{};
    if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
        const QString text = FormatEntry(txtLimitUser, { QString::number(quint64(processes.rlim_cur)) });
        limits << text;
        // The user's limit counts every thread of every process of the user (root is not held to it).
        if (reached.isEmpty() && getuid() != 0) {
            quint64 tasks = 0;
            const QDir proc(QStringLiteral("/proc"));
            for (const QFileInfo& process : proc.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (process.ownerId() == getuid())
                    tasks += quint64(QDir(process.filePath() + QStringLiteral("/task"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                         .size());
            }
            if (tasks >= quint64(processes.rlim_cur))
                reached = text;
        }
    }
    const QString threadsMax = readLine(QStringLiteral("/proc/sys/kernel/threads-max"));
    if (!threadsMax.isEmpty())
        limits << FormatEntry(txtLimitSystem, { threadsMax });
    if (!reached.isEmpty())
        return FormatEntry(txtLimitReached, { reached });
    return limits.join(QStringLiteral("; "));
}

// Every command and timer handler reports its errors and goes on.
template <typename F> void TMonitor::guarded(F&& body)
{
    try {
        body();
    } catch (const EMonitorError& e) {
        emit Message(TMessageKind::Error, e.Message());
    } catch (const std::exception& e) {
        emit Message(TMessageKind::Error, QString::fromLocal8Bit(e.what()));
    }
}

TMonitor::TMonitor(QObject* parent)
    : QObject(parent)
{
    tmrPingAll = new QTimer(this);
    tmrSync = new QTimer(this);
    tmrSyncEmail = new QTimer(this);
    for (QTimer* timer : { tmrPingAll, tmrSync, tmrSyncEmail })
        timer->setInterval(1000);
    connect(tmrPingAll, &QTimer::timeout, this, &TMonitor::PingHosts);
    connect(tmrSync, &QTimer::timeout, this, &TMonitor::SyncTick);
    connect(tmrSyncEmail, &QTimer::timeout, this, &TMonitor::SyncEmailTick);
    // Later cycles keep to the interval: a coarse timer may fire 5 % late.
    tmrPingAll->setTimerType(Qt::PreciseTimer);
    m_firstRun = new QTimer(this);
    m_firstRun->setSingleShot(true);
    m_firstRun->setTimerType(Qt::PreciseTimer);
    connect(m_firstRun, &QTimer::timeout, this, [this] {
        if (tmrSync->isActive())
            SyncTick();
    });

    Mailer = new TMailer(this);
    connect(Mailer, &TMailer::Finished, this, [this](quint64, const TMailOutcome& outcome) {
        if (!outcome.Ok)
            emit LogLine(outcome.Error);
    });

    m_results = new TResultQueue(this);
    m_results->OnResult = [this](const TPingResult& result) { HandlePingResult(result); };
    m_results->OnSliceBegin = [] {
        if (fDM)
            fDM->BeginBatch();
    };
    m_results->OnSliceEnd = [] {
        if (fDM)
            fDM->EndBatch();
    };

    m_resolver = new TResolver(this);
    m_cleaner = new TOldPingsCleaner(this);
    m_cleaner->OnError = [this](const QString& message) { emit LogLine(message); };
}

TMonitor::~TMonitor() = default;

void TMonitor::Bind()
{
    if (!fDM || Alerts)
        return;
    connect(fDM, &TfDM::LogLine, this, &TMonitor::LogLine);
    Alerts = new TAlerts(fDM->SQLConnection, fDM->Options, this);
    connect(Alerts, &TAlerts::LogLine, this, &TMonitor::LogLine);
    // Alert and report e-mails and webhook calls wait in the file until their server took them.
    Outbox = new TOutbox(
        fDM->SQLConnection, fDM->Options, [] { return EmailSettingsOf(dm()); }, this);
    connect(Outbox, &TOutbox::LogLine, this, &TMonitor::LogLine);
    connect(Outbox, &TOutbox::Notice, Alerts, [this](const QString& title, const QString& text) {
        emit Alerts->DesktopAlert(title, text, true, QString());
    });
    Alerts->QueueAlerts
        = [this](const QString& subject, const QString& body, bool email, const QList<TWebhookEvent>& changes) {
              Outbox->EnqueueAlerts(subject, body, email, changes);
          };
    for (const QString& note : fDM->OpeningNotes())
        emit LogLine(note);
    Outbox->Start();
    connect(fDM->qryHosts, &THostsQuery::AfterRefresh, Alerts, [this] { Alerts->KeepHosts(fDM->HostsList); });
}

bool TMonitor::Terminating() const
{
    return m_closing || QCoreApplication::closingDown();
}

bool TMonitor::Busy() const
{
    return ThreadNum > 0 || tmrPingAll->isActive();
}

void TMonitor::setPanel(int panel, const QString& text)
{
    emit PanelChanged(panel, text);
}

bool TMonitor::CheckSettings(bool CheckPing, bool CheckEmail)
{
    Q_UNUSED(CheckEmail);
    return !CheckPing || SettingsProblem().isEmpty();
}

QString TMonitor::SettingsProblem()
{
    if (!(settingInt("PingTimeout") > 0 && settingInt("PingPacketSize") > 0 && settingInt("PingAttemts") > 0
          && settingInt("PingInterval") > 0))
        return txtSettingsIncomplete;
    // Another tool may have written what the settings dialog never lets through: refused, not sent as it is.
    const TSettingsQuery& settings = dm().Settings();
    const auto captionOf = [](const QString& column) {
        if (column == QLatin1String("PingTimeout"))
            return txtTimeout;
        if (column == QLatin1String("PingPacketSize"))
            return txtPacketSize;
        if (column == QLatin1String("PingAttemts"))
            return txtAttempts;
        if (column.endsWith(QLatin1String("Port")))
            return txtPort;
        return column;
    };
    for (const TSettingLimit& limit : SettingLimits()) {
        const QString column = QLatin1String(limit.column);
        const QVariant value = settings.FieldByName(column);
        if ((value.isNull() || value.toString().isEmpty()) && !limit.required)
            continue;
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok && number >= limit.low && number <= limit.high)
            continue;
        return FormatEntry(txtSettingsRange,
                           { captionOf(column), limit.low, limit.high, QString::fromLatin1(limit.unit) });
    }
    bool ok = false;
    const qint64 interval = settings.FieldByName(QStringLiteral("PingInterval")).toString().toLongLong(&ok);
    // The new file's own 100 s stays usable, though the dialog's list lacks it.
    bool listed = ok && interval == defaultPingInterval;
    for (int item = 0; ok && !listed && item < PingIntervalItemCount(); ++item)
        listed = PingIntervalSecondsOf(item) == interval;
    if (!listed)
        return FormatEntry(txtIntervalNotListed, { txtInterval, interval });
    const qint64 timeout = settingInt("PingTimeout");
    if (timeout >= interval * 1000)
        return FormatEntry(txtTimeoutBelowInterval, { txtTimeout, interval * 1000 });
    return QString();
}

int TMonitor::keptDays()
{
    const int days = dm().Options->Value(Option::KeepDays);
    if (days <= 0 || days > 30)
        return days;
    // The 30-day figures would lose pings: the file's value is not used.
    if (!m_keepDaysLogged)
        emit LogLine(FormatEntry(txtKeepDaysIgnored, { days }));
    m_keepDaysLogged = true;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Ping cycle

void TMonitor::PingHosts()
{
    guarded([&] {
        dm();
        const QString problem = SettingsProblem();
        if (!problem.isEmpty()) {
            emit Message(TMessageKind::Error, problem);
            return;
        }
        // Changes of a cycle that never reached its end are told now.
        if (Alerts)
            Alerts->Flush();
        ThreadNum = 0;
        const quint64 cycle = ++m_cycle;
        m_cycleStartedMs = MonotonicMs();
        StopPingThreads();
        m_results->Clear();
        m_cleaner->Stop();
        ClearPingThreadHandles();
        fDM->CheckDatabaseFile();
        // The list may be reloaded by what runs in the event passes below: this cycle pings the hosts it started with.
        const QStringList hostsList = fDM->HostsList;
        m_cycleWorkers = int(hostsList.size()) * settingInt("PingAttemts");
        QStringList names;
        for (const QString& host : hostsList) {
            if (unstorableHost(host))
                continue;
            if (HostKindOf(host) == THostKind::Name) {
                names << host;
                continue;
            }
            if (!createWorkers(cycle, host, QString()))
                return;
        }
        if (names.isEmpty()) {
            ResumePingThreads();
            return;
        }
        // Every name of the cycle is looked up at once, bounded, before any echo leaves: one slow name server
        // holds up no other host for longer than the bound.
        m_resolver->ResolveAll(names, AddressFamilyOf(fDM->Options->Value(Option::AddressFamily)),
                               TResolver::DefaultTimeoutMs, [this, cycle, names](QHash<QString, TResolved> found) {
                                   if (cycle != m_cycle || Terminating())
                                       return;
                                   guarded([&] {
                                       for (const QString& name : names) {
                                           const TResolved address = found.value(name);
                                           if (address.Ok() && !createWorkers(cycle, name, address.Address))
                                               return;
                                       }
                                       // After the workers: their count keeps the cycle open while these are
                                       // handled.
                                       for (const QString& name : names) {
                                           const TResolved address = found.value(name);
                                           if (!address.Ok())
                                               storeUnresolved(name, address.Error);
                                       }
                                       ResumePingThreads();
                                   });
                               });
    });
}

// The held workers of one host, one per attempt; false when the cycle ended meanwhile or was given up.
bool TMonitor::createWorkers(quint64 cycle, const QString& host, const QString& address)
{
    const int attempts = settingInt("PingAttemts");
    for (int a = 0; a < attempts; ++a) {
        TPingThread* worker = nullptr;
        try {
            worker = new TPingThread(true);
        } catch (const EMonitorError& e) {
            if (ThreadNum == 0) {
                abandonCycle(1, m_cycleWorkers, e.Message());
                return false;
            }
            // The workers made so far ping, in the list's order; the rest of this cycle is left out.
            emit Message(TMessageKind::Error,
                         FormatEntry(txtThreadLimitPartial,
                                     { ThreadNum + 1, m_cycleWorkers, e.Message(), ThreadLimitText(), ThreadNum,
                                       qMax(0, m_cycleWorkers - ThreadNum) }));
            ResumePingThreads();
            return false;
        }
        worker->PingThreadNum = RegisterPingThread(worker->ThreadID, worker->Handle);
        worker->FreeOnTerminate = true;
        worker->PingId = ThreadNum + 1;
        worker->OnAfterPing = [this](TPingThread* sender) { doAfterPing(sender); };
        worker->PingHostName = host;
        worker->PingAddress = address;
        worker->PingTimeout = settingInt("PingTimeout");
        worker->PingSize = settingInt("PingPacketSize");
        worker->PingLookupReply = false;
        ++ThreadNum;
        worker->PingThreadNum = ThreadNum;
        setPanel(0, ThreadNum > 0 ? txtRunning : txtReady);
        setPanel(1, txtThreads + QString::number(ThreadNum));
        // An event pass every few milliseconds, not after every worker: each pass repaints the status bar,
        // which cost more than making the worker.
        if (m_sincePass.isValid() && m_sincePass.elapsed() < 5)
            continue;
        QCoreApplication::processEvents();
        m_sincePass.start();
        // A new cycle, a stop or the closing ran meanwhile and ended the workers made so far.
        if (cycle != m_cycle || Terminating())
            return false;
    }
    return true;
}

// A name that did not resolve is a failed echo for each attempt, stored like any other with its reason.
void TMonitor::storeUnresolved(const QString& name, const QString& reason)
{
    const int attempts = settingInt("PingAttemts");
    for (int a = 0; a < attempts; ++a) {
        TPingResult result;
        result.PingHostName = name;
        result.PingSize = settingInt("PingPacketSize");
        result.PingTimeout = settingInt("PingTimeout");
        result.PingId = ThreadNum + 1;
        result.ErrString = CannotResolveText(name, reason);
        ++ThreadNum;
        m_results->Append(std::move(result));
    }
    setPanel(0, ThreadNum > 0 ? txtRunning : txtReady);
    setPanel(1, txtThreads + QString::number(ThreadNum));
}

// Not a single worker could be made: the cycle ends at once.
void TMonitor::abandonCycle(int failedWorker, int workers, const QString& reason)
{
    ++m_cycle;
    StopPingThreads();
    ClearPingThreadHandles();
    ThreadNum = 0;
    setPanel(0, txtReady);
    setPanel(1, txtThreads + QString::number(ThreadNum));
    emit Message(TMessageKind::Error,
                 FormatEntry(txtThreadLimit, { failedWorker, workers, reason, ThreadLimitText() }));
}

// A row written by another tool may hold what no ping result can be stored under (a NUL cuts the statement):
// it is left out of every cycle and named once in the log, instead of an error for each of its results.
bool TMonitor::unstorableHost(const QString& host)
{
    if (HostKindOf(host) != THostKind::Invalid)
        return false;
    QString shown;
    bool control = false;
    for (const QChar c : host) {
        control = control || c.category() == QChar::Other_Control;
        shown += c.category() == QChar::Other_Control
            ? QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'))
            : QString(c);
    }
    if (!control)
        return false;
    if (!m_skippedHosts.contains(host)) {
        m_skippedHosts.insert(host);
        emit LogLine(FormatEntry(txtHostSkipped, { shown }));
    }
    return true;
}

void TMonitor::doAfterPing(TPingThread* Sender)
{
    // Queued, not handled here: results that arrive together are handled in short slices between which the
    // event loop turns.
    if (Terminating())
        return;
    m_results->Append(TPingResult::Of(*Sender));
}

void TMonitor::HandlePingResult(const TPingResult& w)
{
    if (Terminating())
        return;
    guarded([&] {
        const quint64 cycle = m_cycle;
        --ThreadNum;
        setPanel(1, txtThreads + QString::number(ThreadNum));
        if (!w.ProbeError.isEmpty()) {
            // The probe itself failed: not the host's fault, so nothing is stored.
            emit LogLine(
                FormatEntry(txtLogFailure,
                            { w.PingId, w.PingHostName, w.ProbeNoPermission ? txtIcmpNoPermissionLog : w.ProbeError }));
            if (w.ProbeNoPermission && !m_permissionShown) {
                m_permissionShown = true;
                emit Message(TMessageKind::Error, txtIcmpPermission);
            }
        } else {
            const bool replied = w.ReplyDataSize != 0;
            const bool stored
                = dm().InsertDetails(w.PingHostName, w.PingSize, w.PingTimeout, w.PingTTL, QString::number(w.PingId),
                                     QString::number(ThreadNum), w.ReplyIPAddr, int(w.ReplyStatus), double(w.ReplyRTT),
                                     double(w.ReplyDataSize), w.ReplyTotal, w.ErrCode, w.ErrString);
            // The log must not show as kept what the file never got.
            const QString line = replied
                ? FormatEntry(txtLogReply,
                              { w.PingId, w.PingHostName, int(w.ReplyDataSize), w.ReplyIPAddr, qint64(w.ReplyRTT) })
                : FormatEntry(txtLogFailure, { w.PingId, w.PingHostName, w.ErrString });
            emit LogLine(stored ? line : line + txtLogNotStored);
            if (stored) {
                if (Alerts)
                    Alerts->HandleResult(w.PingHostName, replied, replied ? int(w.ReplyRTT) : -1);
                emit EchoStored(w.PingHostName, replied, double(w.ReplyRTT));
            }
            emit HostChanged(w.PingHostName);
        }
        // A box shown above may have run a new cycle; its count is not this one's.
        if (ThreadNum == 0 && cycle == m_cycle) {
            fDM->CheckDatabaseFile();
            if (Alerts)
                Alerts->Flush();
            setPanel(0, txtReady);
            setPanel(2, txtNextRunAt + DateTimeText(GetNextSyncTime(Now(), settingInt("PingInterval") / 86400.0)));
            m_cleaner->Start(fDM->SQLConnection, keptDays());
            emit CycleFinished(double(MonotonicMs() - m_cycleStartedMs) / 1000.0);
        }
    });
}

void TMonitor::Close()
{
    m_closing = true;
    Mailer->AbortAll();
    // A sending under way ends at once; its message waits in the file for the next start.
    if (Outbox)
        Outbox->Stop();
    ++m_cycle;
    m_results->Clear();
    tmrSync->stop();
    m_firstRun->stop();
    tmrSyncEmail->stop();
    tmrPingAll->stop();
    try {
        StopPingThreads();
    } catch (const EMonitorError&) {
        // Closing is neither prevented nor delayed.
    }
}

void TMonitor::Shutdown(int mailWaitMs)
{
    tmrSync->stop();
    m_firstRun->stop();
    tmrSyncEmail->stop();
    tmrPingAll->stop();
    m_agentStarted = false;
    ++m_cycle;
    try {
        StopPingThreads();
    } catch (const EMonitorError&) {
        // Ending is neither prevented nor delayed.
    }
    m_results->DrainAll();
    ThreadNum = 0;
    m_cleaner->Stop();
    if (Alerts)
        Alerts->Flush();
    // The changes just queued get a moment to go out; what is not sent by then waits in the file.
    const QDeadlineTimer deadline(mailWaitMs);
    if (Outbox)
        Outbox->Process();
    while (Outbox && Outbox->Sending() && !deadline.hasExpired()) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    m_closing = true;
    Mailer->AbortAll();
}

// ---------------------------------------------------------------------------------------------------------------
// Agent

void TMonitor::ToggleAgent()
{
    guarded([&] {
        const bool running = ThreadNum > 0 || tmrPingAll->isActive() || tmrSync->isActive();
        // Stopping always works; only a start needs complete settings.
        if (running) {
            StopAgent();
            return;
        }
        const QString problem = SettingsProblem();
        if (!problem.isEmpty()) {
            emit Message(TMessageKind::Error, problem);
            return;
        }
        StartAgent();
    });
}

void TMonitor::StopAgent()
{
    tmrSync->stop();
    m_firstRun->stop();
    tmrSyncEmail->stop();
    tmrPingAll->stop();
    ++m_cycle;
    StopPingThreads();
    m_results->Clear();
    // The stopped workers never report: a count left above 0 would refuse the settings for good.
    ThreadNum = 0;
    setPanel(0, txtReady);
    setPanel(1, txtThreads + QString::number(ThreadNum));
    m_agentStarted = false;
    emit AgentStateChanged(false);
}

void TMonitor::StartAgent()
{
    m_agentStarted = true;
    emit AgentStateChanged(true);
    dm().NextRunAt = GetNextSyncTime(Now(), settingInt("PingInterval") / 86400.0);
    tmrSync->setInterval(1000);
    tmrSync->start();
    // The 1 s tick would start the cycle up to a second late: a precise timer wakes at the due time itself.
    const double untilMs = (fDM->NextRunAt - Now()) * 86400000.0;
    m_firstRun->start(int(qBound(0.0, std::ceil(untilMs) + 1.0, double(INT_MAX))));
    tmrSyncEmail->setInterval(1000);
    tmrSyncEmail->start();
}

void TMonitor::SyncTick()
{
    guarded([&] {
        setPanel(0, ThreadNum > 0 ? txtRunning : txtReady);
        setPanel(1, txtThreads + QString::number(ThreadNum));
        const int interval = settingInt("PingInterval");
        setPanel(2, txtNextRunAt + DateTimeText(GetNextSyncTime(Now(), interval / 86400.0)));
        if (Now() < dm().NextRunAt)
            return;
        tmrSync->stop();
        if (interval <= 0) {
            emit Message(TMessageKind::Error, txtInvalidPingInterval);
            return;
        }
        tmrPingAll->setInterval(int(qMin<qint64>(qint64(interval) * 1000, INT_MAX)));
        tmrPingAll->start();
        PingHosts();
    });
}

void TMonitor::SyncEmailTick()
{
    guarded([&] {
        setPanel(3, txtNextEmailAt + QLatin1Char(' ') + DateTimeText(dm().NextEmailAt));
        if (Now() < fDM->NextEmailAt || ThreadNum > 0)
            return;
        tmrSyncEmail->stop();
        SendReport();
    });
}

// The next e-mail time moves once the report is queued: the outbox sends it, now or after retries.
void TMonitor::reportQueued()
{
    guarded([&] {
        int seconds = settingInt("SendEmailinterval");
        // An interval of 0 or below would send at every tick: it stands for the list's first item.
        if (seconds <= 0)
            seconds = EmailIntervalSecondsOf(0);
        fDM->NextEmailAt = GetNextSyncTime(Now(), seconds / 86400.0);
    });
    if (m_agentStarted && !m_closing)
        tmrSyncEmail->start();
}

// ---------------------------------------------------------------------------------------------------------------
// Other work

void TMonitor::DeleteAllPings()
{
    guarded([&] {
        TfDM& data = dm();
        m_cleaner->Stop();
        ResetAllPings(data.SQLConnection, { QStringLiteral("DELETE FROM Outages") });
        if (Alerts)
            Alerts->Reset();
    });
}

// The report goes beside the executable; where that folder cannot be written (an installed program), into the
// user's application data folder. It is written to a temporary name and renamed into place, so a planted link
// is replaced, not followed.
QString TMonitor::WriteEmailReport()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString fileName = exe.completeBaseName() + QStringLiteral(".html");
    QStringList folders = { exe.absolutePath() };
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!dataFolder.isEmpty())
        folders << dataFolder;
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        if (i > 0 && !QDir().mkpath(folder))
            continue;
        const QString target = QDir(folder).filePath(fileName);
        const QString temporary = target + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid());
        if (!QFileInfo(folder).isWritable())
            continue;
        if (!dm().GenerateReport(temporary)) {
            QFile::remove(temporary);
            return QString();
        }
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
            QFile::remove(temporary);
            continue;
        }
        if (i > 0 && !m_reportFolderLogged) {
            m_reportFolderLogged = true;
            emit LogLine(FormatEntry(txtReportFolderFallback, { target }));
        }
        return target;
    }
    return QString();
}

void TMonitor::SendReport()
{
    // Every outcome but success leaves exactly one line in the log; nothing is shown in a box.
    try {
        const QString report = WriteEmailReport();
        QFile file(report);
        if (report.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            emit LogLine(txtReportFailed);
        } else if (Outbox) {
            // A report still waiting is not queued twice; the next one replaces nothing.
            Outbox->EnqueueReport(txtReportTitle, QFileInfo(report).fileName(), file.readAll());
            Outbox->Process();
        }
    } catch (const EMonitorError& e) {
        emit LogLine(e.Message());
    } catch (const std::exception& e) {
        emit LogLine(QString::fromLocal8Bit(e.what()));
    }
    reportQueued();
}
