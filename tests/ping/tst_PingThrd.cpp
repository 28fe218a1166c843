/*
 * Tests the ping worker threads and their global registry: workers are created held, registered,
 * released together, paced one send gap apart, stopped, and each reports once on the UI thread
 * through OnAfterPing. Most cases drive a TCycle, which repeats the ping cycle's order of calls
 * and keeps a TResult snapshot of each worker's event. Cases that need real ICMP traffic build
 * network namespaces, enter a client namespace whose ping_group_range decides between raw and ping
 * sockets, and skip when namespaces are unavailable. The binary also runs itself with --child to
 * check a permission failure and process exit with workers still outstanding. Every test shares
 * the one registry, so init clears what the previous test left behind.
 */
#include "ping/PingThrd.h"

#include "NetnsHost.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uLanguage.h"
#include "ping/IcmpEcho.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>

// Needed so a std::vector of responder replies can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(std::vector<TmEchoResponder::Reply>)

namespace {

// A copy of one worker's fields taken inside its OnAfterPing event, so later checks never read a
// worker that frees itself after that event.
struct TResult
{
    QString host;
    QString replyAddr;
    // Status text of the reply, such as "Request Timed Out"; empty on success.
    QString errString;
    // Text of a failure of the probe itself, such as missing permission, kept apart from the reply
    // status.
    QString probeError;
    bool noPermission = false;
    int pingId = 0;
    int size = 0;
    quint32 rtt = 0;
    // Milliseconds from the cycle's release to this event, not from the worker's own send.
    qint64 elapsedMs = 0;
    int ttl = 0; // PingTTL: the reply's hop limit for IPv6, else left at 0
};

// Called on the UI thread from the cycle's handler; elapsed time is read from the cycle's clock at
// the moment of the event.
TResult capture(const TPingThread* w, const QElapsedTimer& clock)
{
    TResult r;
    r.host = w->PingHostName;
    r.replyAddr = w->ReplyIPAddr;
    r.errString = w->ErrString;
    r.probeError = w->ProbeError;
    r.noPermission = w->ProbeNoPermission;
    r.pingId = w->PingId;
    r.size = w->ReplyDataSize;
    r.rtt = w->ReplyRTT;
    r.elapsedMs = clock.elapsed();
    r.ttl = w->PingTTL;
    // The fields the probe never writes stay at their initial values.
    if (w->ReplyStatus != 0 || w->ErrCode != 0 || w->ReplyTotal != 0)
        r.errString = QStringLiteral("a field the probe must not write was written");
    return r;
}

// What the ping cycle does: stop the earlier workers, empty the handles, create held workers, register,
// configure, release them together.
class TCycle
{
public:
    // Appended in the order the events reach the UI thread, which need not match the host order.
    QList<TResult> results;
    QElapsedTimer clock;
    // Optional hook run after each snapshot; tests use it to throw or to start a nested cycle from
    // inside an event.
    std::function<void(TPingThread*)> extra;
    // Resolved addresses of host names, as the cycle hands them to the workers.
    QHash<QString, QString> addresses;

    // The order matters: stopping and clearing first means ResumePingThreads releases only the
    // workers created here, and each worker is fully configured before the release.
    void start(const QStringList& hosts, int size, int timeout)
    {
        StopPingThreads();
        ClearPingThreadHandles();
        for (int i = 0; i < hosts.size(); ++i) {
            // Created held, so nothing runs until ResumePingThreads.
            auto* w = new TPingThread(true);
            // The 1-based registry index is stored so the worker can clear its own slot when it
            // ends.
            w->PingThreadNum = RegisterPingThread(w->ThreadID, w->Handle);
            // Workers delete themselves after their event; the cycle never deletes them.
            w->FreeOnTerminate = true;
            // 1-based and in host order, so hosts[pingId - 1] maps a result back to its host.
            w->PingId = i + 1;
            // Captures this, so a TCycle must outlive every worker of it that can still report.
            w->OnAfterPing = [this](TPingThread* sender) {
                results.append(capture(sender, clock));
                if (extra)
                    extra(sender);
            };
            w->PingHostName = hosts[i];
            w->PingAddress = addresses.value(hosts[i]);
            w->PingTimeout = timeout;
            w->PingSize = size;
        }
        // Started just before the release so elapsedMs measures from the release.
        clock.start();
        ResumePingThreads();
    }

    bool waitFor(int count, int ms)
    {
        // qWaitFor runs the event loop while it polls, which is what lets the workers' events
        // reach the UI thread; false on time-out.
        return QTest::qWaitFor([&] { return results.size() >= count; }, ms);
    }
};

// A worker that records when its body starts and, when asked, hands a call to the UI thread at once.
class TProbeWorker : public TPingThread
{
public:
    // The counter, vector and mutex are owned by the test and shared by all workers of a batch;
    // onUi, when given, is run through Synchronize.
    TProbeWorker(std::atomic<int>* started, std::vector<qint64>* startedAtUs, std::mutex* lock,
                 std::function<void()> onUi = {})
        : TPingThread(true)
        , m_started(started)
        , m_startedAtUs(startedAtUs)
        , m_lock(lock)
        , m_onUi(std::move(onUi))
    {
    }

    // Counts deletions so a test can see that self-freeing workers were freed, including ones that
    // never ran.
    ~TProbeWorker() override
    {
        if (Destroyed)
            ++*Destroyed;
    }

    // Left null, no deletion is counted.
    std::atomic<int>* Destroyed = nullptr;

protected:
    // Replaces the probe: the body only records its start, so pacing and stopping can be timed
    // without any network.
    void Execute() override
    {
        {
            std::lock_guard guard(*m_lock);
            // Steady-clock microseconds, guarded by the shared mutex because several workers push
            // into one vector.
            m_startedAtUs->push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
        }
        ++*m_started;
        // The handler itself asserts it runs on the application's thread.
        if (m_onUi)
            Synchronize(m_onUi);
    }

private:
    std::atomic<int>* m_started;
    std::vector<qint64>* m_startedAtUs;
    std::mutex* m_lock;
    std::function<void()> m_onUi;
};

// A worker's registry slot is cleared by its own destructor, after its event.
bool waitSlotsCleared(int ms = 5000)
{
    // True once every slot holds 0 or the id list is empty, which the registry does itself when
    // its last live slot clears.
    return QTest::qWaitFor(
        [] {
            for (auto id : PingThreadIdList()) {
                if (id != 0)
                    return false;
            }
            return true;
        },
        ms);
}

// A group range covering every group id lets any process open ping sockets in that namespace.
const QString OpenRange = QStringLiteral("0 2147483647");
// A range whose low end is above its high end admits no group, so only raw sockets remain.
const QString ClosedRange = QStringLiteral("1 0");

// A client namespace whose socket kind is fixed by its ping_group_range, entered by this thread.
struct TClientNs
{
    TmNetns ns;
    // Null until enterNs succeeds once.
    std::unique_ptr<TmNetnsEnter> enter;

