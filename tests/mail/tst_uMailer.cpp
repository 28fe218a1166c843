/*
 * Exercises TMailer against a local SMTP test server. Sendings queued on one mailer run one after
 * another, and each reports through Finished with the id that Send returned and a TMailOutcome. A
 * slow server is cut off by the deadline for the whole sending while this thread keeps turning its
 * event loop. AbortAll and destruction end a sending without waiting for the server. A failure
 * text keeps the language that was loaded when Send was called. Every test except the last skips
 * when the SMTP test server reports itself unavailable.
 */
#include "mail/uMailer.h"

#include "i18n/uLanguage.h"

#include "SmtpTestServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString User = QStringLiteral("monitor@example.test");
const QString Password = QStringLiteral("s3cret");

// Builds settings that point at the local test server on the given port, with the shared
// credentials and one recipient. Tests change single fields of the returned copy, as the refused
// recipient does below.
TEmailSettings Settings(quint16 port)
{
    TEmailSettings settings;
    settings.ServerAdd = QStringLiteral("127.0.0.1");
    settings.ServerPort = port;
    settings.User = User;
    settings.Password = Password;
    settings.EmailRecipients = QStringLiteral("noc@example.test");
    return settings;
}

// Counts the turns of this thread's event loop and the longest pause between two of them.
struct TLoopWatch
{
    // The 20 ms timer fires only while the event loop runs, so a long gap between ticks means this
    // thread was blocked. clock.restart returns the time since the previous tick, or since
    // construction for the first tick, and starts counting again.
    TLoopWatch()
    {
        clock.start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestGapMs = qMax(longestGapMs, clock.restart());
            ++ticks;
        });
        timer.start();
    }
    QTimer timer;
    QElapsedTimer clock;
    // Starts at zero and only grows, through qMax.
    qint64 longestGapMs = 0;
    int ticks = 0;
};

} // namespace

class TestMailer : public QObject
{
    Q_OBJECT

private slots:
    void init() { LoadEnglishTexts(); }
    void sendingsFinishInOrder();
    void slowServerEndsByTheDeadline();
    void abortEndsTheSendingAtOnce();
    void failureInTheOperatorsLanguage();
};

// Runs QSKIP, which leaves the test function, whenever Unavailable gives a non-empty reason, and
// shows that reason as the skip message. Each use is written as a full statement ending in a
// semicolon.
#define REQUIRE_SMTP_SERVER()                                                                                          \
    if (!SmtpTestServer::Unavailable().isEmpty())                                                                      \
    QSKIP(qPrintable(SmtpTestServer::Unavailable()))

void TestMailer::sendingsFinishInOrder()
{
    REQUIRE_SMTP_SERVER();
    SmtpTestServer server;
    TSmtpServerOptions options;
    options.User = User;
    options.Password = Password;
    options.ReplyDelayMs = 100; // the first is still running when the second is queued
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TMailer mailer;
    QSignalSpy finished(&mailer, &TMailer::Finished);
    // The second sending goes to a recipient the test server refuses with 550, so the two outcomes
    // differ and their order can be told apart.
    TEmailSettings refused = Settings(server.Port());
    refused.EmailRecipients = QStringLiteral("nobody@example.test");
    // The body holds a non-ASCII letter and a line break, so the check at the end also shows that
    // such text arrives unchanged.
    const QString body = QStringLiteral("Host 127.0.0.1 is down.\nJos\u00e9 will look.");
    const quint64 first = mailer.Send(Settings(server.Port()), { QStringLiteral("Alert"), body, QString() });
    const quint64 second = mailer.Send(refused, { QStringLiteral("Alert"), body, QString() });
    QVERIFY(mailer.Busy());
    // wait returns at the first emission. If both sendings finished before it returned, one wait
    // is enough; otherwise a second wait collects the other signal.
    QVERIFY(finished.wait(20000));
    if (finished.size() < 2)
        QVERIFY(finished.wait(20000));
    QVERIFY(!mailer.Busy());
    QCOMPARE(finished.size(), 2);
    // Each Finished carries the id from Send as argument 0 and the outcome as argument 1. The ids
    // must come back in the order of the Send calls.
    QCOMPARE(finished.at(0).at(0).toULongLong(), first);
    QCOMPARE(finished.at(1).at(0).toULongLong(), second);

    const TMailOutcome delivered = finished.at(0).at(1).value<TMailOutcome>();
    QVERIFY2(delivered.Ok, qPrintable(delivered.Error));
    QCOMPARE(delivered.LastReply, QStringLiteral("250 OK: queued"));
    const TMailOutcome failed = finished.at(1).at(1).value<TMailOutcome>();
    QVERIFY(!failed.Ok);
    // The error text joins the refused address with the server's full reply, which LastReply also
    // keeps word for word.
    QCOMPARE(failed.Error,
             QStringLiteral("The SMTP server refused the recipient nobody@example.test: 550 5.1.1 "
                            "<nobody@example.test>: Recipient address rejected"));
    QCOMPARE(failed.LastReply, QStringLiteral("550 5.1.1 <nobody@example.test>: Recipient address rejected"));

    // A message without attachment is its text alone.
    QJsonObject message;
    // Keeps the last message event the server recorded. Only the first sending was delivered, so
    // there is exactly one.
    for (const QJsonObject& event : server.Events()) {
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("message"))
            message = event;
    }
    QVERIFY(!message.value(QStringLiteral("multipart")).toBool());
    QCOMPARE(message.value(QStringLiteral("body")).toString().trimmed(), body);
}

