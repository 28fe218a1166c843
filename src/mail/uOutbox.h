#pragma once

#include "mail/uEmail.h"
#include "mail/uWebhook.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class TOptions;

// Alert e-mails, report e-mails and webhook calls are first written to table Outbox, then sent one at a time by a
// thread of the outbox's own; a row is removed only after the server took the message, so nothing queued is lost
// when the program ends, however it ends (at worst a message goes twice). What fails for a while is tried again
// after 1 minute, then after twice as long each time up to 30 minutes, for OutboxKeepHours; what can never pass,
// and what is given up, is said once (LogLine and Notice).
class TOutbox : public QObject
{
    Q_OBJECT

public:
    // The e-mail settings at the moment of a sending (the settings row as it stands then); may throw EMonitorError.
    using TEmailSettingsSource = std::function<TEmailSettings()>;

    TOutbox(const QSqlDatabase& db, const TOptions* options, TEmailSettingsSource emailSettings,
            QObject* parent = nullptr);
    ~TOutbox() override; // ends a sending under way at once: its row stays for the next start

    // The statement that creates the table; run at opening when the table is missing.
    static QString CreateStatement();
    // The outbox of the running program (the first one made and not yet destroyed), for the options page.
    static TOutbox* Current();
    static constexpr int MaxRows = 10000;

    // Sending begins: what an earlier run left is sent now.
    void Start();
    // Sending pauses; the queue stays. A sending under way is ended at once and tried again later.
    void Stop();

    // The changes of one cycle, in one transaction: the e-mail when email is true, and one webhook call per change
    // when WebhookUrl is set. Subject, body and each event's texts are as the caller built them.
    void EnqueueAlerts(const QString& subject, const QString& body, bool email, const QList<TWebhookEvent>& changes);
    // The report as it is now, its HTML kept in the row so that a later attempt sends the same report. False when
    // a report still waits: it is not queued twice.
    bool EnqueueReport(const QString& subject, const QString& fileName, const QByteArray& html);

    // Messages waiting, the one being sent included.
    int Count() const;
    // Every waiting message is due at once.
    void SendNow();
    // Every waiting message is removed unsent.
    void Discard();
    // Sends the next due message unless one is under way; the outbox's timer calls it every second.
    void Process();
    bool Sending() const { return m_inFlight != 0; }

    // Time allowed for each SMTP step, a whole sending, and a webhook call.
    void SetTimeouts(int stepMs, int deadlineMs, int webhookMs);

signals:
    // One line for the log: a message failed for good, was given up or dropped, or the table could not be written.
    void LogLine(const QString& line);
    // A desktop notification for a message that will never be sent.
    void Notice(const QString& title, const QString& text);
    void CountChanged(int waiting);
    // A message was taken by its server (for tests and the options page).
    void Delivered(const QString& kind, const QString& label);

private:
    struct TWorker;
    struct TResult;
    struct TRow;

    void insertRow(const QString& kind, const QString& label, const QByteArray& payload);
    void trimToLimit();
    void finished(qint64 id, const TResult& result);
    void emitCount();
    void writeFailed(const QString& message);

    QSqlDatabase m_db;
    const TOptions* m_options;
    TEmailSettingsSource m_emailSettings;
    std::unique_ptr<TWorker> m_worker;
    QTimer* m_tick;
    qint64 m_inFlight = 0; // Id of the row being sent; 0: none
    bool m_started = false;
    int m_stepTimeoutMs = DefaultEmailTimeoutMs;
    int m_deadlineMs = DefaultEmailDeadlineMs;
    int m_webhookTimeoutMs = DefaultWebhookTimeoutMs;
    int m_lastCount = -1;
};
