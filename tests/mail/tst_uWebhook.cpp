/*
 * Tests PostWebhook and WebhookUrlRefusal against a local HTTP test server. payloadOfEachKind
 * checks the request that each kind builds from one host change. answersDecideRetry checks that
 * busy replies, server errors, timeouts and refused connections are marked for retry, that not
 * found, a bad token and a redirect loop are final, and that the error stays one short line.
 * urlMustBeHttp checks that only http and https URLs pass, and that a refused URL fails without
 * retry.
 */
#include "mail/uWebhook.h"

#include "i18n/uLanguage.h"

#include "HttpTestServer.h"
#include "SmtpTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// A down change with a non-ASCII alias and title, 12.5 percent loss and no RTT, shared by every
// test.
TWebhookEvent DownEvent()
{
    TWebhookEvent event;
    event.Event = QStringLiteral("down");
    event.Host = QStringLiteral("198.18.0.7");
    event.Alias = QStringLiteral("Router ção");
    event.State = QStringLiteral("down");
    event.Previous = QStringLiteral("up");
    event.Since = QStringLiteral("2026-12-13T03:27:01.000+01:00");
    event.LossPercent = 12.5;
    event.Title = QStringLiteral("Tarquel MONITOR: 198.18.0.7 (Router ção) is down");
    event.Message = QStringLiteral("13/12/2026 03:27:04  198.18.0.7 (Router ção) is down since 03:27:01");
    return event;
}

} // namespace

class TestWebhook : public QObject
{
    Q_OBJECT

private slots:
    void init() { LoadEnglishTexts(); }
    void payloadOfEachKind_data();
    void payloadOfEachKind();
    void answersDecideRetry_data();
    void answersDecideRetry();
    void urlMustBeHttp_data();
    void urlMustBeHttp();

private:
    // One server shared by the class; each test calls Start on it before posting.
    HttpTestServer m_server;
};

void TestWebhook::payloadOfEachKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("event");
    QTest::addRow("generic down") << "generic"
                                  << "down";
    QTest::addRow("ntfy down") << "ntfy"
                               << "down";
    QTest::addRow("ntfy up") << "ntfy"
                             << "up";
    QTest::addRow("gotify down") << "gotify"
                                 << "down";
    QTest::addRow("gotify up") << "gotify"
                               << "up";
}

