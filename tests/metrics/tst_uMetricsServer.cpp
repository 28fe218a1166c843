/*
 * Tests TMetricsServer, the HTTP endpoint that serves a TMetrics exposition at /metrics and an
 * optional status page at /. It is tested against malformed, slow and hostile clients, many
 * connections at once, bearer tokens, TLS and listen errors. The client side runs on the test's
 * own event loop through Exchange, which writes bytes, gathers answers and stops on close or once
 * enough complete answers have arrived. TLoopWatch records the longest stall of that loop, so a
 * server that blocks on a socket fails the test. Most tests share the TMetrics filled in
 * initTestCase and start their own server on a free loopback port with the short limits of
 * TestLimits.
 */
#include "metrics/uMetricsServer.h"

#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "metrics/uMetrics.h"

#include "TestCertificates.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The longest pause of this thread's event loop while it lives: a server that blocks shows up here.
struct TLoopWatch
{
    // A timer fires every 10 ms and stores the largest interval between ticks. restart() returns
    // the time since the previous tick, so a loop held for 1500 ms makes one tick report about
    // 1500, and Longest becomes that.
    TLoopWatch()
    {
        m_clock.start();
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Longest = std::max(Longest, m_clock.restart()); });
        m_timer.start();
    }

    qint64 Longest = 0;

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// Short bounds so that the deadline cases take seconds, not tens of seconds.
TMetricsServerLimits TestLimits()
{
    // With these limits a request must be complete within 1500 ms, an idle connection is closed
    // after 800 ms, and 64 connections can be held. The tests' 1000 ms stall bound lies below the
    // deadline, so waiting out a deadline inside the server would exceed it.
    TMetricsServerLimits limits;
    limits.MaxConnections = 64;
    limits.RequestDeadlineMs = 1500;
    limits.IdleTimeoutMs = 800;
    return limits;
}

// Holds what one Exchange call saw: every byte read, the status codes parsed from them in order,
// whether the connection ended, and the loop's longest stall during the call.
struct TExchange
{
    QByteArray Received;
    QList<int> Statuses;
    bool Closed = false;
    qint64 LongestGapMs = 0;
};

QList<int> Statuses(const QByteArray& received)
{
    // Bodies need not end in a line break, so a status line is found by its own shape.
    static const QRegularExpression status(QStringLiteral("HTTP/1\\.1 (\\d{3}) [A-Za-z ]+\\r\\n"));
    QList<int> statuses;
    // The bytes are Latin-1 decoded, so each byte maps to exactly one character and binary answers
    // cannot break the match.
    for (auto it = status.globalMatch(QString::fromLatin1(received)); it.hasNext();)
        statuses.append(it.next().captured(1).toInt());
    return statuses;
}

