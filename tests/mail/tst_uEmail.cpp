/*
 * Tests the e-mail sender. ParseAddressList is tested alone, then SendMail end to end against
 * SmtpTestServer, a local server that records each step of the dialogue as a JSON event. Some
 * tests go through a TinyproxyRunner HTTP proxy with credentials. initTestCase writes a report of
 * over 300 KiB whose bytes are easy to corrupt and makes test certificates, trusting their CA;
 * tests that need the server, the proxy or the certificates skip when those are unavailable. Each
 * test starts a server in some mode, sends, then compares the log line that comes back and the
 * server's sequence of events.
 */
#include "mail/uEmail.h"

#include "common/uError.h"
#include "i18n/uLanguage.h"
#include "mail/uMailer.h"
#include "store/uDM.h"
#include "store/uOptions.h"

#include "SmtpTestServer.h"
#include "TempDatabase.h"
#include "TestCertificates.h"
#include "TinyproxyRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The credentials the test server and the proxy are started with; Settings sends the same ones
// unless a test changes them.
const QString User = QStringLiteral("reporter@example.test");
const QString Password = QStringLiteral("s3cret");
const QString ProxyUser = QStringLiteral("proxyuser");
const QString ProxyPass = QStringLiteral("proxypass");

// A value that is not an array gives an empty list.
QStringList ToStrings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray())
        out << item.toString();
    return out;
}

// One blocking sending; the log line, empty on success.
QString Send(const TEmailSettings& settings, const QString& subject, const QString& attachment,
             int stepTimeoutMs = DefaultEmailTimeoutMs)
{
    // The body is left empty; the report is the only part.
    TSendControl control;
    control.StepTimeoutMs = stepTimeoutMs;
    const TMailOutcome outcome = SendMail(settings, { subject, QString(), attachment }, TMailTexts::Current(), control);
    return outcome.Ok ? QString() : outcome.Error;
}

// Keeps the server's events of one kind, in the order it recorded them.
QList<QJsonObject> EventsNamed(const SmtpTestServer& server, const QString& name)
{
    QList<QJsonObject> out;
    for (const QJsonObject& event : server.Events()) {
        if (event.value(QStringLiteral("event")).toString() == name)
            out << event;
    }
    return out;
}

} // namespace

// initTestCase makes the report and certificates every test shares. Settings and StartServer build
// a plain local setup that each test then changes.
class TestEmail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parseAddressList_data();
    void parseAddressList();
    void parseAddressListRefuses_data();
    void parseAddressListRefuses();

    void directSendingArrivesIntact_data();
    void directSendingArrivesIntact();
    void serverSideFailures_data();
    void serverSideFailures();
    void unsafeInputIsRefusedBeforeConnecting_data();
    void unsafeInputIsRefusedBeforeConnecting();
    void connectionRefused_data();
    void connectionRefused();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void throughProxy_data();
    void throughProxy();
    void secureSending_data();
    void secureSending();
    void nothingSentWithoutVerifiedTls_data();
    void nothingSentWithoutVerifiedTls();
    void automaticSecurity_data();
    void automaticSecurity();
    void storedSecurityValue_data();
    void storedSecurityValue();
    void loginThatNeedsTlsSaysSo();
    void internationalAddresses_data();
    void internationalAddresses();
    void longHeaderLinesFolded();

private:
    TEmailSettings Settings(quint16 port) const;
    // Starts the test server in a mode and returns false if it could not start.
    bool StartServer(SmtpTestServer& server, const QString& mode, int greetDelayMs = 0);

    QTemporaryDir m_dir;
    TestCertificates m_certificates;
    QString m_certificatesMissing; // why the TLS tests cannot run; empty when they can
    QString m_report; // the attachment every sending carries
    // The report's exact bytes, compared with every decoded attachment that arrives.
    QByteArray m_reportBytes;
};

void TestEmail::initTestCase()
{
    LoadEnglishTexts();
    QVERIFY(m_dir.isValid());
    // Bytes that a careless sender would alter: lines starting with a dot, a lone dot line, bare LF and CR,
    // non-ASCII text, and enough of it for several socket writes.
    QByteArray body = "<html><body>\n.hidden\r\n.\r\nRelat\xc3\xb3rio \xe2\x82\xac\r\r\n";
    // Adds table rows until the body is at least 300 KiB. Each row's number is the body size
    // modulo 251, so the lines vary.
    while (body.size() < 300 * 1024)
        body += "<tr><td>127.0.0." + QByteArray::number(body.size() % 251) + "</td><td>.5</td></tr>\n";
    body += "</body></html>\n";
    m_reportBytes = body;
    m_report = m_dir.filePath(QStringLiteral("TarquelMONITOR.html"));
    QFile file(m_report);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checks that the whole report was written.
    QCOMPARE(file.write(m_reportBytes), m_reportBytes.size());
    // Make returns why the certificates could not be made, or an empty text. Only when it is empty
    // is the test CA trusted, so the Good certificate verifies.
    m_certificatesMissing = m_certificates.Make();
    if (m_certificatesMissing.isEmpty())
        SetExtraCaCertificates(m_certificates.TrustedCa());
}

TEmailSettings TestEmail::Settings(quint16 port) const
{
    // A plain local setup with the test credentials and one recipient; each test changes what it
    // needs.
    TEmailSettings settings;
    settings.ServerAdd = QStringLiteral("127.0.0.1");
    settings.ServerPort = port;
    settings.User = User;
    settings.Password = Password;
    settings.EmailRecipients = QStringLiteral("first@example.test");
    return settings;
}

