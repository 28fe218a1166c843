/*
 * Benchmarks the data module's InsertDetails against three cached SQLite files, each holding 100
 * hosts with 30 days of pings: the program's schema with its rollup, a copy with per-host counts
 * but no rollup, and the original schema. fillDatabases builds the program file with bulk SQL and
 * copies its rows into the original schema, and makeCountedCopy derives the third file by dropping
 * the rollup triggers and tables. RunInsertDetailsBenchmark reuses the files while a settings
 * stamp matches schemaHash and is under a day old. It then times single inserts on each side,
 * deletes the rows it added and prints median, p95, max and ratios. It ends with cold chart reads
 * and a rolled-back host delete on the program and counted files.
 */
#include "uBenchInsert.h"

#include "charts/uChartData.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "store/uDM.h"
#include "store/uRollup.h"
#include "store/uSchema.h"
#include "store/uSqlText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {

constexpr int hostCount = 100;
constexpr int intervalSeconds = 100;
constexpr int rowsPerHost = 30 * 86400 / intervalSeconds; // 25,920
// 100 hosts × 25,920 = 2,592,000 rows. The row count of the copied original-schema file must equal
// this, or the fill throws.
constexpr qint64 rowCount = qint64(hostCount) * rowsPerHost;
// It goes into schemaHash, so changing it makes the stored hash differ and forces a refill of all
// three cached files.
constexpr int fillVersion = 1; // raise when the generated rows change

// The trigger dropped in the original-schema file before the bulk copy, so the copied Details rows
// do not fire it. The trigger statements run again after the copy.
const QString triggerName = QStringLiteral("TRG_Details_UPDATE_Hosts_INSERT");
// Also hashed by schemaHash, so a new value invalidates the cache just as fillVersion does.
constexpr int fillVersionRollup = 2; // the rollup filled, and the copy without it

// A plain connection for building a database, without the program's pragmas.
class TBuildDb
{
public:
    // Each instance registers its own QSQLITE connection name (bench-build-1, bench-build-2, ...)
    // from the shared counter, so two builders never share a connection. If the file cannot be
    // opened, the constructor throws EMonitorError.
    explicit TBuildDb(const QString& path)
        : m_name(QStringLiteral("bench-build-%1").arg(++s_count))
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        if (!m_db.open())
            throw EMonitorError(SqlErrorText(m_db.lastError()));
        // A lost fill is simply made again: no journal, no syncing.
        for (const char* pragma : { "PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF",
                                    "PRAGMA cache_size = -262144", "PRAGMA temp_store = MEMORY" })
            exec(QString::fromLatin1(pragma));
    }
    // The connection is closed and the handle released before removeDatabase, because Qt expects
    // no QSqlDatabase object to still refer to a connection when it is removed.
    ~TBuildDb()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    void exec(const QString& sql) { ExecSQL(m_db, sql); }
    // Runs the whole list inside one BEGIN/COMMIT, so a schema or fill of many statements costs a
    // single commit.
    void execAll(const QStringList& statements)
    {
        exec(QStringLiteral("BEGIN"));
        for (const QString& statement : statements)
            exec(statement);
        exec(QStringLiteral("COMMIT"));
    }
    // Returns the first column of the first row. It throws when the query fails or yields no row,
    // so callers always get a value.
    QVariant scalar(const QString& sql)
    {
        QSqlQuery query(m_db);
        if (!query.exec(sql) || !query.next())
            throw EMonitorError(SqlErrorText(query.lastError()));
        return query.value(0);
    }

private:
    // Shared by all instances and only ever incremented, which keeps each connection name distinct
    // within the process.
    static inline int s_count = 0;
    QString m_name;
    QSqlDatabase m_db;
};

// Keeps the statements whose prefix matches, ignoring case, in their original order. It is used to
// pick out the CREATE TRIGGER and CREATE INDEX statements of a schema.
QStringList statementsStartingWith(const QStringList& statements, const QString& start)
{
    QStringList found;
    for (const QString& statement : statements)
        if (statement.startsWith(start, Qt::CaseInsensitive))
            found << statement;
    return found;
}

