/*
 * Tests TOutbox, a queue of alert e-mails, reports and webhook calls that lives in the Outbox
 * table of a temporary database and is sent by Process. init installs a fake clock through
 * SetNowFunction, so tests step time with advance instead of waiting. settle calls Process and
 * then polls until Sending has stayed false for three checks 20 ms apart. The tests check that a
 * failed item keeps its attempt count, last error and next attempt time across restarts. They also
 * check that retry delays double from one minute up to thirty, and that reply codes decide between
 * retrying, partial delivery and giving up. Items given up after the configured hours, or dropped
 * at the row limit, are reported by LogLine.
 */
#include "mail/uOutbox.h"

#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"

#include "HttpTestServer.h"
#include "SmtpTestServer.h"
#include "TempDatabase.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

const QString User = QStringLiteral("monitor@example.test");
const QString Password = QStringLiteral("s3cret");

// Builds one host change. Previous is "up" for a "down" change and "down" for any other state, and
// the Title and Message are formed from the host and state.
TWebhookEvent Change(const QString& host, const QString& state)
{
    TWebhookEvent event;
    event.Event = event.State = state;
    event.Previous = state == "down" ? QStringLiteral("up") : QStringLiteral("down");
    event.Host = host;
    event.Since = QStringLiteral("2026-12-13T03:27:01.000+00:00");
    event.Title = QStringLiteral("Tarquel MONITOR: %1 is %2").arg(host, state);
    event.Message = QStringLiteral("%1 is %2").arg(host, state);
    return event;
}

// Picks the "message" events from the server's record, in the order recorded; each one is a
// delivered e-mail.
QList<QJsonObject> Messages(const SmtpTestServer& server)
{
    QList<QJsonObject> messages;
    for (const QJsonObject& event : server.Events()) {
        if (event.value("event").toString() == "message")
            messages << event;
    }
    return messages;
}

// Reads the rcpt_tos array of one recorded message as a list of addresses, in their order.
QStringList RecipientsOf(const QJsonObject& message)
{
    QStringList out;
    for (const QJsonValue& value : message.value("rcpt_tos").toArray())
        out << value.toString();
    return out;
}

} // namespace

class TestOutbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void alertArrivesWhenServerReturns_data();
    void alertArrivesWhenServerReturns();
    void replyCodes_data();
    void replyCodes();
    void retryDelaysDoubleUpTo30Minutes();
    void givenUpAfterKeepHours();
    void reportQueuedOnceAndSentAsQueued();
    void webhookCallsRetried();
    void oldestDroppedAtLimit();
    void sendNowAndDiscard();

private:
    std::unique_ptr<TOutbox> makeOutbox(TfDM* dm);
    // Sends whatever is due and waits until nothing is under way.
    void settle(TOutbox& outbox);
    // Moves only the fake clock that SetNowFunction hands to the code under test; no real time
    // passes.
    void advance(int seconds) { m_now = m_now.addSecs(seconds); }
    QVariant rowValue(TfDM* dm, const QString& column);

    QDateTime m_now;
    TEmailSettings m_mail;
};

// Skips every test in the class when no SMTP test server can run, including the tests that only
// rely on no server listening.
void TestOutbox::initTestCase()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
}

void TestOutbox::init()
{
    LoadEnglishTexts();
    m_now = QDateTime(QDate(2026, 12, 13), QTime(3, 27, 5));
    // The lambda reads m_now through this, so each advance is seen at once. cleanup removes the
    // function before the test object goes on to its next test.
    SetNowFunction([this] { return m_now; });
    m_mail = TEmailSettings();
    m_mail.ServerAdd = QStringLiteral("127.0.0.1");
    // A free port where nothing listens yet, so attempts fail with a connection error until a test
    // starts a server on this same port.
    m_mail.ServerPort = FreeLocalPort();
    m_mail.User = User;
    m_mail.Password = Password;
    m_mail.EmailRecipients = QStringLiteral("noc@example.test");
    m_mail.Security = TSmtpSecurity::Auto;
}

void TestOutbox::cleanup()
{
    // Removes the fake clock so no later code calls into this test object.
    SetNowFunction(nullptr);
}