bool TestEmail::StartServer(SmtpTestServer& server, const QString& mode, int greetDelayMs)
{
    if (!server.Start(mode, User, Password, greetDelayMs)) {
        // Logs the server's own error, so a failed QVERIFY at the caller shows its cause.
        qWarning().noquote() << server.ErrorText();
        return false;
    }
    return true;
}

// Skips the current test with the reason text when there is one; QSKIP returns from the test.
#define REQUIRE_SMTP_SERVER()                                                                                          \
    if (!SmtpTestServer::Unavailable().isEmpty())                                                                      \
    QSKIP(qPrintable(SmtpTestServer::Unavailable()))
#define REQUIRE_TINYPROXY()                                                                                            \
    if (!TinyproxyRunner::Unavailable().isEmpty())                                                                     \
    QSKIP(qPrintable(TinyproxyRunner::Unavailable()))

void TestEmail::parseAddressList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("names");

    // A bare address has an empty name. Quotes protect commas and escaped quotes in names,
    // parenthesised comments are dropped, and a quoted local part keeps its quotes.
    QTest::addRow("empty") << "" << QStringList() << QStringList();
    QTest::addRow("bare") << " a@x.test " << QStringList{ "a@x.test" } << QStringList{ "" };
    QTest::addRow("bare and named") << "a@x.test, Bob Smith <b@x.test>" << QStringList{ "a@x.test", "b@x.test" }
                                    << QStringList{ "", "Bob Smith" };
    QTest::addRow("comma inside quotes") << "\"Smith, Bob\" <b@x.test>,c@x.test"
                                         << QStringList{ "b@x.test", "c@x.test" } << QStringList{ "Smith, Bob", "" };
    QTest::addRow("memo lines") << "a@x.test\r\nb@x.test\n\nc@x.test\r\n"
                                << QStringList{ "a@x.test", "b@x.test", "c@x.test" } << QStringList{ "", "", "" };
    QTest::addRow("semicolons and empty items")
        << "a@x.test; ;, b@x.test ," << QStringList{ "a@x.test", "b@x.test" } << QStringList{ "", "" };
    QTest::addRow("comments dropped") << "a@x.test (Alice, home), Bob (boss) <b@x.test> (work)"
                                      << QStringList{ "a@x.test", "b@x.test" } << QStringList{ "", "Bob" };
    QTest::addRow("escaped quote in name")
        << "\"Bob \\\"B\\\" Smith\" <b@x.test>" << QStringList{ "b@x.test" } << QStringList{ "Bob \"B\" Smith" };
    QTest::addRow("quoted local part") << "\"john doe\"@x.test, <\"a,b\"@x.test>"
                                       << QStringList{ "\"john doe\"@x.test", "\"a,b\"@x.test" }
                                       << QStringList{ "", "" };
    QTest::addRow("non-ASCII name") << "Jos\u00e9 Concei\u00e7\u00e3o <jose@x.test>" << QStringList{ "jose@x.test" }
                                    << QStringList{ "Jos\u00e9 Concei\u00e7\u00e3o" };
}

// Parsed names and addresses must match in order, one pair per recipient.
void TestEmail::parseAddressList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, names);
    QStringList gotAddresses, gotNames;
    for (const TMailAddress& address : ParseAddressList(text)) {
        gotAddresses << address.Address;
        gotNames << address.Name;
    }
    QCOMPARE(gotAddresses, addresses);
    QCOMPARE(gotNames, names);
}

void TestEmail::parseAddressListRefuses_data()
{
    QTest::addColumn<QString>("text");
    // Unbalanced delimiters, stray text and control characters are refused. So is a line that is
    // no address, which could pass as a command such as DATA.
    QTest::addRow("unclosed quote") << "\"Bob <b@x.test>, c@x.test";
    QTest::addRow("unclosed bracket") << "Bob <b@x.test, c@x.test";
    QTest::addRow("unclosed comment") << "b@x.test (Bob";
    QTest::addRow("blank in bare address") << "john doe@x.test";
    QTest::addRow("empty brackets") << "Bob <>";
    QTest::addRow("stray bracket") << "a@x.test>";
    QTest::addRow("text after brackets") << "Bob <b@x.test> c@x.test";
    QTest::addRow("two brackets") << "<a@x.test> <b@x.test>";
    QTest::addRow("line break in quoted name") << "\"Bob\r\nBcc: victim@x.test\" <b@x.test>";
    QTest::addRow("NUL in address") << QStringLiteral("a@x.test") + QChar(0) + QStringLiteral("b");
    QTest::addRow("command on its own line") << "a@x.test\nDATA";
    QTest::addRow("no domain") << "a@";
    QTest::addRow("no local part") << "Bob <@x.test>";
}

// A returned list fails the row. A refusal must throw EMonitorError with a non-empty message on a
// single line.
void TestEmail::parseAddressListRefuses()
{
    QFETCH(QString, text);
    try {
        const QList<TMailAddress> addresses = ParseAddressList(text);
        QFAIL(qPrintable(QStringLiteral("accepted, %1 address(es)").arg(addresses.size())));
    } catch (const EMonitorError& e) {
        QVERIFY(!e.Message().isEmpty());
        QVERIFY2(!e.Message().contains(QLatin1Char('\n')) && !e.Message().contains(QLatin1Char('\r')),
                 qPrintable(e.Message()));
    }
}

