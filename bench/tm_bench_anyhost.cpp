// Benchmarks of hosts by IPv6 address and by name: prints its figures; nothing here is asserted. Needs root
// (network namespaces).
//   tm_bench_anyhost [--hosts N] [--names N]
// 1. A cycle of N IPv6 hosts (workers as the cycle makes them) answered by a namespace peer, against `fping -6` on
//    the same hosts in the same run.
// 2. N names resolved together from a name server on a namespace's loopback, against no names at all.
#include "NetnsHost.h"
#include "ping/PingThrd.h"
#include "ping/uResolver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The cycle and fping get the same time-out and packet size, so their wall times compare like for
// like.
constexpr int TimeoutMs = 1000;
constexpr int PacketSize = 32;

// The host number plus one, in hexadecimal without padding: 0 gives fd00:19::1, 9 gives
// fd00:19::a, 999 gives fd00:19::3e8.
QString hostAddress(int i)
{
    return QStringLiteral("fd00:19::%1").arg(i + 1, 0, 16);
}

// Splits on single spaces only and keeps empty items, so each command string must separate its
// words by exactly one space.
QStringList split(const QString& args)
{
    return args.split(QLatin1Char(' '));
}

// Workers released together, as the ping cycle does; wall time until the last completion.
double pingCycle(int hosts, int& answered)
{
    // Stops and forgets the workers of any earlier call, so the registry holds only this cycle's
    // workers when they are released.
    StopPingThreads();
    ClearPingThreadHandles();
    answered = 0;
    int done = 0;
    for (int i = 0; i < hosts; ++i) {
        auto* w = new TPingThread(true);
        // Each worker is registered as soon as it is made; the ResumePingThreads call below
        // releases all registered workers at once.
        w->PingThreadNum = RegisterPingThread(w->ThreadID, w->Handle);
        w->FreeOnTerminate = true;
        w->PingId = i + 1;
        w->PingHostName = hostAddress(i);
        w->PingTimeout = TimeoutMs;
        w->PingSize = PacketSize;
        // Counts every completion and, among them, those with a non-empty reply, through the
        // locals captured by reference.
        w->OnAfterPing = [&](TPingThread* sender) {
            ++done;
            answered += sender->ReplyDataSize != 0 ? 1 : 0;
        };
    }
    QElapsedTimer clock;
    clock.start();
    ResumePingThreads();
    (void)QTest::qWaitFor([&] { return done >= hosts; }, 60000);
    return clock.nsecsElapsed() / 1e6;
}

double fpingCycle(int hosts, int& answered)
{
    // The list file lives only for this call; if it cannot be opened, -1 is returned as the wall
    // time.
    QTemporaryFile list;
    if (!list.open())
        return -1;
    for (int i = 0; i < hosts; ++i)
        list.write(hostAddress(i).toLatin1() + '\n');
    // Flushed so that fping, which reads the file by name, sees every host before it starts.
    list.flush();
    QProcess fping;
    QElapsedTimer clock;
    clock.start();
    // -6 IPv6, -c1 one echo per target, -t the time-out in ms, -i1 1 ms between sends, -b the
    // payload size, -q summaries only, -f the host list file.
    fping.start(QStringLiteral("fping"),
                { QStringLiteral("-6"), QStringLiteral("-c1"), QStringLiteral("-t%1").arg(TimeoutMs),
                  QStringLiteral("-i1"), QStringLiteral("-b%1").arg(PacketSize), QStringLiteral("-q"),
                  QStringLiteral("-f"), list.fileName() });
    // False when fping does not start or runs past 120 s; either case gives -1.
    if (!fping.waitForFinished(120000))
        return -1;
    const double ms = clock.nsecsElapsed() / 1e6;
    // With -q, fping writes one summary per target to stderr; a target counts as answered when its
    // line reads "= 1/1/0%", one sent, one received, no loss.
    const QList<QByteArray> lines = fping.readAllStandardError().split('\n');
    answered
        = int(std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.contains("= 1/1/0%"); }));
    return ms;
}