std::unique_ptr<TOutbox> TestOutbox::makeOutbox(TfDM* dm)
{
    // The new file's language is Portuguese.
    LoadEnglishTexts();
    // The settings getter reads m_mail each time it is called, so the outbox sees whatever fields
    // the test has set.
    auto outbox = std::make_unique<TOutbox>(dm->SQLConnection, dm->Options, [this] { return m_mail; });
    // Short timeouts of a few seconds, so failed attempts end quickly inside settle's 30 s limit.
    outbox->SetTimeouts(3000, 6000, 3000);
    outbox->Start();
    return outbox;
}

void TestOutbox::settle(TOutbox& outbox)
{
    // Process sends only the items whose NextAttempt has come by the fake clock.
    outbox.Process();
    const QDeadlineTimer deadline(30000);
    int quiet = 0;
    // Three quiet polls in a row are needed, so a single false reading of Sending does not end the
    // wait too early. The 30 s deadline bounds the loop, and the QVERIFY below then fails.
    while (quiet < 3 && !deadline.hasExpired()) {
        QTest::qWait(20);
        quiet = outbox.Sending() ? 0 : quiet + 1;
    }
    QVERIFY(!outbox.Sending());
}

QVariant TestOutbox::rowValue(TfDM* dm, const QString& column)
{
    QSqlQuery query(dm->SQLConnection);
    // Reads the given column of the oldest row, the one with the lowest Id. It returns an invalid
    // QVariant if the query fails or the table is empty.
    if (!query.exec(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM Outbox ORDER BY Id LIMIT 1"))
        || !query.next())
        return QVariant();
    return query.value(0);
}

// Options for the SMTP test server. replyCodes passes port 0 and then reads the port that was
// taken back through Port, while other tests reuse m_mail's free port.
TSmtpServerOptions ServerOn(quint16 port, int deferCount = -1, const QString& mode = QStringLiteral("normal"))
{
    TSmtpServerOptions options;
    options.Mode = mode;
    options.User = User;
    options.Password = Password;
    options.Port = port;
    options.DeferCount = deferCount;
    return options;
}

void TestOutbox::alertArrivesWhenServerReturns_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addRow("same run") << false;
    QTest::addRow("program restarted meanwhile") << true;
}

void TestOutbox::alertArrivesWhenServerReturns()
{
    // With restart set, the outbox is destroyed and the database reopened between the failure and
    // the retry. This shows that the item and its schedule are kept in the database.
    QFETCH(bool, restart);
    TempDatabase db;
    auto outbox = makeOutbox(db.dm());
    QSignalSpy log(outbox.get(), &TOutbox::LogLine);
    const QString subject = QStringLiteral("Tarquel MONITOR: 198.18.0.7 is down");
    outbox->EnqueueAlerts(subject, QStringLiteral("198.18.0.7 is down\r\n"), true,
                          { Change(QStringLiteral("198.18.0.7"), QStringLiteral("down")) });
    settle(*outbox);
    // Nothing listens on the port yet, so the first attempt fails with "Cannot connect". The item
    // stays queued with one attempt and a label built from the host, state and change time.
    QCOMPARE(outbox->Count(), 1);
    QCOMPARE(rowValue(db.dm(), "Attempts").toInt(), 1);
    QVERIFY(rowValue(db.dm(), "LastError").toString().contains(QStringLiteral("Cannot connect")));
    QCOMPARE(rowValue(db.dm(), "Label").toString(), QStringLiteral("alert: 198.18.0.7 down at 03:27:01"));
    if (restart) {
        outbox.reset();
        db.Open();
        outbox = makeOutbox(db.dm());
    }

    SmtpTestServer server;
    QVERIFY2(server.Start(ServerOn(m_mail.ServerPort)), qPrintable(server.ErrorText()));
    settle(*outbox);
    // The server is up now, but the first retry is due one minute after the failure, so nothing
    // may have been sent yet.
    QVERIFY2(Messages(server).isEmpty(), "tried again before its time");
    // 61 s passes the one-minute delay.
    advance(61);
    settle(*outbox);
    const auto messages = Messages(server);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().value("subject").toString(), subject);
    QCOMPARE(outbox->Count(), 0);
    // A retry that delivers writes no log line.
    QCOMPARE(log.count(), 0);
}

