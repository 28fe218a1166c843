/*
 * Keeps alerts, reports and webhook calls in the Outbox table until they are delivered, given up
 * or dropped, so they outlast failures and restarts. The enqueue methods insert rows that are due
 * at once and trim the table to MaxRows. A one-second timer, started by Start, and zero-delay
 * calls after each change run Process, which takes the earliest due row, builds a job from its
 * payload and the current settings, and hands it to the single worker thread; m_inFlight allows
 * one row at a time. The worker never touches the table: it gets copies in the job, and its result
 * comes back as a queued call to finished, which deletes the row or stores its next attempt with a
 * growing delay, then runs Process again.
 */
#include "mail/uOutbox.h"

#include "store/uSchema.h"

#include "common/uError.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWaitCondition>

#include <algorithm>
#include <optional>

namespace {

// Stored in the Kind column; the worker sends every kind other than webhook as e-mail, alerts and
// reports alike.
const QString KindAlert = QStringLiteral("alert");
const QString KindReport = QStringLiteral("report");
const QString KindWebhook = QStringLiteral("webhook");

// The first outbox constructed, returned by Current until its destructor clears it; later ones do
// not replace it.
TOutbox* currentOutbox = nullptr;

// Fixed-width and zero-padded, so the text order of stored times is their time order, which the
// NextAttempt comparison and ORDER BY in SQL rely on.
const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

QString StoredTime(TDateTime value)
{
    return DateTimeToQt(value).toString(TimeFormat);
}

TDateTime TimeOfStored(const QString& text)
{
    const QDateTime value = QDateTime::fromString(text, TimeFormat);
    // An unreadable time reads as now, so a row with a broken CreatedAt counts as expired only
    // when the keep time is zero or less.
    return value.isValid() ? DateTimeFromQt(value) : Now();
}

// 1, 2, 4, 8, 16, then 30 minutes.
double RetryDelayDays(int attempts)
{
    // Attempts 1 to 5 give 1, 2, 4, 8 and 16 minutes, and 0 gives 1; from 6 on the shift is
    // skipped for a flat 30. Dividing by 1440 turns minutes into days, as finished adds the delay
    // to a TDateTime (third failure: 4 / 1440 ≈ 0.0028).
    const int minutes = attempts >= 6 ? 30 : std::min(30, 1 << std::max(0, attempts - 1));
    return minutes / 1440.0;
}

// Subjects, labels and notifications stay on one line whatever an alias holds.
QString OneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace

struct TOutbox::TResult
{
    bool Ok = false;
    bool Retry = false;
    QString Error;
    QStringList RetryRecipients; // e-mail: the rest to try again; empty: all
};

struct TOutbox::TWorker
{
    struct TJob
    {
        qint64 Id = 0;
        QString Kind;
        TEmailSettings Mail;
        TMailMessage Message;
        TWebhookSettings Hook;
        TWebhookEvent Event;
        TMailTexts Texts;
        TSendControl Control;
        int WebhookTimeoutMs = DefaultWebhookTimeoutMs;
    };