// Sends bytes (all at once, or one every byteIntervalMs) to the server on this same event loop and collects the
// answers until the connection closes or `responses` answers came on a connection that is to stay open.
TExchange Exchange(QTcpSocket& socket, quint16 port, const QByteArray& send, int byteIntervalMs, int responses,
                   bool expectClose, int waitMs = 6000)
{
    // The watch is created per call, so LongestGapMs covers only this exchange.
    TExchange result;
    TLoopWatch watch;
    // Each readyRead re-parses the whole buffer, so Statuses always reflects everything received
    // so far, even when a status line arrives split across reads.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        result.Received += socket.readAll();
        result.Statuses = Statuses(result.Received);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.Closed = true; });
    // A socket still connected from an earlier call is reused. This lets a test send several
    // requests over one kept-alive connection.
    if (socket.state() == QAbstractSocket::UnconnectedState) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // If no connection comes up within 5 s, the empty result goes back and the caller's
        // comparisons report it.
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return result;
    }
    // The last answer is whole when its body has all of Content-Length.
    const auto lastComplete = [&](bool head) {
        // Finds the head of the latest answer. The slice keeps the last header's \r\n, so the
        // length pattern, which needs \r\n on both sides, also matches when Content-Length is the
        // final header. The body is whole when the bytes after the blank line reach that length; a
        // 500-byte buffer whose head ends at 100 holds 396 body bytes. For HEAD the head alone
        // counts.
        const qsizetype start = result.Received.lastIndexOf("HTTP/1.1 ");
        const qsizetype end = result.Received.indexOf("\r\n\r\n", start);
        if (start < 0 || end < 0)
            return false;
        static const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"));
        const auto match = length.match(QString::fromLatin1(result.Received.mid(start, end - start + 2)));
        return head || (match.hasMatch() && result.Received.size() - end - 4 >= match.captured(1).toLongLong());
    };
    QTimer slow;
    qsizetype sent = 0;
    // With an interval, one byte is written per tick and sent++ moves on after each.
    // Get("/metrics") is 42 bytes, so it takes 42 ticks. Without an interval everything goes out
    // in one write.
    if (byteIntervalMs > 0) {
        QObject::connect(&slow, &QTimer::timeout, [&] {
            if (sent < send.size() && socket.state() == QAbstractSocket::ConnectedState)
                socket.write(send.mid(sent++, 1));
        });
        slow.start(byteIntervalMs);
    } else if (!send.isEmpty()) {
        socket.write(send);
    }
    // When the connection is to stay open, the wait ends once `responses` answers have come and
    // the last one is whole. When a close is expected, it ends only at the close or after waitMs.
    // The wait's own result is ignored; callers judge Closed and Statuses instead.
    std::ignore = QTest::qWaitFor(
        [&] {
            return result.Closed || socket.state() == QAbstractSocket::UnconnectedState
                || (!expectClose && result.Statuses.size() >= responses && lastComplete(send.startsWith("HEAD")));
        },
        waitMs);
    // The final state is checked as well, so a socket that ended without the disconnected slot
    // having run still counts as closed.
    result.Closed = result.Closed || socket.state() == QAbstractSocket::UnconnectedState;
    result.LongestGapMs = watch.Longest;
    // Removes the lambdas, which capture this call's locals, so a reused socket never writes into
    // a result that no longer exists.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    return result;
}

