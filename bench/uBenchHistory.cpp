/*
 * Times the details chart of each range and one host's CSV export on a temporary database filled
 * with 30 days of made-up pings for two hosts. fill writes the rows straight into Details inside
 * one transaction, then rebuilds the rollup. medianMs times each step over five runs, and planOf
 * prints the chart query's plan. The whole measurement runs twice: once as filled, then again
 * after the index and both rollup tables are dropped. The current directory points at a temporary
 * directory while the data module exists, and is restored at the end.
 */
#include "uBenchHistory.h"

#include "charts/uChartData.h"
#include "charts/uHostChart.h"
#include "common/uError.h"
#include "csv/uCsv.h"
#include "store/uDM.h"
#include "store/uRollup.h"
#include "store/uSqlText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

constexpr int pingSeconds = 100;
// 30 days of 86400 s at one ping per 100 s gives 25,920 rows per host.
constexpr int rowCount = 30 * 86400 / pingSeconds;
const QString host = QStringLiteral("10.0.0.1");

// Pings ending now: replies of 5 to 40 ms, one in fifty lost, and a lost hour every few days.
void fill(const QSqlDatabase& db, const QDateTime& now)
{
    ExecSQL(db, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.1'), ('10.0.0.2')"));
    // The rows are written directly: the figures kept by the trigger are not what is measured.
    ExecSQL(db, QStringLiteral("DROP TRIGGER TRG_Details_UPDATE_Hosts_INSERT"));
    // One transaction around all 51,840 inserts, so they are committed once rather than row by
    // row.
    ExecSQL(db, QStringLiteral("BEGIN"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO Details (Host, PingDatetime, ReplyRTT, ReplyDataSize, ReplyIPAddr, "
                                  "ErrCode, ErrMsg) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    QRandomGenerator random(7);
    for (int i = rowCount; i > 0; --i) {
        const QDateTime when = now.addSecs(-qint64(i) * pingSeconds);
        // Besides the random one-in-fifty loss, 36 pings of 100 s make an hour, so the test on i /
        // 36 loses every hundredth hour. For example, i from 3600 to 3635 all give 100.
        const bool lost = random.bounded(50) == 0 || (i / 36) % 100 == 0;
        // Both hosts share each timestamp and loss flag, but each draws its own reply time, from
        // 5.0 to 39.9 ms.
        for (const QString& name : { host, QStringLiteral("10.0.0.2") }) {
            insert.addBindValue(name);
            insert.addBindValue(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
            insert.addBindValue(lost ? 0.0 : 5 + random.bounded(350) / 10.0);
            insert.addBindValue(lost ? 0 : 32);
            insert.addBindValue(lost ? QString() : name);
            insert.addBindValue(lost ? 11010 : 0);
            insert.addBindValue(lost ? QStringLiteral("Request timed out.") : QString());
            if (!insert.exec())
                throw EMonitorError(SqlErrorText(insert.lastError()));
        }
    }
    ExecSQL(db, QStringLiteral("COMMIT"));
    // The rollup's part of the trigger went with it.
    for (const QString& statement : Rollup::FillStatements())
        ExecSQL(db, statement);
}

// Each sample is wall time in milliseconds from the nanosecond timer, and only the median of the
// runs is returned.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return Summarize(samples).median;
}

QString planOf(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery plan(db);
    QStringList steps;
    // Column 3 of SQLite's query plan rows is the readable step. A failed statement yields an
    // empty string.
    if (plan.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
        while (plan.next())
            steps << plan.value(3).toString();
    return steps.join(QStringLiteral("; "));
}

} // namespace

void RunHistoryBenchmark(const TBenchOptions&)
{
    PrintHeading(QStringLiteral("History: chart of each range and CSV export of one host's %1 pings").arg(rowCount));
    const QString previous = QDir::currentPath();
    QTemporaryDir dir;
    // The data module below is made while this temporary directory is current. The old path is
    // restored only after the inner block has destroyed the module and the page.
    QDir::setCurrent(dir.path());
    {
        auto dm = std::make_unique<TfDM>();
        const QSqlDatabase& db = dm->SQLConnection;
        const QDateTime now = QDateTime::currentDateTime();
        QElapsedTimer filled;
        filled.start();
        fill(db, now);
        PrintLine(QStringLiteral("  filled 2 hosts x %1 rows in %2 s")
                      .arg(rowCount)
                      .arg(filled.elapsed() / 1000.0, 0, 'f', 1));
        PrintLine(QStringLiteral("  plan of the chart query: %1")
                      .arg(planOf(db,
                                  QStringLiteral("SELECT MAX( ReplyRTT ) FROM Details WHERE Host = '10.0.0.1' AND "
                                                 "PingDatetime > '2000' AND PingDatetime < '3000'"))));
        constexpr int runs = 5;
        THostChart page(nullptr, db, host);
        page.resize(789, 350);
        // The indexed pass must come first, because the second pass drops the index and rollup
        // tables for good.
        for (const bool indexed : { true, false }) {
            if (!indexed)
                for (const char* statement : { "DROP INDEX IX_Details_Host_PingDatetime", "DROP TABLE HourlyRollup",
                                               "DROP TABLE HourlyHistogram" })
                    ExecSQL(db, QString::fromLatin1(statement));
            PrintLine(indexed ? QStringLiteral("  with the index and the rollup (target: every chart <= 200 ms, CSV <= "
                                               "300 ms)")
                              : QStringLiteral("  without the index and the rollup (a file of an earlier version)"));
            PrintLine(QStringLiteral("    %1 %2 %3 %4")
                          .arg(QStringLiteral("range"), -10)
                          .arg(QStringLiteral("buckets"), 8)
                          .arg(QStringLiteral("query ms"), 10)
                          .arg(QStringLiteral("page ms"), 10));
            for (TChartRange range : { TChartRange::Day, TChartRange::Week, TChartRange::Month }) {
                size_t buckets = 0;
                const double query
                    = medianMs(runs, [&] { buckets = LoadHostHistory(db, host, range, now).Buckets.size(); });
                page.SetRange(range);
                // The whole page: aggregation and the chart's series and axes.
                const double built = medianMs(runs, [&] { page.Reload(now); });
                PrintLine(QStringLiteral("    %1 %2 %3 %4")
                              .arg(QString::number(DaysOf(range)) + QStringLiteral(" days"), -10)
                              .arg(buckets, 8)
                              .arg(Ms(query), 10)
                              .arg(Ms(built), 10));
            }
            const QString csv = dir.filePath(QStringLiteral("pings.csv"));
            int written = 0;
            // Each run overwrites the same file, so written and the printed file size come from
            // the last run.
            const double exported = medianMs(runs, [&] { written = ExportPingsCsv(db, host, csv); });
            PrintLine(QStringLiteral("    CSV of %1 rows: %2 ms, %3 MB")
                          .arg(written)
                          .arg(Ms(exported))
                          .arg(QFileInfo(csv).size() / 1e6, 0, 'f', 1));
        }
    }
    QDir::setCurrent(previous);
}