void TestOutbox::replyCodes_data()
{
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("firstTo"); // empty: nothing delivered
    QTest::addColumn<int>("waitingAfterFirst");
    QTest::addColumn<QStringList>("secondTo");
    QTest::addColumn<int>("logLines");
    const QStringList none;
    // In the 452 and 451 rows a recipient is deferred: an accepted one gets mail at once, and the
    // deferred one gets its own delivery a minute later. 550 is final, so the item is dropped and
    // logged even beside an accepted recipient. In data451 and dropdata the failure comes after
    // the recipients, so the whole item waits.
    QTest::addRow("452 for one of two") << "noc@example.test, busy@example.test"
                                        << "normal" << QStringList{ "noc@example.test" } << 1
                                        << QStringList{ "busy@example.test" } << 0;
    QTest::addRow("451 for the only one") << "later@example.test"
                                          << "normal" << none << 1 << QStringList{ "later@example.test" } << 0;
    QTest::addRow("550 for the only one") << "nobody@example.test"
                                          << "normal" << none << 0 << none << 1;
    QTest::addRow("550 beside an accepted one") << "noc@example.test, nobody@example.test"
                                                << "normal" << none << 0 << none << 1;
    QTest::addRow("451 after the data") << "noc@example.test"
                                        << "data451" << none << 1 << none << 0;
    QTest::addRow("connection dropped at DATA") << "noc@example.test"
                                                << "dropdata" << none << 1 << none << 0;
}

void TestOutbox::replyCodes()
{
    QFETCH(QString, recipients);
    QFETCH(QString, mode);
    QFETCH(QStringList, firstTo);
    QFETCH(int, waitingAfterFirst);
    QFETCH(QStringList, secondTo);
    QFETCH(int, logLines);
    SmtpTestServer server;
    // Each row gets a server of its own, in the row's mode. m_mail is pointed at it before the
    // outbox is made.
    QVERIFY2(server.Start(ServerOn(0, 1, mode)), qPrintable(server.ErrorText()));
    m_mail.ServerPort = server.Port();
    m_mail.EmailRecipients = recipients;
    TempDatabase db;
    auto outbox = makeOutbox(db.dm());
    QSignalSpy log(outbox.get(), &TOutbox::LogLine);
    QSignalSpy notice(outbox.get(), &TOutbox::Notice);
    outbox->EnqueueAlerts(QStringLiteral("subject"), QStringLiteral("body"), true, {});
    settle(*outbox);
    auto messages = Messages(server);
    // An empty firstTo means the first round delivered nothing.
    QCOMPARE(messages.size(), firstTo.isEmpty() ? 0 : 1);
    if (!firstTo.isEmpty())
        QCOMPARE(RecipientsOf(messages.first()), firstTo);
    QCOMPARE(outbox->Count(), waitingAfterFirst);

    advance(61);
    settle(*outbox);
    messages = Messages(server);
    // Only rows with a deferred recipient expect a second message, sent to the deferred addresses
    // alone. It is checked with last because a message delivered in the first round stays in the
    // server's record.
    if (!secondTo.isEmpty()) {
        QCOMPARE(messages.size(), firstTo.isEmpty() ? 1 : 2);
        QCOMPARE(RecipientsOf(messages.last()), secondTo);
        QCOMPARE(outbox->Count(), 0);
    }
    QCOMPARE(log.count(), logLines);
    // Each give-up shows as one LogLine and one Notice, and the line names the refused address.
    QCOMPARE(notice.count(), logLines);
    if (logLines > 0)
        QVERIFY2(log.first().first().toString().contains("nobody@example.test"),
                 qPrintable(log.first().first().toString()));
}

void TestOutbox::retryDelaysDoubleUpTo30Minutes()
{
    TempDatabase db;
    auto outbox = makeOutbox(db.dm());
    outbox->EnqueueAlerts(QStringLiteral("subject"), QStringLiteral("body"), true, {});
    // Each failed attempt doubles the delay: 1, 2, 4, 8 and 16 minutes, then 32 is capped to 30.
    // Eight rounds give eight attempts.
    const int expectedMinutes[] = { 1, 2, 4, 8, 16, 30, 30, 30 };
    for (int minutes : expectedMinutes) {
        settle(*outbox);
        // NextAttempt is stored as text in this format and is parsed back to compare with the fake
        // clock.
        const QDateTime next
            = QDateTime::fromString(rowValue(db.dm(), "NextAttempt").toString(), "yyyy-MM-dd HH:mm:ss.zzz");
        QCOMPARE(m_now.secsTo(next), qint64(minutes) * 60);
        // Not a moment early.
        m_now = next.addSecs(-1);
        // One second before NextAttempt, Process must leave the item alone, so NextAttempt stays
        // one second ahead of the clock.
        settle(*outbox);
        QCOMPARE(
            m_now.secsTo(QDateTime::fromString(rowValue(db.dm(), "NextAttempt").toString(), "yyyy-MM-dd HH:mm:ss.zzz")),
            1);
        // Exactly at NextAttempt, the next round makes the attempt.
        m_now = next;
    }
    QCOMPARE(rowValue(db.dm(), "Attempts").toInt(), 8);
}

