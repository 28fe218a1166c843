#pragma once

#include "mail/uEmail.h"

#include <QObject>
#include <QString>

#include <memory>

class TfDM;

// The e-mail settings as they stand now in the settings row and the options.
TEmailSettings EmailSettingsOf(TfDM& dm);

// One object on the user-interface thread. Sendings run one at a time, in the order given, on a thread of
// its own, so no network wait ever blocks the caller; Finished comes back on the user-interface thread.
class TMailer : public QObject
{
    Q_OBJECT

public:
    explicit TMailer(QObject* parent = nullptr);
    ~TMailer() override; // ends a running sending at once, without waiting for the server

    // Queues one sending and returns its id, which Finished carries.
    quint64 Send(const TEmailSettings& settings, const TMailMessage& message);
    // A sending runs or waits.
    bool Busy() const;
    // Ends the running sending at once and drops the waiting ones; no Finished comes for any of them.
    void AbortAll();
    // Time allowed for each step (connect, every reply) and for a whole sending.
    void SetTimeouts(int stepMs, int deadlineMs);

signals:
    void Finished(quint64 id, const TMailOutcome& outcome);

private:
    struct TWorker;
    std::unique_ptr<TWorker> m_worker;
    TSendControl m_control;
    quint64 m_lastId = 0;
    quint64 m_generation = 0; // raised by AbortAll: outcomes of older sendings are dropped
    int m_pending = 0; // sendings queued and not yet finished or dropped
};