void TestEmail::directSendingArrivesIntact_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("names");

    // Recipients are split by comma and newline, by semicolon, or by CR LF. A quoted name with a
    // comma and a non-ASCII name must arrive as written.
    const QStringList two{ "first@example.test", "second@example.test" };
    QTest::addRow("English subject") << "Tarquel MONITOR - Ping report"
                                     << "first@example.test,\n\"Second, Person\" <second@example.test>" << two
                                     << QStringList{ "", "Second, Person" };
    QTest::addRow("Portuguese subject") << "Tarquel MONITOR - Relat\u00f3rio de pings"
                                        << "first@example.test; Jos\u00e9 Concei\u00e7\u00e3o <second@example.test>"
                                        << two << QStringList{ "", "Jos\u00e9 Concei\u00e7\u00e3o" };
    // A subject of over 120 non-ASCII characters, one of them outside the Basic Multilingual
    // Plane, long enough that its encoded header must span several lines within the limit checked
    // below.
    QTest::addRow("long non-ASCII subject")
        << QString(120, QChar(0x00e9)) + QStringLiteral(" \U0001F600 end")
        << "first@example.test\r\nsecond@example.test" << two << QStringList{ "", "" };
}

void TestEmail::directSendingArrivesIntact()
{
    REQUIRE_SMTP_SERVER();
    QFETCH(QString, subject);
    QFETCH(QString, recipients);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, names);

    SmtpTestServer server;
    QVERIFY(StartServer(server, QStringLiteral("normal")));
    TEmailSettings settings = Settings(server.Port());
    settings.EmailRecipients = recipients;

    QCOMPARE(Send(settings, subject, m_report), QString());
    // Released without QUIT: the connection just goes.
    QVERIFY(server.WaitForEvent("disconnect"));
    // The full dialogue: LOGIN authentication, one RCPT per recipient, then the message. There is
    // no QUIT.
    const QStringList expectedEvents{ "connect", "EHLO", "AUTH", "login",   "MAIL",
                                      "RCPT",    "RCPT", "DATA", "message", "disconnect" };
    QCOMPARE(server.EventNames(), expectedEvents);
    // A fully qualified name or an address literal, never a bare host name.
    const QString ehlo = EventsNamed(server, "EHLO").first().value("arg").toString();
    QVERIFY2(ehlo.startsWith(QLatin1Char('[')) || ehlo.contains(QLatin1Char('.')), qPrintable(ehlo));
    const QJsonObject login = EventsNamed(server, "login").first();
    QCOMPARE(login.value("mechanism").toString(), QStringLiteral("LOGIN"));
    QCOMPARE(login.value("user").toString(), settings.User);
    QVERIFY(login.value("success").toBool());

    // The envelope and the headers must agree with the settings, and the server must report no
    // parse defects.
    const QJsonObject message = EventsNamed(server, "message").first();
    QCOMPARE(message.value("mail_from").toString(), User);
    QCOMPARE(ToStrings(message.value("rcpt_tos")), addresses);
    QCOMPARE(message.value("from").toString(), User);
    QCOMPARE(ToStrings(message.value("to_addresses")), addresses);
    QCOMPARE(ToStrings(message.value("to_names")), names);
    QCOMPARE(message.value("subject").toString(), subject);
    QCOMPARE(ToStrings(message.value("defects")), QStringList());

    QVERIFY(message.value("multipart").toBool());
    const QJsonArray parts = message.value("parts").toArray();
    QCOMPARE(parts.size(), 1);
    const QJsonObject part = parts.first().toObject();
    QCOMPARE(part.value("content_type").toString(), QStringLiteral("text/html"));
    QCOMPARE(part.value("disposition").toString(), QStringLiteral("attachment"));
    QCOMPARE(part.value("filename").toString(), QStringLiteral("TarquelMONITOR.html"));
    QCOMPARE(part.value("transfer_encoding").toString(), QStringLiteral("base64"));
    // The report arrives as one Base64 attachment whose decoded bytes equal the file's.
    QCOMPARE(QByteArray::fromBase64(part.value("payload").toString().toLatin1()), m_reportBytes);

    // On the wire: CR LF line ends only, headers within the line limit, Base64 in lines of 76.
    const QByteArray raw = QByteArray::fromBase64(message.value("raw").toString().toLatin1());
    QVERIFY(raw.endsWith("\r\n"));
    int base64Lines = 0;
    // chopped(1) drops the final LF so the split has no empty last piece. Every line must then end
    // in CR, and 79 allows 78 characters plus CR.
    for (const QByteArray& line : raw.chopped(1).split('\n')) {
        QVERIFY2(line.endsWith('\r'), line.constData());
        QVERIFY2(line.size() <= 79, line.constData());
        // A full Base64 line is 76 characters plus CR, that is 77 bytes.
        if (line.size() == 77)
            ++base64Lines;
    }
    // For the 307200 bytes of 300 KiB: 307200 * 4 / 3 / 76 gives 5389 full lines, and minus 1
    // allows 5388 for a short last line. The body is slightly larger, so this bound holds.
    QVERIFY(base64Lines >= m_reportBytes.size() * 4 / 3 / 76 - 1);
}