    // The sysctl result is not checked here; enterNs reports a failed namespace through Ok.
    TClientNs(const QString& tag, TEchoSocketKind kind)
        : ns(tag)
    {
        ns.Sysctl(QStringLiteral("net.ipv4.ping_group_range"), kind == TEchoSocketKind::Ping ? OpenRange : ClosedRange);
    }
    // Returns false without entering when the namespace could not be set up; otherwise enters it
    // from the calling thread.
    bool enterNs()
    {
        if (!ns.Ok())
            return false;
        enter = std::make_unique<TmNetnsEnter>(ns);
        return enter->Ok();
    }
};

// Any name other than "ping" means a raw socket.
TEchoSocketKind kindOf(const QString& name)
{
    return name == QLatin1String("ping") ? TEchoSocketKind::Ping : TEchoSocketKind::Raw;
}

// A macro because QSKIP returns from the test function itself; the do/while(false) lets it stand
// as one statement.
#define REQUIRE_NETNS()                                                                                                \
    do {                                                                                                               \
        if (const QString why = TmNetns::Unavailable(); !why.isEmpty())                                                \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

// After entering, a throwaway TIcmpEcho checks that the probe really picks the expected socket
// kind there, so each data row tests the kind it names.
#define ENTER_CLIENT(client, kind)                                                                                     \
    do {                                                                                                               \
        QVERIFY2((client).enterNs(), qPrintable((client).ns.Error()));                                                 \
        TIcmpEcho probe;                                                                                               \
        QCOMPARE(probe.Kind(), kind);                                                                                  \
    } while (false)

// One row per socket kind for a single "kind" column, named raw and ping plus the suffix.
void addKindRows(const char* suffix = "")
{
    QTest::addRow("raw%s", suffix) << QStringLiteral("raw");
    QTest::addRow("ping%s", suffix) << QStringLiteral("ping");
}

// ---- child modes, run in a process of their own --------------------------------------------------------------

int childNoPermission(int argc, char** argv)
{
    // Runs in a namespace with the closed group range and without raw-socket rights, and prints
    // one line for the parent to match.
    QCoreApplication app(argc, argv);
    TCycle cycle;
    cycle.start({ QStringLiteral("127.0.0.1") }, 32, 1000);
    const bool raised = cycle.waitFor(1, 5000);
    // With no event the printed fields are the defaults: zeros and empty texts.
    const TResult r = raised ? cycle.results.first() : TResult{};
    std::printf("raised=%d noPermission=%d size=%d err=[%s] probeError=[%s]\n", raised ? 1 : 0, r.noPermission ? 1 : 0,
                r.size, qPrintable(r.errString), qPrintable(r.probeError));
    // Gives the self-freeing worker time to end before the application goes away.
    waitSlotsCleared();
    return 0;
}

// Leaves the process with a held worker, one blocked on the UI thread and two waiting in the pacer.
int childExit(int argc, char** argv, bool explicitShutdown)
{
    // A 3 s gap holds the second released worker about 3 s and the third about 6 s.
    QCoreApplication app(argc, argv);
    SetEchoSendGap(std::chrono::seconds(3));
    auto* held = new TPingThread(true);
    held->FreeOnTerminate = true;
    held->PingHostName = QStringLiteral("127.0.0.1");
    // This worker's handle is then cleared, so ResumePingThreads does not release it and it stays
    // held until exit.
    RegisterPingThread(held->ThreadID, held->Handle);
    ClearPingThreadHandles();
    int raised = 0;
    for (int i = 0; i < 3; ++i) {
        auto* w = new TPingThread(true);
        w->PingThreadNum = RegisterPingThread(w->ThreadID, w->Handle);
        w->FreeOnTerminate = true;
        w->PingHostName = QStringLiteral("127.0.0.%1").arg(i + 1);
        w->PingTimeout = 5000;
        w->PingSize = 32;
        // Counts events; none can arrive because this process never runs its event loop.
        w->OnAfterPing = [&raised](TPingThread*) { ++raised; };
    }
    ResumePingThreads();
    // A plain sleep with no event pass: the first worker's reply cannot be handed to the UI
    // thread, so it stays blocked there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The implicit mode leaves all teardown to the QCoreApplication going out of scope.
    if (explicitShutdown)
        ShutdownPingThreads();
    std::printf("raised=%d\n", raised);
    // Flushed before returning so the line is out before the workers and the application are torn
    // down.
    std::fflush(stdout);
    return 0;
}

int childMain(int argc, char** argv)
{
    // main only comes here with at least three arguments and "--child" first, so argv[2] is the
    // mode.
    const QByteArray mode = argv[2];
    if (mode == "noperm")
        return childNoPermission(argc, argv);
    if (mode == "exit-explicit")
        return childExit(argc, argv, true);
    if (mode == "exit-implicit")
        return childExit(argc, argv, false);
    // An unknown mode exits with 2, which the parent sees as a non-zero exit code.
    return 2;
}

} // namespace

class TestPingThrd : public QObject
{
    Q_OBJECT

private slots:
    // A thousand sockets at once need more than the default soft limit of open files.
    void initTestCase()
    {
        // A thousand sockets at once need more than the default soft limit of open files.
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = lim.rlim_max;
        // Raises the soft limit of open files to the hard limit; its result is not checked.
        setrlimit(RLIMIT_NOFILE, &lim);
        // Logged once here, since each namespace case then skips quietly with the same reason.
        if (const QString why = TmNetns::Unavailable(); !why.isEmpty())
            qInfo("Namespace cases skip: %s", qPrintable(why));
    }

    // Runs before every test, so leftover workers and registry entries from the previous test
    // cannot leak into it.
    void init()
    {
        StopPingThreads();
        ClearPingThreadHandles();
        // A 100 µs gap keeps pacing negligible unless a test sets its own.
        SetEchoSendGap(std::chrono::microseconds(100));
    }