void TestMailer::slowServerEndsByTheDeadline()
{
    REQUIRE_SMTP_SERVER();
    SmtpTestServer server;
    TSmtpServerOptions options;
    options.User = User;
    options.Password = Password;
    options.ReplyDelayMs = 1000;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TMailer mailer;
    // By the checks below, 30 s is the limit for one reply and 2.5 s the limit for the whole
    // sending. With the server waiting 1 s before each reply, the dialogue needs more than 2.5 s,
    // so the overall deadline ends it first.
    mailer.SetTimeouts(30000, 2500);
    QSignalSpy finished(&mailer, &TMailer::Finished);
    // Started before Send so that it watches the event loop through the whole sending.
    // finished.wait runs that loop, and the ticks then show that the sending did not block this
    // thread.
    TLoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    mailer.Send(Settings(server.Port()), { QStringLiteral("Slow"), QStringLiteral("text"), QString() });
    QVERIFY(finished.wait(20000));
    const qint64 elapsed = clock.elapsed();
    const TMailOutcome outcome = finished.first().at(1).value<TMailOutcome>();
    QCOMPARE(outcome.Error, QStringLiteral("The e-mail sending was ended after 2.5 seconds without finishing."));
    // Ended by the whole sending's deadline, long before the 30 s of any one reply.
    QVERIFY2(elapsed >= 2500 && elapsed < 10000, qPrintable(QString::number(elapsed)));
    // Meanwhile this thread went on with its events.
    QVERIFY2(watch.longestGapMs < 1000 && watch.ticks > 10,
             qPrintable(QStringLiteral("%1 ticks, longest gap %2 ms").arg(watch.ticks).arg(watch.longestGapMs)));
    // No message event means the sending was cut off before the server accepted any mail.
    QVERIFY(!server.EventNames().contains(QStringLiteral("message")));
}

void TestMailer::abortEndsTheSendingAtOnce()
{
    REQUIRE_SMTP_SERVER();
    SmtpTestServer silent;
    // In silent mode the server accepts the connection but never answers, so the sending stays
    // stuck until it is aborted.
    QVERIFY2(silent.Start(QStringLiteral("silent")), qPrintable(silent.ErrorText()));
    // Held in a unique_ptr so that the end of the test can destroy the mailer in the middle of a
    // sending and time the destruction.
    auto mailer = std::make_unique<TMailer>();
    QSignalSpy finished(mailer.get(), &TMailer::Finished);
    mailer->Send(Settings(silent.Port()), { QStringLiteral("a"), QStringLiteral("b"), QString() });
    mailer->Send(Settings(silent.Port()), { QStringLiteral("c"), QStringLiteral("d"), QString() });
    // Aborts only after the first sending has connected, so AbortAll meets a running sending as
    // well as a queued one.
    QVERIFY(silent.WaitForEvent(QStringLiteral("connect")));
    mailer->AbortAll();
    QVERIFY(!mailer->Busy());
    // The connection goes without waiting for the server's 30 s; the queued sending never starts.
    QVERIFY(silent.WaitForEvent(QStringLiteral("disconnect"), 5000));
    // Gives a late Finished or a second connect 300 ms to show up. An aborted sending must emit no
    // Finished.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(silent.EventNames().count(QStringLiteral("connect")), 1);

    // Still usable afterwards, and its destruction in the middle of a sending does not wait for the server.
    SmtpTestServer server;
    QVERIFY2(server.Start(QStringLiteral("normal"), User, Password), qPrintable(server.ErrorText()));
    const quint64 id = mailer->Send(Settings(server.Port()), { QStringLiteral("e"), QStringLiteral("f"), QString() });
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().at(0).toULongLong(), id);
    QVERIFY(finished.first().at(1).value<TMailOutcome>().Ok);
    mailer->Send(Settings(silent.Port()), { QStringLiteral("g"), QStringLiteral("h"), QString() });
    // QTRY_COMPARE turns the event loop until the second connect appears, so the reset below
    // happens while that sending is under way.
    QTRY_COMPARE(silent.EventNames().count(QStringLiteral("connect")), 2);
    QElapsedTimer clock;
    clock.start();
    mailer.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void TestMailer::failureInTheOperatorsLanguage()
{
    // FreeLocalPort gives a port nothing listens on, so the connection is refused and no test
    // server is needed. A result of zero means no port was found.
    const quint16 port = FreeLocalPort();
    QVERIFY(port != 0);
    TMailer mailer;
    QSignalSpy finished(&mailer, &TMailer::Finished);
    // Portuguese texts are loaded only around Send, and English is loaded again before the sending
    // ends. The expected error is still the Portuguese one, with the port filled in.
    LoadPortugueseTexts();
    mailer.Send(Settings(port), { QStringLiteral("a"), QStringLiteral("b"), QString() });
    // The language of the moment of sending holds, whatever the table holds when it ends.
    LoadEnglishTexts();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().at(1).value<TMailOutcome>().Error,
             QStringLiteral("Não foi possível conectar ao servidor SMTP 127.0.0.1:%1: Connection refused.").arg(port));
}

QTEST_GUILESS_MAIN(TestMailer)
#include "tst_uMailer.moc"