void TestEmail::serverSideFailures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("expected"); // the log line, or its beginning when it ends with "*"
    QTest::addColumn<QStringList>("events");

    const QString one = QStringLiteral("first@example.test");
    // An empty user is never sent to the server, even one that would take mail without a login.
    QTest::addRow("empty user") << "normal"
                                << "" << Password << one << txtSmtpAuthError << QStringList{ "connect", "EHLO" };
    QTest::addRow("no AUTH offered") << "noauth" << User << Password << one << txtSmtpAuthError
                                     << QStringList{ "connect", "EHLO" };
    QTest::addRow("LOGIN not among mechanisms")
        << "plainonly" << User << Password << one << txtSmtpAuthError << QStringList{ "connect", "EHLO" };
    QTest::addRow("HELO only") << "helo" << User << Password << one << txtSmtpAuthError
                               << QStringList{ "connect", "EHLO", "HELO" };
    QTest::addRow("wrong password") << "normal" << User << "wrong" << one
                                    << "The SMTP server refused the login: 535 5.7.8 Authentication credentials invalid"
                                    << QStringList{ "connect", "EHLO", "AUTH", "login" };
    // The second recipient is refused after the first was accepted, so nothing is sent. The log
    // line carries the server's reply.
    QTest::addRow("recipient rejected") << "normal" << User << Password << "first@example.test, nobody@example.test"
                                        << "The SMTP server refused the recipient nobody@example.test: 550 5.1.1 "
                                           "<nobody@example.test>: Recipient address rejected"
                                        << QStringList{ "connect", "EHLO", "AUTH", "login", "MAIL", "RCPT", "RCPT" };
    QTest::addRow("greeting refused") << "refuses" << User << Password << one
                                      << "The SMTP server refused the connection: 554 5.3.2 No service here"
                                      << QStringList{ "connect" };
    QTest::addRow("closed before greeting")
        << "closes" << User << Password << one << txtSmtpError << QStringList{ "connect" };
}

void TestEmail::serverSideFailures()
{
    REQUIRE_SMTP_SERVER();
    QFETCH(QString, mode);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, recipients);
    QFETCH(QString, expected);
    QFETCH(QStringList, events);

    SmtpTestServer server;
    QVERIFY(StartServer(server, mode));
    TEmailSettings settings = Settings(server.Port());
    settings.User = user;
    settings.Password = password;
    settings.EmailRecipients = recipients;

    // Every row sends the same report under the English report title.
    QCOMPARE(Send(settings, txtReportTitle, m_report), expected);
    QVERIFY(server.WaitForEvent("disconnect"));
    // The << appends to the fetched list, so each row's events must be followed by a disconnect.
    QCOMPARE(server.EventNames(), events << "disconnect");
}

void TestEmail::unsafeInputIsRefusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("mentions");

    // Each row names the field to fill with the bad value, and a piece of text the log line must
    // contain.
    QTest::addRow("user with CR LF") << "User" << User + "\r\nRCPT TO:<victim@x.test>"
                                     << "user name";
    QTest::addRow("user with NUL") << "User" << User + QChar(0) << "user name";
    QTest::addRow("subject with LF") << "subject"
                                     << "Report\nBcc: victim@x.test"
                                     << "subject";
    QTest::addRow("quoted name with line break") << "EmailRecipients"
                                                 << "\"A\nBcc: v@x.test\" <a@x.test>"
                                                 << "recipient";
    QTest::addRow("malformed recipients") << "EmailRecipients"
                                          << "Bob <b@x.test"
                                          << "recipient";
    QTest::addRow("a line that is no address") << "EmailRecipients"
                                               << "a@x.test\nDATA"
                                               << "the recipient \"DATA\" is not";
    QTest::addRow("no recipients") << "EmailRecipients"
                                   << " \r\n , "
                                   << "recipient";
    QTest::addRow("server with line break") << "ServerAdd"
                                            << "127.0.0.1\r\nX: y"
                                            << "SMTP server";
    QTest::addRow("no server") << "ServerAdd"
                               << "  "
                               << "SMTP server";
    QTest::addRow("proxy with line break") << "Proxy"
                                           << "127.0.0.1\nX"
                                           << "proxy";
    QTest::addRow("report missing") << "attachment"
                                    << "missing.html"
                                    << "report file";
}

void TestEmail::unsafeInputIsRefusedBeforeConnecting()
{
    REQUIRE_SMTP_SERVER();
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, mentions);

    SmtpTestServer server;
    // noauth mode, so the server is running and would record any connection made.
    QVERIFY(StartServer(server, QStringLiteral("noauth")));
    TEmailSettings settings = Settings(server.Port());
    QString subject = txtReportTitle;
    QString attachment = m_report;
    if (field == "User")
        settings.User = value;
    else if (field == "subject")
        subject = value;
    else if (field == "EmailRecipients")
        settings.EmailRecipients = value;
    else if (field == "ServerAdd")
        settings.ServerAdd = value;
    else if (field == "Proxy")
        settings.Proxy = value;
    else
        attachment = m_dir.filePath(value);

    const QString result = Send(settings, subject, attachment);
    QVERIFY2(result.startsWith(QStringLiteral("E-mail not sent: ")), qPrintable(result));
    QVERIFY2(result.contains(mentions), qPrintable(result));
    // A refusal must be a single log line with no CR, LF or NUL, even when the input held them.
    QVERIFY2(!result.contains(QLatin1Char('\n')) && !result.contains(QLatin1Char('\r')) && !result.contains(QChar(0)),
             qPrintable(result));
    // After stopping, an empty event list proves no connection was made.
    server.Stop();
    QCOMPARE(server.EventNames(), QStringList());
}

void TestEmail::connectionRefused_data()
{
    QTest::addColumn<bool>("viaProxy");
    QTest::addRow("SMTP server") << false;
    QTest::addRow("proxy") << true;
}

