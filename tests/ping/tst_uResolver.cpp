/*
 * Tests the resolver in two processes. The ordinary run checks the message and family-option
 * helpers. Where network namespaces are available, it then builds a namespace with its own hosts
 * file and resolv.conf, starts a Python name server inside it, and reruns this same binary there
 * with --in-namespace. main picks the test class from that first argument, so the namespaced run
 * executes TestResolverInNamespace, whose lookups depend on the files and server the parent set
 * up. The resolve helper turns the callback-based batch call into a blocking one by spinning the
 * event loop until done fires.
 */
#include "ping/uResolver.h"

#include "NetnsHost.h"
#include "TestProcess.h"
#include "i18n/uLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <optional>

// Registers TAddressFamily with Qt's meta-type system so it can be a QTest data column and a
// QFETCH type.
Q_DECLARE_METATYPE(TAddressFamily)

namespace {

// Waits on the event loop for one batch; nullopt when done never came.
std::optional<QHash<QString, TResolved>> resolve(TResolver& resolver, const QStringList& names, TAddressFamily family,
                                                 int timeoutMs = TResolver::DefaultTimeoutMs,
                                                 qint64* elapsedMs = nullptr)
{
    // Stays empty until the done callback assigns it; the wait below polls it, so nullopt means
    // done did not arrive within timeoutMs plus 5 s of slack.
    std::optional<QHash<QString, TResolved>> got;
    // Started before ResolveAll so the measured time covers the whole batch, which
    // silentNameServerIsBounded compares against its 1000 ms bound.
    QElapsedTimer clock;
    clock.start();
    resolver.ResolveAll(names, family, timeoutMs, [&](QHash<QString, TResolved> r) { got = std::move(r); });
    (void)QTest::qWaitFor([&] { return got.has_value(); }, timeoutMs + 5000);
    // Read after the wait, so when done never came this reports roughly timeoutMs + 5000.
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    return got;
}

} // namespace

// Run by the test below inside a namespace of its own, through `ip netns exec`, which lays the namespace's
// hosts file and resolv.conf over /etc: names come from those and from the test's name server.
class TestResolverInNamespace : public QObject
{
    Q_OBJECT

private slots:
    // Runs once in the child process, so the resolver's error texts and the txtResolve values in
    // the rows are both English.
    void initTestCase() { LoadEnglishTexts(); }