QByteArray Get(const QByteArray& path, const QByteArray& extra = {})
{
    // The request ends with the blank line after any extra headers, so each line in extra must end
    // in \r\n.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

QByteArray Body(const QByteArray& response)
{
    // Only the first answer's head is skipped, so in a single-answer exchange this is the whole
    // body, and for HEAD it is empty.
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

QByteArray Header(const QByteArray& response, const QByteArray& name)
{
    // Searches only the first head and compares names case-insensitively. Lines are split at '\n',
    // so trimmed() also drops the trailing '\r'.
    for (const QByteArray& line : response.left(response.indexOf("\r\n\r\n")).split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

} // namespace

class tst_uMetricsServer : public QObject
{
    Q_OBJECT

    TMetrics m_metrics;

    // Port 0 lets the system pick a free port. Listen returns an empty string on success and an
    // error message otherwise. The status page is set so that / answers 200.
    void listen(TMetricsServer& server, const QString& token = {})
    {
        server.SetLimits(TestLimits());
        server.StatusPage = [] { return QByteArrayLiteral("<html><body>status</body></html>"); };
        QCOMPARE(server.Listen(QStringLiteral("127.0.0.1:0"), token, {}, {}), QString());
        QVERIFY(server.Port() != 0);
    }

private slots:
    void initTestCase()
    {
        // English texts are loaded because listenErrors and portInUse compare against messages
        // that FormatEntry builds in the current language. The first alias holds a quote, a
        // backslash and a line break for promtoolAcceptsAScrape. The second host is down and never
        // answered.
        LoadEnglishTexts();
        m_metrics.SetHosts({ { QStringLiteral("127.0.0.1"), QStringLiteral("loop \"back\"\\\nline") },
                             { QStringLiteral("127.0.0.2"), QStringLiteral("silent") } });
        m_metrics.RecordEcho(QStringLiteral("127.0.0.1"), true, 0.0004);
        m_metrics.RecordEcho(QStringLiteral("127.0.0.2"), false, 0);
        m_metrics.SetHostState(QStringLiteral("127.0.0.1"), TMetrics::StateUp, 1700000000, true);
        m_metrics.SetHostState(QStringLiteral("127.0.0.2"), TMetrics::StateDown, 1700000100, true);
        m_metrics.SetSuccessRatios(QStringLiteral("127.0.0.1"), 1, 1, 0.999);
        m_metrics.CycleFinished(0.25);
        m_metrics.CountNotification(QStringLiteral("email"), QStringLiteral("failed"));
    }

    // What the network may send, and what it gets: the statuses in order, and whether the server closes.
    void hostileInput_data()
    {
        // Each row gives the raw bytes, the byte interval (0 means all at once), the expected
        // status codes in order, and whether the server ends the connection.
        QTest::addColumn<QByteArray>("send");
        QTest::addColumn<int>("byteIntervalMs");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("closes");
        const QByteArray metrics = Get("/metrics");
        QTest::addRow("metrics") << metrics << 0 << QList<int>{ 200 } << false;
        QTest::addRow("status page") << Get("/") << 0 << QList<int>{ 200 } << false;
        QTest::addRow("query string") << Get("/metrics?name[]=x") << 0 << QList<int>{ 200 } << false;
        QTest::addRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\n") << 0 << QList<int>{ 200 }
                              << false;
        QTest::addRow("unknown path") << Get("/metrics/../etc") << 0 << QList<int>{ 404 } << false;
        QTest::addRow("unknown method") << QByteArray("BREW /metrics HTTP/1.1\r\nHost: a\r\n\r\n") << 0
                                        << QList<int>{ 405 } << false;
        // A refused request that carries a body ends the connection, unlike the bodiless 405
        // above.
        QTest::addRow("POST with a body") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc")
                                          << 0 << QList<int>{ 405 } << true;
        // HTTP/1.0 closes after the answer unless the client asks for Keep-Alive, as the next row
        // does. Neither needs a Host header.
        QTest::addRow("HTTP/1.0") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << 0 << QList<int>{ 200 } << true;
        QTest::addRow("HTTP/1.0 keep-alive")
            << QByteArray("GET /metrics HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << 0 << QList<int>{ 200 } << false;
        QTest::addRow("Connection: close")
            << Get("/metrics", "Connection: close\r\n") << 0 << QList<int>{ 200 } << true;
        QTest::addRow("LF line ends") << QByteArray("GET /metrics HTTP/1.1\nHost: a\n\n") << 0 << QList<int>{ 200 }
                                      << false;
        // Empty lines before the request line are skipped.
        QTest::addRow("blank lines first") << "\r\n\r\n" + metrics << 0 << QList<int>{ 200 } << false;
        QTest::addRow("pipelined") << metrics + Get("/") + Get("/none") << 0 << QList<int>{ 200, 200, 404 } << false;
        // The third request, sent after Connection: close, is never answered.
        QTest::addRow("pipelined, then close")
            << metrics + Get("/", "Connection: close\r\n") + metrics << 0 << QList<int>{ 200, 200 } << true;
        // A connection that sends nothing is closed without any answer.
        QTest::addRow("nothing sent") << QByteArray() << 0 << QList<int>{} << true;
        // A request line or head that never finishes gets 408 once the deadline passes, followed
        // by the close.
        QTest::addRow("no line end") << QByteArray("GET /metrics HTTP/1.1") << 0 << QList<int>{ 408 } << true;
        QTest::addRow("head never ends") << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\r\n") << 0 << QList<int>{ 408 }
                                         << true;
        // At one byte per second the 42-byte request cannot finish within the 1500 ms deadline, so
        // a steady trickle of bytes does not keep it alive.
        QTest::addRow("a byte a second") << metrics << 1000 << QList<int>{ 408 } << true;
        // Too many headers and over-long lines both get 431 and a close.
        QTest::addRow("header flood") << "GET /metrics HTTP/1.1\r\nHost: a\r\n" + QByteArray("X-F: 1\r\n").repeated(500)
                + "\r\n" << 0 << QList<int>{ 431 }
                                      << true;
        QTest::addRow("1 MB line") << "GET /" + QByteArray(1 << 20, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n"
                                   << 0 << QList<int>{ 431 } << true;
        QTest::addRow("1 MB header") << "GET / HTTP/1.1\r\nHost: a\r\nX: " + QByteArray(1 << 20, 'a') + "\r\n\r\n"
                                     << 0 << QList<int>{ 431 } << true;
        // Bytes that do not form a request line get 400. A request line naming HTTP/2.0 gets 505
        // instead.
        QTest::addRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n", 13) << 0
                                << QList<int>{ 400 } << true;
        QTest::addRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 0 << QList<int>{ 400 }
                                        << true;
        QTest::addRow("HTTP/2.0 request")
            << QByteArray("GET / HTTP/2.0\r\nHost: a\r\n\r\n") << 0 << QList<int>{ 505 } << true;
        // An HTTP/1.1 request needs exactly one Host header; none or two give 400. So do folded
        // continuation lines, whitespace before the colon, a non-numeric or repeated
        // Content-Length, and a control byte in the target, and each of these also closes.
        QTest::addRow("HTTP/1.1 without Host")
            << QByteArray("GET /metrics HTTP/1.1\r\n\r\n") << 0 << QList<int>{ 400 } << true;
        QTest::addRow("two Hosts") << Get("/metrics", "Host: b\r\n") << 0 << QList<int>{ 400 } << true;
        QTest::addRow("folded header") << Get("/metrics", "X-A: 1\r\n  folded\r\n") << 0 << QList<int>{ 400 } << true;
        QTest::addRow("space before colon") << Get("/metrics", "X-A : 1\r\n") << 0 << QList<int>{ 400 } << true;
        QTest::addRow("bad Content-Length")
            << Get("/metrics", "Content-Length: 1x\r\n") << 0 << QList<int>{ 400 } << true;
        QTest::addRow("two Content-Lengths")
            << Get("/metrics", "Content-Length: 1\r\nContent-Length: 2\r\n") << 0 << QList<int>{ 400 } << true;
        QTest::addRow("control byte in target")
            << QByteArray("GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n") << 0 << QList<int>{ 400 } << true;
    }

    void hostileInput()
    {
        QFETCH(QByteArray, send);
        QFETCH(int, byteIntervalMs);
        QFETCH(QList<int>, statuses);
        QFETCH(bool, closes);
        // Each row gets a fresh server, so connections left over from one row cannot affect the
        // next.
        TMetricsServer server(m_metrics);
        listen(server);
        QTcpSocket socket;
        // The expected count tells Exchange how many answers to wait for when the connection stays
        // open.
        const TExchange exchange = Exchange(socket, server.Port(), send, byteIntervalMs, statuses.size(), closes);
        qInfo("longest pause of the event loop: %lld ms", exchange.LongestGapMs);
        QCOMPARE(exchange.Statuses, statuses);
        QCOMPARE(exchange.Closed, closes);
        // A blocking read or a stuck loop over the input would hold it for the whole deadline or longer.
        QVERIFY2(exchange.LongestGapMs < 1000, qPrintable(QString::number(exchange.LongestGapMs)));
        // Whatever came before, the server still answers the next client.
        QTcpSocket next;
        // A second client must still get a 200, and its connection stays open afterwards.
        QCOMPARE(Exchange(next, server.Port(), Get("/metrics"), 0, 1, false).Statuses, QList<int>{ 200 });
        // After a closing row only the second, kept-alive connection remains, so the count settles
        // at 1. Otherwise the first connection may still be open too, so the count is not checked.
        if (closes)
            QTRY_COMPARE(server.ConnectionCount(), 1);
    }

    // The answers themselves: types, lengths, bodies; HEAD as GET without the body; a kept-alive connection
    // serves several requests and is closed when idle.
    void answers()
    {
        TMetricsServer server(m_metrics);
        listen(server);
        QTcpSocket socket;
        TExchange get = Exchange(socket, server.Port(), Get("/metrics"), 0, 1, false);
        QCOMPARE(get.Statuses, QList<int>{ 200 });
        QCOMPARE(Header(get.Received, "Content-Type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
        // Body and Content-Length both equal the current exposition, so the answer is the whole
        // text with its exact size.
        QCOMPARE(Body(get.Received), m_metrics.Exposition());
        QCOMPARE(Header(get.Received, "Content-Length").toLongLong(), m_metrics.Exposition().size());

        // The same socket sends this over the kept-alive connection. HEAD gives the same
        // Content-Length with an empty body.
        TExchange head = Exchange(socket, server.Port(), "HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\n", 0, 1, false);
        QCOMPARE(head.Statuses, QList<int>{ 200 });
        QCOMPARE(Header(head.Received, "Content-Length"), Header(get.Received, "Content-Length"));
        QCOMPARE(Body(head.Received), QByteArray());

        TExchange page = Exchange(socket, server.Port(), Get("/"), 0, 1, false);
        QCOMPARE(Header(page.Received, "Content-Type"), QByteArray("text/html; charset=utf-8"));
        QCOMPARE(Body(page.Received), QByteArrayLiteral("<html><body>status</body></html>"));

        // The variable is called post although it sends DELETE. Allow lists the only accepted
        // methods.
        TExchange post = Exchange(socket, server.Port(), "DELETE /metrics HTTP/1.1\r\nHost: a\r\n\r\n", 0, 1, false);
        QCOMPARE(post.Statuses, QList<int>{ 405 });
        QCOMPARE(Header(post.Received, "Allow"), QByteArray("GET, HEAD"));

        // One connection carried all of it; left idle, the server lets it go.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // No bytes follow the last answer, so the 800 ms idle timeout closes the connection well
        // within 5 s, and the server's count drops to 0.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QTRY_COMPARE(server.ConnectionCount(), 0);

        // Without a status page, / is not there.
        server.StatusPage = nullptr;
        QTcpSocket other;
        // A new connection is needed because the old one was closed. With StatusPage null, /
        // answers 404.
        QCOMPARE(Exchange(other, server.Port(), Get("/"), 0, 1, false).Statuses, QList<int>{ 404 });
    }

    // Hundreds at once: idle connections make room for new ones; connections in the middle of a request keep
    // theirs, and beyond the bound a new one is closed without an answer.
    void manyConnections()
    {
        TMetricsServer server(m_metrics);
        listen(server);
        TLoopWatch watch;
        // open counts sockets that are connecting or connected; connecting reports whether any are
        // still setting up.
        const auto open = [](const auto& sockets) {
            return std::count_if(sockets.begin(), sockets.end(),
                                 [](const auto& s) { return s->state() != QAbstractSocket::UnconnectedState; });
        };
        const auto connecting = [](const auto& sockets) {
            return std::any_of(sockets.begin(), sockets.end(),
                               [](const auto& s) { return s->state() == QAbstractSocket::ConnectingState; });
        };
        // In bursts the listen queue takes: beyond it the kernel drops SYNs and the client retries seconds later.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, server.Port());
            if (i % 30 == 29)
                QVERIFY(QTest::qWaitFor([&] { return !connecting(idle); }, 5000));
        }
        // Of 300 connections only 64 stay open, matching MaxConnections. The server closes the
        // rest, and ConnectionCount agrees.
        QTRY_COMPARE_WITH_TIMEOUT(open(idle), 64, 5000);
        QCOMPARE(server.ConnectionCount(), 64);

        // 64 slow requests hold every place.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        // Each slow client sends a request line without ending its head, so it is in the middle of
        // a request. Waiting for each connect and pausing 1 ms lets the server take them one at a
        // time. Each one takes the place of an idle connection, so after 64 no idle one is left.
        for (int i = 0; i < 64; ++i) {
            slow.push_back(std::make_unique<QTcpSocket>());
            slow.back()->connectToHost(QHostAddress::LocalHost, server.Port());
            QVERIFY(QTest::qWaitFor([&] { return slow.back()->state() == QAbstractSocket::ConnectedState; }, 5000));
            slow.back()->write("GET /metrics HTTP/1.1\r\n");
            QTest::qWait(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(open(idle), 0, 5000);
        QTcpSocket refused;
        // With every place held by a request in progress, a 65th connection is closed without any
        // answer within 1 s, and all 64 slow ones stay open.
        const TExchange late = Exchange(refused, server.Port(), Get("/metrics"), 0, 1, false, 1000);
        QVERIFY(late.Closed);
        QCOMPARE(late.Statuses, QList<int>{});
        QCOMPARE(open(slow), 64);

        // Their deadline passes; then the server answers again.
        QTRY_COMPARE_WITH_TIMEOUT(open(slow), 0, 5000);
        QTcpSocket after;
        // Once the slow connections are gone at their deadline, a new client is served normally.
        QCOMPARE(Exchange(after, server.Port(), Get("/metrics"), 0, 1, false).Statuses, QList<int>{ 200 });
        qInfo("longest pause of the event loop: %lld ms", watch.Longest);
        // The whole run, the 300-connection burst included, must never stall the loop for a
        // second.
        QVERIFY(watch.Longest < 1000);
    }

    // A client that sends a request with a body it does not expect to be read, and reads the answer only later.
    // Closing with its bytes unread would reset the connection and throw away what the kernel has not sent yet
    // of a large answer.
    void answerSurvivesUnreadInput()
    {
        TMetrics big;
        QList<std::pair<QString, QString>> hosts;
        for (int i = 0; i < 3000; ++i)
            hosts.append({ QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), QStringLiteral("h") });
        big.SetHosts(hosts);
        // The expected body size is the exposition's length, taken before the server starts.
        const qsizetype expected = big.Exposition().size();
        TMetricsServer server(big);
        server.SetLimits(TestLimits());
        QCOMPARE(server.Listen(QStringLiteral("127.0.0.1:0"), {}, {}, {}), QString());
        const quint16 port = server.Port();
        std::atomic<bool> done = false;
        QByteArray received;
        QString failure;
        // The client runs in its own thread with blocking POSIX calls. That way it can hold off
        // reading while the main thread keeps the server's event loop running inside qWaitFor.
        std::thread client([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                failure = QStringLiteral("connect: %1").arg(errno);
            } else {
                // A GET carrying a 200000-byte body. The send loop continues after partial writes
                // and stops on error or close, and MSG_NOSIGNAL keeps a closed peer from raising
                // SIGPIPE.
                const QByteArray request
                    = "GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 200000\r\n\r\n" + QByteArray(200000, 'a');
                for (qsizetype sent = 0; sent < request.size();) {
                    const ssize_t n
                        = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                ::usleep(300 * 1000);
                char buffer[1 << 16];
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    received.append(buffer, n);
                if (n < 0)
                    failure = QStringLiteral("recv: %1").arg(strerror(errno));
            }
            ::close(fd);
            done = true;
        });
        // qWaitFor keeps the event loop, and so the server, running while the client works; join
        // follows once done is set or the 20 s are up.
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20000);
        client.join();
        QVERIFY(finished);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The answer must be a single 200 whose body has the full expected length.
        QCOMPARE(Statuses(received), QList<int>{ 200 });
        QCOMPARE(Body(received).size(), expected);
    }

    void token_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        // The token is s3cret. Only Bearer followed by exactly that token passes, with the scheme
        // word in any case. A prefix, an empty token, another scheme and the bare token all get
        // 401.
        QTest::addRow("none") << QByteArray() << 401;
        QTest::addRow("wrong token") << QByteArray("Bearer s3cret-") << 401;
        QTest::addRow("prefix of the token") << QByteArray("Bearer s3cre") << 401;
        QTest::addRow("empty token") << QByteArray("Bearer ") << 401;
        QTest::addRow("Basic") << QByteArray("Basic czNjcmV0") << 401;
        QTest::addRow("token alone") << QByteArray("s3cret") << 401;
        QTest::addRow("right") << QByteArray("Bearer s3cret") << 200;
        QTest::addRow("scheme in lower case") << QByteArray("bearer s3cret") << 200;
    }

    void token()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        TMetricsServer server(m_metrics);
        listen(server, QStringLiteral("s3cret"));
        QTcpSocket socket;
        // All three paths go over the same socket, which reconnects only if the server has closed
        // it.
        for (const QByteArray& path : { QByteArray("/metrics"), QByteArray("/"), QByteArray("/other") }) {
            const TExchange exchange = Exchange(
                socket, server.Port(),
                Get(path, authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n"), 0, 1,
                false);
            // Without the token even the unknown path is not told apart.
            QCOMPARE(exchange.Statuses, QList<int>{ status == 200 && path == "/other" ? 404 : status });
            // Every 401 carries the Bearer challenge naming the realm.
            if (status == 401)
                QCOMPARE(Header(exchange.Received, "WWW-Authenticate"), QByteArray("Bearer realm=\"TarquelMONITOR\""));
        }
    }

    void tls()
    {
        TestCertificates certificates;
        // Make returns an empty string when the certificate files were created, and the error text
        // otherwise.
        const QString made = certificates.Make();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        TMetricsServer server(m_metrics);
        server.SetLimits(TestLimits());
        QCOMPARE(server.Listen(QStringLiteral("127.0.0.1:0"), {}, certificates.CertFile(TestCertificates::Good),
                               certificates.KeyFile()),
                 QString());

        QSslSocket client;
        QSslConfiguration configuration = client.sslConfiguration();
        // The test CA is added to the client's trusted certificates so that the server's
        // certificate verifies for the name localhost used to connect.
        configuration.setCaCertificates(certificates.TrustedCa());
        client.setSslConfiguration(configuration);
        QByteArray received;
        connect(&client, &QSslSocket::readyRead, [&] { received += client.readAll(); });
        client.connectToHostEncrypted(QStringLiteral("localhost"), server.Port());
        QVERIFY(QTest::qWaitFor([&] { return client.isEncrypted(); }, 10000));
        client.write(Get("/metrics"));
        // Waits until at least the whole exposition has arrived, then checks that it is one 200
        // with exactly that body.
        QTRY_VERIFY_WITH_TIMEOUT(Body(received).size() >= m_metrics.Exposition().size(), 10000);
        QCOMPARE(Statuses(received), QList<int>{ 200 });
        QCOMPARE(Body(received), m_metrics.Exposition());

        // Plain HTTP to the HTTPS port gets no answer in clear and is closed.
        QTcpSocket plain;
        const TExchange exchange = Exchange(plain, server.Port(), Get("/metrics"), 0, 1, true);
        QVERIFY(exchange.Closed);
        QCOMPARE(exchange.Statuses, QList<int>{});
        QVERIFY(!exchange.Received.contains("tarquelmonitor"));

        // A client that never starts its handshake is let go at the request deadline.
        QTcpSocket silent;
        // With no bytes and no answers expected, the only way out before the 6 s wait ends is the
        // server closing the connection.
        QVERIFY(Exchange(silent, server.Port(), {}, 0, 0, true).Closed);
    }

    void listenErrors_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("message");
        // Each row gives the address, the token, whether a certificate and a key path are passed,
        // and the expected message, where empty means success. An empty address turns the server
        // off without error. An address needs a port from 0 to 65535 and a numeric IP, with IPv6
        // in brackets. Listening on every address needs a token, and a certificate and a key must
        // come together.
        const auto row = [](const char* name, const QString& address, const QString& message, const QString& token = {},
                            bool certificate = false, bool key = false) {
            QTest::addRow("%s", name) << address << token << certificate << key << message;
        };
        row("off", QString(), QString());
        row("localhost", QStringLiteral("localhost:0"), QString());
        row("IPv6 loopback", QStringLiteral("[::1]:0"), QString());
        row("no port", QStringLiteral("127.0.0.1"), FormatEntry(txtMetricsBadAddress, { QStringLiteral("127.0.0.1") }));
        row("port too large", QStringLiteral("127.0.0.1:65536"),
            FormatEntry(txtMetricsBadAddress, { QStringLiteral("127.0.0.1:65536") }));
        row("host name", QStringLiteral("monitor.example:9469"),
            FormatEntry(txtMetricsBadAddress, { QStringLiteral("monitor.example:9469") }));
        row("IPv6 without brackets", QStringLiteral("::1:9469"),
            FormatEntry(txtMetricsBadAddress, { QStringLiteral("::1:9469") }));
        row("every IPv4 address without a token", QStringLiteral("0.0.0.0:0"),
            FormatEntry(txtMetricsNeedsToken, { QStringLiteral("0.0.0.0:0") }));
        row("every address without a token", QStringLiteral(":0"),
            FormatEntry(txtMetricsNeedsToken, { QStringLiteral(":0") }));
        row("every IPv6 address without a token", QStringLiteral("[::]:0"),
            FormatEntry(txtMetricsNeedsToken, { QStringLiteral("[::]:0") }));
        row("certificate without key", QStringLiteral("127.0.0.1:0"), txtMetricsCertificateAndKey, {}, true, false);
        row("key without certificate", QStringLiteral("127.0.0.1:0"), txtMetricsCertificateAndKey, {}, false, true);
    }

    void listenErrors()
    {
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(bool, certificate);
        QFETCH(bool, key);
        QFETCH(QString, message);
        TMetricsServer server(m_metrics);
        QCOMPARE(server.Listen(address, token, certificate ? QStringLiteral("/etc/hostname") : QString(),
                               key ? QStringLiteral("/etc/hostname") : QString()),
                 message);
        // The server listens only when the message is empty and the address is not; the off row
        // succeeds without listening.
        QCOMPARE(server.IsListening(), message.isEmpty() && !address.isEmpty());
    }

    void unusableFiles()
    {
        TestCertificates certificates;
        const QString made = certificates.Make();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        TMetricsServer server(m_metrics);
        const QString missing = QStringLiteral("/nonexistent/cert.pem");
        // A missing certificate file is reported as a bad certificate naming that path.
        QCOMPARE(server.Listen(QStringLiteral("127.0.0.1:0"), {}, missing, certificates.KeyFile()),
                 FormatEntry(txtMetricsBadCertificate, { missing }));
        // A certificate where the key belongs.
        const QString good = certificates.CertFile(TestCertificates::Good);
        QCOMPARE(server.Listen(QStringLiteral("127.0.0.1:0"), {}, good, good), FormatEntry(txtMetricsBadKey, { good }));
        // After both failures the server is not listening.
        QVERIFY(!server.IsListening());
    }

    void portInUse()
    {
        QTcpServer other;
        // Port 0 picks a free port, and serverPort() then gives the port that the other listener
        // now holds.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const QString address = QStringLiteral("127.0.0.1:%1").arg(other.serverPort());
        TMetricsServer server(m_metrics);
        QCOMPARE(server.Listen(address, {}, {}, {}), FormatEntry(txtMetricsPortInUse, { address }));
        QVERIFY(!server.IsListening());
        // The message follows the program's language.
        LoadPortugueseTexts();
        // After LoadPortugueseTexts the same error comes back in the loaded language. The check
        // after reloading English shows that the two texts really differ.
        const QString portuguese = FormatEntry(txtMetricsPortInUse, { address });
        QCOMPARE(server.Listen(address, {}, {}, {}), portuguese);
        LoadEnglishTexts();
        QVERIFY(portuguese != FormatEntry(txtMetricsPortInUse, { address }));

        // Once the port is free the same address works, and closing frees it again.
        other.close();
        // With the port freed, the same address now binds.
        QCOMPARE(server.Listen(address, {}, {}, {}), QString());
        server.Close();
        // Rebinding the port through another QTcpServer succeeds only if Close released it.
        // section(':', 1) takes the port after the colon.
        QVERIFY(other.listen(QHostAddress::LocalHost, quint16(address.section(QLatin1Char(':'), 1).toUInt())));
    }

    // Prometheus' own checker reads a real scrape, aliases with quotes, backslashes and line breaks included.
    void promtoolAcceptsAScrape()
    {
        TMetricsServer server(m_metrics);
        listen(server);
        QTcpSocket socket;
        const TExchange exchange = Exchange(socket, server.Port(), Get("/metrics"), 0, 1, false);
        QCOMPARE(exchange.Statuses, QList<int>{ 200 });
        QProcess promtool;
        // promtool check metrics reads the exposition from standard input.
        promtool.start(QStringLiteral("promtool"), { QStringLiteral("check"), QStringLiteral("metrics") });
        // Starting fails when promtool is not installed, and the message says which package
        // provides it.
        QVERIFY2(promtool.waitForStarted(), "promtool (Debian package prometheus) is needed");
        promtool.write(Body(exchange.Received));
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(30000));
        const QByteArray output = promtool.readAllStandardOutput() + promtool.readAllStandardError();
        // Passes only with exit code 0 and no output at all, so any warning also fails the test.
        QVERIFY2(promtool.exitCode() == 0 && output.trimmed().isEmpty(), output.constData());
    }
};

QTEST_GUILESS_MAIN(tst_uMetricsServer)
#include "tst_uMetricsServer.moc"