void TestOutbox::givenUpAfterKeepHours()
{
    TempDatabase db;
    // With a limit of two hours, the item is still kept 119 minutes later and is given up at the
    // next attempt after that, one hour on.
    db.dm()->Options->SetValue(Option::OutboxKeepHours, 2);
    auto outbox = makeOutbox(db.dm());
    QSignalSpy log(outbox.get(), &TOutbox::LogLine);
    QSignalSpy notice(outbox.get(), &TOutbox::Notice);
    outbox->EnqueueAlerts(QStringLiteral("subject"), QStringLiteral("body"), true,
                          { Change(QStringLiteral("198.18.0.7"), QStringLiteral("down")) });
    settle(*outbox);
    advance(119 * 60);
    settle(*outbox);
    QCOMPARE(outbox->Count(), 1);
    QCOMPARE(log.count(), 0);
    advance(60 * 60);
    settle(*outbox);
    QCOMPARE(outbox->Count(), 0);
    QCOMPARE(log.count(), 1);
    const QString line = log.first().first().toString();
    // The give-up line starts with "Given up after" and carries the item's label and last error.
    // The Notice's second argument repeats the same line.
    QVERIFY2(line.startsWith("Given up after") && line.contains("alert: 198.18.0.7 down at 03:27:01")
                 && line.contains("Cannot connect"),
             qPrintable(line));
    QCOMPARE(notice.count(), 1);
    QCOMPARE(notice.first().at(1).toString(), line);
}

void TestOutbox::reportQueuedOnceAndSentAsQueued()
{
    TempDatabase db;
    auto outbox = makeOutbox(db.dm());
    // The non-ASCII text checks that the HTML bytes arrive unchanged, sent as UTF-8.
    const QByteArray first = "<html><body>Relatório ção 1</body></html>";
    QVERIFY(outbox->EnqueueReport(QStringLiteral("Tarquel MONITOR - Ping report"), "TarquelMONITOR.html", first));
    // Only one report waits at a time. A second EnqueueReport returns false while one is queued,
    // and still does after a failed attempt, until the first has been sent.
    QVERIFY(!outbox->EnqueueReport(QStringLiteral("Tarquel MONITOR - Ping report"), "TarquelMONITOR.html",
                                   "<html>second</html>"));
    QCOMPARE(outbox->Count(), 1);
    settle(*outbox);
    QVERIFY(!outbox->EnqueueReport(QStringLiteral("again"), "TarquelMONITOR.html", "<html>third</html>"));

    SmtpTestServer server;
    QVERIFY2(server.Start(ServerOn(m_mail.ServerPort)), qPrintable(server.ErrorText()));
    advance(61);
    settle(*outbox);
    const auto messages = Messages(server);
    QCOMPARE(messages.size(), 1);
    const QJsonArray parts = messages.first().value("parts").toArray();
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.at(0).toObject().value("content_type").toString(), QStringLiteral("text/html"));
    // The server records each part's payload in base64; decoded, it must equal the bytes given to
    // EnqueueReport.
    QCOMPARE(QByteArray::fromBase64(parts.at(0).toObject().value("payload").toString().toLatin1()), first);
    const QByteArray raw = QByteArray::fromBase64(messages.first().value("raw").toString().toLatin1());
    QVERIFY2(raw.contains("Content-Type: text/html; charset=UTF-8;"), raw.left(2000).constData());
    QCOMPARE(outbox->Count(), 0);
    QVERIFY(outbox->EnqueueReport(QStringLiteral("next"), "TarquelMONITOR.html", "<html>next</html>"));
}