    QMutex Mutex; // guards Job and Stopping
    QWaitCondition Wake;
    // One slot, not a queue: Process fills it only while nothing is in flight, so at most one job
    // waits or runs.
    std::optional<TJob> Job;
    bool Stopping = false;
    // Set by Stop and the destructor to end the running sending; cleared by Process before each
    // new job is placed.
    std::atomic<bool> Abort{ false };
    std::unique_ptr<QThread> Thread;
};

TOutbox::TOutbox(const QSqlDatabase& db, const TOptions* options, TEmailSettingsSource emailSettings, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_options(options)
    , m_emailSettings(std::move(emailSettings))
    , m_worker(std::make_unique<TWorker>())
    , m_tick(new QTimer(this))
{
    if (!currentOutbox)
        currentOutbox = this;
    // Ticks only after Start; Stop halts it.
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &TOutbox::Process);

    TWorker* worker = m_worker.get();
    m_worker->Thread.reset(QThread::create([this, worker] {
        for (;;) {
            TWorker::TJob job;
            {
                QMutexLocker lock(&worker->Mutex);
                while (!worker->Job && !worker->Stopping)
                    worker->Wake.wait(&worker->Mutex);
                if (worker->Stopping)
                    return;
                job = std::move(*worker->Job);
                worker->Job.reset();
            }
            TResult result;
            if (job.Kind == KindWebhook) {
                const TWebhookOutcome outcome
                    = PostWebhook(job.Hook, job.Event, job.Texts, job.WebhookTimeoutMs, &worker->Abort);
                // A webhook result carries no recipients, so a retry repeats the whole call.
                result = { outcome.Ok, outcome.Retry, outcome.Error, {} };
            } else {
                // The job's control has no abort pointer until here; this is the flag Stop and the
                // destructor set.
                job.Control.Abort = &worker->Abort;
                const TMailOutcome outcome = SendMail(job.Mail, job.Message, job.Texts, job.Control);
                result = { outcome.Ok, outcome.Retry, outcome.Error, outcome.RetryRecipients };
            }
            // Dropped with the outbox if it is gone by then: the row stays and goes out after the next start.
            QMetaObject::invokeMethod(
                this, [this, id = job.Id, result] { finished(id, result); }, Qt::QueuedConnection);
        }
    }));
    m_worker->Thread->setObjectName(QStringLiteral("outbox"));
    m_worker->Thread->start();
}

TOutbox::~TOutbox()
{
    if (currentOutbox == this)
        currentOutbox = nullptr;
    TWorker& worker = *m_worker;
    {
        QMutexLocker lock(&worker.Mutex);
        worker.Stopping = true;
        // A job placed but not yet taken is dropped; its row stays in the table.
        worker.Job.reset();
        worker.Abort = true;
        worker.Wake.wakeAll();
    }
    worker.Thread->wait();
}

QString TOutbox::CreateStatement()
{
    return OutboxCreateStatement();
}

TOutbox* TOutbox::Current()
{
    return currentOutbox;
}

void TOutbox::Start()
{
    m_started = true;
    m_tick->start();
    emitCount();
    // Deferred to the event loop so the first pass runs after the caller returns, not inside
    // Start.
    QTimer::singleShot(0, this, &TOutbox::Process);
}

void TOutbox::Stop()
{
    m_started = false;
    m_tick->stop();
    if (m_inFlight != 0) {
        // The answer of the ended sending is still awaited; its row is then due again.
        m_worker->Abort = true;
    }
}

void TOutbox::SetTimeouts(int stepMs, int deadlineMs, int webhookMs)
{
    // Read by Process when it builds a job, so they apply to rows taken after the call.
    m_stepTimeoutMs = stepMs;
    m_deadlineMs = deadlineMs;
    m_webhookTimeoutMs = webhookMs;
}

void TOutbox::writeFailed(const QString& message)
{
    emit LogLine(FormatEntry(txtOutboxWriteFailed, { message }));
}

void TOutbox::insertRow(const QString& kind, const QString& label, const QByteArray& payload)
{
    QSqlQuery query(m_db);
    // Attempts 0 and NextAttempt equal to CreatedAt make the row due at once.
    query.prepare(QStringLiteral("INSERT INTO Outbox ( Kind, Label, CreatedAt, Payload, Attempts, NextAttempt ) "
                                 "VALUES ( :kind, :label, :created, :payload, 0, :next )"));
    const QString now = StoredTime(Now());
    query.bindValue(QStringLiteral(":kind"), kind);
    query.bindValue(QStringLiteral(":label"), OneLine(label).left(200));
    query.bindValue(QStringLiteral(":created"), now);
    query.bindValue(QStringLiteral(":payload"), QString::fromUtf8(payload));
    query.bindValue(QStringLiteral(":next"), now);
    // Throws rather than logging so the caller's savepoint can undo the whole batch.
    if (!query.exec())
        throw EMonitorError(SqlErrorText(query.lastError()));
}

void TOutbox::EnqueueAlerts(const QString& subject, const QString& body, bool email,
                            const QList<TWebhookEvent>& changes)
{
    // The webhook counts as on when its URL option is not blank.
    const bool webhook = !m_options->Value(Option::WebhookUrl).trimmed().isEmpty();
    // Nothing is stored when e-mail is off and there is either no webhook or no change to post;
    // with e-mail on and no changes an alert row is still stored, labelled with a count of 0.
    if (!email && (!webhook || changes.isEmpty()))
        return;
    // Any state other than "down" is shown as up.
    const auto stateWord
        = [](const QString& state) { return state == QLatin1String("down") ? txtOutboxStateDown : txtOutboxStateUp; };
    const auto timeOf = [](const TWebhookEvent& change) {
        const QDateTime since = QDateTime::fromString(change.Since, Qt::ISODateWithMs);
        // An unreadable Since shows the current time instead.
        return (since.isValid() ? since.toLocalTime() : DateTimeToQt(Now())).toString(QStringLiteral("HH:mm:ss"));
    };
    // A savepoint nests inside the results' transaction as well as standing alone.
    if (!QSqlQuery(m_db).exec(QStringLiteral("SAVEPOINT OutboxAlerts"))) {
        writeFailed(SqlErrorText(m_db.lastError()));
        return;
    }
    try {
        if (email) {
            QString label;
            // One change is labelled with its host, state and time; any other number of changes
            // with their count and the current time.
            if (changes.size() == 1)
                label
                    = FormatEntry(txtOutboxAlertLabel,
                                  { changes.first().Host, stateWord(changes.first().State), timeOf(changes.first()) });
            else
                label = FormatEntry(txtOutboxAlertsLabel,
                                    { int(changes.size()), DateTimeToQt(Now()).toString(QStringLiteral("HH:mm:ss")) });
            const QJsonObject payload{ { QStringLiteral("subject"), OneLine(subject) },
                                       { QStringLiteral("body"), body } };
            insertRow(KindAlert, label, QJsonDocument(payload).toJson(QJsonDocument::Compact));
        }
        if (webhook) {
            // One webhook row per change, each retried and delivered on its own.
            for (const TWebhookEvent& change : changes) {
                TWebhookEvent event = change;
                event.Title = OneLine(event.Title);
                event.Alias = OneLine(event.Alias);
                const QString label
                    = FormatEntry(txtOutboxWebhookLabel, { event.Host, stateWord(event.State), timeOf(event) });
                insertRow(KindWebhook, label, QJsonDocument(event.ToJson()).toJson(QJsonDocument::Compact));
            }
        }
        ExecSQL(m_db, QStringLiteral("RELEASE OutboxAlerts"));
    } catch (const EMonitorError& e) {
        // ROLLBACK TO undoes the inserts but leaves the savepoint open, so RELEASE is still needed
        // to end it; no row of the batch stays.
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK TO OutboxAlerts"));
        QSqlQuery(m_db).exec(QStringLiteral("RELEASE OutboxAlerts"));
        writeFailed(e.Message());
        return;
    }
    // Runs after the release, outside the savepoint; the lowest Ids are dropped first.
    trimToLimit();
    emitCount();
    if (m_started)
        QTimer::singleShot(0, this, &TOutbox::Process);
}

bool TOutbox::EnqueueReport(const QString& subject, const QString& fileName, const QByteArray& html)
{
    try {
        QSqlQuery waiting(m_db);
        // At most one report waits: while one is queued, a new one is refused and false returned,
        // and the older one stays.
        waiting.prepare(QStringLiteral("SELECT 1 FROM Outbox WHERE Kind = :kind LIMIT 1"));
        waiting.bindValue(QStringLiteral(":kind"), KindReport);
        if (!waiting.exec())
            throw EMonitorError(SqlErrorText(waiting.lastError()));
        if (waiting.next())
            return false;
        const QJsonObject payload{ { QStringLiteral("subject"), OneLine(subject) },
                                   { QStringLiteral("file"), fileName },
                                   { QStringLiteral("html"), QString::fromUtf8(html) } };
        insertRow(KindReport, FormatEntry(txtOutboxReportLabel, { DateTimeText(Now()) }),
                  QJsonDocument(payload).toJson(QJsonDocument::Compact));
    } catch (const EMonitorError& e) {
        writeFailed(e.Message());
        // A database failure is logged and reads as not queued.
        return false;
    }
    trimToLimit();
    emitCount();
    if (m_started)
        QTimer::singleShot(0, this, &TOutbox::Process);
    return true;
}

void TOutbox::trimToLimit()
{
    QSqlQuery count(m_db);
    // A failed count leaves the table as it is, without logging.
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM Outbox")) || !count.next())
        return;
    // With MaxRows + 3 rows, excess is 3 and the three rows with the lowest Ids are deleted.
    const int excess = count.value(0).toInt() - MaxRows;
    if (excess <= 0)
        return;
    QSqlQuery oldest(m_db);
    // The label of the lowest Id is read before deleting, for the log line.
    oldest.prepare(QStringLiteral("SELECT Label FROM Outbox ORDER BY Id LIMIT 1"));
    QString first;
    if (oldest.exec() && oldest.next())
        first = oldest.value(0).toString();
    QSqlQuery drop(m_db);
    drop.prepare(QStringLiteral("DELETE FROM Outbox WHERE Id IN ( SELECT Id FROM Outbox ORDER BY Id LIMIT :n )"));
    drop.bindValue(QStringLiteral(":n"), excess);
    if (!drop.exec()) {
        writeFailed(SqlErrorText(drop.lastError()));
        return;
    }
    emit LogLine(FormatEntry(txtOutboxDropped, { MaxRows, excess, first }));
}

int TOutbox::Count() const
{
    QSqlQuery query(m_db);
    // A failed count reads as 0.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM Outbox")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

void TOutbox::emitCount()
{
    const int count = Count();
    // CountChanged fires only when the count differs from the last one emitted.
    if (count == m_lastCount)
        return;
    m_lastCount = count;
    emit CountChanged(count);
}

void TOutbox::SendNow()
{
    QSqlQuery query(m_db);
    // Every row, including those backing off, becomes due now; Process still does nothing while
    // stopped or while a row is in flight.
    query.prepare(QStringLiteral("UPDATE Outbox SET NextAttempt = :now"));
    query.bindValue(QStringLiteral(":now"), StoredTime(Now()));
    if (!query.exec())
        writeFailed(SqlErrorText(query.lastError()));
    Process();
}

void TOutbox::Discard()
{
    QSqlQuery query(m_db);
    // The row in flight is deleted too, but its sending is not aborted; finished then finds no row
    // and only recounts.
    if (!query.exec(QStringLiteral("DELETE FROM Outbox")))
        writeFailed(SqlErrorText(query.lastError()));
    emitCount();
}

void TOutbox::Process()
{
    // One row at a time: the next pass comes from finished, the timer or an enqueue.
    if (!m_started || m_inFlight != 0)
        return;
    // Repeats only after dropping a webhook row whose URL has since been cleared.
    for (;;) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT Id, Kind, Payload FROM Outbox WHERE NextAttempt <= :now "
                                     "ORDER BY NextAttempt, Id LIMIT 1"));
        query.bindValue(QStringLiteral(":now"), StoredTime(Now()));
        if (!query.exec() || !query.next())
            return;
        TWorker::TJob job;
        job.Id = query.value(0).toLongLong();
        job.Kind = query.value(1).toString();
        // An unreadable payload gives an empty object, so the job's message or event fields come
        // out empty.
        const QJsonObject payload = QJsonDocument::fromJson(query.value(2).toString().toUtf8()).object();
        // Releases the SELECT's result before other statements run on the same connection.
        query.finish();
        job.Texts = TMailTexts::Current();
        job.Control = { m_stepTimeoutMs, m_deadlineMs, nullptr };
        job.WebhookTimeoutMs = m_webhookTimeoutMs;
        if (job.Kind == KindWebhook) {
            // Address, kind and token are read now, not when the row was queued.
            job.Hook = { m_options->Value(Option::WebhookUrl).trimmed(), m_options->Value(Option::WebhookKind),
                         m_options->Value(Option::WebhookToken) };
            // Turned off since it was queued: the operator wants no more calls.
            if (job.Hook.Url.isEmpty()) {
                QSqlQuery drop(m_db);
                drop.prepare(QStringLiteral("DELETE FROM Outbox WHERE Id = :id"));
                drop.bindValue(QStringLiteral(":id"), job.Id);
                drop.exec();
                emitCount();
                continue;
            }
            job.Event = TWebhookEvent::FromJson(payload);
        } else {
            try {
                // E-mail settings are read at sending time; with no source the defaults are used.
                job.Mail = m_emailSettings ? m_emailSettings() : TEmailSettings();
            } catch (const EMonitorError& e) {
                // A settings failure counts as a failed attempt that may pass: finished
                // reschedules the row, or drops it once expired, and then runs Process again.
                finished(job.Id, { false, true, e.Message(), {} });
                return;
            }
            job.Message.Subject = payload.value(QStringLiteral("subject")).toString();
            job.Message.Body = payload.value(QStringLiteral("body")).toString();
            // Only report payloads hold file and html; for alerts the name stays empty and no
            // attachment is sent.
            job.Message.AttachmentName = payload.value(QStringLiteral("file")).toString();
            job.Message.AttachmentContent = payload.value(QStringLiteral("html")).toString().toUtf8();
            // Present only after a partial delivery; empty means the settings' recipients.
            job.Message.Recipients = payload.value(QStringLiteral("recipients")).toString();
        }
        // Set before the job is handed over, so every Process call until finished returns at once.
        m_inFlight = job.Id;
        QMutexLocker lock(&m_worker->Mutex);
        // Cleared under the mutex before placing the job, so an abort raised for an earlier
        // sending does not end this one.
        m_worker->Abort = false;
        m_worker->Job = std::move(job);
        m_worker->Wake.wakeAll();
        return;
    }
}