    void resolvesByFamily_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<TAddressFamily>("family");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        // A failing row expects an empty Address and the error text; a succeeding row expects an
        // empty Error.
        QTest::addRow("IPv4 only, any") << "v4only.test" << TAddressFamily::Any << "10.1.2.3" << QString();
        // The hosts file spells this address FD00:1:0::5, so the expected fd00:1::5 checks that
        // results come back in canonical form.
        QTest::addRow("IPv6 only, any, canonical") << "v6only.test" << TAddressFamily::Any << "fd00:1::5" << QString();
        QTest::addRow("both, ipv4") << "both.test" << TAddressFamily::IPv4 << "10.1.2.4" << QString();
        QTest::addRow("both, ipv6") << "both.test" << TAddressFamily::IPv6 << "fd00:1::4" << QString();
        // The name has only an IPv4 address, so asking for IPv6 gives the no-address error rather
        // than the unknown-name one.
        QTest::addRow("IPv4 only, ipv6") << "v4only.test" << TAddressFamily::IPv6 << QString() << txtResolveNoAddress;
        QTest::addRow("IPv6 only, ipv4") << "v6only.test" << TAddressFamily::IPv4 << QString() << txtResolveNoAddress;
        QTest::addRow("unknown name") << "unknown.test" << TAddressFamily::Any << QString() << txtResolveUnknownName;
        // An address literal is returned unchanged even when its family differs from the one asked
        // for.
        QTest::addRow("IPv6 literal, ipv4") << "fd00::9" << TAddressFamily::IPv4 << "fd00::9" << QString();
        QTest::addRow("IPv4 literal, ipv6") << "10.0.0.1" << TAddressFamily::IPv6 << "10.0.0.1" << QString();
    }
    void resolvesByFamily()
    {
        QFETCH(QString, name);
        QFETCH(TAddressFamily, family);
        QFETCH(QString, address);
        QFETCH(QString, error);
        TResolver resolver;
        const auto got = resolve(resolver, { name }, family);
        // Empty means done never arrived, and the batch must hold exactly the one name asked.
        QVERIFY(got);
        QCOMPARE(got->size(), 1);
        QCOMPARE(got->value(name).Address, address);
        QCOMPARE(got->value(name).Error, error);
    }

    // A load balancer's name: each cycle pings where the name points now.
    void nameThatMovesIsFollowed()
    {
        TResolver resolver;
        // moving.test is absent from the hosts file, so both lookups reach the test name server;
        // the second must not reuse the first batch's answer.
        const auto first = resolve(resolver, { QStringLiteral("moving.test") }, TAddressFamily::IPv4);
        const auto second = resolve(resolver, { QStringLiteral("moving.test") }, TAddressFamily::IPv4);
        QVERIFY(first && second);
        // Prints the first lookup's error text when its address is not in 10.9.0.x, so a failure
        // shows why.
        QVERIFY2(first->value(QStringLiteral("moving.test")).Address.startsWith(QLatin1String("10.9.0.")),
                 qPrintable(first->value(QStringLiteral("moving.test")).Error));
        QVERIFY(second->value(QStringLiteral("moving.test")).Ok());
        QVERIFY(first->value(QStringLiteral("moving.test")).Address
                != second->value(QStringLiteral("moving.test")).Address);
    }

    // More names than the pool has threads wait on a name server that never answers: each is reported timed out
    // at the bound, the other names of the batch still resolve, and the next batch finds threads at once.
    void silentNameServerIsBounded()
    {
        TResolver resolver;
        QStringList names;
        // PoolSize + 4 silent names leave some names with no free thread; those must still be
        // reported timed out at the bound, not queued behind the stuck ones.
        for (int i = 0; i < TResolver::PoolSize + 4; ++i)
            names << QStringLiteral("silent%1.test").arg(i);
        // A hosts-file name and a literal share the batch with the silent ones; the size check
        // covers the first, and the literal's address is compared below.
        names << QStringLiteral("v4only.test") << QStringLiteral("fd00::7");
        qint64 elapsed = 0;
        const auto got = resolve(resolver, names, TAddressFamily::Any, 1000, &elapsed);
        QVERIFY(got);
        QCOMPARE(got->size(), names.size());
        for (int i = 0; i < TResolver::PoolSize + 4; ++i)
            QCOMPARE(got->value(names[i]).Error, txtResolveTimedOut);
        QCOMPARE(got->value(QStringLiteral("fd00::7")).Address, QStringLiteral("fd00::7"));
        // 900 to 2500 ms around the 1000 ms bound: the batch may neither end early nor wait for
        // the system resolver's 5 s attempts.
        QVERIFY2(elapsed >= 900 && elapsed < 2500, qPrintable(QString::number(elapsed)));

        const auto next = resolve(resolver, { QStringLiteral("both.test") }, TAddressFamily::IPv4, 1000, &elapsed);
        QVERIFY(next);
        QCOMPARE(next->value(QStringLiteral("both.test")).Address, QStringLiteral("10.1.2.4"));
        // Finishing under 900 ms, before any bound could expire, shows the threads still stuck on
        // silent names do not hold up the next batch.
        QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
    }

    void emptyBatchIsDoneQueued()
    {
        TResolver resolver;
        bool called = false;
        resolver.ResolveAll({}, TAddressFamily::Any, 1000, [&](QHash<QString, TResolved> r) {
            called = true;
            QVERIFY(r.isEmpty());
        });
        // Not called inside ResolveAll: even an empty batch reports through the event loop, after
        // the call has returned.
        QVERIFY(!called);
        QVERIFY(QTest::qWaitFor([&] { return called; }, 1000));
    }

    // A resolver that goes away while its names are out calls nothing later.
    void destroyedResolverCallsNothing()
    {
        bool called = false;
        {
            TResolver resolver;
            // silent-gone.test never answers within the 300 ms bound, so the batch is still out
            // when the resolver leaves scope.
            resolver.ResolveAll({ QStringLiteral("silent-gone.test"), QStringLiteral("v4only.test") },
                                TAddressFamily::Any, 300, [&](QHash<QString, TResolved>) { called = true; });
        }
        // Waits twice the bound, long enough for any done the batch would have fired to arrive.
        QTest::qWait(600);
        QVERIFY(!called);
    }
};