void TestOutbox::webhookCallsRetried()
{
    HttpTestServer http;
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    TempDatabase db;
    // A path on which the test server fails the first call with 503, as the checks below rely on.
    db.dm()->Options->SetValue(Option::WebhookUrl, http.Url("/flaky/1"));
    db.dm()->Options->SetValue(Option::WebhookKind, QStringLiteral("generic"));
    auto outbox = makeOutbox(db.dm());
    QSignalSpy delivered(outbox.get(), &TOutbox::Delivered);
    QSignalSpy log(outbox.get(), &TOutbox::LogLine);
    // The e-mail and one call per change, written together.
    outbox->EnqueueAlerts(QStringLiteral("2 hosts"), QStringLiteral("body"), true,
                          { Change(QStringLiteral("198.18.0.7"), QStringLiteral("down")),
                            Change(QStringLiteral("198.18.0.9"), QStringLiteral("up")) });
    // One e-mail plus one webhook call for each of the two changes gives three rows.
    QCOMPARE(outbox->Count(), 3);
    settle(*outbox);
    // The first call got the 503 and waits; the second went through.
    QCOMPARE(http.Requests().size(), 2);
    QCOMPARE(delivered.count(), 1);
    // Left waiting are the e-mail, with no SMTP server listening, and the call that got the 503.
    QCOMPARE(outbox->Count(), 2);
    advance(61);
    settle(*outbox);
    QCOMPARE(delivered.count(), 2);
    for (const auto& args : delivered)
        QCOMPARE(args.first().toString(), QStringLiteral("webhook"));
    QCOMPARE(outbox->Count(), 1); // the e-mail still waits for its server
    const auto requests = http.Requests();
    QStringList hosts;
    for (const auto& request : requests)
        hosts << QJsonDocument::fromJson(request.Body).object().value("host").toString();
    QVERIFY2(hosts.contains("198.18.0.7") && hosts.contains("198.18.0.9"), qPrintable(hosts.join(',')));
    QCOMPARE(log.count(), 0);
}

void TestOutbox::oldestDroppedAtLimit()
{
    TempDatabase db;
    QSqlQuery fill(db.dm()->SQLConnection);
    // Writes 10000 old rows straight into the table through a recursive SQL query. Their
    // NextAttempt lies far in the future, so none of them is tried.
    QVERIFY(fill.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO Outbox (Kind, Label, CreatedAt, Payload, Attempts, NextAttempt) "
        "SELECT 'alert', 'old ' || i, '2026-12-13 03:00:00.000', '{}', 1, '2099-01-01 00:00:00.000' FROM n")));
    auto outbox = makeOutbox(db.dm());
    QSignalSpy log(outbox.get(), &TOutbox::LogLine);
    outbox->EnqueueAlerts(QStringLiteral("new"), QStringLiteral("body"), true, {});
    // Adding one item drops exactly the oldest row, named in a single log line, and "old 2"
    // becomes the oldest row left.
    QCOMPARE(outbox->Count(), TOutbox::MaxRows);
    QCOMPARE(log.count(), 1);
    QVERIFY2(log.first().first().toString().contains("old 1"), qPrintable(log.first().first().toString()));
    QCOMPARE(rowValue(db.dm(), "Label").toString(), QStringLiteral("old 2"));
}

void TestOutbox::sendNowAndDiscard()
{
    TempDatabase db;
    auto outbox = makeOutbox(db.dm());
    // CountChanged carries the new count as its first argument.
    QSignalSpy counts(outbox.get(), &TOutbox::CountChanged);
    outbox->EnqueueAlerts(QStringLiteral("one"), QStringLiteral("body"), true, {});
    outbox->EnqueueAlerts(QStringLiteral("two"), QStringLiteral("body"), true, {});
    settle(*outbox);
    QCOMPARE(outbox->Count(), 2);
    QVERIFY(!counts.isEmpty());
    QCOMPARE(counts.last().first().toInt(), 2);

    SmtpTestServer server;
    QVERIFY2(server.Start(ServerOn(m_mail.ServerPort)), qPrintable(server.ErrorText()));
    // SendNow sends the waiting items without the fake clock being moved on.
    outbox->SendNow();
    settle(*outbox);
    QCOMPARE(Messages(server).size(), 2);
    QCOMPARE(outbox->Count(), 0);

    // After Stop, the third item fails and waits. Discard then removes it without sending, and
    // CountChanged reports zero.
    server.Stop();
    outbox->EnqueueAlerts(QStringLiteral("three"), QStringLiteral("body"), true, {});
    settle(*outbox);
    outbox->Discard();
    QCOMPARE(outbox->Count(), 0);
    QCOMPARE(counts.last().first().toInt(), 0);
}

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_uOutbox.moc"
