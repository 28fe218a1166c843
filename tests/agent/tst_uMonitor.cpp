/*
 * Tests of TMonitor that send real ICMP echoes to loopback addresses and store them in a temporary
 * database. Each slot builds a TMonitorFixture, which inserts hosts, sets attempts and timeout,
 * reloads settings and hosts, records the monitor's Message and LogLine signals and any Notify
 * boxes, and binds the monitor. Slots start cycles with PingHosts or the agent, wait for
 * CycleFinished, then count Details rows with stored(). The fixture's destructor resets
 * process-wide handlers and the clock. initTestCase skips the suite when ICMP is refused, and one
 * test confines the process to a Linux cgroup with a pids limit.
 */
#include "agent/uMonitor.h"

#include "TempDatabase.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "ping/PingThrd.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The monitor on a fresh file with the given loopback hosts; every box the core might open is counted.
struct TMonitorFixture
{
    // Declared before the monitor, so members are destroyed in reverse order and the database
    // outlives the monitor that writes to it.
    TempDatabase db;
    TMonitor monitor;
    // Text of every error or information box raised through Notify; tests expect it empty because
    // the monitor must report through its Message signal instead.
    QStringList boxes;
    // Each Message signal as kind and text, in arrival order, so tests can compare the first and
    // second refusals separately.
    QList<std::pair<TMessageKind, QString>> messages;
    QStringList log;

    // attempts becomes PingAttemts, so a cycle over n hosts stores n times attempts rows.
    // PingTimeout is fixed at 500 ms to keep cycles short.
    explicit TMonitorFixture(const QStringList& hosts, int attempts = 1)
    {
        // The handlers are replaced before anything else runs, so any box raised from here on
        // lands in boxes.
        Notify::SetErrorHandler([this](const QString& m) { boxes << m; });
        Notify::SetInformationHandler([this](const QString& m) { boxes << m; });
        fDM = db.dm();
        for (const QString& host : hosts)
            ExecSQL(fDM->SQLConnection, QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES ('%1', 'h')").arg(host));
        ExecSQL(fDM->SQLConnection,
                QStringLiteral("UPDATE Settings SET PingAttemts = %1, PingTimeout = 500").arg(attempts));
        // Settings and hosts are reloaded after the direct writes and before Bind, so the monitor
        // works from these rows.
        fDM->qrySettings->Open();
        fDM->qryHosts->Refresh();
        QObject::connect(&monitor, &TMonitor::Message, [this](TMessageKind kind, const QString& text) {
            messages.append({ kind, text });
        });
        QObject::connect(&monitor, &TMonitor::LogLine, [this](const QString& line) { log << line; });
        monitor.Bind();
    }
    ~TMonitorFixture()
    {
        // Close runs while the database still exists. The Notify handlers and the clock are
        // process-wide and capture this fixture, so they are cleared before it is destroyed.
        monitor.Close();
        Notify::SetErrorHandler(nullptr);
        Notify::SetInformationHandler(nullptr);
        SetNowFunction(nullptr);
    }

    // Counts Details rows matching an SQL condition. The default "1" counts every row, and -1
    // means the query returned no row.
    int stored(const QString& where = QStringLiteral("1"))
    {
        QSqlQuery q(fDM->SQLConnection);
        q.exec(QStringLiteral("SELECT COUNT(*) FROM Details WHERE ") + where);
        return q.next() ? q.value(0).toInt() : -1;
    }
};

bool icmpAvailable()
{
    // A single probe to the loopback address; an empty ProbeError is taken as ICMP being usable by
    // this user.
    TPingThread probe(false);
    probe.Ping(QStringLiteral("127.0.0.1"), 1, 8, 500);
    return probe.ProbeError.isEmpty();
}

// This process in a control group of its own with a pids.max, for the life of the object; Reason() says why not
// when the machine offers no such group (no pids controller, no right to make one).
class TPidsLimitedGroup
{
public:
    // spareTasks is how many threads beyond those existing now the group allows. The process
    // enters the group only after pids.max is written, so the limit holds from its first moment
    // there.
    explicit TPidsLimitedGroup(int spareTasks)
    {
        QFile own(QStringLiteral("/proc/self/cgroup"));
        if (!own.open(QIODevice::ReadOnly)) {
            m_reason = QStringLiteral("no /proc/self/cgroup");
            return;
        }
        // Each line reads hierarchy-id:controllers:path. A v1 line listing pids gives that
        // hierarchy's directory, for example 5:pids:/user.slice gives
        // /sys/fs/cgroup/pids/user.slice. Otherwise the unified line with id 0 is used when the
        // root offers the pids controller.
        for (const QByteArray& raw : own.readAll().split('\n')) {
            const QList<QByteArray> parts = raw.split(':');
            if (parts.size() < 3)
                continue;
            if (parts.at(1).split(',').contains("pids"))
                m_parent = QStringLiteral("/sys/fs/cgroup/pids") + QString::fromLocal8Bit(parts.at(2));
            else if (parts.at(0) == "0" && m_parent.isEmpty()
                     && readAll(QStringLiteral("/sys/fs/cgroup/cgroup.controllers")).contains("pids"))
                m_parent = QStringLiteral("/sys/fs/cgroup") + QString::fromLocal8Bit(parts.at(2));
        }
        if (m_parent.isEmpty()) {
            m_reason = QStringLiteral("no pids controller");
            return;
        }
        // The child group is named after the process id, so test processes running at the same
        // time get separate groups.
        m_group = QDir(m_parent).filePath(QStringLiteral("tm-threads-%1").arg(QCoreApplication::applicationPid()));
        if (!QDir().mkpath(m_group)) {
            m_reason = QStringLiteral("cannot make ") + m_group;
            m_group.clear();
            return;
        }
        // Each directory under /proc/self/task is one thread. With 12 threads and 8 spare, Max is
        // 20, leaving room for about 8 new threads.
        const int tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        Max = tasks + spareTasks;
        if (!write(m_group + QStringLiteral("/pids.max"), QByteArray::number(Max))
            || !write(m_group + QStringLiteral("/cgroup.procs"),
                      QByteArray::number(QCoreApplication::applicationPid())))
            m_reason = QStringLiteral("cannot limit or enter ") + m_group;
    }
    // The process moves back to the parent first, because a group holding a process cannot be
    // removed. Nothing is done when no group was made.
    ~TPidsLimitedGroup()
    {
        if (m_group.isEmpty())
            return;
        write(m_parent + QStringLiteral("/cgroup.procs"), QByteArray::number(QCoreApplication::applicationPid()));
        QDir().rmdir(m_group);
    }
    QString Reason() const { return m_reason; }
    QString Group() const { return m_group; }
    // The pids.max value that was written; the thread-limit test rebuilds the expected message
    // from it.
    int Max = 0;

private:
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool write(const QString& path, const QByteArray& value)
    {
        QFile file(path);
        // Success requires the whole value to be written and flushed, not just the file to be
        // opened.
        return file.open(QIODevice::WriteOnly) && file.write(value) == value.size() && file.flush();
    }

