/*
 * Builds, sends and tests webhook calls for host changes. WebhookRequestOf shapes the body and
 * headers for each kind: ntfy gets plain text with Title, Priority and Tags headers, Gotify gets
 * JSON with its key header, and any other kind gets a generic JSON object. PostWebhook first
 * checks the URL and token, then posts. It turns the calling thread's events until the reply ends,
 * the abort flag is set or the deadline passes, and reduces the result to Ok, Retry, Status and
 * Error. TWebhookTest runs PostWebhook on a thread of its own; each run has an abort flag shared
 * by that thread and the object, and the outcome comes back queued.
 */
#include "mail/uWebhook.h"

#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

// What an answer may make us hold; a larger body is cut off once the status is known.
constexpr qint64 MaxBodyBytes = 64 * 1024;
// At most 200 characters of an answer's body reach an error line; 4 bytes per character is the
// most UTF-8 needs, so 800 bytes always suffice.
constexpr int ShownBodyChars = 200;
// The timer wakes the wait at least every 50 ms, so the abort flag and the deadline are checked
// even when the network is silent.
constexpr int PollMs = 50;

// Decodes at most 800 bytes and keeps 200 characters. Control characters become blanks and
// simplified() collapses runs of blanks, so "Bad\r\nGateway  " becomes "Bad Gateway".
QString OneLine(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes.left(ShownBodyChars * 4)).left(ShownBodyChars);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text.simplified();
}