void benchIPv6Cycle(int hosts)
{
    // Two namespaces joined by a veth pair: the client pings, the peer answers every address of
    // the fd00:19:: route through its loopback.
    TmNetns peer(QStringLiteral("b6peer"));
    TmNetns client(QStringLiteral("b6cli"));
    // Every address of fd00:19::/116 answers in the peer; fixed neighbours spare the first echoes neighbour
    // discovery on a link just up.
    const bool ok = peer.Ok() && client.Ok()
        && client.Link(peer, QStringLiteral("fd00:18::1/64"), QStringLiteral("fd00:18::2/64"))
        && peer.Ip(split(QStringLiteral("-6 route add local fd00:19::/112 dev lo")))
        && peer.Sysctl(QStringLiteral("net.ipv6.icmp.ratelimit"), QStringLiteral("0"))
        && client.Sysctl(QStringLiteral("net.ipv6.icmp.ratelimit"), QStringLiteral("0"))
        && peer.Ip(split(QStringLiteral("link set veth1 address 02:00:00:00:02:18")))
        && client.Ip(split(QStringLiteral("link set veth0 address 02:00:00:00:01:18")))
        && peer.Ip(split(QStringLiteral("-6 neigh replace fd00:18::1 lladdr 02:00:00:00:01:18 dev veth1")))
        && client.Ip(split(QStringLiteral("-6 neigh replace fd00:18::2 lladdr 02:00:00:00:02:18 dev veth0")))
        && client.Ip(split(QStringLiteral("-6 route add fd00:19::/112 via fd00:18::2")));
    // The chain above stops at its first failing step, so the error shown belongs to the namespace
    // whose step failed.
    if (!ok) {
        std::printf("IPv6 cycle: cannot set up the namespaces: %s%s\n", qPrintable(client.Error()),
                    qPrintable(peer.Error()));
        return;
    }
    // Both measurements below run while enter is in scope; if it cannot be set up, nothing is
    // measured.
    TmNetnsEnter enter(client);
    if (!enter.Ok()) {
        std::printf("IPv6 cycle: cannot enter the namespace\n");
        return;
    }
    int ours = 0;
    int theirs = 0;
    pingCycle(hosts, ours); // warms the neighbour and route caches for both
    // Only the second run's figures are kept; its answered count overwrites the first's.
    const double oursMs = pingCycle(hosts, ours);
    const double fpingMs = fpingCycle(hosts, theirs);
    std::printf("IPv6 cycle of %d hosts: %.0f ms (%d answered); fping -6 -c1 -i1: %.0f ms (%d answered); "
                "ratio %.2f (target <= 0.5)\n",
                hosts, oursMs, ours, fpingMs, theirs, fpingMs > 0 ? oursMs / fpingMs : 0.0);
    std::fflush(stdout);
}

// In the namespace, through `ip netns exec`: its resolv.conf names the test server.
int resolveChild(int names)
{
    // Names h0.bench to h<n-1>.bench, one per requested name.
    QStringList list;
    for (int i = 0; i < names; ++i)
        list << QStringLiteral("h%1.bench").arg(i);
    TResolver resolver;
    // Clears the count, starts the clock and waits up to 30 s for the callback, which counts each
    // name that resolved before flagging done.
    const auto run = [&](const QStringList& batch, int& resolved) {
        bool done = false;
        resolved = 0;
        QElapsedTimer clock;
        clock.start();
        resolver.ResolveAll(batch, TAddressFamily::Any, TResolver::DefaultTimeoutMs, [&](QHash<QString, TResolved> r) {
            for (const TResolved& one : r)
                resolved += one.Ok() ? 1 : 0;
            done = true;
        });
        (void)QTest::qWaitFor([&] { return done; }, 30000);
        return clock.nsecsElapsed() / 1e6;
    };
    int resolved = 0;
    // An empty batch measures the resolver's fixed cost; it is subtracted from the best batch
    // below.
    const double none = run({}, resolved);
    double best = 1e9;
    // Best of three runs by wall time; resolved keeps the last run's count, not that of the best
    // run.
    for (int k = 0; k < 3; ++k)
        best = std::min(best, run(list, resolved));
    std::printf("%d names resolved together: %.0f ms added (best of 3; %d resolved; no names: %.1f ms); "
                "target <= 500 ms\n",
                names, best - none, resolved, none);
    return 0;
}