void TOutbox::finished(qint64 id, const TResult& result)
{
    // A result for a row never handed to the worker (a settings failure) leaves m_inFlight as it
    // is.
    if (id == m_inFlight)
        m_inFlight = 0;
    QSqlQuery row(m_db);
    row.prepare(QStringLiteral("SELECT Kind, Label, CreatedAt, Payload, Attempts FROM Outbox WHERE Id = :id"));
    row.bindValue(QStringLiteral(":id"), id);
    // Discarded or dropped meanwhile: nothing left to do for it.
    if (!row.exec() || !row.next()) {
        emitCount();
        QTimer::singleShot(0, this, &TOutbox::Process);
        return;
    }
    const QString kind = row.value(0).toString();
    const QString label = row.value(1).toString();
    const TDateTime created = TimeOfStored(row.value(2).toString());
    QJsonObject payload = QJsonDocument::fromJson(row.value(3).toString().toUtf8()).object();
    // The attempt just ended is counted: the first failure stores 1.
    const int attempts = row.value(4).toInt() + 1;
    row.finish();

    const TDateTime now = Now();
    const int keepHours = m_options->Value(Option::OutboxKeepHours);
    // Age and keep time compared in days: with 24 hours kept, a row created a day or more ago is
    // expired; with 0, any failure expires the row.
    const bool expired = now - created >= keepHours / 24.0;
    try {
        // A row leaves the table on success, on a failure that will not pass, or once expired even
        // if it could be retried.
        if (result.Ok || !result.Retry || expired) {
            QSqlQuery remove(m_db);
            remove.prepare(QStringLiteral("DELETE FROM Outbox WHERE Id = :id"));
            remove.bindValue(QStringLiteral(":id"), id);
            if (!remove.exec())
                throw EMonitorError(SqlErrorText(remove.lastError()));
            if (result.Ok) {
                emit Delivered(kind, label);
            } else {
                // A retryable failure of an expired row is reported as given up with its attempt
                // count; any other failure as failed.
                const QString line = result.Retry
                    ? FormatEntry(txtOutboxGivenUp, { attempts, keepHours, label, result.Error })
                    : FormatEntry(txtOutboxFailed, { label, result.Error });
                emit LogLine(line);
                emit Notice(txtOutboxNoticeTitle, line);
            }
        } else {
            if (!result.RetryRecipients.isEmpty())
                payload.insert(QStringLiteral("recipients"), result.RetryRecipients.join(QStringLiteral(", ")));
            QSqlQuery later(m_db);
            later.prepare(QStringLiteral("UPDATE Outbox SET Attempts = :attempts, NextAttempt = :next, "
                                         "LastError = :error, Payload = :payload WHERE Id = :id"));
            later.bindValue(QStringLiteral(":attempts"), attempts);
            // Third failure: attempts 3, next try 4 minutes from now.
            later.bindValue(QStringLiteral(":next"), StoredTime(now + RetryDelayDays(attempts)));
            later.bindValue(QStringLiteral(":error"), result.Error.left(1000));
            later.bindValue(QStringLiteral(":payload"),
                            QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
            later.bindValue(QStringLiteral(":id"), id);
            if (!later.exec())
                throw EMonitorError(SqlErrorText(later.lastError()));
        }
    } catch (const EMonitorError& e) {
        // A failed write is only logged; the row stays as stored.
        writeFailed(e.Message());
    }
    emitCount();
    if (m_started)
        QTimer::singleShot(0, this, &TOutbox::Process);
}