void TestEmail::connectionRefused()
{
    QFETCH(bool, viaProxy);
    // A port nothing listens on; 0 means none was found.
    const quint16 port = FreeLocalPort();
    QVERIFY(port != 0);
    TEmailSettings settings = Settings(port);
    QString peer = QStringLiteral("the SMTP server 127.0.0.1:%1").arg(port);
    if (viaProxy) {
        // Port 25 is never tried, since the connection to the proxy already fails. The log line
        // names the proxy as the peer that refused.
        settings.ServerPort = 25;
        settings.Proxy = QStringLiteral("127.0.0.1");
        settings.ProxyPort = port;
        peer = QStringLiteral("the proxy 127.0.0.1:%1").arg(port);
    }
    QCOMPARE(Send(settings, txtReportTitle, m_report),
             QStringLiteral("Cannot connect to %1: Connection refused.").arg(peer));
}

void TestEmail::silentServerTimesOut_data()
{
    QTest::addColumn<bool>("viaProxy");
    QTest::addRow("direct") << false;
    QTest::addRow("through proxy") << true;
}

void TestEmail::silentServerTimesOut()
{
    REQUIRE_SMTP_SERVER();
    QFETCH(bool, viaProxy);
    SmtpTestServer server;
    // silent mode accepts the connection but never greets.
    QVERIFY(StartServer(server, QStringLiteral("silent")));
    TEmailSettings settings = Settings(server.Port());
    TinyproxyRunner proxy;
    if (viaProxy) {
        REQUIRE_TINYPROXY();
        QVERIFY2(proxy.Start(server.Port(), ProxyUser, ProxyPass), qPrintable(proxy.ErrorText()));
        settings.Proxy = QStringLiteral("127.0.0.1");
        settings.ProxyPort = proxy.Port();
        settings.ProxyUser = ProxyUser;
        settings.ProxyPass = ProxyPass;
    }

    // 1500 ms appears in the message as "1.5 seconds".
    const int timeoutMs = 1500;
    QElapsedTimer clock;
    clock.start();
    const QString result = Send(settings, txtReportTitle, m_report, timeoutMs);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(result,
             QStringLiteral("No answer from the SMTP server 127.0.0.1:%1 within 1.5 seconds.").arg(server.Port()));
    // Bounded by the one time-out for the reply it waited on, with room for a loaded machine.
    QVERIFY2(elapsed >= timeoutMs - 50 && elapsed < timeoutMs + 10000, qPrintable(QString::number(elapsed)));
    // One connect only: a time-out is not tried again.
    QCOMPARE(EventsNamed(server, "connect").size(), 1);
}

void TestEmail::throughProxy_data()
{
    QTest::addColumn<QString>("proxyUser");
    QTest::addColumn<QString>("proxyPass");
    QTest::addColumn<bool>("allowedPort");
    QTest::addColumn<int>("greetDelayMs");
    QTest::addColumn<QString>("expected"); // empty: delivered; else the status code the log line carries

    QTest::addRow("good credentials") << ProxyUser << ProxyPass << true << 0 << "";
    // Many servers hold back their greeting; the tunnel must wait for it like a direct connection does.
    QTest::addRow("delayed greeting") << ProxyUser << ProxyPass << true << 700 << "";
    // The status line from the proxy carries 401 for a wrong password, 407 for no credentials and
    // 403 for a port it does not allow.
    QTest::addRow("wrong password") << ProxyUser << "wrong" << true << 0 << "401";
    QTest::addRow("no credentials") << ""
                                    << "" << true << 0 << "407";
    QTest::addRow("port not allowed") << ProxyUser << ProxyPass << false << 0 << "403";
}

void TestEmail::throughProxy()
{
    REQUIRE_SMTP_SERVER();
    REQUIRE_TINYPROXY();
    QFETCH(QString, proxyUser);
    QFETCH(QString, proxyPass);
    QFETCH(bool, allowedPort);
    QFETCH(int, greetDelayMs);
    QFETCH(QString, expected);

    SmtpTestServer server;
    QVERIFY(StartServer(server, QStringLiteral("normal"), greetDelayMs));
    TinyproxyRunner proxy;
    // Flipping the lowest bit allows a neighbouring port instead of the server's: 40001 becomes
    // 40000.
    QVERIFY2(proxy.Start(allowedPort ? server.Port() : quint16(server.Port() ^ 1), ProxyUser, ProxyPass),
             qPrintable(proxy.ErrorText()));
    TEmailSettings settings = Settings(server.Port());
    settings.EmailRecipients = QStringLiteral("first@example.test, Second <second@example.test>");
    // The blanks around the proxy address must be trimmed before use.
    settings.Proxy = QStringLiteral(" 127.0.0.1 ");
    settings.ProxyPort = proxy.Port();
    settings.ProxyUser = proxyUser;
    settings.ProxyPass = proxyPass;

    const QString result = Send(settings, txtReportTitle, m_report);
    const QList<QJsonObject> messages = EventsNamed(server, "message");
    // An empty expected value means delivery: both recipients, and the report intact through the
    // tunnel.
    if (expected.isEmpty()) {
        QCOMPARE(result, QString());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(ToStrings(messages.first().value("rcpt_tos")),
                 (QStringList{ "first@example.test", "second@example.test" }));
        const QJsonArray parts = messages.first().value("parts").toArray();
        QCOMPARE(parts.size(), 1);
        QCOMPARE(QByteArray::fromBase64(parts.first().toObject().value("payload").toString().toLatin1()),
                 m_reportBytes);
    } else {
        // The proxy's own status line, e.g. "HTTP/1.0 407 Proxy Authentication Required".
        QVERIFY2(
            QRegularExpression(QStringLiteral("^The proxy refused the tunnel: HTTP/1\\.[01] %1 \\S.*$").arg(expected))
                .match(result)
                .hasMatch(),
            qPrintable(result));
        // After a refused tunnel, the server must have seen no connection at all.
        server.Stop();
        QCOMPARE(server.EventNames(), QStringList());
    }
}