// False on any control character or DEL; an empty text passes.
bool IsHeaderSafe(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// ntfy takes RFC 2047 encoded words in its headers; plain ASCII goes as it is.
QByteArray HeaderValue(const QString& text)
{
    // A single character outside printable ASCII, a control character included, switches the whole
    // value to one base64 encoded word.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QJsonValue NumberOrNull(double value)
{
    // Negative means unknown and becomes JSON null; 0 stays a number.
    return value < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

} // namespace

QJsonObject TWebhookEvent::ToJson() const
{
    // Keeps every field, Title, Message and the -1 of unknown values included, so FromJson
    // rebuilds the same event.
    return QJsonObject{ { QStringLiteral("event"), Event },       { QStringLiteral("host"), Host },
                        { QStringLiteral("alias"), Alias },       { QStringLiteral("state"), State },
                        { QStringLiteral("previous"), Previous }, { QStringLiteral("since"), Since },
                        { QStringLiteral("rtt_ms"), RttMs },      { QStringLiteral("loss_percent"), LossPercent },
                        { QStringLiteral("title"), Title },       { QStringLiteral("message"), Message } };
}

TWebhookEvent TWebhookEvent::FromJson(const QJsonObject& object)
{
    TWebhookEvent event;
    event.Event = object.value(QStringLiteral("event")).toString();
    event.Host = object.value(QStringLiteral("host")).toString();
    event.Alias = object.value(QStringLiteral("alias")).toString();
    event.State = object.value(QStringLiteral("state")).toString();
    event.Previous = object.value(QStringLiteral("previous")).toString();
    event.Since = object.value(QStringLiteral("since")).toString();
    // Missing or non-numeric keys give -1, that is unknown; missing texts give empty strings.
    event.RttMs = object.value(QStringLiteral("rtt_ms")).toInt(-1);
    event.LossPercent = object.value(QStringLiteral("loss_percent")).toDouble(-1);
    event.Title = object.value(QStringLiteral("title")).toString();
    event.Message = object.value(QStringLiteral("message")).toString();
    return event;
}

QString WebhookUrlRefusal(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return FormatEntry(txtWebhookBadUrl, { url.trimmed() });
    return QString();
}

TWebhookRequest WebhookRequestOf(const TWebhookSettings& settings, const TWebhookEvent& event)
{
    TWebhookRequest request;
    // Only "down" gets the higher priority; "up" and "test" get the lower one and the check-mark
    // tag.
    const bool down = event.Event == QLatin1String("down");
    if (settings.Kind == QLatin1String("ntfy")) {
        request.ContentType = "text/plain; charset=utf-8";
        request.Body = event.Message.toUtf8();
        request.Headers = { { "Title", HeaderValue(event.Title) },
                            { "Priority", down ? "5" : "3" },
                            { "Tags", down ? "rotating_light" : "white_check_mark" } };
        // ntfy leaves out Authorization without a token, while Gotify always sends its key header,
        // even when it is empty.
        if (!settings.Token.isEmpty())
            request.Headers.append({ "Authorization", "Bearer " + settings.Token.toUtf8() });
    } else if (settings.Kind == QLatin1String("gotify")) {
        request.ContentType = "application/json";
        const QJsonObject body{ { QStringLiteral("title"), event.Title },
                                { QStringLiteral("message"), event.Message },
                                { QStringLiteral("priority"), down ? 8 : 4 } };
        request.Body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.Headers = { { "X-Gotify-Key", settings.Token.toUtf8() } };
    } else {
        // Every other Kind, an empty or unknown one included, posts this object; Title and Message
        // are not in it, and an empty Since is sent as null.
        request.ContentType = "application/json";
        const QJsonObject body{ { QStringLiteral("event"), event.Event },
                                { QStringLiteral("host"), event.Host },
                                { QStringLiteral("alias"), event.Alias },
                                { QStringLiteral("state"), event.State },
                                { QStringLiteral("previous"), event.Previous },
                                { QStringLiteral("since"), event.Since.isEmpty() ? QJsonValue() : event.Since },
                                { QStringLiteral("rtt_ms"), NumberOrNull(event.RttMs) },
                                { QStringLiteral("loss_percent"), NumberOrNull(event.LossPercent) },
                                { QStringLiteral("monitor"), QSysInfo::machineHostName() } };
        request.Body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    return request;
}

TWebhookOutcome PostWebhook(const TWebhookSettings& settings, const TWebhookEvent& event, const TMailTexts& T,
                            int timeoutMs, const std::atomic<bool>* abort)
{
    TWebhookOutcome outcome;
    // Refusals made before any network use never set Retry: a bad URL or token stays bad until the
    // settings change.
    const QString refusal = WebhookUrlRefusal(settings.Url);
    if (!refusal.isEmpty()) {
        outcome.Error = FormatEntry(T(txtWebhookNetwork), { refusal });
        return outcome;
    }
    // A token with a line break would write headers of its own.
    if (!IsHeaderSafe(settings.Token)) {
        outcome.Error = FormatEntry(T(txtWebhookNetwork), { QStringLiteral("token") });
        return outcome;
    }
    const TWebhookRequest content = WebhookRequestOf(settings, event);
    QNetworkRequest request(QUrl(settings.Url.trimmed()));
    request.setSslConfiguration(VerifiedTlsConfiguration());
    // The token must not follow a redirect to another site.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::ContentTypeHeader, content.ContentType);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("TarquelMONITOR"));
    for (const auto& [name, value] : content.Headers)
        request.setRawHeader(name, value);

    QNetworkAccessManager manager;
    // Declared after the manager, the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, content.Body));
    QByteArray shown;
    qint64 received = 0;
    bool cut = false;
    bool certificateRefused = false;
    // With a non-empty error list the handshake is refused as a certificate problem, which is not
    // retried.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors,
                     [&](const QList<QSslError>& errors) { certificateRefused = !errors.isEmpty(); });
    // Every byte is counted, but only the first 800 are kept. Past 64 KiB the reply is aborted,
    // and cut marks that abort apart from a time-out.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (shown.size() < ShownBodyChars * 4)
            shown += chunk.left(ShownBodyChars * 4 - shown.size());
        if (received > MaxBodyBytes && !cut) {
            cut = true;
            reply->abort();
        }
    });
    QTimer tick;
    tick.start(PollMs);
    const QDeadlineTimer deadline(timeoutMs);
    bool timedOut = false;
    // A request through the abort flag is handled like an expired deadline and is reported as a
    // time-out that may be retried.
    while (!reply->isFinished()) {
        if ((abort && abort->load()) || deadline.hasExpired()) {
            timedOut = true;
            reply->abort();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Read even after an abort, so a reply cut after its status line is still judged by that
    // status.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.Status = status;
    const auto error = reply->error();
    if (timedOut && !cut) {
        outcome.Retry = true;
        // Whole seconds only: 10000 ms shows as 10, and 500 ms would show as 0.
        outcome.Error = FormatEntry(T(txtWebhookTimeout), { timeoutMs / 1000 });
        return outcome;
    }
    // A redirect to another site, or more than 5 redirects, fails for good.
    if (error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError) {
        outcome.Error = FormatEntry(T(txtWebhookNetwork), { reply->errorString() });
        return outcome;
    }
    if (status > 0) {
        // Any 2xx succeeds: 204 is Ok, 404 is final, and 503 is retried.
        if (status >= 200 && status < 300) {
            outcome.Ok = true;
            return outcome;
        }
        QString text = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QString body = OneLine(shown);
        if (!body.isEmpty())
            text += QStringLiteral(": ") + body;
        outcome.Error = FormatEntry(T(txtWebhookStatus), { status, text });
        // A busy or broken server may recover; any other refusal will not change by itself.
        outcome.Retry = status == 408 || status == 429 || status >= 500;
        return outcome;
    }
    // Without a status, protocol errors are final and every other network error is retried.
    outcome.Error = FormatEntry(T(txtWebhookNetwork), { reply->errorString() });
    switch (error) {
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        break;
    case QNetworkReply::SslHandshakeFailedError:
        // A refused certificate stays refused; a handshake the network broke may succeed later.
        outcome.Retry = !certificateRefused;
        break;
    default:
        outcome.Retry = true;
        break;
    }
    return outcome;
}

struct TWebhookTest::TRun
{
    // Set by Abort and read by PostWebhook on the run's thread.
    std::atomic<bool> Abort{ false };
    std::unique_ptr<QThread> Thread;
};

TWebhookTest::TWebhookTest(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<TWebhookOutcome>();
}

TWebhookTest::~TWebhookTest()
{
    Abort();
}

void TWebhookTest::Abort()
{
    // The thread notices the flag within about PollMs, so the wait is short. The run's queued
    // result then finds m_run changed and is dropped, so Finished never follows an Abort.
    if (m_run) {
        m_run->Abort = true;
        m_run->Thread->wait();
        m_run.reset();
    }
    m_busy = false;
}

void TWebhookTest::Start(const TWebhookSettings& settings, const TWebhookEvent& event)
{
    // A new test replaces a running one; the texts are taken here, on the caller's thread.
    Abort();
    m_busy = true;
    auto run = std::make_shared<TRun>();
    m_run = run;
    const TMailTexts texts = TMailTexts::Current();
    // The lambda holds run through a shared_ptr, so the flag outlives any reset of m_run while the
    // thread still uses it.
    run->Thread.reset(QThread::create([this, run, settings, event, texts] {
        const TWebhookOutcome outcome = PostWebhook(settings, event, texts, DefaultWebhookTimeoutMs, &run->Abort);
        // Queued to this object's thread, where m_run and m_busy are touched.
        QMetaObject::invokeMethod(
            this,
            [this, run, outcome] {
                // A result from a replaced or aborted run is ignored.
                if (run != m_run)
                    return;
                // The thread has posted and is ending; waiting for it means the QThread is never
                // destroyed while running.
                m_run->Thread->wait();
                m_run.reset();
                m_busy = false;
                emit Finished(outcome);
            },
            Qt::QueuedConnection);
    }));
    run->Thread->start();
}