    // Codes with a text, then the neighbours just outside each known range (11000, 11019, 11031,
    // 11033, 11049, 11051, 11100, 11113) and two unrelated values, all of which must give the
    // fallback text as spelled.
    void statusTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const struct
        {
            int code;
            const char* text;
        } rows[] = {
            { 0, "Success" },
            { 11001, "Buffer Too Small" },
            { 11002, "Destination Net Unreachable" },
            { 11003, "Destination Host Unreachable" },
            { 11004, "Destination Protocol Unreachable" },
            { 11005, "Destination Port Unreachable" },
            { 11006, "No Resources" },
            { 11007, "Bad Option" },
            { 11008, "Hardware Error" },
            { 11009, "Packet Too Big" },
            { 11010, "Request Timed Out" },
            { 11011, "Bad Request" },
            { 11012, "Bad Route" },
            { 11013, "TimeToLive Expired Transit" },
            { 11014, "TimeToLive Expired Reassembly" },
            { 11015, "Parameter Problem" },
            { 11016, "Source Quench" },
            { 11017, "Option Too Big" },
            { 11018, "Bad Destination" },
            { 11032, "Negotiating IPSEC" },
            { 11050, "General Failure" },
            // ICMPv6 errors, in the operator's language (English here).
            { 11101, "Destination Unreachable" },
            { 11102, "No Route to Destination" },
            { 11103, "Communication Administratively Prohibited" },
            { 11104, "Beyond Scope of Source Address" },
            { 11105, "Destination Address Unreachable" },
            { 11106, "Destination Port Unreachable" },
            { 11107, "Source Address Failed Policy" },
            { 11108, "Reject Route to Destination" },
            { 11109, "Packet Too Big" },
            { 11110, "Hop Limit Exceeded in Transit" },
            { 11111, "Fragment Reassembly Time Exceeded" },
            { 11112, "Parameter Problem" },
            { 11100, "Unknow" },
            { 11113, "Unknow" },
            { 11019, "Unknow" },
            { 11031, "Unknow" },
            { 11033, "Unknow" },
            { 11049, "Unknow" },
            { 11051, "Unknow" },
            { 11000, "Unknow" },
            { -1, "Unknow" },
            { 1, "Unknow" },
        };
        // The row name is the code, so a failing row shows which code failed.
        for (const auto& row : rows)
            QTest::addRow("%d", row.code) << row.code << QString::fromLatin1(row.text);
    }
    void statusTexts()
    {
        // English texts are loaded for every row so the expected strings do not depend on the
        // system language.
        LoadEnglishTexts();
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(TPingThread::GetStatusCodeStr(code), text);
    }