void TestEmail::secureSending_data()
{
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<QString>("mechanism");

    // LOGIN when both are offered, PLAIN when it is the only one.
    QTest::addRow("STARTTLS, both offered") << "starttls"
                                            << "normal"
                                            << "127.0.0.1" << false << "LOGIN";
    QTest::addRow("STARTTLS, PLAIN only") << "starttls"
                                          << "plainonly"
                                          << "localhost" << false << "PLAIN";
    QTest::addRow("TLS, LOGIN only") << "tls"
                                     << "loginonly"
                                     << "localhost" << false << "LOGIN";
    QTest::addRow("TLS, PLAIN only") << "tls"
                                     << "plainonly"
                                     << "127.0.0.1" << false << "PLAIN";
    QTest::addRow("TLS inside the tunnel") << "tls"
                                           << "normal"
                                           << "localhost" << true << "LOGIN";
    QTest::addRow("STARTTLS inside the tunnel") << "starttls"
                                                << "plainonly"
                                                << "127.0.0.1" << true << "PLAIN";
}

void TestEmail::secureSending()
{
    REQUIRE_SMTP_SERVER();
    if (!m_certificatesMissing.isEmpty())
        QSKIP(qPrintable(m_certificatesMissing));
    QFETCH(QString, security);
    QFETCH(QString, mode);
    QFETCH(QString, host);
    QFETCH(bool, viaProxy);
    QFETCH(QString, mechanism);

    SmtpTestServer server;
    TSmtpServerOptions options;
    options.Mode = mode;
    options.User = User;
    options.Password = Password;
    options.Security = security;
    options.CertFile = m_certificates.CertFile(TestCertificates::Good);
    options.KeyFile = m_certificates.KeyFile();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TEmailSettings settings = Settings(server.Port());
    settings.ServerAdd = host;
    settings.Security = SmtpSecurityOf(security);
    TinyproxyRunner proxy;
    if (viaProxy) {
        REQUIRE_TINYPROXY();
        QVERIFY2(proxy.Start(server.Port(), ProxyUser, ProxyPass), qPrintable(proxy.ErrorText()));
        settings.Proxy = QStringLiteral("127.0.0.1");
        settings.ProxyPort = proxy.Port();
        settings.ProxyUser = ProxyUser;
        settings.ProxyPass = ProxyPass;
    }

    QCOMPARE(Send(settings, txtReportTitle, m_report), QString());
    QVERIFY(server.WaitForEvent("disconnect"));
    const QStringList names = server.EventNames();
    if (security == "starttls") {
        // The capabilities are asked for again once encrypted.
        QCOMPARE(names.mid(0, 5), (QStringList{ "connect", "EHLO", "tls", "EHLO", "AUTH" }));
    }
    // value(0) gives an empty object when the event is absent, so the comparison fails instead of
    // reading past the list.
    const QJsonObject login = EventsNamed(server, "login").value(0);
    QCOMPARE(login.value("mechanism").toString(), mechanism);
    QVERIFY(login.value("success").toBool());
    // Both the login and the MAIL command ran over TLS.
    QVERIFY(EventsNamed(server, "AUTH").value(0).value("tls").toBool());
    QVERIFY(EventsNamed(server, "MAIL").value(0).value("tls").toBool());
    const QList<QJsonObject> messages = EventsNamed(server, "message");
    QCOMPARE(messages.size(), 1);
    const QJsonArray parts = messages.first().value("parts").toArray();
    QCOMPARE(QByteArray::fromBase64(parts.first().toObject().value("payload").toString().toLatin1()), m_reportBytes);
}

void TestEmail::nothingSentWithoutVerifiedTls_data()
{
    QTest::addColumn<QString>("security");
    QTest::addColumn<int>("certificate");
    QTest::addColumn<QString>("serverSecurity");
    QTest::addColumn<QString>("expected"); // what the log line holds

    // The log line must begin with this text, with %1 filled by the port; it is followed by the
    // TLS library's reason.
    const QString failed
        = QStringLiteral("The secure connection to the SMTP server 127.0.0.1:%1 failed, nothing was sent: ");
    for (const QString& security : { QStringLiteral("starttls"), QStringLiteral("tls") }) {
        QTest::addRow("%s, unknown CA", qPrintable(security))
            << security << int(TestCertificates::UnknownCa) << security << failed + "The issuer certificate";
        QTest::addRow("%s, wrong name", qPrintable(security))
            << security << int(TestCertificates::WrongName) << security << failed + "The host name did not match";
        QTest::addRow("%s, expired", qPrintable(security))
            << security << int(TestCertificates::Expired) << security << failed + "The certificate has expired";
    }
    QTest::addRow("STARTTLS not offered") << "starttls" << int(TestCertificates::Good) << "none"
                                          << "The SMTP server 127.0.0.1:%1 does not offer STARTTLS; nothing was sent.";
    // Against a plain server only the prefix is checked, since the reason given varies.
    QTest::addRow("TLS to a plain server") << "tls" << int(TestCertificates::Good) << "none" << failed;
}

