#pragma once

#include "mail/uEmail.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// Where and how changes are posted; read from the options at the moment of sending.
struct TWebhookSettings
{
    QString Url; // empty: no webhook
    QString Kind; // "generic", "ntfy" or "gotify"
    QString Token; // ntfy: bearer token; Gotify: application token
};

// One change of one host as a webhook tells it. The texts are built when the change is queued, in the language
// of that moment.
struct TWebhookEvent
{
    QString Event; // "down", "up" or "test"
    QString Host;
    QString Alias; // line breaks already made blanks
    QString State; // "down", "up" or "unknown"
    QString Previous;
    QString Since; // ISO 8601 with the local offset; empty when unknown
    int RttMs = -1; // below 0: not known
    double LossPercent = -1; // below 0: not known
    QString Title; // the subject, for ntfy and Gotify
    QString Message; // the log line of the change

    QJsonObject ToJson() const;
    static TWebhookEvent FromJson(const QJsonObject& object);
};

struct TWebhookOutcome
{
    bool Ok = false;
    bool Retry = false; // no answer, a time-out, the network, 408, 429 or 5xx
    int Status = 0; // the HTTP status; 0 without one
    QString Error; // one log line in the operator's language; empty on success
};

inline constexpr int DefaultWebhookTimeoutMs = 10000;

// Empty when the URL may be posted to, otherwise why not, in the operator's language.
QString WebhookUrlRefusal(const QString& url);

// The body and headers a kind posts, for the event given.
struct TWebhookRequest
{
    QByteArray ContentType;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
};
TWebhookRequest WebhookRequestOf(const TWebhookSettings& settings, const TWebhookEvent& event);

// One call, blocking the calling thread (it turns that thread's events) until it ends, is aborted, or timeoutMs
// has passed. Redirects only within the same site, at most 5; the answer's body is read up to 64 KiB.
TWebhookOutcome PostWebhook(const TWebhookSettings& settings, const TWebhookEvent& event, const TMailTexts& texts,
                            int timeoutMs = DefaultWebhookTimeoutMs, const std::atomic<bool>* abort = nullptr);

// The options page's test call, on a thread of its own; Finished comes back on the caller's thread.
class TWebhookTest : public QObject
{
    Q_OBJECT

public:
    explicit TWebhookTest(QObject* parent = nullptr);
    ~TWebhookTest() override; // ends a running call at once

    void Start(const TWebhookSettings& settings, const TWebhookEvent& event);
    bool Busy() const { return m_busy; }
    void Abort();

signals:
    void Finished(const TWebhookOutcome& outcome);

private:
    struct TRun;
    std::shared_ptr<TRun> m_run;
    bool m_busy = false;
};
Q_DECLARE_METATYPE(TWebhookOutcome)