    QString m_parent;
    QString m_group;
    QString m_reason;
};

} // namespace

class tst_uMonitor : public QObject
{
    Q_OBJECT

private slots:
    // The whole suite needs real echoes, so where ICMP is refused it is skipped rather than
    // failed.
    void initTestCase()
    {
        RaisePingFileLimit();
        if (!icmpAvailable())
            QSKIP("this user may open no ICMP socket");
    }

    // A cycle without any window: every attempt stored, reported as signals, and the cycle's end told once.
    void cycleStoresEveryAttempt()
    {
        // 3 hosts with 2 attempts each make 6 echoes, which is where every 6 below comes from.
        TMonitorFixture f({ "127.0.0.2", "127.0.0.3", "127.0.0.4" }, 2);
        QSignalSpy echoes(&f.monitor, &TMonitor::EchoStored);
        QSignalSpy hosts(&f.monitor, &TMonitor::HostChanged);
        QSignalSpy finished(&f.monitor, &TMonitor::CycleFinished);
        QSignalSpy panels(&f.monitor, &TMonitor::PanelChanged);
        f.monitor.PingHosts();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        // ThreadNum back at 0 shows every worker has ended by the time CycleFinished arrives.
        QCOMPARE(f.monitor.ThreadNum, 0);
        QCOMPARE(f.stored(), 6);
        QCOMPARE(f.stored(QStringLiteral("ReplyDataSize > 0")), 6);
        // The file alone, as a power cut or a backup of it during the run leaves it, holds the finished cycle.
        {
            QTemporaryDir copyDir;
            // Only the main database file is copied while the monitor's connection stays open. The
            // 6 rows must therefore already be written into that file, not only into anything
            // beside it.
            QVERIFY(QFile::copy(f.db.databasePath(), copyDir.filePath(QStringLiteral("copy.db"))));
            {
                QSqlDatabase copy = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
                copy.setDatabaseName(copyDir.filePath(QStringLiteral("copy.db")));
                QVERIFY(copy.open());
                QSqlQuery count(copy);
                QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM Details")) && count.next());
                QCOMPARE(count.value(0).toInt(), 6);
            }
            // removeDatabase runs after the inner scope has ended, so no QSqlDatabase or query
            // object still uses the connection.
            QSqlDatabase::removeDatabase(QStringLiteral("copy"));
        }
        QCOMPARE(echoes.size(), 6);
        QCOMPARE(hosts.size(), 6);
        QVERIFY(echoes.at(0).at(1).toBool());
        QVERIFY(finished.at(0).at(0).toDouble() >= 0);
        // After a manual cycle, the panel's last text is the next-run notice.
        QCOMPARE(panels.last().at(1).toString().startsWith(txtNextRunAt), true);
        // One log line for each stored echo.
        QCOMPARE(f.log.size(), 6);
        QVERIFY(f.boxes.isEmpty() && f.messages.isEmpty());
    }