void TestEmail::nothingSentWithoutVerifiedTls()
{
    REQUIRE_SMTP_SERVER();
    if (!m_certificatesMissing.isEmpty())
        QSKIP(qPrintable(m_certificatesMissing));
    QFETCH(QString, security);
    QFETCH(int, certificate);
    QFETCH(QString, serverSecurity);
    QFETCH(QString, expected);

    SmtpTestServer server;
    TSmtpServerOptions options;
    options.User = User;
    options.Password = Password;
    options.Security = serverSecurity;
    options.CertFile = m_certificates.CertFile(TestCertificates::TKind(certificate));
    options.KeyFile = m_certificates.KeyFile();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TEmailSettings settings = Settings(server.Port());
    settings.Security = SmtpSecurityOf(security);

    TSendControl control;
    control.StepTimeoutMs = 5000;
    const TMailOutcome outcome
        = SendMail(settings, { txtReportTitle, QString(), m_report }, TMailTexts::Current(), control);
    const QString result = outcome.Error;
    QVERIFY2(result.startsWith(expected.arg(server.Port())), qPrintable(result));
    // None of these passes by itself: the outbox does not try again.
    QVERIFY(!outcome.Ok && !outcome.Retry);
    // Gives the server 200 ms to record any later event before it is stopped.
    QTest::qWait(200);
    server.Stop();
    // No login, no plain second attempt.
    const QStringList names = server.EventNames();
    // At most one connect shows there was no fallback to a plain connection.
    QVERIFY2(!names.contains("AUTH") && !names.contains("MAIL") && names.count("connect") <= 1,
             qPrintable(names.join(' ')));
}

void TestEmail::automaticSecurity_data()
{
    QTest::addColumn<QString>("serverSecurity");
    QTest::addRow("STARTTLS offered") << "starttls";
    QTest::addRow("STARTTLS not offered") << "none";
}

// Auto takes STARTTLS when the server offers it and stays plain otherwise. The outcome reports
// both what was offered and whether the dialogue was encrypted.
void TestEmail::automaticSecurity()
{
    REQUIRE_SMTP_SERVER();
    if (!m_certificatesMissing.isEmpty())
        QSKIP(qPrintable(m_certificatesMissing));
    QFETCH(QString, serverSecurity);
    SmtpTestServer server;
    TSmtpServerOptions options;
    options.User = User;
    options.Password = Password;
    options.Security = serverSecurity;
    options.CertFile = m_certificates.CertFile(TestCertificates::Good);
    options.KeyFile = m_certificates.KeyFile();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TEmailSettings settings = Settings(server.Port());
    settings.Security = TSmtpSecurity::Auto;

    const TMailOutcome outcome = SendMail(settings, { txtReportTitle, QString(), m_report }, TMailTexts::Current());
    QVERIFY2(outcome.Ok, qPrintable(outcome.Error));
    const bool offered = serverSecurity == "starttls";
    QCOMPARE(outcome.OffersStartTls, offered);
    QCOMPARE(outcome.Encrypted, offered);
    QVERIFY(server.WaitForEvent("disconnect"));
    const QStringList names = server.EventNames();
    if (offered)
        QCOMPARE(names.mid(0, 5), (QStringList{ "connect", "EHLO", "tls", "EHLO", "AUTH" }));
    else
        QCOMPARE(names.mid(0, 3), (QStringList{ "connect", "EHLO", "AUTH" }));
    // Without TLS the plain dialogue keeps to LOGIN.
    QCOMPARE(EventsNamed(server, "login").value(0).value("mechanism").toString(), QStringLiteral("LOGIN"));
    QCOMPARE(EventsNamed(server, "AUTH").value(0).value("tls").toBool(), offered);
}

// Only the exact lower-case values are accepted, and no row means Auto. Case, blanks or an empty
// value give Invalid.
void TestEmail::storedSecurityValue_data()
{
    QTest::addColumn<QString>("stored"); // null: no row
    QTest::addColumn<int>("security");
    QTest::addRow("no row") << QString() << int(TSmtpSecurity::Auto);
    QTest::addRow("auto") << "auto" << int(TSmtpSecurity::Auto);
    QTest::addRow("none") << "none" << int(TSmtpSecurity::None);
    QTest::addRow("starttls") << "starttls" << int(TSmtpSecurity::StartTls);
    QTest::addRow("tls") << "tls" << int(TSmtpSecurity::Tls);
    QTest::addRow("upper case") << "STARTTLS" << int(TSmtpSecurity::Invalid);
    QTest::addRow("blank after") << "tls " << int(TSmtpSecurity::Invalid);
    QTest::addRow("empty") << "" << int(TSmtpSecurity::Invalid);
}

void TestEmail::storedSecurityValue()
{
    REQUIRE_SMTP_SERVER();
    QFETCH(QString, stored);
    QFETCH(int, security);
    TempDatabase db;
    if (!stored.isNull())
        db.dm()->Options->SetValue(Option::SmtpSecurity, stored);
    LoadEnglishTexts();
    TEmailSettings settings = EmailSettingsOf(*db.dm());
    QCOMPARE(int(settings.Security), security);
    // A valid value ends the row here. Invalid goes on to show that sending refuses before
    // connecting.
    if (settings.Security != TSmtpSecurity::Invalid)
        return;
    SmtpTestServer server;
    QVERIFY(StartServer(server, QStringLiteral("normal")));
    // The parsed Security and SecurityText are kept, while the rest is replaced by settings for
    // the live server.
    const TEmailSettings row = settings;
    settings = Settings(server.Port());
    settings.Security = row.Security;
    settings.SecurityText = row.SecurityText;
    const QString result = Send(settings, txtReportTitle, m_report);
    // The log line names the option and the stored value in quotes.
    QVERIFY2(result.contains(QStringLiteral("SmtpSecurity")) && result.contains(QLatin1Char('"') + stored + '"'),
             qPrintable(result));
    server.Stop();
    QCOMPARE(server.EventNames(), QStringList());
}