void TestWebhook::payloadOfEachKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, event);
    QVERIFY2(m_server.Start(), qPrintable(m_server.ErrorText()));
    TWebhookEvent change = DownEvent();
    // For an up row, Previous becomes "down" and an RTT of 14 ms is set; a down row posts the
    // change as it is.
    change.Event = change.State = event;
    if (event == "up") {
        change.Previous = QStringLiteral("down");
        change.RttMs = 14;
    }
    // URL, kind and token. Per kind, the checks below expect no authorization for generic, a
    // bearer Authorization header for one kind and a key header for the other.
    const TWebhookSettings settings{ m_server.Url(QStringLiteral("/ok")), kind, QStringLiteral("tok-123") };
    const TWebhookOutcome outcome = PostWebhook(settings, change, TMailTexts::Current());
    QVERIFY2(outcome.Ok, qPrintable(outcome.Error));
    const auto requests = m_server.Requests();
    QCOMPARE(requests.size(), 1);
    const auto& request = requests.first();
    QCOMPARE(request.Method, QStringLiteral("POST"));
    // Header names are looked up in lower case.
    const auto header = [&](const char* name) { return request.Headers.value(QLatin1String(name)).toString(); };
    if (kind == "generic") {
        QCOMPARE(header("content-type"), QStringLiteral("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.Body).object();
        // QJsonObject::keys returns the keys sorted, so this compares the exact set of fields.
        QCOMPARE(body.keys(),
                 (QStringList{ "alias", "event", "host", "loss_percent", "monitor", "previous", "rtt_ms", "since",
                               "state" }));
        QCOMPARE(body.value("event").toString(), event);
        QCOMPARE(body.value("host").toString(), change.Host);
        QCOMPARE(body.value("alias").toString(), change.Alias);
        QCOMPARE(body.value("since").toString(), change.Since);
        QCOMPARE(body.value("loss_percent").toDouble(), 12.5);
        // rtt_ms is sent as null because the down change has no RTT.
        QVERIFY(body.value("rtt_ms").isNull());
        QVERIFY(!body.value("monitor").toString().isEmpty());
        QVERIFY(header("authorization").isEmpty());
    } else if (kind == "ntfy") {
        QCOMPARE(QString::fromUtf8(request.Body), change.Message);
        // Priority is 5 for a down change and 3 for an up change.
        QCOMPARE(header("priority"), event == "down" ? QStringLiteral("5") : QStringLiteral("3"));
        QVERIFY(!header("tags").isEmpty());
        QCOMPARE(header("authorization"), QStringLiteral("Bearer tok-123"));
        // A title beyond ASCII goes as an encoded word, which ntfy decodes.
        QVERIFY2(header("title").startsWith("=?UTF-8?B?"), qPrintable(header("title")));
    } else {
        QCOMPARE(header("x-gotify-key"), QStringLiteral("tok-123"));
        const QJsonObject body = QJsonDocument::fromJson(request.Body).object();
        QCOMPARE(body.value("title").toString(), change.Title);
        QCOMPARE(body.value("message").toString(), change.Message);
        // The priority must be above 5 for a down change and above 0 for an up change.
        QVERIFY(body.value("priority").toInt() > (event == "down" ? 5 : 0));
    }
}

void TestWebhook::answersDecideRetry_data()
{
    QTest::addColumn<QString>("path"); // empty: nothing listens
    // Passed as the timeout of PostWebhook. Only the silent row shortens it to 1.5 s, and its
    // error is expected to contain "1 seconds".
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QString>("mentions");
    QTest::addRow("503 busy") << "/status/503" << 10000 << true << "503";
    QTest::addRow("429 too many") << "/status/429" << 10000 << true << "429";
    QTest::addRow("404 gone") << "/status/404" << 10000 << false << "404";
    QTest::addRow("401 bad token") << "/status/401" << 10000 << false << "401";
    // A 500 whose body is 10 MB must still give a short, single-line error.
    QTest::addRow("500 with 10 MB body") << "/big500" << 10000 << true << "500";
    QTest::addRow("redirect loop") << "/loop" << 10000 << false << "redirect";
    QTest::addRow("never answers") << "/silent" << 1500 << true << "1 seconds";
    QTest::addRow("nothing listens") << "" << 10000 << true << "refused";
}

void TestWebhook::answersDecideRetry()
{
    QFETCH(QString, path);
    QFETCH(int, timeoutMs);
    QFETCH(bool, retry);
    QFETCH(QString, mentions);
    QVERIFY2(m_server.Start(), qPrintable(m_server.ErrorText()));
    const QString url
        = path.isEmpty() ? QStringLiteral("http://127.0.0.1:%1/").arg(FreeLocalPort()) : m_server.Url(path);
    const TWebhookOutcome outcome
        = PostWebhook({ url, QStringLiteral("generic"), QString() }, DownEvent(), TMailTexts::Current(), timeoutMs);
    QVERIFY(!outcome.Ok);
    QVERIFY2(outcome.Retry == retry, qPrintable(outcome.Error));
    QVERIFY2(outcome.Error.contains(mentions, Qt::CaseInsensitive), qPrintable(outcome.Error));
    // One log line, whatever the server sent.
    QVERIFY2(outcome.Error.size() < 400 && !outcome.Error.contains(QLatin1Char('\n')), qPrintable(outcome.Error));
    // Bounded: five redirects allowed; Qt may repeat the last request when it gives up.
    if (path == "/loop")
        QVERIFY2(m_server.Requests().size() <= 8, qPrintable(QString::number(m_server.Requests().size())));
}

void TestWebhook::urlMustBeHttp_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("http") << "http://127.0.0.1:1/hook" << true;
    QTest::addRow("https") << "https://ntfy.example.test/alerts" << true;
    QTest::addRow("ftp") << "ftp://127.0.0.1/x" << false;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("no scheme") << "ntfy.example.test/alerts" << false;
    QTest::addRow("javascript") << "javascript:alert(1)" << false;
}

void TestWebhook::urlMustBeHttp()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    // WebhookUrlRefusal returns an empty text for an accepted URL and a reason otherwise.
    QCOMPARE(WebhookUrlRefusal(url).isEmpty(), accepted);
    if (accepted)
        return;
    const TWebhookOutcome outcome
        = PostWebhook({ url, QStringLiteral("generic"), QString() }, DownEvent(), TMailTexts::Current());
    // A refused URL passed to PostWebhook anyway must fail as final, with an error that mentions
    // http.
    QVERIFY(!outcome.Ok && !outcome.Retry);
    QVERIFY2(outcome.Error.contains(QStringLiteral("http")), qPrintable(outcome.Error));
}

QTEST_GUILESS_MAIN(TestWebhook)
#include "tst_uWebhook.moc"