    // A name is looked up before the cycle's echoes leave and stored under the name, with the address that answered.
    void namesAreResolvedForTheCycle()
    {
        TMonitorFixture f({ "127.0.0.2", "localhost" }, 2);
        QSignalSpy finished(&f.monitor, &TMonitor::CycleFinished);
        f.monitor.PingHosts();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QCOMPARE(f.stored(QStringLiteral("Host = 'localhost' AND ReplyDataSize > 0")), 2);
        QCOMPARE(f.stored(QStringLiteral("Host = 'localhost' AND ReplyIPAddr IN ('127.0.0.1', '::1')")), 2);
        QCOMPARE(f.stored(QStringLiteral("Host = '127.0.0.2' AND ReplyDataSize > 0")), 2);
    }

    // Values another tool wrote beyond what the settings dialog allows: refused with the dialog's message.
    void outOfRangeSettingsAreRefused_data()
    {
        // Each row puts one column past the settings dialog's limit and builds the exact expected
        // text with FormatEntry from the same arguments.
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QString>("message");
        QTest::newRow("packet size") << "PingPacketSize = 70000"
                                     << FormatEntry(txtSettingsRange, { txtPacketSize, 1, 65500, " bytes" });
        QTest::newRow("timeout") << "PingTimeout = 65536"
                                 << FormatEntry(txtSettingsRange, { txtTimeout, 1, 65535, " ms" });
        QTest::newRow("attempts") << "PingAttemts = 101" << FormatEntry(txtSettingsRange, { txtAttempts, 1, 100, "" });
        QTest::newRow("server port") << "ServerPort = 70000"
                                     << FormatEntry(txtSettingsRange, { txtPort, 1, 65535, "" });
        QTest::newRow("interval not listed")
            << "PingInterval = 99999999" << FormatEntry(txtIntervalNotListed, { txtInterval, 99999999 });
        // A 60 s interval with a 60000 ms timeout: a timeout that is not below the interval is
        // refused.
        QTest::newRow("timeout beyond interval")
            << "PingInterval = 60, PingTimeout = 60000" << FormatEntry(txtTimeoutBelowInterval, { txtTimeout, 60000 });
    }

    void outOfRangeSettingsAreRefused()
    {
        QFETCH(QString, assignment);
        QFETCH(QString, message);
        TMonitorFixture f({ "127.0.0.2" });
        ExecSQL(fDM->SQLConnection, QStringLiteral("UPDATE Settings SET ") + assignment);
        fDM->qrySettings->Open();
        // Both a manual cycle and starting the agent must refuse, which gives two identical
        // messages, no workers and no rows.
        f.monitor.PingHosts();
        f.monitor.ToggleAgent();
        QCOMPARE(f.messages.size(), 2);
        QCOMPARE(f.messages.at(0).second, message);
        QCOMPARE(f.messages.at(1).second, message);
        QVERIFY(!f.monitor.AgentStarted());
        QCOMPARE(f.monitor.ThreadNum, 0);
        QCOMPARE(f.stored(), 0);
    }

