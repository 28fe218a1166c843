/*
 * Measures the cost of serving /metrics. Fill loads a TMetrics with synthetic hosts, and Measure
 * times Exposition() alone. It then starts a TMetricsServer on a loopback port and lets TScraper
 * fetch the page from a separate thread while a local event loop runs. For each scrape it records
 * that loop's thread CPU time and the longest gap between 1 ms timer ticks. RunMetricsBenchmark
 * does this at 1000 and 10000 hosts, then reports the heap growth of a filled TMetrics.
 */
#include "uBenchMetrics.h"

#include "uBenchCommon.h"

#include "metrics/uMetrics.h"
#include "metrics/uMetricsServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int Runs = 7;

// Counts CPU time of the calling thread only, so the client thread's work is left out.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// malloc_trim first hands freed memory back; uordblks is the number of bytes currently allocated.
// Two readings are subtracted by the caller.
size_t HeapBytes()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

QString Address(int i)
{
    // The index is spread over three octets; for example i=70000 gives 10.1.17.112.
    return QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
}

// A month's worth of state: every host answered with spread round trips, some are down, all have figures.
void Fill(TMetrics& metrics, int hosts)
{
    QList<std::pair<QString, QString>> list;
    list.reserve(hosts);
    for (int i = 0; i < hosts; ++i)
        list.append({ Address(i), QStringLiteral("host %1 \"rack %2\"").arg(i).arg(i % 40) });
    metrics.SetHosts(list);
    for (int i = 0; i < hosts; ++i) {
        const QString host = Address(i);
        for (int k = 0; k < 20; ++k)
            metrics.RecordEcho(host, k % 7 != 0, 0.00004 * double(1 << (k % 20)) * (1 + i % 3));
        // Every host whose index is a multiple of 50 is marked down.
        metrics.SetHostState(host, i % 50 ? TMetrics::StateUp : TMetrics::StateDown, 1700000000 + i, true);
        metrics.SetSuccessRatios(host, 0.9 + (i % 10) / 100.0, 0.95, 0.999);
    }
    for (int c = 0; c < 100; ++c)
        metrics.CycleFinished(1.25);
    metrics.CountNotification(QStringLiteral("email"), QStringLiteral("sent"));
}

// The scraper: a blocking client on its own thread, so that only the server's work falls on the event loop.
class TScraper
{
public:
    explicit TScraper(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TScraper()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Bytes of the body, or -1.
    qint64 Scrape()
    {
        // Requests go over the one kept connection. sizeof - 1 leaves out the terminating NUL.
        static const char request[] = "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n";
        if (m_fd < 0 || ::send(m_fd, request, sizeof request - 1, 0) != qint64(sizeof request - 1))
            return -1;
        QByteArray received;
        qint64 length = -1;
        qsizetype headEnd = -1;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return -1;
            received.append(buffer, n);
            if (headEnd < 0) {
                // The body length is read only once the header end "\r\n\r\n" has arrived.
                headEnd = received.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    continue;
                const qsizetype at = received.indexOf("Content-Length: ");
                // The value runs from just after the 16-character "Content-Length: " to the next
                // '\r'.
                length = received.mid(at + 16, received.indexOf('\r', at) - at - 16).toLongLong();
            }
            // Body bytes so far are everything after the header and its 4-byte terminator; once
            // they reach the length, that length is returned.
            if (received.size() - headEnd - 4 >= length)
                return length;
        }
    }

private:
    int m_fd = -1;
};

struct TScrapeFigures
{
    std::vector<double> build; // Exposition() alone, ms
    std::vector<double> loop; // the event loop's CPU time for one scrape, ms
    std::vector<double> stall; // its longest pause during the scrape, ms
    qint64 bytes = 0;
};

// The build timings use only Exposition(); bytes keeps the size of the last one, which the scrapes
// are compared against.
TScrapeFigures Measure(int hosts)
{
    TScrapeFigures figures;
    TMetrics metrics;
    Fill(metrics, hosts);
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer t;
        t.start();
        figures.bytes = metrics.Exposition().size();
        figures.build.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    TMetricsServer server(metrics);
    // Port 0 lets the system pick a free port, which server.Port() then reports. A non-empty error
    // returns figures with no loop samples, which the caller reports as a failure to listen.
    if (!server.Listen(QStringLiteral("127.0.0.1:0"), {}, {}, {}).isEmpty())
        return figures;
    TScraper scraper(server.Port());
    for (int i = 0; i < Runs + 1; ++i) {
        QEventLoop loop;
        QElapsedTimer gap;
        double longest = 0;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout,
                         [&] { longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6), gap.restart(); });
        std::atomic<qint64> got{ 0 };
        gap.start();
        watch.start();
        const double before = ThreadCpuMs();
        // The client blocks on its socket on its own thread. The queued quit runs in the loop's
        // thread once the body is read.
        std::thread client([&] {
            got = scraper.Scrape();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        // CPU time of this thread while the loop ran, which covers the server's work for the
        // scrape.
        const double cpu = ThreadCpuMs() - before;
        client.join();
        // The first scrape also connects; it is not counted.
        if (i == 0)
            continue;
        if (got != figures.bytes)
            PrintLine(QStringLiteral("  scrape %1 read %2 bytes, expected %3").arg(i).arg(got).arg(figures.bytes));
        figures.loop.push_back(cpu);
        figures.stall.push_back(longest);
    }
    return figures;
}

QString MinMedian(const std::vector<double>& samples)
{
    const TLatency summary = Summarize(samples);
    // The minimum comes straight from the samples and the median from Summarize.
    return QStringLiteral("%1 / %2").arg(Ms(*std::min_element(samples.begin(), samples.end())), Ms(summary.median));
}

} // namespace

void RunMetricsBenchmark(const TBenchOptions&)
{
    PrintHeading(QStringLiteral("Metrics: one scrape of /metrics over loopback, min / median of %1 (ms)").arg(Runs));
    PrintLine(
        QStringLiteral("  targets: event loop <= 5 ms at 1000 hosts, <= 50 ms at 10000; memory <= 10 MB at 10000"));
    PrintLine(QStringLiteral("  %1 %2 %3 %4 %5")
                  .arg(QStringLiteral("hosts"), 7)
                  .arg(QStringLiteral("text built"), 16)
                  .arg(QStringLiteral("event loop CPU"), 16)
                  .arg(QStringLiteral("longest stall"), 16)
                  .arg(QStringLiteral("body MB"), 9));
    for (const int hosts : { 1000, 10000 }) {
        const TScrapeFigures f = Measure(hosts);
        if (f.loop.empty()) {
            PrintLine(QStringLiteral("  %1 the server could not listen on 127.0.0.1").arg(hosts, 7));
            continue;
        }
        PrintLine(QStringLiteral("  %1 %2 %3 %4 %5")
                      .arg(hosts, 7)
                      .arg(MinMedian(f.build), 16)
                      .arg(MinMedian(f.loop), 16)
                      .arg(MinMedian(f.stall), 16)
                      .arg(double(f.bytes) / 1e6, 9, 'f', 1));
    }
    // Measured after the scrape runs have released their objects; the difference covers a single
    // filled TMetrics at 10000 hosts.
    const size_t before = HeapBytes();
    {
        TMetrics metrics;
        Fill(metrics, 10000);
        const size_t after = HeapBytes();
        PrintLine(QStringLiteral("  memory held by the metrics at 10000 hosts: %1 MB")
                      .arg(double(after - before) / 1e6, 0, 'f', 2));
    }
}