void benchNames(int names)
{
    // The files under /etc/netns/<name>/ are the ones ip netns exec shows in place of /etc inside
    // the namespace, so the child sees only the test server.
    TmNetns ns(QStringLiteral("bdns"));
    const QString etc = QStringLiteral("/etc/netns/") + ns.Name();
    // Declared before the server's guard, so it runs after it: the server is killed first, then
    // the directory is removed, on every return.
    const auto removeEtc = qScopeGuard([&] { QDir(etc).removeRecursively(); });
    QDir().mkpath(etc);
    QFile hosts(etc + QStringLiteral("/hosts"));
    QFile resolv(etc + QStringLiteral("/resolv.conf"));
    if (!ns.Ok() || !hosts.open(QIODevice::WriteOnly) || !resolv.open(QIODevice::WriteOnly)) {
        std::printf("Names: cannot set up the namespace: %s\n", qPrintable(ns.Error()));
        return;
    }
    hosts.write("127.0.0.1 localhost\n");
    resolv.write("nameserver 127.0.0.1\n");
    hosts.close();
    resolv.close();
    QProcess server;
    server.start(QStringLiteral("ip"),
                 { QStringLiteral("netns"), QStringLiteral("exec"), ns.Name(), QStringLiteral("/usr/bin/python3"),
                   QStringLiteral(TM_TEST_SUPPORT_DIR "/dns_test_server.py") });
    const auto stop = qScopeGuard([&] {
        server.kill();
        server.waitForFinished();
    });
    // The server's first output is taken as the sign that it listens; without it after 10 s the
    // part is skipped.
    if (!server.waitForReadyRead(10000)) {
        std::printf("Names: the name server did not start\n");
        return;
    }
    // The same program runs again inside the namespace in child mode; ForwardedChannels lets its
    // printed line appear in this process's output.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("ip"),
                { QStringLiteral("netns"), QStringLiteral("exec"), ns.Name(), QCoreApplication::applicationFilePath(),
                  QStringLiteral("--resolve-child"), QString::number(names) });
    child.waitForFinished(120000);
}

} // namespace

int main(int argc, char** argv)
{
    // Child mode is checked before the parser because --resolve-child is not a declared option and
    // process() would refuse it; atoi makes a non-number 0, that is no names.
    if (argc >= 3 && std::strcmp(argv[1], "--resolve-child") == 0) {
        QCoreApplication app(argc, argv);
        return resolveChild(std::atoi(argv[2]));
    }
    RaisePingFileLimit();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption hosts(QStringLiteral("hosts"), QStringLiteral("IPv6 hosts of the cycle (1000)."),
                                   QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption names(QStringLiteral("names"), QStringLiteral("Names resolved together (1000)."),
                                   QStringLiteral("n"), QStringLiteral("1000"));
    parser.addOptions({ hosts, names });
    parser.process(app);
    // An empty reason means the namespaces can be used; otherwise the reason is printed and
    // nothing runs.
    if (const QString why = TmNetns::Unavailable(); !why.isEmpty()) {
        std::printf("Cannot run: %s\n", qPrintable(why));
        return 1;
    }
    benchIPv6Cycle(parser.value(hosts).toInt());
    benchNames(parser.value(names).toInt());
    // Ends the ping threads once, after both parts.
    ShutdownPingThreads();
    return 0;
}