    void registryIndexesAndBounds()
    {
        // Empty because init stopped and cleared everything before this test.
        QVERIFY(PingThreadIdList().isEmpty());
        // Indexes are 1-based and follow registration order.
        QCOMPARE(RegisterPingThread(101, 0x1001), 1);
        QCOMPARE(RegisterPingThread(102, 0x1002), 2);
        QCOMPARE(RegisterPingThread(103, 0x1003), 3);
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 101, 102, 103 }));
        QCOMPARE(PingThreadHandleList(), (QList<TPingThreadHandle>{ 0x1001, 0x1002, 0x1003 }));

        // Zero, negative, one past the end and far out of range are all ignored by both calls.
        for (int bad : { 0, -1, 4, 1000 }) {
            UnregisterPingThread(bad);
            StopPingThread(bad);
        }
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 101, 102, 103 }));

        // Unregistering zeroes the slot but keeps its place, so the indexes of later workers stay
        // valid.
        UnregisterPingThread(2);
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 101, 0, 103 }));
        StopPingThread(2); // already ended: only cleared again
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 101, 0, 103 }));
        // Stopping a live slot also zeroes it.
        StopPingThread(1);
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 0, 0, 103 }));
        StopPingThread(3); // the last live slot empties the id list, the handles stay
        QVERIFY(PingThreadIdList().isEmpty());
        QCOMPARE(PingThreadHandleList().size(), 3);

        // Emptied: numbering starts again at 1, appended after the handles the cycle has not cleared.
        QCOMPARE(RegisterPingThread(201, 0x2001), 1);
        QCOMPARE(RegisterPingThread(202, 0x2002), 2);
        // Three handles from before plus the two new ones.
        QCOMPARE(PingThreadHandleList().size(), 5);
        ClearPingThreadHandles();
        QVERIFY(PingThreadHandleList().isEmpty());
        // Clearing handles leaves the id list alone.
        QCOMPARE(PingThreadIdList().size(), 2);
    }

    void stopPingThreadsWithClearedSlots()
    {
        // Called on an empty registry, it changes nothing.
        StopPingThreads(); // empty: nothing
        QVERIFY(PingThreadIdList().isEmpty());
        RegisterPingThread(301, 0x3001);
        RegisterPingThread(302, 0x3002);
        UnregisterPingThread(1);
        UnregisterPingThread(2);
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 0, 0 }));
        // Even when every slot is already zero, the call empties the id list but keeps the
        // handles.
        StopPingThreads();
        QVERIFY(PingThreadIdList().isEmpty());
        QCOMPARE(PingThreadHandleList().size(), 2);
    }

    void heldWorkerStoppedEndsWithoutProbe()
    {
        auto* w = new TPingThread(true);
        // A held worker already has a thread id right after construction.
        QVERIFY(w->ThreadID != 0);
        bool raised = false;
        w->OnAfterPing = [&](TPingThread*) { raised = true; };
        w->PingHostName = QStringLiteral("127.0.0.1");
        w->PingSize = 32;
        w->PingTimeout = 1000;
        w->PingThreadNum = RegisterPingThread(w->ThreadID, w->Handle);
        // Stopping ends a held worker without running its probe, so no event and no reply fields.
        StopPingThreads();
        w->WaitFor(); // returns: the held thread has ended
        ResumePingThread(w->Handle); // an ended worker is ignored
        QTest::qWait(100);
        QVERIFY(!raised);
        QVERIFY(w->ReplyIPAddr.isEmpty() && w->ErrString.isEmpty());
        // FreeOnTerminate is not set here, so the test deletes the worker itself.
        delete w;
    }

    void emptyHostNameRaisesNothing()
    {
        // An empty host raises no event, yet the worker still ends and clears its slot.
        TCycle cycle;
        cycle.start({ QString() }, 32, 1000);
        QVERIFY(waitSlotsCleared());
        // A short event pass after the slot clears gives any late event a chance to show up.
        QTest::qWait(50);
        QVERIFY(cycle.results.isEmpty());
    }

    // Strings the worker does not accept as a dotted IPv4 address; none has an entry in the
    // cycle's addresses, so even "localhost" is not resolved.
    void badAddressGivesAbsentStatus_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("three parts") << QStringLiteral("10.0.0");
        QTest::newRow("name") << QStringLiteral("localhost");
        QTest::newRow("out of range") << QStringLiteral("127.0.0.256");
        QTest::newRow("leading zero") << QStringLiteral("127.0.0.01");
        QTest::newRow("quote") << QStringLiteral("127.0.0.1'");
    }
    void badAddressGivesAbsentStatus()
    {
        QFETCH(QString, host);
        TCycle cycle;
        cycle.start({ host }, 32, 1000);
        QVERIFY(cycle.waitFor(1, 5000));
        const TResult r = cycle.results.first();
        // A rejected address is a reply status, not a probe failure: the fallback text with an
        // empty probeError.
        QCOMPARE(r.errString, QStringLiteral("Unknow"));
        QVERIFY(r.replyAddr.isEmpty());
        QCOMPARE(r.size, 0);
        QVERIFY(r.probeError.isEmpty());
        QVERIFY(waitSlotsCleared());
    }

    // The expected size is the low 16 bits of the requested one: 65536 + 32 gives 32; 65535 is
    // refused as too big, with size 0.
    void loopbackReply_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("pingSize");
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<QString>("expectedError");
        for (const char* kind : { "raw", "ping" }) {
            const QString k = QString::fromLatin1(kind);
            QTest::addRow("%s size 0", kind) << k << 0 << 0 << QString();
            QTest::addRow("%s size 32", kind) << k << 32 << 32 << QString();
            QTest::addRow("%s size 1472", kind) << k << 1472 << 1472 << QString();
            QTest::addRow("%s size 65536+32 low bits", kind) << k << 65536 + 32 << 32 << QString();
            QTest::addRow("%s size 65535 too big", kind) << k << 65535 << 0 << QStringLiteral("Packet Too Big");
        }
    }
    void loopbackReply()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        QFETCH(int, pingSize);
        QFETCH(int, expectedSize);
        QFETCH(QString, expectedError);
        // The tag names the namespace; the kind sets its ping_group_range.
        TClientNs client(QStringLiteral("lo"), kindOf(kind));
        ENTER_CLIENT(client, kindOf(kind));

        TCycle cycle;
        cycle.start({ QStringLiteral("127.0.0.1") }, pingSize, 2000);
        QVERIFY(cycle.waitFor(1, 10000));
        const TResult r = cycle.results.first();
        QVERIFY2(r.probeError.isEmpty(), qPrintable(r.probeError));
        QCOMPARE(r.errString, expectedError);
        QCOMPARE(r.size, expectedSize);
        QCOMPARE(r.replyAddr, QStringLiteral("127.0.0.1"));
        // An IPv4 reply leaves the TTL field at 0.
        QCOMPARE(r.ttl, 0);
        QCOMPARE(r.pingId, 1);
        // The round trip must stay below the 2000 ms time-out given to the cycle.
        QVERIFY(r.rtt < 2000);
        QVERIFY(waitSlotsCleared());
    }

    // minElapsed is the least wait expected: a silent host costs about its time-out, while an
    // error reply or a missing local route returns at once.
    void failuresInNamespace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QString>("expectedAddr");
        QTest::addColumn<int>("minElapsed");
        for (const char* kind : { "raw", "ping" }) {
            const QString k = QString::fromLatin1(kind);
            QTest::addRow("%s silent host", kind)
                << k << QStringLiteral("10.213.0.2") << 400 << QStringLiteral("Request Timed Out")
                << QStringLiteral("10.213.0.2") << 350;
            // Only the low 16 bits of the time-out count: 65536 + 300 waits about 300 ms, so at
            // least 250 and under 300 + 1500.
            QTest::addRow("%s silent host, time-out 65536+300", kind)
                << k << QStringLiteral("10.213.0.2") << 65536 + 300 << QStringLiteral("Request Timed Out")
                << QStringLiteral("10.213.0.2") << 250;
            // The error comes from the router, so the reported address is the router's, not the
            // target's.
            QTest::addRow("%s unreachable beyond the router", kind)
                << k << QStringLiteral("10.214.0.9") << 2000 << QStringLiteral("Destination Host Unreachable")
                << QStringLiteral("10.213.0.2") << 0;
            // With no local route the failure is local and the reported address is the target
            // itself.
            QTest::addRow("%s no route", kind)
                << k << QStringLiteral("10.215.0.9") << 2000 << QStringLiteral("Destination Host Unreachable")
                << QStringLiteral("10.215.0.9") << 0;
        }
    }
    void failuresInNamespace()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(int, timeout);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedAddr);
        QFETCH(int, minElapsed);

        TmNetns host(QStringLiteral("host"));
        TClientNs client(QStringLiteral("cli"), kindOf(kind));
        QVERIFY2(host.Ok(), qPrintable(host.Error()));
        // The host drops echoes to itself and answers for 10.214.0.0/24 with "host unreachable"; the client
        // routes that range through it and has no route at all to 10.215.0.0/24.
        QVERIFY2(client.ns.Link(host, QStringLiteral("10.213.0.1/24"), QStringLiteral("10.213.0.2/24")),
                 qPrintable(client.ns.Error() + host.Error()));
        // Forwarding lets the host route the client's packets on; a rate limit of 0 keeps repeated
        // ICMP errors from being suppressed.
        QVERIFY2(host.Sysctl(QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1"))
                     && host.Sysctl(QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1"))
                     && host.Sysctl(QStringLiteral("net.ipv4.icmp_ratelimit"), QStringLiteral("0"))
                     && host.Ip({ QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("unreachable"),
                                  QStringLiteral("10.214.0.0/24") }),
                 qPrintable(host.Error()));
        QVERIFY2(client.ns.Ip({ QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.214.0.0/24"),
                                QStringLiteral("via"), QStringLiteral("10.213.0.2") })
                     && client.ns.Ip({ QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("unreachable"),
                                       QStringLiteral("10.215.0.0/24") }),
                 qPrintable(client.ns.Error()));
        // Entered only after setup, since the setup commands address both namespaces from outside.
        ENTER_CLIENT(client, kindOf(kind));

        TCycle cycle;
        cycle.start({ target }, 32, timeout);
        QVERIFY(cycle.waitFor(1, 10000));
        const TResult r = cycle.results.first();
        QVERIFY2(r.probeError.isEmpty(), qPrintable(r.probeError));
        QCOMPARE(r.errString, expectedError);
        QCOMPARE(r.replyAddr, expectedAddr);
        // Every failure row reports size 0 and round trip 0.
        QCOMPARE(r.size, 0);
        QCOMPARE(r.rtt, 0u);
        QVERIFY2(r.elapsedMs >= minElapsed, qPrintable(QString::number(r.elapsedMs)));
        // Bounded by its own time-out: nothing waits longer than asked.
        QVERIFY2(r.elapsedMs < (timeout & 0xFFFF) + 1500, qPrintable(QString::number(r.elapsedMs)));
    }

    void loopbackReplyIPv6_data()
    {
        QTest::addColumn<QString>("kind");
        addKindRows();
    }
    void loopbackReplyIPv6()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        TClientNs client(QStringLiteral("lo6"), kindOf(kind));
        ENTER_CLIENT(client, kindOf(kind));
        {
            TIcmpEcho probe(TEchoFamily::IPv6);
            QCOMPARE(probe.Kind(), kindOf(kind));
        }
        TCycle cycle;
        cycle.start({ QStringLiteral("::1") }, 56, 2000);
        QVERIFY(cycle.waitFor(1, 10000));
        const TResult r = cycle.results.first();
        QVERIFY2(r.probeError.isEmpty(), qPrintable(r.probeError));
        QCOMPARE(r.errString, QString());
        QCOMPARE(r.size, 56);
        QCOMPARE(r.replyAddr, QStringLiteral("::1"));
        // IPv6 replies report their hop limit, 64 on loopback.
        QCOMPARE(r.ttl, 64);
        QVERIFY(waitSlotsCleared());
    }

    // A client namespace linked to a host namespace that answers, stays silent, or routes on to unreachable and
    // prohibited networks; the client itself has no route to one more. A name is pinged at its resolved address
    // and reported under the name.
    void outcomesIPv6_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QString>("expectedAddr");
        for (const char* kind : { "raw", "ping" }) {
            const QString k = QString::fromLatin1(kind);
            // The address column stays empty except for the name row, where the cycle hands the
            // resolved address to the worker.
            QTest::addRow("%s answers", kind) << k << false << "fd00:213::2" << QString() << QString() << "fd00:213::2";
            QTest::addRow("%s name answers at its address", kind) << k << false << "router.test"
                                                                  << "fd00:213::2" << QString() << "fd00:213::2";
            // Here the router ignores echoes, so the probe waits out its 600 ms time-out.
            QTest::addRow("%s silent", kind) << k << true << "fd00:213::2" << QString() << "Request Timed Out"
                                             << "fd00:213::2";
            QTest::addRow("%s no route at the router", kind)
                << k << false << "fd00:214::9" << QString() << "No Route to Destination"
                << "fd00:213::2";
            QTest::addRow("%s prohibited at the router", kind)
                << k << false << "fd00:216::9" << QString() << "Communication Administratively Prohibited"
                << "fd00:213::2";
            QTest::addRow("%s no route here", kind)
                << k << false << "fd00:215::9" << QString() << "Destination Host Unreachable"
                << "fd00:215::9";
        }
    }
    void outcomesIPv6()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        QFETCH(bool, silent);
        QFETCH(QString, host);
        QFETCH(QString, address);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedAddr);
        // The expected ICMPv6 texts are English.
        LoadEnglishTexts();

        TmNetns router(QStringLiteral("r6"));
        TClientNs client(QStringLiteral("c6"), kindOf(kind));
        QVERIFY2(router.Ok(), qPrintable(router.Error()));
        QVERIFY2(client.ns.Link(router, QStringLiteral("fd00:213::1/64"), QStringLiteral("fd00:213::2/64")),
                 qPrintable(client.ns.Error() + router.Error()));
        // Splits a command line on single spaces into ip arguments.
        const auto ip = [](QString args) { return args.split(QLatin1Char(' ')); };
        QVERIFY2(router.Sysctl(QStringLiteral("net.ipv6.conf.all.forwarding"), QStringLiteral("1"))
                     && router.Sysctl(QStringLiteral("net.ipv6.icmp.ratelimit"), QStringLiteral("0"))
                     && router.Sysctl(QStringLiteral("net.ipv6.icmp.echo_ignore_all"), silent ? "1" : "0")
                     && router.Ip(ip(QStringLiteral("-6 route add unreachable fd00:214::/64")))
                     && router.Ip(ip(QStringLiteral("-6 route add prohibit fd00:216::/64"))),
                 qPrintable(router.Error()));
        // Fixed neighbours: neighbour discovery on a link just up takes longer than the time-out.
        QVERIFY2(
            router.Ip(ip(QStringLiteral("link set veth1 address 02:00:00:00:02:13")))
                && client.ns.Ip(ip(QStringLiteral("link set veth0 address 02:00:00:00:01:13")))
                && router.Ip(ip(QStringLiteral("-6 neigh replace fd00:213::1 lladdr 02:00:00:00:01:13 dev veth1")))
                && client.ns.Ip(ip(QStringLiteral("-6 neigh replace fd00:213::2 lladdr 02:00:00:00:02:13 dev veth0"))),
            qPrintable(client.ns.Error() + router.Error()));
        // fd00:214::/63 covers both fd00:214::/64 and fd00:215::/64, but the more specific local
        // unreachable route for fd00:215::/64 wins, so only fd00:214 goes through the router.
        QVERIFY2(client.ns.Ip(ip(QStringLiteral("-6 route add fd00:214::/63 via fd00:213::2")))
                     && client.ns.Ip(ip(QStringLiteral("-6 route add fd00:216::/64 via fd00:213::2")))
                     && client.ns.Ip(ip(QStringLiteral("-6 route add unreachable fd00:215::/64"))),
                 qPrintable(client.ns.Error()));
        ENTER_CLIENT(client, kindOf(kind));

        TCycle cycle;
        if (!address.isEmpty())
            cycle.addresses.insert(host, address);
        cycle.start({ host }, 32, 600);
        QVERIFY(cycle.waitFor(1, 10000));
        const TResult r = cycle.results.first();
        QVERIFY2(r.probeError.isEmpty(), qPrintable(r.probeError));
        QCOMPARE(r.host, host);
        QCOMPARE(r.errString, expectedError);
        QCOMPARE(r.replyAddr, expectedAddr);
        // Size and hop limit are filled only on success: 32 and 64, else 0 and 0.
        QCOMPARE(r.size, expectedError.isEmpty() ? 32 : 0);
        QCOMPARE(r.ttl, expectedError.isEmpty() ? 64 : 0);
        // The cycle's 600 ms time-out plus 1500 ms of slack.
        QVERIFY2(r.elapsedMs < 600 + 1500, qPrintable(QString::number(r.elapsedMs)));
        QVERIFY(waitSlotsCleared());
    }

    // Foreign, corrupt, late and duplicate packets do not count; only the one proper reply does.
    void onlyOurReplyCounts_data()
    {
        using R = TmEchoResponder::Reply;
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ipv6");
        // The responder's replies in the order it sends them.
        QTest::addColumn<std::vector<R>>("script");
        // Milliseconds the responder waits before answering; 900 is past the 600 ms time-out.
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("expectedError");
        for (const char* kind : { "raw", "ping" }) {
            for (const bool v6 : { false, true }) {
                const QString k = QString::fromLatin1(kind);
                const char* family = v6 ? " IPv6" : "";
                // A proper reply after the wrong ones counts, and the duplicate after it must
                // raise no second event.
                QTest::addRow("%s%s wrong ones first, then a duplicate", kind, family)
                    << k << v6
                    << std::vector<R>{ R::WrongSequence, R::WrongIdentifier, R::BadChecksum, R::Good, R::Good } << 100
                    << QString();
                // The IPv6 list leaves out the bad checksum case.
                QTest::addRow("%s%s only wrong ones", kind, family)
                    << k << v6
                    << (v6 ? std::vector<R>{ R::WrongSequence, R::WrongIdentifier }
                           : std::vector<R>{ R::WrongSequence, R::WrongIdentifier, R::BadChecksum })
                    << 0 << QStringLiteral("Request Timed Out");
                QTest::addRow("%s%s other or cut data", kind, family)
                    << k << v6 << std::vector<R>{ R::OtherData, R::CutData } << 0
                    << QStringLiteral("Request Timed Out");
                QTest::addRow("%s%s forged data first, then the proper reply", kind, family)
                    << k << v6 << std::vector<R>{ R::CutData, R::OtherData, R::Good } << 100 << QString();
                QTest::addRow("%s%s late reply", kind, family)
                    << k << v6 << std::vector<R>{ R::Good } << 900 << QStringLiteral("Request Timed Out");
            }
        }
    }
    void onlyOurReplyCounts()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        QFETCH(bool, ipv6);
        QFETCH(std::vector<TmEchoResponder::Reply>, script);
        QFETCH(int, delay);
        QFETCH(QString, expectedError);
        // The host ignores echoes itself, so only the scripted responder answers.
        TmNetns host(QStringLiteral("resp"));
        TClientNs client(QStringLiteral("rcli"), kindOf(kind));
        const QString target = ipv6 ? QStringLiteral("fd00:216::2") : QStringLiteral("10.216.0.2");
        QVERIFY2(host.Ok()
                     && (ipv6 ? client.ns.Link(host, QStringLiteral("fd00:216::1/64"), QStringLiteral("fd00:216::2/64"))
                              : client.ns.Link(host, QStringLiteral("10.216.0.1/24"), QStringLiteral("10.216.0.2/24")))
                     && host.Sysctl(QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1"))
                     && host.Sysctl(QStringLiteral("net.ipv6.icmp.echo_ignore_all"), QStringLiteral("1")),
                 qPrintable(client.ns.Error() + host.Error()));
        if (ipv6) {
            // Fixed neighbours: neighbour discovery on a link just up takes longer than the time-out.
            const auto ip = [](const QString& args) { return args.split(QLatin1Char(' ')); };
            QVERIFY2(
                host.Ip(ip(QStringLiteral("link set veth1 address 02:00:00:00:02:16")))
                    && client.ns.Ip(ip(QStringLiteral("link set veth0 address 02:00:00:00:01:16")))
                    && host.Ip(ip(QStringLiteral("-6 neigh replace fd00:216::1 lladdr 02:00:00:00:01:16 dev veth1")))
                    && client.ns.Ip(
                        ip(QStringLiteral("-6 neigh replace fd00:216::2 lladdr 02:00:00:00:02:16 dev veth0"))),
                qPrintable(client.ns.Error() + host.Error()));
        }
        // The responder listens in the host namespace and plays the script for the one request it
        // receives.
        TmEchoResponder responder(host, script, std::chrono::milliseconds(delay), ipv6);
        QVERIFY(responder.Ok());
        ENTER_CLIENT(client, kindOf(kind));

        TCycle cycle;
        cycle.start({ target }, 32, 600);
        QVERIFY(cycle.waitFor(1, 5000));
        QTest::qWait(200); // room for a second, wrong event
        QCOMPARE(cycle.results.size(), 1);
        const TResult r = cycle.results.first();
        // Exactly one request was sent, so the good reply cannot be the answer to a retry.
        QCOMPARE(responder.Requests(), 1);
        QCOMPARE(r.errString, expectedError);
        QCOMPARE(r.replyAddr, target);
        if (expectedError.isEmpty()) {
            QCOMPARE(r.size, 32);
            // The round trip includes the responder's delay.
            QVERIFY2(r.rtt >= quint32(delay), qPrintable(QString::number(r.rtt)));
        } else {
            QCOMPARE(r.size, 0);
        }
    }

    void stoppedWhileProbingRaisesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        addKindRows();
    }
    void stoppedWhileProbingRaisesNothing()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        TmNetns host(QStringLiteral("late"));
        TClientNs client(QStringLiteral("lcli"), kindOf(kind));
        QVERIFY2(host.Ok() && client.ns.Link(host, QStringLiteral("10.217.0.1/24"), QStringLiteral("10.217.0.2/24"))
                     && host.Sysctl(QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1")),
                 qPrintable(client.ns.Error() + host.Error()));
        // A 400 ms delay keeps the reply out until after the stop below.
        TmEchoResponder responder(host, { TmEchoResponder::Reply::Good }, std::chrono::milliseconds(400));
        QVERIFY(responder.Ok());
        ENTER_CLIENT(client, kindOf(kind));

        TCycle first;
        first.start({ QStringLiteral("10.217.0.2") }, 32, 3000);
        // Waits until the request is on the wire, so the worker is inside its probe when stopped.
        QTRY_COMPARE_WITH_TIMEOUT(responder.Requests(), 1, 3000);
        // The next cycle starts before the reply is in, and takes index 1 again.
        StopPingThreads();
        ClearPingThreadHandles();
        // An unrelated id now holds index 1, the index the stopped worker still carries.
        QCOMPARE(RegisterPingThread(4242, 0x4242), 1);
        QTest::qWait(1200); // the reply arrives, the probe returns, the stopped worker ends
        QVERIFY(first.results.isEmpty());
        // The stopped worker ended without an event and without clearing index 1, which belongs to
        // the new entry.
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 4242 }));
    }

    void stoppedWhileWaitingForUiRaisesNothing()
    {
        REQUIRE_NETNS();
        TClientNs client(QStringLiteral("wait"), TEchoSocketKind::Raw);
        ENTER_CLIENT(client, TEchoSocketKind::Raw);
        TCycle first;
        // Loopback answers at once, so both replies are in well within the sleep.
        first.start({ QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") }, 32, 2000);
        // No event pass: both replies are in and the workers wait for the UI thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        StopPingThreads();
        ClearPingThreadHandles();
        // The new entries take indexes 1 and 2, the indexes the waiting workers hold.
        QCOMPARE(RegisterPingThread(4343, 0x4343), 1);
        QCOMPARE(RegisterPingThread(4344, 0x4344), 2);
        QTest::qWait(300);
        QVERIFY(first.results.isEmpty());
        QCOMPARE(PingThreadIdList(), (QList<std::uint32_t>{ 4343, 4344 }));
    }

    // The handler pumps events and a new cycle starts inside it: the reporting worker finishes its own
    // report, is freed once, and leaves the new cycle's slots alone.
    void newCycleInsideTheHandler()
    {
        REQUIRE_NETNS();
        TClientNs client(QStringLiteral("nest"), TEchoSocketKind::Raw);
        ENTER_CLIENT(client, TEchoSocketKind::Raw);
        TCycle first;
        TCycle second;
        // Runs only for the first event, since the snapshot is appended before the hook.
        first.extra = [&](TPingThread* sender) {
            if (first.results.size() != 1)
                return;
            // Starting the second cycle stops the first cycle's other two workers.
            second.start({ QStringLiteral("127.0.1.1"), QStringLiteral("127.0.1.2") }, 16, 2000);
            // Pumps events inside the first handler, so the second cycle's events arrive while it
            // is still open.
            QVERIFY(second.waitFor(2, 5000));
            QCOMPARE(sender->PingHostName, first.results.first().host); // still ours, not freed
        };
        first.start({ QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3") }, 32,
                    2000);
        QVERIFY(first.waitFor(1, 5000));
        // Waits for all slots, those of both cycles.
        QVERIFY(waitSlotsCleared());
        QTest::qWait(200);
        QCOMPARE(first.results.size(), 1); // the other two were stopped by the second cycle
        QCOMPARE(second.results.size(), 2);
        for (const TResult& r : second.results)
            QCOMPARE(r.size, 16);
    }

    // Sends leave no closer than the gap, and each worker's time is from its own send, not from the release.
    void pacerSpacesSends()
    {
        REQUIRE_NETNS();
        TClientNs client(QStringLiteral("pace"), TEchoSocketKind::Raw);
        ENTER_CLIENT(client, TEchoSocketKind::Raw);
        // With 10 workers and a 30 ms gap, the last send leaves at least 9 × 30 = 270 ms after the
        // release.
        constexpr int Workers = 10;
        constexpr int GapMs = 30;
        SetEchoSendGap(std::chrono::milliseconds(GapMs));
        QStringList hosts;
        for (int i = 0; i < Workers; ++i)
            hosts << QStringLiteral("127.2.0.%1").arg(i + 1);
        TCycle cycle;
        cycle.start(hosts, 32, 3000);
        QVERIFY(cycle.waitFor(Workers, 10000));
        qint64 last = 0;
        for (const TResult& r : cycle.results) {
            QVERIFY(r.errString.isEmpty());
            // Each round trip stays under 100 ms although the last worker reports about 270 ms
            // after the release.
            QVERIFY2(r.rtt < 100, qPrintable(QString::number(r.rtt)));
            last = std::max(last, r.elapsedMs);
        }
        QVERIFY2(last >= (Workers - 1) * GapMs, qPrintable(QString::number(last)));
    }

    // Released together, the workers of a cycle start one echo gap apart in creation order rather than all at
    // once; stopped before their turn, they never start and hold up no later cycle.
    void releasedWorkersStartOneGapApart()
    {
        constexpr int Workers = 6;
        constexpr int GapMs = 40;
        SetEchoSendGap(std::chrono::milliseconds(GapMs));
        std::atomic<int> started{ 0 };
        std::vector<qint64> startedAtUs;
        std::mutex lock;
        // Not self-freeing: the unique_ptrs delete them once they have ended.
        std::vector<std::unique_ptr<TProbeWorker>> workers;
        for (int i = 0; i < Workers; ++i) {
            workers.push_back(std::make_unique<TProbeWorker>(&started, &startedAtUs, &lock));
            RegisterPingThread(workers.back()->ThreadID, workers.back()->Handle);
        }
        ResumePingThreads();
        for (auto& w : workers)
            w->WaitFor();
        QCOMPARE(started.load(), Workers);
        // One millisecond of slack: the fifth worker after the first (i = 5) must start at least 5
        // × 40 × 1000 − 1000 = 199000 µs after it.
        for (int i = 1; i < Workers; ++i)
            QVERIFY2(startedAtUs[i] - startedAtUs[0] >= qint64(i) * GapMs * 1000 - 1000,
                     qPrintable(QStringLiteral("worker %1 started %2 us after the first")
                                    .arg(i + 1)
                                    .arg(startedAtUs[i] - startedAtUs[0])));
        // Every worker has ended, so deleting them here is after WaitFor.
        workers.clear();

        // A long gap: the first starts, the rest wait their turn and are stopped there.
        SetEchoSendGap(std::chrono::seconds(1));
        StopPingThreads();
        ClearPingThreadHandles();
        started = 0;
        startedAtUs.clear();
        for (int i = 0; i < Workers; ++i) {
            workers.push_back(std::make_unique<TProbeWorker>(&started, &startedAtUs, &lock));
            RegisterPingThread(workers.back()->ThreadID, workers.back()->Handle);
        }
        ResumePingThreads();
        // The first worker starts without waiting a gap; the others still wait their turn.
        QVERIFY(QTest::qWaitFor([&] { return started.load() >= 1; }, 5000));
        StopPingThreads();
        ClearPingThreadHandles();
        for (auto& w : workers)
            w->WaitFor();
        // The five stopped in their turn never ran their bodies.
        QCOMPARE(started.load(), 1);
        // The next cycle's worker waits one gap at most, not the stopped workers' turns.
        QElapsedTimer clock;
        clock.start();
        auto next = std::make_unique<TProbeWorker>(&started, &startedAtUs, &lock);
        RegisterPingThread(next->ThreadID, next->Handle);
        ResumePingThreads();
        next->WaitFor();
        QCOMPARE(started.load(), 2);
        // Well under the seconds the five stopped turns would take at a 1 s gap.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        workers.clear();

        // Released workers that free themselves do so also when stopped before their turn.
        StopPingThreads();
        ClearPingThreadHandles();
        std::atomic<int> destroyed{ 0 };
        started = 0;
        for (int i = 0; i < Workers; ++i) {
            auto* w = new TProbeWorker(&started, &startedAtUs, &lock);
            w->Destroyed = &destroyed;
            w->FreeOnTerminate = true;
            RegisterPingThread(w->ThreadID, w->Handle);
        }
        ResumePingThreads();
        QVERIFY(QTest::qWaitFor([&] { return started.load() >= 1; }, 5000));
        StopPingThreads();
        // All six are freed, the five that never started as well as the one that ran.
        QVERIFY(QTest::qWaitFor([&] { return destroyed.load() == Workers; }, 5000));
        QCOMPARE(started.load(), 1);
    }

    // Thousands of completions at once reach the UI thread in short slices: the event loop turns between them.
    void burstOfHandOversLetsTheEventLoopTurn()
    {
        constexpr int Workers = 2000;
        // No gap, so all 2000 workers finish nearly at once.
        SetEchoSendGap(std::chrono::microseconds(0));
        std::atomic<int> started{ 0 };
        std::vector<qint64> startedAtUs;
        std::mutex lock;
        int ticks = 0;
        QSet<int> ticksSeen;
        int handled = 0;
        // Records which tick value the loop had when each call ran; calls in one slice see the
        // same value.
        const auto onUi = [&] {
            QVERIFY(QThread::currentThread() == qApp->thread());
            ticksSeen.insert(ticks);
            ++handled;
            // Each call costs the UI thread a little, as storing a result does.
            QElapsedTimer busy;
            busy.start();
            // A busy wait of 0.2 ms per call.
            while (busy.nsecsElapsed() < 200'000) { }
        };
        std::vector<std::unique_ptr<TProbeWorker>> workers;
        for (int i = 0; i < Workers; ++i) {
            workers.push_back(std::make_unique<TProbeWorker>(&started, &startedAtUs, &lock, onUi));
            RegisterPingThread(workers.back()->ThreadID, workers.back()->Handle);
        }
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // A 0 ms timer fires on every pass of the event loop, so ticks counts loop turns.
        ticker.start(0);
        ResumePingThreads();
        QVERIFY(QTest::qWaitFor([&] { return handled == Workers; }, 60000));
        ticker.stop();
        for (auto& w : workers)
            w->WaitFor();
        // 2000 calls of 0.2 ms: 400 ms of work, in slices of a few milliseconds.
        QVERIFY2(ticksSeen.size() >= 20, qPrintable(QString::number(ticksSeen.size())));
        // Workers are deleted only after each WaitFor has returned.
        workers.clear();
    }

    void throwingHandlerDoesNotKeepWorker()
    {
        int shown = 0;
        // Counts anything passed to the notifier, which must stay at 0.
        Notify::SetErrorHandler([&](const QString&) { ++shown; });
        TCycle cycle;
        cycle.extra = [](TPingThread*) { throw EMonitorError(QStringLiteral("handler failed")); };
        // A string that is not an address gives a status event without any network.
        cycle.start({ QStringLiteral("not an address") }, 32, 1000);
        QVERIFY(cycle.waitFor(1, 5000));
        // The throwing handler still lets the worker end and clear its slot.
        QVERIFY(waitSlotsCleared());
        QCOMPARE(shown, 0);
        // Reset so later tests do not call into a lambda whose captured counter is gone.
        Notify::SetErrorHandler(nullptr);
    }

    void manyWorkersEachGetTheirOwnReply_data()
    {
        QTest::addColumn<QString>("kind");
        addKindRows();
    }
    void manyWorkersEachGetTheirOwnReply()
    {
        REQUIRE_NETNS();
        QFETCH(QString, kind);
        TClientNs client(QStringLiteral("many"), kindOf(kind));
        ENTER_CLIENT(client, kindOf(kind));
        constexpr int Workers = 1000;
        QStringList hosts;
        for (int i = 0; i < Workers; ++i)
            hosts << QStringLiteral("127.1.%1.%2").arg(i / 200).arg(i % 200 + 1);
        TCycle cycle;
        cycle.start(hosts, 56, 5000);
        QVERIFY(cycle.waitFor(Workers, 30000));
        QSet<int> ids;
        int timedOut = 0;
        for (const TResult& r : cycle.results) {
            QVERIFY2(r.probeError.isEmpty(), qPrintable(r.probeError));
            if (r.errString == QLatin1String("Request Timed Out"))
                ++timedOut;
            // pingId maps each result back to its host, which catches replies delivered to the
            // wrong worker.
            QCOMPARE(r.host, hosts[r.pingId - 1]);
            QCOMPARE(r.replyAddr, r.host); // its own reply, no cross-talk
            QCOMPARE(r.size, 56);
            ids.insert(r.pingId);
        }
        QCOMPARE(timedOut, 0);
        // A thousand distinct ids means every worker reported exactly once.
        QCOMPARE(ids.size(), Workers);
        QVERIFY(waitSlotsCleared(10000));
    }

    void noPermissionIsAProbeError()
    {
        REQUIRE_NETNS();
        TmNetns ns(QStringLiteral("noperm"));
        // The closed range leaves only raw sockets, which the child will not be allowed to open.
        QVERIFY2(ns.Ok() && ns.Sysctl(QStringLiteral("net.ipv4.ping_group_range"), ClosedRange),
                 qPrintable(ns.Error()));
        const QString self = QCoreApplication::applicationFilePath();
        // nobody, when it may run this binary; else root without CAP_NET_RAW, which is as unprivileged here.
        const bool othersMayRun = QFileInfo(self).permission(QFileDevice::ExeOther);
        // Runs the child inside the namespace and under setpriv with the rights set below.
        QStringList args{ QStringLiteral("netns"), QStringLiteral("exec"), ns.Name(), QStringLiteral("setpriv") };
        if (othersMayRun)
            args << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                 << QStringLiteral("--clear-groups");
        else
            args << QStringLiteral("--bounding-set=-net_raw") << QStringLiteral("--inh-caps=-net_raw");
        // The child flags select childNoPermission in main.
        args << QStringLiteral("--") << self << QStringLiteral("--child") << QStringLiteral("noperm");
        QProcess child;
        child.start(QStringLiteral("ip"), args);
        QVERIFY(child.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out + err));
        // The event is raised with the no-permission flag, size 0 and an empty status text.
        QVERIFY2(out.contains(QLatin1String("raised=1 noPermission=1 size=0 err=[]")), qPrintable(out + err));
        // Only the start of the probe error text is matched.
        QVERIFY2(out.contains(QLatin1String("probeError=[No permission")), qPrintable(out));
    }

    void exitWithWorkersOutstanding_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("ShutdownPingThreads") << QStringLiteral("exit-explicit");
        QTest::newRow("application destroyed only") << QStringLiteral("exit-implicit");
    }
    void exitWithWorkersOutstanding()
    {
        REQUIRE_NETNS();
        QFETCH(QString, mode);
        TClientNs client(QStringLiteral("exit"), TEchoSocketKind::Raw);
        ENTER_CLIENT(client, TEchoSocketKind::Raw);
        QProcess child; // inherits this thread's namespace
        QElapsedTimer clock;
        clock.start();
        // Same binary in child mode; ENTER_CLIENT has already put this thread in the client
        // namespace.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), mode });
        QVERIFY(child.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        // No event reached the handler before exit.
        QVERIFY2(out.contains(QLatin1String("raised=0")), qPrintable(out));
        // The pacer holds the last worker for 6 s: the exit did not wait for it.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }
};

int main(int argc, char** argv)
{
    // Child modes bypass QTest and build their own application.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    // Created before the test object, so qApp->thread() is the thread the event checks compare
    // against.
    QCoreApplication app(argc, argv);
    TestPingThrd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PingThrd.moc"