void TestEmail::loginThatNeedsTlsSaysSo()
{
    REQUIRE_SMTP_SERVER();
    if (!m_certificatesMissing.isEmpty())
        QSKIP(qPrintable(m_certificatesMissing));
    SmtpTestServer server;
    TSmtpServerOptions options;
    // authtls mode offers STARTTLS and refuses the login on a plain connection.
    options.Mode = QStringLiteral("authtls");
    options.User = User;
    options.Password = Password;
    options.Security = QStringLiteral("starttls");
    options.CertFile = m_certificates.CertFile(TestCertificates::Good);
    options.KeyFile = m_certificates.KeyFile();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TEmailSettings settings = Settings(server.Port());
    settings.Security = TSmtpSecurity::None;
    const TMailOutcome outcome = SendMail(settings, { txtReportTitle, QString(), m_report }, TMailTexts::Current());
    // A login that needs TLS fails for good with security None. The outcome still reports that
    // STARTTLS was offered.
    QVERIFY(!outcome.Ok && !outcome.Retry);
    QVERIFY2(outcome.Error.contains(QStringLiteral("only over an encrypted connection")), qPrintable(outcome.Error));
    QVERIFY(outcome.OffersStartTls);
    // Automatic takes STARTTLS, and the same server takes the login.
    settings.Security = TSmtpSecurity::Auto;
    const TMailOutcome secured = SendMail(settings, { txtReportTitle, QString(), m_report }, TMailTexts::Current());
    QVERIFY2(secured.Ok, qPrintable(secured.Error));
}

void TestEmail::internationalAddresses_data()
{
    QTest::addColumn<bool>("serverOffers");
    QTest::addRow("server offers SMTPUTF8") << true;
    QTest::addRow("server lacks SMTPUTF8") << false;
}

// A non-ASCII local part needs SMTPUTF8. Without it, sending stops before MAIL and is not tried
// again. With it, MAIL carries the SMTPUTF8 parameter and the envelope keeps the address as
// written.
void TestEmail::internationalAddresses()
{
    REQUIRE_SMTP_SERVER();
    QFETCH(bool, serverOffers);
    SmtpTestServer server;
    TSmtpServerOptions options;
    options.User = User;
    options.Password = Password;
    options.SmtpUtf8 = serverOffers;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TEmailSettings settings = Settings(server.Port());
    const QString recipient = QStringLiteral("jos\u00e9@exemplo.test");
    settings.EmailRecipients = recipient + QStringLiteral(", first@example.test");
    const TMailOutcome outcome = SendMail(settings, { txtReportTitle, QString(), m_report }, TMailTexts::Current());
    QVERIFY(server.WaitForEvent("disconnect"));
    if (!serverOffers) {
        QVERIFY(!outcome.Ok && !outcome.Retry);
        QVERIFY2(outcome.Error.contains(QStringLiteral("SMTPUTF8")), qPrintable(outcome.Error));
        QVERIFY(EventsNamed(server, "MAIL").isEmpty());
        return;
    }
    QVERIFY2(outcome.Ok, qPrintable(outcome.Error));
    QVERIFY(EventsNamed(server, "MAIL").first().value("arg").toString().endsWith(QStringLiteral(" SMTPUTF8")));
    QCOMPARE(ToStrings(EventsNamed(server, "message").first().value("rcpt_tos")),
             (QStringList{ recipient, QStringLiteral("first@example.test") }));
}

void TestEmail::longHeaderLinesFolded()
{
    REQUIRE_SMTP_SERVER();
    SmtpTestServer server;
    QVERIFY(StartServer(server, QStringLiteral("normal")));
    TEmailSettings settings = Settings(server.Port());
    // 150 words of 10 letters joined by blanks make a 1649-character name. Together with a
    // 2000-character subject, both headers must be folded to fit the raw-line limit and still
    // arrive unchanged.
    const QString name = QStringList(150, QStringLiteral("Operations")).join(QLatin1Char(' '));
    settings.EmailRecipients = QLatin1Char('"') + name + QStringLiteral("\" <first@example.test>");
    const QString subject = QString(2000, QLatin1Char('s'));
    QCOMPARE(Send(settings, subject, m_report), QString());
    QVERIFY(server.WaitForEvent("message"));
    const QJsonObject message = EventsNamed(server, "message").first();
    QCOMPARE(message.value("subject").toString(), subject);
    QCOMPARE(ToStrings(message.value("to_names")), QStringList{ name });
    const QByteArray raw = QByteArray::fromBase64(message.value("raw").toString().toLatin1());
    for (const QByteArray& line : raw.split('\n'))
        QVERIFY2(line.size() <= 999, line.left(80).constData()); // 998 octets and the CR
}

// No QApplication is needed; the sending tests use no widgets.
QTEST_GUILESS_MAIN(TestEmail)
#include "tst_uEmail.moc"