    // Below 31 days the clean-up would cut into the 30-day figures: the value is not used, and said once.
    void keepDaysBelow31IsNotUsed()
    {
        TMonitorFixture f({ "127.0.0.2" });
        // KeepDays 5 with a row aged 10 days: if the value were used, that row would be removed by
        // the clean-up.
        fDM->Options->SetValue(Option::KeepDays, 5);
        ExecSQL(fDM->SQLConnection, QStringLiteral("INSERT INTO Details (Host) VALUES ('127.0.0.2')"));
        ExecSQL(fDM->SQLConnection,
                QStringLiteral("UPDATE Details SET PingDatetime = strftime('%Y-%m-%d %H:%M:%f', "
                               "'now', 'localtime', '-10 days')"));
        QSignalSpy finished(&f.monitor, &TMonitor::CycleFinished);
        for (int cycle = 1; cycle <= 2; ++cycle) {
            f.monitor.PingHosts();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), cycle, 15000);
            QTest::qWait(50);
        }
        // 1 old row plus one echo from each of the two cycles shows that the 10-day-old row
        // survived.
        QCOMPARE(f.stored(), 3);
        // Two cycles but only one notice: the ignored value is reported once, not on every cycle.
        QCOMPARE(f.log.filter(FormatEntry(txtKeepDaysIgnored, { 5 })).size(), 1);
    }

    // Under a control group's pids.max the cycle pings with the workers it could make, in order, and names that
    // limit and what it left out.
    void threadLimitOfAControlGroup()
    {
        QStringList hosts;
        // 40 hosts, far more workers than the 8 spare tasks the group will allow.
        for (int i = 2; i < 42; ++i)
            hosts << QStringLiteral("127.0.0.%1").arg(i);
        TMonitorFixture f(hosts);
        // The workers' starter thread exists before the limit.
        {
            TMonitorFixture warm({ "127.0.0.2" });
            QSignalSpy finished(&warm.monitor, &TMonitor::CycleFinished);
            warm.monitor.PingHosts();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        }
        // The warm fixture pointed fDM at its own file, so it is pointed back at f's before the
        // limited cycle.
        fDM = f.db.dm();
        QSignalSpy finished(&f.monitor, &TMonitor::CycleFinished);
        std::unique_ptr<TPidsLimitedGroup> group = std::make_unique<TPidsLimitedGroup>(8);
        if (!group->Reason().isEmpty())
            QSKIP(qPrintable(group->Reason()));
        const QString groupPath = group->Group();
        const int max = group->Max;
        f.monitor.PingHosts();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        // The group is left before counting, so later checks and teardown run without the limit.
        group.reset();
        const int made = f.stored();
        QVERIFY2(made > 0 && made < hosts.size(), qPrintable(QString::number(made)));
        QCOMPARE(f.messages.size(), 1);
        const QString message = f.messages.first().second;
        // The expected limit text is built from the same group path and Max, then cut at its first
        // " (" so that only its leading part must appear in the message.
        const QString reached
            = FormatEntry(txtLimitReached,
                          { FormatEntry(txtLimitControlGroup, { groupPath, QString::number(max), QString() }) })
                  .section(QStringLiteral(" ("), 0, 0);
        QVERIFY2(message.contains(reached), qPrintable(message + QStringLiteral(" / ") + reached));
        // Dummy "R" and "L" fill the two text slots, so everything after "L" depends only on the
        // counts. For example, 12 made of 40 gives 12 and 28, and the message must end with that
        // part.
        const QString tail
            = FormatEntry(txtThreadLimitPartial, { made + 1, hosts.size(), "R", "L", made, int(hosts.size()) - made })
                  .section(QLatin1Char('L'), 1);
        QVERIFY2(message.endsWith(tail), qPrintable(message));
        // The first hosts of the list, each once.
        QStringList first;
        // The first made hosts of the list, quoted for an IN list; a matching count of made shows
        // that no later host was pinged.
        for (const QString& host : hosts.mid(0, made))
            first << QuotedStr(host);
        QCOMPARE(f.stored(QStringLiteral("Host IN ( %1 )").arg(first.join(QLatin1Char(',')))), made);
    }

    // Errors are the monitor's messages, never boxes of its own.
    void incompleteSettingsAreAMessage()
    {
        TMonitorFixture f({ "127.0.0.2" });
        // A zero timeout counts as incomplete settings rather than out of range, and arrives as an
        // Error message instead of a box.
        ExecSQL(fDM->SQLConnection, QStringLiteral("UPDATE Settings SET PingTimeout = 0"));
        fDM->qrySettings->Open();
        f.monitor.PingHosts();
        f.monitor.ToggleAgent();
        QCOMPARE(f.messages.size(), 2);
        QCOMPARE(f.messages.at(0).first, TMessageKind::Error);
        QCOMPARE(f.messages.at(0).second, txtSettingsIncomplete);
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(!f.monitor.AgentStarted());
        QCOMPARE(f.stored(), 0);
    }

    // The schedule on a set clock: nothing before the aligned time, then the cycle and the interval timer.
    void agentRunsOnTheAlignedTime()
    {
        TMonitorFixture f({ "127.0.0.2" });
        ExecSQL(fDM->SQLConnection, QStringLiteral("UPDATE Settings SET PingInterval = 60"));
        fDM->qrySettings->Open();
        // At 10:00:30 with a 60 s interval, the next run aligns to 10:01:00.
        QDateTime now(QDate(2026, 5, 14), QTime(10, 0, 30));
        SetNowFunction([&now] { return now; });
        QSignalSpy state(&f.monitor, &TMonitor::AgentStateChanged);
        QSignalSpy finished(&f.monitor, &TMonitor::CycleFinished);
        f.monitor.ToggleAgent();
        QVERIFY(f.monitor.AgentStarted());
        QCOMPARE(state.size(), 1);
        QVERIFY(qAbs(fDM->NextRunAt - DateTimeFromQt(QDateTime(QDate(2026, 5, 14), QTime(10, 1, 0)))) < 1e-6);
        // A tick before the due time keeps the sync timer running and starts nothing.
        f.monitor.SyncTick();
        QVERIFY(f.monitor.tmrSync->isActive());
        QVERIFY(!f.monitor.tmrPingAll->isActive());
        QCOMPARE(f.monitor.ThreadNum, 0);
        // One second past due, the tick swaps the sync timer for the 60000 ms interval timer and
        // starts the cycle.
        now = QDateTime(QDate(2026, 5, 14), QTime(10, 1, 1));
        f.monitor.SyncTick();
        QVERIFY(!f.monitor.tmrSync->isActive());
        QVERIFY(f.monitor.tmrPingAll->isActive());
        QCOMPARE(f.monitor.tmrPingAll->interval(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QCOMPARE(f.stored(), 1);
        f.monitor.ToggleAgent();
        QVERIFY(!f.monitor.AgentStarted());
        // Stopping the agent must stop all three timers, the e-mail one included.
        QVERIFY(!f.monitor.tmrSync->isActive() && !f.monitor.tmrPingAll->isActive()
                && !f.monitor.tmrSyncEmail->isActive());
    }

    // The first cycle starts at its due time, not at the next tick of the 1 s timer after it.
    void firstCycleStartsAtItsDueTime()
    {
        TMonitorFixture f({ "127.0.0.2" });
        ExecSQL(fDM->SQLConnection, QStringLiteral("UPDATE Settings SET PingInterval = 60"));
        fDM->qrySettings->Open();
        // Due 1.4 s after the start: the 1 s tick comes before it and the next one 0.6 s after it.
        const QDateTime start(QDate(2026, 5, 14), QTime(10, 0, 58, 600));
        QElapsedTimer real;
        real.start();
        // The clock runs at real speed from 10:00:58.600, so the due time of 10:01:00 comes 1.4 s
        // in.
        SetNowFunction([&] { return start.addMSecs(real.elapsed()); });
        QSignalSpy ticks(f.monitor.tmrSync, &QTimer::timeout);
        f.monitor.StartAgent();
        // Exactly one sync tick before the interval timer starts shows the cycle began at its due
        // time, not on the second tick at 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(f.monitor.tmrPingAll->isActive(), 5000);
        QCOMPARE(ticks.size(), 1);
        // A precise timer keeps later cycles on the aligned time instead of letting Qt coarsen the
        // interval.
        QVERIFY(f.monitor.tmrPingAll->timerType() == Qt::PreciseTimer);
        f.monitor.StopAgent();
    }

    // The service's end: what was received is stored and the count is back to 0, whatever was under way.
    void shutdownStoresWhatWasReceived()
    {
        QStringList hosts;
        // 200 hosts keep the cycle running long enough to be cut off partway.
        for (int i = 2; i < 202; ++i)
            hosts << QStringLiteral("127.0.1.%1").arg(i);
        TMonitorFixture f(hosts);
        QSignalSpy echoes(&f.monitor, &TMonitor::EchoStored);
        f.monitor.PingHosts();
        QTRY_VERIFY_WITH_TIMEOUT(echoes.size() > 0, 10000);
        // Shutdown is called once at least one echo is stored, while the cycle is still under way.
        // Afterwards the stored rows must match the EchoStored signals exactly, with nothing lost.
        f.monitor.Shutdown(500);
        QCOMPARE(f.monitor.ThreadNum, 0);
        QVERIFY(!f.monitor.AgentStarted());
        QCOMPARE(f.stored(), int(echoes.size()));
        // Nothing of the stopped cycle arrives afterwards.
        QTest::qWait(300);
        QCOMPARE(f.stored(), int(echoes.size()));
    }
};

QTEST_GUILESS_MAIN(tst_uMonitor)
#include "tst_uMonitor.moc"
