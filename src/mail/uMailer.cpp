/*
 * Runs e-mail sendings for the user-interface thread on one background thread, one at a time and
 * in queue order. Send copies the settings, message, text table and timeouts into a job and queues
 * it under the worker's mutex. The worker loop takes each job, runs SendMail with the shared abort
 * flag, and posts the outcome back as a queued call that emits Finished on the mailer's thread.
 * The generation counter, raised by AbortAll, lets that call drop outcomes of abandoned sendings,
 * and m_pending counts jobs whose outcome is not yet emitted or dropped.
 */
#include "mail/uMailer.h"

#include "store/uDM.h"
#include "store/uOptions.h"

#include <QMetaObject>
#include <QMutex>
#include <QQueue>
#include <QThread>
#include <QWaitCondition>

struct TMailer::TWorker
{
    struct TJob
    {
        quint64 Id;
        quint64 Generation; // the mailer's generation when queued; an older one was aborted
        TEmailSettings Settings;
        TMailMessage Message;
        TMailTexts Texts;
        TSendControl Control;
    };

    QMutex Mutex; // guards Queue and Stopping, and orders Abort against taking a job
    QWaitCondition Wake;
    QQueue<TJob> Queue;
    bool Stopping = false;
    std::atomic<bool> Abort{ false };
    std::unique_ptr<QThread> Thread;
};

TMailer::TMailer(QObject* parent)
    : QObject(parent)
    , m_worker(std::make_unique<TWorker>())
{
    qRegisterMetaType<TMailOutcome>();
    TWorker* worker = m_worker.get();
    m_worker->Thread.reset(QThread::create([this, worker] {
        for (;;) {
            TWorker::TJob job;
            {
                QMutexLocker lock(&worker->Mutex);
                while (worker->Queue.isEmpty() && !worker->Stopping)
                    worker->Wake.wait(&worker->Mutex);
                // Stopping wins over a queue that is not empty: the thread ends without running
                // what still waits.
                if (worker->Stopping)
                    return;
                job = worker->Queue.dequeue();
                // Cleared under the mutex that AbortAll holds while clearing the queue, so an
                // abort either finds this job running or finds it already gone from the queue.
                worker->Abort = false;
            }
            job.Control.Abort = &worker->Abort;
            const TMailOutcome outcome = SendMail(job.Settings, job.Message, job.Texts, job.Control);
            // Delivered through the mailer's own thread; dropped with the mailer if it is gone by then.
            QMetaObject::invokeMethod(
                this,
                [this, id = job.Id, generation = job.Generation, outcome] {
                    // Runs on the mailer's thread, where m_generation and m_pending live, so no
                    // lock is needed; an outcome of a job queued before AbortAll carries an older
                    // generation and is dropped, which keeps m_pending from going below zero.
                    if (generation != m_generation)
                        return;
                    --m_pending;
                    emit Finished(id, outcome);
                },
                Qt::QueuedConnection);
        }
    }));
    m_worker->Thread->setObjectName(QStringLiteral("mail"));
    m_worker->Thread->start();
}

TMailer::~TMailer()
{
    TWorker& worker = *m_worker;
    {
        QMutexLocker lock(&worker.Mutex);
        worker.Stopping = true;
        worker.Queue.clear();
        worker.Abort = true;
        worker.Wake.wakeAll();
    }
    worker.Thread->wait();
}

quint64 TMailer::Send(const TEmailSettings& settings, const TMailMessage& message)
{
    const quint64 id = ++m_lastId;
    // Timeouts are copied now, so SetTimeouts only affects later sendings; the null abort pointer
    // is filled in by the worker.
    TWorker::TJob job{ id, m_generation, settings, message, TMailTexts::Current(), m_control };
    ++m_pending;
    QMutexLocker lock(&m_worker->Mutex);
    m_worker->Queue.enqueue(std::move(job));
    m_worker->Wake.wakeAll();
    return id;
}

bool TMailer::Busy() const
{
    return m_pending > 0;
}

void TMailer::AbortAll()
{
    ++m_generation;
    m_pending = 0;
    TWorker& worker = *m_worker;
    QMutexLocker lock(&worker.Mutex);
    worker.Queue.clear();
    // Set even when nothing runs; the worker clears it on taking the next job, so only the sending
    // running now is ended.
    worker.Abort = true;
}

void TMailer::SetTimeouts(int stepMs, int deadlineMs)
{
    m_control.StepTimeoutMs = stepMs;
    m_control.DeadlineMs = deadlineMs;
}

TEmailSettings EmailSettingsOf(TfDM& dm)
{
    TSettingsQuery& row = dm.Settings();
    TEmailSettings mail;
    mail.ServerAdd = row.AsString(QStringLiteral("ServerAdd"));
    // Keeps the low 16 bits of the stored number, so 65561 reads as port 25.
    mail.ServerPort = quint16(row.AsInteger(QStringLiteral("ServerPort")) & 0xFFFF);
    mail.User = row.AsString(QStringLiteral("User"));
    mail.Password = row.AsString(QStringLiteral("Password"));
    mail.Proxy = row.AsString(QStringLiteral("Proxy"));
    mail.ProxyPort = quint16(row.AsInteger(QStringLiteral("ProxyPort")) & 0xFFFF);
    mail.ProxyUser = row.AsString(QStringLiteral("ProxyUser"));
    mail.ProxyPass = row.AsString(QStringLiteral("ProxyPass"));
    mail.EmailRecipients = row.AsString(QStringLiteral("EmailRecipients"));
    mail.SecurityText = dm.Options->StoredValue(Option::SmtpSecurity);
    mail.Security = SmtpSecurityOf(mail.SecurityText);
    return mail;
}