class TestResolver : public QObject
{
    Q_OBJECT

private slots:
    void cannotResolveText()
    {
        LoadEnglishTexts();
        // The translated text is built around the name and the error text.
        QCOMPARE(CannotResolveText(QStringLiteral("router.lan"), txtResolveTimedOut),
                 QStringLiteral("cannot resolve router.lan: timed out"));
        LoadPortugueseTexts();
        // The name contains %s and must come out literally, so the name is not used as a format
        // string.
        QCOMPARE(CannotResolveText(QStringLiteral("a%s.lan"), txtResolveTimedOut),
                 QStringLiteral("não foi possível resolver a%s.lan: tempo esgotado"));
        // Restores English so later tests compare against English texts.
        LoadEnglishTexts();
    }

    void familyOption_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<TAddressFamily>("family");
        QTest::addRow("any") << "any" << TAddressFamily::Any;
        QTest::addRow("ipv4") << "ipv4" << TAddressFamily::IPv4;
        QTest::addRow("ipv6") << "ipv6" << TAddressFamily::IPv6;
        // Matching is case-sensitive: "IPv6" is not recognised and falls back to Any.
        QTest::addRow("unknown") << "IPv6" << TAddressFamily::Any;
    }
    void familyOption()
    {
        QFETCH(QString, option);
        QFETCH(TAddressFamily, family);
        QCOMPARE(AddressFamilyOf(option), family);
    }

    // The lookups run in a child inside a namespace whose /etc/hosts and resolv.conf the test writes, with a name
    // server of the test on the namespace's loopback. The child's exit must not wait for lookups that linger.
    void inNamespace()
    {
        // Unavailable returns a reason when namespaces cannot be used, empty otherwise; with a
        // reason the test is skipped.
        if (const QString why = TmNetns::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TmNetns ns(QStringLiteral("dns"));
        QVERIFY2(ns.Ok(), qPrintable(ns.Error()));
        // ip netns exec lays the files in /etc/netns/<name>/ over those in /etc inside the
        // namespace.
        const QString etc = QStringLiteral("/etc/netns/") + ns.Name();
        QVERIFY(QDir().mkpath(etc));
        // Removes the directory on every exit path, including a failed QVERIFY.
        const auto removeEtc = qScopeGuard([&] { QDir(etc).removeRecursively(); });
        const auto write = [&](const QString& file, const QByteArray& text) {
            QFile f(etc + QLatin1Char('/') + file);
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        // The mixed-case, zero-padded v6only entry checks canonical output; moving.test and the
        // silent names are left to the name server.
        QVERIFY(write(QStringLiteral("hosts"),
                      "127.0.0.1 localhost\n"
                      "10.1.2.3 v4only.test\n"
                      "FD00:1:0::5 v6only.test\n"
                      "10.1.2.4 both.test\n"
                      "fd00:1::4 both.test\n"));
        // The system resolver would wait 5 s per attempt: far beyond the bound.
        QVERIFY(write(QStringLiteral("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n"));

        // Run inside the namespace so the server listens on that namespace's loopback, the address
        // resolv.conf names.
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral("ip"),
                     { QStringLiteral("netns"), QStringLiteral("exec"), ns.Name(), QStringLiteral("/usr/bin/python3"),
                       QStringLiteral(TM_TEST_SUPPORT_DIR "/dns_test_server.py") });
        const auto stopServer = qScopeGuard([&] { StopTestProcess(server); });
        // No lookup starts until the server's first line, within 10 s, begins with "ready".
        QVERIFY(server.waitForReadyRead(10000));
        QVERIFY(server.readLine().startsWith("ready"));

        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        // Reruns this binary with --in-namespace, so main runs TestResolverInNamespace in the
        // namespace.
        child.start(QStringLiteral("ip"),
                    { QStringLiteral("netns"), QStringLiteral("exec"), ns.Name(),
                      QCoreApplication::applicationFilePath(), QStringLiteral("--in-namespace") });
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        // A zero exit means every child test passed; the merged output is printed otherwise.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        // The silent names' threads are still waiting for the system resolver (10 s) when the child ends.
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
    }
};

int main(int argc, char** argv)
{
    // --in-namespace selects the namespaced tests; any other start runs TestResolver.
    if (argc >= 2 && std::strcmp(argv[1], "--in-namespace") == 0) {
        QCoreApplication app(argc, argv);
        TestResolverInNamespace test;
        // Only the program name is passed on, so QTest does not see --in-namespace as one of its
        // own options.
        char* args[] = { argv[0] };
        return QTest::qExec(&test, 1, args);
    }
    QCoreApplication app(argc, argv);
    TestResolver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uResolver.moc"
