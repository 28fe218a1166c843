/*
 * Measures result handling against a cached database of 1000 hosts with 30 days of pings (25.9 M
 * rows) built by fillScaleDatabase, and against empty files. perResult drives the main window's
 * handlePingResult with synthetic results plus the batch and file-check calls, timing UI-thread
 * CPU per result. measureCheckpointCost alternates the two checkpoint modes, measureCycles runs
 * MeasureCycle, and measureReset times ResetAllPings on a copy while logging slow statements.
 * RunScaleBenchmark installs Notify handlers, reuses the cached file while scale.ini holds the
 * current fillVersion and a fill under a day old, and runs the parts chosen by options.scalePart.
 */
#include "uBenchScale.h"

#include "uBenchCycle.h"

#include "agent/uResultQueue.h"
#include "app/uMain.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "store/uDM.h"
#include "store/uPingStore.h"
#include "store/uRollup.h"
#include "store/uSchema.h"
#include "store/uSqlText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int scaleHosts = 1000;
constexpr int intervalSeconds = 100;
// 1000 × 25,920 = 25,920,000 rows.
constexpr int rowsPerHost = 30 * 86400 / intervalSeconds; // 25,920: 25.9 M rows in all
// Stored in scale.ini; the cached file is reused only while the stored value equals this one.
constexpr int fillVersion = 1;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// User and system time of the whole process.
double processCpuMs()
{
    // Sums user and system time of every thread in the process, unlike threadCpuMs.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

QString ratio(double a, double b)
{
    // Prints "-" when the denominator is not positive.
    return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

QString verdict(bool ok)
{
    return ok ? QStringLiteral("met") : QStringLiteral("MISSED");
}

// The rows go in with no index and no trigger, time by time across the hosts as a running agent stores them;
// the index and triggers come afterwards, and the per-host counts are made by the upgrade's own statement.
void fillScaleDatabase(const QString& file)
{
    QFile::remove(file);
    const QString name = QStringLiteral("bench-scale-fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open())
            throw EMonitorError(SqlErrorText(db.lastError()));
        // No journal and no syncing, since a failed fill is simply redone. A negative cache_size
        // is in KiB, so the cache is 1 GiB.
        for (const char* pragma : { "PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF",
                                    "PRAGMA cache_size = -1048576", "PRAGMA temp_store = MEMORY" })
            ExecSQL(db, QString::fromLatin1(pragma));
        const QStringList statements = SchemaStatements();
        ExecSQL(db, QStringLiteral("BEGIN"));
        // Only tables and other non-index, non-trigger statements run first. The prefix match is
        // case-sensitive, so only statements starting exactly with "CREATE INDEX" or "CREATE
        // TRIGGER" are held back.
        for (const QString& statement : statements)
            if (!statement.startsWith(QLatin1String("CREATE INDEX"))
                && !statement.startsWith(QLatin1String("CREATE TRIGGER")))
                ExecSQL(db, statement);
        for (int i = 0; i < scaleHosts; ++i)
            ExecSQL(db,
                    QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, 'bench')")
                        .arg(QuotedStr(BenchHostAddress(i))));
        QSqlQuery start(db);
        if (!start.exec(QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-30 days')"))
            || !start.next())
            throw EMonitorError(SqlErrorText(start.lastError()));
        const QString from = start.value(0).toString();
        start.finish();
        // About one ping in twenty fails.
        ExecSQL(db,
                QStringLiteral("INSERT INTO Details (Host, PingSize, PingTimeout, PingTTL, PingID, PingThreadNum, "
                               "ReplyIPAddr, ReplyStatus, ReplyRTT, ReplyDataSize, ReplyTotal, ErrCode, ErrMsg, "
                               "PingDatetime) WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE "
                               "n < %1), p AS (SELECT k.n AS k, Hosts.rowid AS h, Hosts.IP AS ip, (k.n * 7 + "
                               "Hosts.rowid * 13) % 20 = 0 AS failed FROM k CROSS JOIN Hosts) SELECT ip, 32, 1000, "
                               "0, h, 1, CASE WHEN failed THEN '' ELSE ip END, 0, CASE WHEN failed THEN 0 ELSE k % "
                               "4 END, CASE WHEN failed THEN 0 ELSE 32 END, 0, 0, CASE WHEN failed THEN 'Request "
                               "Timed Out' ELSE 'Success' END, strftime('%Y-%m-%d %H:%M:%f', %2, '+' || (k * %3 + "
                               "h * 0.001) || ' seconds') FROM p")
                    .arg(rowsPerHost - 1)
                    .arg(QuotedStr(from))
                    .arg(intervalSeconds));
        ExecSQL(db, QStringLiteral("COMMIT"));
        // Indexes, triggers, host counts and rollup are built in one transaction after all rows
        // exist.
        ExecSQL(db, QStringLiteral("BEGIN"));
        for (const QString& statement : statements)
            if (statement.startsWith(QLatin1String("CREATE INDEX"))
                || statement.startsWith(QLatin1String("CREATE TRIGGER")))
                ExecSQL(db, statement);
        ExecSQL(db, FillHostCountsStatement());
        for (const QString& statement : Rollup::FillStatements())
            ExecSQL(db, statement);
        ExecSQL(db, QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

struct TPerResult
{
    QString label;
    double medianMs = 0;
    double meanMs = 0;
};

// UI-thread time of the result handling itself (count, log line, stored row, grid row) per result, in slices
// of 50 as the queue hands them over, after one unmeasured result per host.
// checkpoints: the program's own at every cycle's end (every `hosts` results); else the engine's alone, every
// 1000 pages, as before.
TPerResult perResult(const QString& label, const QString& dir, int hosts, int measured, bool checkpoints = true)
{
    TPerResult figures{ label, 0, 0 };
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir);
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    {
        // The hosts of the run, before the window opens the file.
        TfDM prepare;
        if (!prepare.Opened())
            throw EMonitorError(QStringLiteral("The data module did not open ") + dir);
        ExecSQL(prepare.SQLConnection, QStringLiteral("BEGIN"));
        ExecSQL(prepare.SQLConnection, QStringLiteral("UPDATE Settings SET AutoStartAgent = 0, Language = 1"));
        for (int i = int(prepare.HostsList.size()); i < hosts; ++i)
            ExecSQL(prepare.SQLConnection,
                    QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, 'bench')")
                        .arg(QuotedStr(BenchHostAddress(i))));
        ExecSQL(prepare.SQLConnection, QStringLiteral("COMMIT"));
    }
    const TBenchMainWindow opened;
    TfMain* const window = &opened.Window();
    TfDM* const dm = &opened.DM();
    // Lets the window's startup events run before anything is measured.
    QCoreApplication::processEvents();
    dm->CheckpointsOn = checkpoints;
    if (!checkpoints)
        ExecSQL(dm->SQLConnection, QStringLiteral("PRAGMA wal_autocheckpoint = 1000"));
    window->ThreadNum = 1 << 30;
    const QStringList list = dm->HostsList;
    std::vector<double> samples;
    // A batch opens at every 50th result and closes at the 50th or at the last one. The close time
    // is added to that batch's last sample. Every list.size() results, a CheckDatabaseFile call is
    // timed the same way. With 1000 hosts and 2000 measured results, that makes 40 batches and
    // checks at i = 999 and 1999.
    const auto feed = [&](int count, bool measure) {
        for (int i = 0; i < count; ++i) {
            if (i % 50 == 0)
                dm->BeginBatch();
            TPingResult r;
            r.PingHostName = list.at(i % list.size());
            r.PingSize = 32;
            r.PingTimeout = 1000;
            r.PingId = i + 1;
            r.ReplyIPAddr = r.PingHostName;
            r.ReplyDataSize = 32;
            r.ReplyRTT = i % 3;
            r.ErrString = QStringLiteral("Success");
            const double t0 = threadCpuMs();
            window->handlePingResult(r);
            if (measure)
                samples.push_back(threadCpuMs() - t0);
            if (i % 50 == 49 || i + 1 == count) {
                const double t1 = threadCpuMs();
                dm->EndBatch();
                if (measure)
                    samples.back() += threadCpuMs() - t1;
                QCoreApplication::processEvents();
            }
            if ((i + 1) % list.size() == 0) {
                const double t2 = threadCpuMs();
                dm->CheckDatabaseFile();
                if (measure)
                    samples.back() += threadCpuMs() - t2;
            }
        }
    };
    // The unmeasured pass gives each host one result first.
    feed(int(list.size()), false);
    feed(measured, true);
    const TLatency l = Summarize(samples);
    figures.medianMs = l.median;
    double sum = 0;
    for (double v : samples)
        sum += v;
    // The mean is 0 when there are no samples.
    figures.meanMs = samples.empty() ? 0 : sum / double(samples.size());
    return figures;
}

// Statements of the reset that take long, named as they end.
int traceSlow(unsigned type, void*, void* statement, void* elapsedNs)
{
    if (type != SQLITE_TRACE_PROFILE)
        return 0;
    const double ms = double(*static_cast<sqlite3_int64*>(elapsedNs)) / 1e6;
    if (ms >= 100) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        PrintLine(QStringLiteral("    %1 ms: %2")
                      .arg(ms, 0, 'f', 0)
                      .arg(QString::fromUtf8(sql ? sql : "").simplified().left(80)));
    }
    return 0;
}

// Works on a copy in a temporary directory, so the cached file keeps its pings. The data module is
// destroyed before the working directory is restored, and the copy goes with the directory on
// return.
void measureReset(const QString& file)
{
    PrintLine(QStringLiteral("  reset of all pings on a copy ..."));
    QTemporaryDir resetDir;
    const QString copy = resetDir.filePath(QString::fromLatin1(DatabaseFileName));
    if (!QFile::copy(file, copy))
        throw EMonitorError(QStringLiteral("Could not copy ") + file);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(resetDir.path());
    double resetMs = 0;
    double resetCpuMs = 0;
    {
        TfDM dm;
        QElapsedTimer t;
        t.start();
        const double cpu0 = processCpuMs();
        // The trace is hooked just before the reset, so only statements run by ResetAllPings are
        // reported.
        sqlite3_trace_v2(SqliteHandle(dm.SQLConnection), SQLITE_TRACE_PROFILE, traceSlow, nullptr);
        ResetAllPings(dm.SQLConnection);
        resetMs = t.nsecsElapsed() / 1e6;
        resetCpuMs = processCpuMs() - cpu0;
    }
    QDir::setCurrent(previous);
    PrintLine(QStringLiteral("  target: reset of all pings at 25.9 M rows <= 5 s: %1 s (CPU %2 s), %3")
                  .arg(resetMs / 1000, 0, 'f', 2)
                  .arg(resetCpuMs / 1000, 0, 'f', 2)
                  .arg(verdict(resetMs <= 5000)));
}

void measureResults(const QString& dir)
{
    PrintLine(QStringLiteral("  per result, UI thread (median of 2000; mean)"));
    QTemporaryDir empty1000, empty100, empty10000;
    // Four runs, each with 2000 measured results. The first pair shows the effect of 30 days of
    // history at 1000 hosts, and the last pair shows scaling from 100 to 10000 hosts with no
    // history.
    const TPerResult results[] = {
        perResult(QStringLiteral("1000 hosts, 30 days of history"), dir, scaleHosts, 2000),
        perResult(QStringLiteral("1000 hosts, no history"), empty1000.path(), scaleHosts, 2000),
        perResult(QStringLiteral("100 hosts, no history"), empty100.path(), 100, 2000),
        perResult(QStringLiteral("10000 hosts, no history"), empty10000.path(), 10000, 2000),
    };
    for (const TPerResult& r : results)
        PrintLine(QStringLiteral("    %1 %2 ms  (mean %3 ms)")
                      .arg(r.label, -34)
                      .arg(r.medianMs, 0, 'f', 3)
                      .arg(r.meanMs, 0, 'f', 3));
    PrintLine(QStringLiteral("  target: per result at 25.9 M rows <= 0.3 ms: %1 ms, %2")
                  .arg(results[0].medianMs, 0, 'f', 3)
                  .arg(verdict(results[0].medianMs <= 0.3)));
    PrintLine(QStringLiteral("  target: with history / without <= 1.5: %1, %2")
                  .arg(ratio(results[0].medianMs, results[1].medianMs))
                  .arg(verdict(results[0].medianMs <= 1.5 * results[1].medianMs)));
    PrintLine(QStringLiteral("  target: 10000 hosts / 100 hosts <= 1.5: %1, %2")
                  .arg(ratio(results[3].medianMs, results[2].medianMs))
                  .arg(verdict(results[3].medianMs <= 1.5 * results[2].medianMs)));
}

// The checkpoint at every cycle's end against the engine's own alone, in turns, on fresh files each time.
void measureCheckpointCost(int rounds)
{
    PrintLine(QStringLiteral("  per result, checkpoint at each cycle's end against none (1000 hosts, no history,"
                             " 3000 results; min and median of %1 rounds; mean ms)")
                  .arg(rounds));
    std::vector<double> with, without;
    for (int round = 0; round < rounds; ++round) {
        // The order swaps each round: even rounds run with checkpoints first, odd rounds without
        // first. Each run gets a fresh empty directory.
        for (const bool checkpoints : { round % 2 == 0, round % 2 != 0 }) {
            QTemporaryDir empty;
            const TPerResult r = perResult(QString(), empty.path(), scaleHosts, 3000, checkpoints);
            (checkpoints ? with : without).push_back(r.meanMs);
        }
    }
    const TLatency w = Summarize(with);
    const TLatency o = Summarize(without);
    const double minWith = *std::min_element(with.begin(), with.end());
    const double minWithout = *std::min_element(without.begin(), without.end());
    PrintLine(QStringLiteral("    engine's checkpoints only   min %1 ms  median %2 ms")
                  .arg(minWithout, 0, 'f', 4)
                  .arg(o.median, 0, 'f', 4));
    PrintLine(QStringLiteral("    checkpoint at cycle's end   min %1 ms  median %2 ms")
                  .arg(minWith, 0, 'f', 4)
                  .arg(w.median, 0, 'f', 4));
    PrintLine(QStringLiteral("  target: with / without <= 1.10: min %1, median %2, %3")
                  .arg(ratio(minWith, minWithout), ratio(w.median, o.median))
                  .arg(verdict(w.median <= 1.10 * o.median)));
}

void measureCycles(const QString& file)
{
    // Without fping the cycles still run, but their fping times and the ratios against them are
    // not measured.
    const QString fping = QStandardPaths::findExecutable(QStringLiteral("fping"));
    if (fping.isEmpty())
        PrintLine(QStringLiteral("  fping: not installed; the cycle ratios are not measured"));
    PrintLine(QStringLiteral("  cycles through the main window (a copy of the database per run) ..."));
    const TCycleFigures filled = MeasureCycle(scaleHosts, file, fping);
    const TCycleFigures large = MeasureCycle(10000, QString(), fping);
    const TCycleFigures restarted = MeasureCycle(10000, QString(), QString(), 300);
    for (const auto& [label, c] : { std::pair{ QStringLiteral("1000 hosts, 25.9 M rows"), filled },
                                    std::pair{ QStringLiteral("10000 hosts, empty database"), large } }) {
        // arg fills the lowest remaining placeholder first, so the values in order fill %1 to %10.
        // The gap end and outstanding count come last even though they appear in the middle of the
        // text.
        PrintLine(QStringLiteral("    %1 cycle %2 ms, fping %3 ms, ratio %4; UI CPU %5 ms; longest stall %6 ms "
                                 "(ended at %9 ms, %10 outstanding); peak RSS %7 MB%8")
                      .arg(label, -28)
                      .arg(c.wallMs, 0, 'f', 0)
                      .arg(c.fpingMs, 0, 'f', 0)
                      .arg(ratio(c.wallMs, c.fpingMs))
                      .arg(c.uiCpuMs, 0, 'f', 0)
                      .arg(c.longestGapMs, 0, 'f', 1)
                      .arg(c.peakKb / 1024.0, 0, 'f', 0)
                      .arg(c.ok ? QString() : QStringLiteral(" PROBLEM: ") + c.problem)
                      .arg(c.longestGapEndMs, 0, 'f', 0)
                      .arg(c.longestGapThreads));
    }
    // Met only when the cycle reported no problem, fping was timed, and the wall time is at most
    // half of fping's.
    PrintLine(QStringLiteral("  target: 1000-host cycle at 25.9 M rows <= 0.5 x fping: %1, %2")
                  .arg(ratio(filled.wallMs, filled.fpingMs))
                  .arg(verdict(filled.ok && filled.fpingMs > 0 && filled.wallMs <= 0.5 * filled.fpingMs)));
    PrintLine(QStringLiteral("  target: 10000-host cycle <= 0.5 x fping: %1, %2")
                  .arg(ratio(large.wallMs, large.fpingMs))
                  .arg(verdict(large.ok && large.fpingMs > 0 && large.wallMs <= 0.5 * large.fpingMs)));
    PrintLine(QStringLiteral("  target: peak resident memory (10000 hosts) <= 300 MB: %1 MB, %2")
                  .arg(large.peakKb / 1024.0, 0, 'f', 0)
                  .arg(verdict(large.peakKb > 0 && large.peakKb <= 300 * 1024)));
    PrintLine(QStringLiteral("  target: longest stall in a 10000-host cycle <= 50 ms: %1 ms, %2")
                  .arg(large.longestGapMs, 0, 'f', 1)
                  .arg(verdict(large.longestGapMs <= 50)));
    PrintLine(QStringLiteral("  also: longest stall when a 10000-host cycle is restarted after 300 ms: %1 ms%2")
                  .arg(restarted.longestGapMs, 0, 'f', 1)
                  .arg(restarted.ok ? QString() : QStringLiteral(" PROBLEM: ") + restarted.problem));
}

} // namespace

void RunScaleBenchmark(const TBenchOptions& options)
{
    PrintHeading(QStringLiteral("Result handling at scale: %1 hosts x 30 days at %2 s (%3 rows)")
                     .arg(scaleHosts)
                     .arg(intervalSeconds)
                     .arg(QLocale(QLocale::English).toString(qint64(scaleHosts) * rowsPerHost)));
    // Errors are printed as they occur, and every confirmation is declined.
    Notify::SetErrorHandler([](const QString& m) { PrintLine(QStringLiteral("  error: ") + m); });
    Notify::SetConfirmHandler([](const QString&) { return false; });
    // Resets both handlers on every exit, including the early return and a caught error.
    const auto restoreHandlers = qScopeGuard([] {
        Notify::SetErrorHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
    });
    try {
        // On fresh files: before the big one is filled.
        if (options.scalePart == QLatin1String("all") || options.scalePart == QLatin1String("checkpoint"))
            measureCheckpointCost(5);
        if (options.scalePart == QLatin1String("checkpoint"))
            return;
        const QString dir = options.cacheDir + QStringLiteral("/scale");
        const QString file = dir + QLatin1Char('/') + QString::fromLatin1(DatabaseFileName);
        QDir().mkpath(dir);
        QSettings stamp(options.cacheDir + QStringLiteral("/scale.ini"), QSettings::IniFormat);
        const QDateTime filledAt = stamp.value(QStringLiteral("filled")).toDateTime();
        // The cache is reused only if no refill was asked for, the file exists, the stored version
        // matches fillVersion, and the fill is under 86,400 s old.
        const bool fits = !options.refill && QFile::exists(file)
            && stamp.value(QStringLiteral("version")).toInt() == fillVersion && filledAt.isValid()
            && filledAt.secsTo(QDateTime::currentDateTime()) < 86400;
        if (fits) {
            PrintLine(QStringLiteral("  database: cached in %1, filled %2 min ago")
                          .arg(dir)
                          .arg(filledAt.secsTo(QDateTime::currentDateTime()) / 60));
        } else {
            PrintLine(QStringLiteral("  filling %1 ...").arg(file));
            // The version is removed and synced before filling, so an interrupted fill is never
            // taken as valid.
            stamp.remove(QStringLiteral("version"));
            stamp.sync();
            QElapsedTimer fill;
            fill.start();
            fillScaleDatabase(file);
            stamp.setValue(QStringLiteral("version"), fillVersion);
            stamp.setValue(QStringLiteral("filled"), QDateTime::currentDateTime());
            stamp.sync();
            PrintLine(QStringLiteral("  database: filled in %1 s").arg(fill.elapsed() / 1000.0, 0, 'f', 0));
        }

        // "all" selects every part; any other value selects only the part with that name.
        const auto part = [&](const char* name) {
            return options.scalePart == QLatin1String("all") || options.scalePart == QLatin1String(name);
        };
        if (part("results"))
            measureResults(dir);
        if (part("cycles"))
            measureCycles(file);
        if (part("reset"))
            measureReset(file);
    } catch (const EMonitorError& e) {
        PrintLine(QStringLiteral("  failed: ") + e.Message());
    }
}