// SHA-1 over both schemas' statements plus both fill versions. fill.ini stores it, so any change
// to either schema or either version makes the cached databases stale.
QString schemaHash()
{
    const QByteArray text
        = (SchemaStatements() + SchemaStatements(TSchemaVersion::Original)).join(QLatin1Char('\n')).toUtf8()
        + QByteArray::number(fillVersion) + QByteArray::number(fillVersionRollup);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

// The pings of one cycle come a few milliseconds apart; about one in twenty fails.
QString detailsSelect(const QString& times)
{
    // The times argument holds two parts split by '|': a CTE k(n) listing the cycles, and the SQL
    // expression for PingDatetime. Each (k, h) pair with h from 1 to 100 gives one row. A row
    // fails when (k*7 + h*13) % 20 = 0; for example k=1, h=1 gives 20 and fails. Failed rows get
    // an empty reply address, RTT 0, data size 0 and "Request Timed Out".
    return QStringLiteral("INSERT INTO Details (Host, PingSize, PingTimeout, PingTTL, PingID, PingThreadNum, "
                          "ReplyIPAddr, ReplyStatus,"
                          " ReplyRTT, ReplyDataSize, ReplyTotal, ErrCode, ErrMsg, PingDatetime)"
                          " WITH RECURSIVE h(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM h WHERE n < %1), %2,"
                          " p AS (SELECT k.n AS k, h.n AS h, (k.n * 7 + h.n * 13) % 20 = 0 AS failed FROM k, h)"
                          " SELECT '127.0.1.' || h, 32, 1000, 0, h, %1 - h + 1, CASE WHEN failed THEN '' ELSE "
                          "'127.0.1.' || h END, 0,"
                          " CASE WHEN failed THEN 0 ELSE (k + h) % 4 END, CASE WHEN failed THEN 0 ELSE 32 END, 0, 0,"
                          " CASE WHEN failed THEN 'Request Timed Out' ELSE 'Success' END, %3 FROM p")
        .arg(hostCount)
        .arg(times.section(QLatin1Char('|'), 0, 0), times.section(QLatin1Char('|'), 1));
}

// Builds the program's database with the history dropped in at once (no trigger, index made afterwards), lets
// its trigger fill Hosts with one last ping per host, then copies both tables into the original schema.
void fillDatabases(const QString& programFile, const QString& originalFile)
{
    // Both files are removed first, so the schema is always created in empty databases.
    QFile::remove(programFile);
    QFile::remove(originalFile);
    {
        // The scope closes this connection before the second block attaches the same file.
        TBuildDb db(programFile);
        const QStringList statements = SchemaStatements();
        db.execAll(statements);
        db.exec(QStringLiteral("INSERT INTO Hosts (IP, Alias) WITH RECURSIVE h(n) AS (SELECT 1 UNION ALL"
                               " SELECT n + 1 FROM h WHERE n < %1) SELECT '127.0.1.' || n, 'bench ' || n FROM h")
                    .arg(hostCount));
        // Every trigger goes and comes back after the rows: each is made again below.
        static const QRegularExpression triggerOf(QStringLiteral("^CREATE TRIGGER (\\w+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
        // The name is taken from each trigger statement with the regex. The full statements stay
        // in the list, so they can be run again after the bulk insert.
        for (const QString& trigger : statementsStartingWith(statements, QStringLiteral("CREATE TRIGGER")))
            db.exec(QStringLiteral("DROP TRIGGER ") + triggerOf.match(trigger).captured(1));
        const QStringList indexes = statementsStartingWith(statements, QStringLiteral("CREATE INDEX"));
        static const QRegularExpression indexName(QStringLiteral("^CREATE INDEX (\\w+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
        for (const QString& index : indexes)
            db.exec(QStringLiteral("DROP INDEX ") + indexName.match(index).captured(1));

        // SQLite computes local time minus 30 days with milliseconds, so the start has the same
        // text format as the generated PingDatetime values.
        const QString start
            = db.scalar(QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-30 days')"))
                  .toString();
        db.exec(QStringLiteral("BEGIN"));
        // Cycles k = 1 to 25,919, each 100 s apart, with hosts offset by 7 ms. For example, k=1,
        // h=3 lands 100.021 s after the start.
        db.exec(
            detailsSelect(QStringLiteral("k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < %1)|"
                                         "strftime('%Y-%m-%d %H:%M:%f', %2, '+' || (k * %3 + h * 0.007) || ' seconds')")
                              .arg(rowsPerHost - 1)
                              .arg(QuotedStr(start))
                              .arg(intervalSeconds)));
        db.exec(QStringLiteral("COMMIT"));
        // Indexes are built once over the full history instead of being updated per row.
        for (const QString& index : indexes)
            db.exec(index);
        // Triggers come back before the rollup fill and the final insert, so the last cycle's rows
        // pass through them.
        for (const QString& trigger : statementsStartingWith(statements, QStringLiteral("CREATE TRIGGER")))
            db.exec(trigger);
        // The rollup is filled from the complete history in one transaction.
        db.execAll(Rollup::FillStatements());
        // The final cycle is k = 25,920 at the current time, one row per host, with triggers
        // active. The total is 100 × 25,919 + 100 = 2,592,000, matching rowCount.
        db.exec(detailsSelect(
            QStringLiteral("k(n) AS (SELECT %1)|strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')").arg(rowsPerHost)));
    }
    {
        TBuildDb db(originalFile);
        const QStringList statements = SchemaStatements(TSchemaVersion::Original);
        db.execAll(statements);
        db.exec(QStringLiteral("DROP TRIGGER ") + triggerName);
        // INSERT ... SELECT * maps columns by position, so Hosts and Details need the same columns
        // in the same order in both schemas.
        db.exec(QStringLiteral("ATTACH %1 AS program").arg(QuotedStr(programFile)));
        db.exec(QStringLiteral("BEGIN"));
        db.exec(QStringLiteral("INSERT INTO Hosts SELECT * FROM program.Hosts"));
        db.exec(QStringLiteral("INSERT INTO Details SELECT * FROM program.Details"));
        db.exec(QStringLiteral("COMMIT"));
        db.exec(QStringLiteral("DETACH program"));
        for (const QString& trigger : statementsStartingWith(statements, QStringLiteral("CREATE TRIGGER")))
            db.exec(trigger);
        // Checks that the whole history arrived in the original-schema file; a short count throws.
        const qint64 copied = db.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")).toLongLong();
        if (copied != rowCount)
            throw EMonitorError(
                QStringLiteral("The filled database holds %1 rows instead of %2.").arg(copied).arg(rowCount));
    }
}

// The data module opens "TarquelMONITOR.db" in the working directory, as the program does.
std::unique_ptr<TfDM> openIn(const QString& dir)
{
    // TfDM opens its file from the working directory during construction, so the directory is
    // switched only around the constructor and then restored.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir);
    auto dm = std::make_unique<TfDM>();
    QDir::setCurrent(previous);
    // A data module that did not open is reported as EMonitorError, not returned.
    if (!dm->Opened())
        throw EMonitorError(QStringLiteral("The data module did not open %1.").arg(dir));
    return dm;
}

// The same file as the previous release kept it: the counts without the rollup, so that the rollup's share of an
// insert and the charts read from the pings show side by side.
void makeCountedCopy(const QString& programFile, const QString& countedFile)
{
    // Starts from a byte copy of the filled program file, so both hold identical pings.
    QFile::remove(countedFile);
    if (!QFile::copy(programFile, countedFile))
        throw EMonitorError(QStringLiteral("Could not copy %1.").arg(programFile));
    TBuildDb db(countedFile);
    QStringList statements;
    // Five triggers and the two rollup tables are dropped, and the Counted version of the
    // host-count triggers is created, all in one transaction through execAll.
    for (const char* trigger :
         { "TRG_Details_UPDATE_Hosts_INSERT", "TRG_Details_DELETE_HostCounts", "TRG_Details_UPDATE_HostCounts",
           "TRG_Details_DELETE_Rollup", "TRG_Details_UPDATE_Rollup" })
        statements << QStringLiteral("DROP TRIGGER ") + QLatin1String(trigger);
    statements << QStringLiteral("DROP TABLE HourlyRollup") << QStringLiteral("DROP TABLE HourlyHistogram");
    db.execAll(statements + HostCountsTriggers(TSchemaVersion::Counted));
}

// Every chart range of one host, each read with the page cache dropped (when root) and the file opened afresh.
void measureColdCharts(const QString& programDir, const QString& countedDir)
{
    // Only root can write drop_caches; for other users the runs are labeled as not cold.
    const bool root = ::geteuid() == 0;
    PrintLine(QStringLiteral("  charts of one host (25,920 pings among 2.6 M rows), cold: %1; load %2")
                  .arg(root ? QStringLiteral("page cache dropped before each run")
                            : QStringLiteral("NOT cold (not root: the page cache stays)"))
                  .arg(QString::fromLatin1([] {
                      // The current load average is printed with the results, or "?" when
                      // /proc/loadavg cannot be read.
                      QFile f(QStringLiteral("/proc/loadavg"));
                      return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
                  }())));
    // A negative field width left-aligns, as for the range column.
    PrintLine(QStringLiteral("    %1 %2 %3 %4 %5")
                  .arg(QStringLiteral("range"), -10)
                  .arg(QStringLiteral("rollup min"), 11)
                  .arg(QStringLiteral("median ms"), 10)
                  .arg(QStringLiteral("pings min"), 11)
                  .arg(QStringLiteral("median ms"), 10));
    constexpr int runs = 5;
    const QDateTime now = QDateTime::currentDateTime();
    // For each range the program file is read first, then the counted file. Each adds its min and
    // median, so cells holds four entries in header order.
    for (TChartRange range : { TChartRange::Day, TChartRange::Week, TChartRange::Month }) {
        QStringList cells;
        for (const QString& dir : { programDir, countedDir }) {
            std::vector<double> ms;
            for (int run = 0; run < runs; ++run) {
                // A fresh data module per run opens the file anew. The timer starts only after
                // opening and dropping the cache, so it covers LoadHostHistory alone.
                auto dm = openIn(dir);
                if (root) {
                    ::sync();
                    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
                    if (drop.open(QIODevice::WriteOnly))
                        drop.write("3\n");
                }
                QElapsedTimer timer;
                timer.start();
                LoadHostHistory(dm->SQLConnection, QStringLiteral("127.0.1.7"), range, now);
                ms.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::sort(ms.begin(), ms.end());
            // After sorting, front() is the minimum and index size/2 is the median; with 5 runs
            // that is ms[2].
            cells << Ms(ms.front()) << Ms(ms[ms.size() / 2]);
        }
        PrintLine(QStringLiteral("    %1 %2 %3 %4 %5")
                      .arg(QString::number(DaysOf(range)) + QStringLiteral(" days"), -10)
                      .arg(cells[0], 11)
                      .arg(cells[1], 10)
                      .arg(cells[2], 11)
                      .arg(cells[3], 10));
    }
    PrintLine(QStringLiteral("  target: 30 days from the rollup <= 50 ms cold"));
}

// A host's "Delete all" of 25,920 pings, rolled back: through the delete trigger row by row, and as the details
// window does it (the host's rollup cleared first), against the file without the rollup.
void measureHostDelete(const QString& programDir, const QString& countedDir)
{
    const QString host = QStringLiteral("127.0.1.9");
    // Each timing runs inside BEGIN ... ROLLBACK, so the host's 25,920 pings are back for the next
    // variant. Only the clear and the delete fall inside the timer.
    const auto timed = [&](const QString& dir, bool clearFirst) {
        auto dm = openIn(dir);
        const QSqlDatabase& db = dm->SQLConnection;
        ExecSQL(db, QStringLiteral("BEGIN"));
        QElapsedTimer timer;
        timer.start();
        if (clearFirst)
            for (const QString& statement : Rollup::ClearStatements(host))
                ExecSQL(db, statement);
        ExecSQL(db, QStringLiteral("DELETE FROM Details WHERE Host = ") + QuotedStr(host));
        const double ms = timer.nsecsElapsed() / 1e6;
        ExecSQL(db, QStringLiteral("ROLLBACK"));
        return ms;
    };
    // Three timings are taken: the program file through its delete trigger, the program file with
    // the host's rollup cleared first, and the counted file.
    PrintLine(QStringLiteral("  a host's pings deleted (25,920 rows, warm): rollup row by row %1 ms, rollup cleared "
                             "first %2 ms, without the rollup %3 ms")
                  .arg(Ms(timed(programDir, false)), Ms(timed(programDir, true)), Ms(timed(countedDir, false))));
}

// One measured file: its label, directory, insert count, its data module while open, and one
// latency in ms per insert.
struct TSide
{
    QString label;
    QString dir;
    int inserts = 0;
    std::unique_ptr<TfDM> dm;
    std::vector<double> ms;
};

// What the ping cycle hands over for one finished worker; one in ten fails.
void insertOne(TfDM& dm, int i)
{
    // Hosts are taken in turn from the data module's list. i%10 == 9 fails, so i = 9, 19, 29, ...
    // time out. For i=9 the ping ID is "10" and the thread number is "91".
    const QString host = dm.HostsList.at(i % dm.HostsList.size());
    const bool failed = i % 10 == 9;
    dm.InsertDetails(host, 32, 1000, 0, QString::number(i % hostCount + 1), QString::number(hostCount - i % hostCount),
                     failed ? QString() : host, 0, failed ? 0 : i % 4, failed ? 0 : 32, 0, 0,
                     failed ? QStringLiteral("Request Timed Out") : QStringLiteral("Success"));
}

} // namespace

// All failures inside the run arrive as EMonitorError and end in the catch block, which prints the
// message.
void RunInsertDetailsBenchmark(const TBenchOptions& options)
{
    PrintHeading(QStringLiteral("InsertDetails: %1 hosts x 30 days of pings at %2 s (%3 rows)")
                     .arg(hostCount)
                     .arg(intervalSeconds)
                     .arg(QLocale(QLocale::English).toString(rowCount)));
    try {
        // The original side uses its own insert count, options.originalInserts; the other two
        // sides use options.inserts.
        TSide original{ QStringLiteral("original schema (no index)"),
                        options.cacheDir + QStringLiteral("/original"),
                        options.originalInserts,
                        nullptr,
                        {} };
        TSide program{ QStringLiteral("program's schema"),
                       options.cacheDir + QStringLiteral("/program"),
                       options.inserts,
                       nullptr,
                       {} };
        TSide counted{ QStringLiteral("counts without the rollup"),
                       options.cacheDir + QStringLiteral("/counted"),
                       options.inserts,
                       nullptr,
                       {} };
        // Each side has its own subdirectory with the same file name, because openIn opens
        // DatabaseFileName in the directory it is given.
        const QString fileName = QString::fromLatin1(DatabaseFileName);
        const QString originalFile = original.dir + QLatin1Char('/') + fileName;
        const QString programFile = program.dir + QLatin1Char('/') + fileName;
        const QString countedFile = counted.dir + QLatin1Char('/') + fileName;
        QDir().mkpath(original.dir);
        QDir().mkpath(program.dir);
        QDir().mkpath(counted.dir);

        // Cached databases serve for a day: older ones hold fewer pings inside the 30-day window.
        QSettings stamp(options.cacheDir + QStringLiteral("/fill.ini"), QSettings::IniFormat);
        const QDateTime filledAt = stamp.value(QStringLiteral("filled")).toDateTime();
        // The cache is reused only if no refill was asked for, all three files exist, the stored
        // hash equals schemaHash, and the fill is under 86,400 s old.
        const bool fits = !options.refill && QFile::exists(originalFile) && QFile::exists(programFile)
            && QFile::exists(countedFile) && stamp.value(QStringLiteral("schema")).toString() == schemaHash()
            && filledAt.isValid() && filledAt.secsTo(QDateTime::currentDateTime()) < 86400;
        if (fits) {
            PrintLine(QStringLiteral("  databases: cached in %1, filled %2 min ago")
                          .arg(options.cacheDir)
                          .arg(filledAt.secsTo(QDateTime::currentDateTime()) / 60));
        } else {
            PrintLine(QStringLiteral("  filling the databases in %1 ...").arg(options.cacheDir));
            // The hash is removed and synced before filling, so a fill that stops part way leaves
            // no valid stamp and the next run fills again.
            stamp.remove(QStringLiteral("schema"));
            stamp.sync();
            QElapsedTimer fill;
            fill.start();
            fillDatabases(programFile, originalFile);
            makeCountedCopy(programFile, countedFile);
            // The stamp is written only after both fill steps have succeeded.
            stamp.setValue(QStringLiteral("schema"), schemaHash());
            stamp.setValue(QStringLiteral("filled"), QDateTime::currentDateTime());
            stamp.sync();
            PrintLine(QStringLiteral("  databases: filled in %1 s").arg(fill.elapsed() / 1000.0, 0, 'f', 1));
        }

        QStringList errors;
        // Errors reported through Notify during the inserts are collected and summarized after all
        // sides finish.
        Notify::SetErrorHandler([&errors](const QString& message) { errors << message; });
        // The copy without the rollup stays so: its upgrade is declined.
        Notify::SetConfirmHandler([](const QString&) { return false; });
        // The two current sides alternate in slices of 50, so that a change of the machine's load falls on both.
        const auto open = [](TSide& side) {
            // Returns the highest Details ID before measuring, or 0 for an empty table. close
            // deletes everything above this mark.
            side.dm = openIn(side.dir);
            QSqlQuery query(side.dm->SQLConnection);
            if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM Details")) || !query.next())
                throw EMonitorError(SqlErrorText(query.lastError()));
            return query.value(0).toLongLong();
        };
        // Each insert is timed on its own; start() resets the timer every iteration.
        const auto measure = [](TSide& side, int from, int to) {
            QElapsedTimer timer;
            for (int i = from; i < to; ++i) {
                timer.start();
                insertOne(*side.dm, i);
                side.ms.push_back(timer.nsecsElapsed() / 1e6);
            }
        };
        // The cache stays as filled.
        const auto close = [](TSide& side, qint64 before) {
            // Only Details rows above the mark are removed before the data module is released.
            ExecSQL(side.dm->SQLConnection, QStringLiteral("DELETE FROM Details WHERE ID > %1").arg(before));
            side.dm.reset();
        };
        PrintLine(QStringLiteral("  measuring %1 inserts on the %2 and the %3, alternating ...")
                      .arg(program.inserts)
                      .arg(program.label, counted.label));
        const qint64 programBefore = open(program);
        const qint64 countedBefore = open(counted);
        // The two sides take the same indices in slices of 50. For example, 120 inserts run as
        // 0–50, 50–100 and 100–120 on each side in turn.
        for (int from = 0; from < program.inserts; from += 50) {
            measure(program, from, std::min(from + 50, program.inserts));
            measure(counted, from, std::min(from + 50, counted.inserts));
        }
        close(program, programBefore);
        close(counted, countedBefore);
        PrintLine(QStringLiteral("  measuring %1 inserts on the %2 ...").arg(original.inserts).arg(original.label));
        // The original schema is measured alone, after both current sides are closed.
        const qint64 originalBefore = open(original);
        measure(original, 0, original.inserts);
        close(original, originalBefore);
        // The handlers capture local state, so they are cleared before it goes out of scope.
        Notify::SetErrorHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
        if (!errors.isEmpty())
            PrintLine(QStringLiteral("  %1 inserts failed, first: %2").arg(errors.size()).arg(errors.first()));

        PrintLine(QStringLiteral("  %1 %2 %3 %4 %5")
                      .arg(QStringLiteral("schema"), -28)
                      .arg(QStringLiteral("inserts"), 8)
                      .arg(QStringLiteral("median ms"), 10)
                      .arg(QStringLiteral("p95 ms"), 9)
                      .arg(QStringLiteral("max ms"), 9));
        // figures is filled in the loop order: 0 original, 1 program, 2 counted. The ratios below
        // rely on this order.
        TLatency figures[3];
        int n = 0;
        for (TSide* side : { &original, &program, &counted }) {
            const TLatency l = figures[n++] = Summarize(side->ms);
            PrintLine(QStringLiteral("  %1 %2 %3 %4 %5")
                          .arg(side->label, -28)
                          .arg(l.count, 8)
                          .arg(Ms(l.median), 10)
                          .arg(Ms(l.p95), 9)
                          .arg(Ms(l.max), 9));
        }
        // A zero denominator yields 0 instead of a division.
        const double medianRatio = figures[1].median > 0 ? figures[0].median / figures[1].median : 0;
        const double p95Ratio = figures[1].p95 > 0 ? figures[0].p95 / figures[1].p95 : 0;
        PrintLine(QStringLiteral("  ratio original/program: median %1 x, p95 %2 x")
                      .arg(medianRatio, 0, 'f', 0)
                      .arg(p95Ratio, 0, 'f', 0));
        PrintLine(QStringLiteral("  ratio program/counts without the rollup (the rollup's cost): median %1 x, p95 %2 x")
                      .arg(figures[2].median > 0 ? figures[1].median / figures[2].median : 0, 0, 'f', 2)
                      .arg(figures[2].p95 > 0 ? figures[1].p95 / figures[2].p95 : 0, 0, 'f', 2));
        // Both targets use the program side: median at most 5 ms, and original/program median at
        // least 300.
        PrintLine(QStringLiteral("  targets: program median <= 5 ms %1; median ratio >= 300 %2")
                      .arg(figures[1].median <= 5 ? QStringLiteral("met") : QStringLiteral("MISSED"),
                           medianRatio >= 300 ? QStringLiteral("met") : QStringLiteral("MISSED")));
        measureColdCharts(program.dir, counted.dir);
        measureHostDelete(program.dir, counted.dir);
    } catch (const EMonitorError& e) {
        // The handlers are reset here too, since the normal path clears them only after the
        // measurements.
        Notify::SetErrorHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
        PrintLine(QStringLiteral("  failed: ") + e.Message());
    }
}
