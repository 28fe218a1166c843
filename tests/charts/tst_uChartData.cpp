/*
 * Checks the chart loader against the stored pings and outages in a temporary database. The seed
 * helper fills two hosts with about a month of random pings, plus boundary rows, and then rebuilds
 * the rollup. The main test then recounts every bucket of the Day, Week and Month ranges row by
 * row: counts, loss, min, max, mean, jitter and nearest-rank percentiles. It compares those
 * figures with LoadHostHistory. Further tests check which outages each range returns and how
 * StoredLocalTime parses stored time text, all under a fixed time zone set before any case runs.
 */
#include "charts/uChartData.h"
#include "store/uDM.h"
#include "store/uRollup.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace {

// Running figures for one bucket, filled only from rows inside the range; min and max start at the
// infinities so the first success sets both.
struct TExpected
{
    int pings = 0;
    int successes = 0;
    double min = INFINITY;
    double max = -INFINITY;
    double sum = 0;
    // RTTs of the successes alone, the input to the exact percentiles.
    std::vector<double> rtts;
    double jitter = 0;
    // Count of consecutive success pairs whose absolute differences are summed in jitter.
    int pairs = 0;
};

// Nearest rank.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Rank is ceil(p·n), at least 1, used one-based; for n = 10 and p = 0.05 that is ceil(0.5) =
    // 1, the smallest value. The 1e-9 keeps a product such as 0.05·20 from rounding just above 1
    // and taking rank 2. Values is a copy, so sorting leaves the caller's vector alone, and it is
    // only called with at least one value.
    return values[size_t(std::max(1.0, std::ceil(p * double(values.size()) - 1e-9))) - 1];
}

// Reads the three stored forms: a 10-character date alone as midnight, then with milliseconds,
// then without them; anything else yields an invalid QDateTime.
QDateTime parseStored(const QString& text)
{
    if (text.size() == 10)
        return QDateTime(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return t.isValid() ? t : QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class tst_uChartData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Clocks go forward at 01:00 on 2026-03-29 here: that day has 23 hours.
        qputenv("TZ", "Europe/Lisbon");
        // Makes the C runtime reread TZ, so local-time conversions in every later case use that
        // zone.
        tzset();
    }

    void bucketsMatchEveryRowCounted_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("withIndex");
        const QDateTime plain(QDate(2026, 6, 10), QTime(17, 31, 7));
        const QDateTime springForward(QDate(2026, 3, 29), QTime(12, 2, 30));
        const QDateTime midnight(QDate(2026, 6, 10), QTime(0, 0));
        QTest::addRow("plain day") << plain << true;
        QTest::addRow("clocks went forward") << springForward << true;
        // Puts now exactly on a bucket boundary of every width.
        QTest::addRow("now at midnight") << midnight << true;
        QTest::addRow("file of an earlier version, no index") << plain << false;
    }

    // Every bucket of each range against a count over every stored row, done here row by row.
    void bucketsMatchEveryRowCounted()
    {
        QFETCH(QDateTime, now);
        QFETCH(bool, withIndex);
        TempDatabase db;
        QVERIFY(db.dm()->Opened());
        const QSqlDatabase& sql = db.dm()->SQLConnection;
        seed(sql, now);
        // A file of an earlier version: neither index nor rollup, every range from the pings.
        if (!withIndex)
            for (const char* statement : { "DROP INDEX IF EXISTS IX_Details_Host_PingDatetime",
                                           "DROP TABLE HourlyRollup", "DROP TABLE HourlyHistogram" })
                ExecSQL(sql, QString::fromLatin1(statement));

        QSqlQuery rows(sql);
        // Ordering by ReplyDataSize puts a failure (size 0) before a success of the same time, and
        // ID settles the rest, so the jitter pairs follow a fixed order.
        QVERIFY(rows.exec(QStringLiteral("SELECT PingDatetime, ReplyRTT, ReplyDataSize FROM Details "
                                         "WHERE Host = '10.0.0.1' ORDER BY PingDatetime, ReplyDataSize, ID")));
        struct TRow
        {
            QDateTime when;
            double rtt;
            bool success;
            // The first 13 characters, "yyyy-MM-dd HH"; a date-alone row gives only 10.
            QString hour; // the stored text's hour
        };
        std::vector<TRow> all;
        while (rows.next())
            all.push_back({ parseStored(rows.value(0).toString()), rows.value(1).toDouble(),
                            rows.value(2).toDouble() > 0, rows.value(0).toString().left(13) });

        for (TChartRange range : { TChartRange::Day, TChartRange::Week, TChartRange::Month }) {
            const int minutes = BucketMinutesOf(range);
            const int perDay = 1440 / minutes;
            const auto keyOf = [&](const QDateTime& t) {
                // Numbers wall-clock slots from the Julian day, so every day has perDay keys even
                // when it has 23 hours. With 5-minute buckets perDay is 288 and 17:31 falls in
                // slot 1051 / 5 = 210.
                return t.date().toJulianDay() * perDay + (t.time().hour() * 60 + t.time().minute()) / minutes;
            };
            const qint64 firstKey = keyOf(now.addDays(-DaysOf(range)));
            // Both ends count, so rows a second after now's bucket or before the first one are
            // skipped below.
            const qint64 lastKey = keyOf(now);
            // Jitter pairs lie within a bucket of the day, within an hour for the longer ranges.
            const bool hourly = range != TChartRange::Day && withIndex;
            std::map<qint64, TExpected> expected;
            std::map<QString, double> lastOfHour;
            std::map<qint64, double> lastOfBucket;
            for (const TRow& row : all) {
                const qint64 key = keyOf(row.when);
                if (key < firstKey || key > lastKey)
                    continue;
                TExpected& e = expected[key];
                ++e.pings;
                if (row.success) {
                    ++e.successes;
                    e.min = std::min(e.min, row.rtt);
                    e.max = std::max(e.max, row.rtt);
                    e.sum += row.rtt;
                    e.rtts.push_back(row.rtt);
                    // Date-alone rows join hour 00 of their day, matching midnight.
                    const QString hour = row.hour.size() == 10 ? row.hour + QStringLiteral(" 00") : row.hour;
                    // Only successes form pairs, so a failure between two successes does not break
                    // one; both maps are updated on every success, whichever one is read.
                    const bool follows = hourly ? lastOfHour.count(hour) > 0 : lastOfBucket.count(key) > 0;
                    if (follows) {
                        e.jitter += std::abs(row.rtt - (hourly ? lastOfHour[hour] : lastOfBucket[key]));
                        ++e.pairs;
                    }
                    lastOfHour[hour] = row.rtt;
                    lastOfBucket[key] = row.rtt;
                }
            }

            const THostHistory history = LoadHostHistory(sql, QStringLiteral("10.0.0.1"), range, now);
            // One bucket per key, empty ones included.
            QCOMPARE(qint64(history.Buckets.size()), lastKey - firstKey + 1);
            QCOMPARE(history.From, history.Buckets.front().Start);
            int empty = 0;
            for (size_t i = 0; i < history.Buckets.size(); ++i) {
                const TChartBucket& b = history.Buckets[i];
                const qint64 key = firstKey + qint64(i);
                const QDateTime start(QDate::fromJulianDay(key / perDay),
                                      QTime(0, 0).addSecs(int(key % perDay) * minutes * 60));
                QCOMPARE(b.Start, start);
                // A key no row reached expects zero pings.
                const TExpected e = expected.count(key) ? expected[key] : TExpected();
                QCOMPARE(b.Pings, e.pings);
                QCOMPARE(b.Successes, e.successes);
                if (e.pings == 0)
                    ++empty;
                else
                    QCOMPARE(b.LossPercent(), 100.0 * (e.pings - e.successes) / e.pings);
                if (e.successes > 0) {
                    QCOMPARE(b.MinRtt, e.min);
                    QCOMPARE(b.MaxRtt, e.max);
                    QVERIFY(std::abs(b.MeanRtt - e.sum / e.successes) < 1e-9);
                    QCOMPARE(b.JitterPairs, qint64(e.pairs));
                    if (e.pairs > 0)
                        QVERIFY(std::abs(b.Jitter - e.jitter / e.pairs) < 1e-9);
                    // Exact from the pings; from the rollup's buckets within 5 %.
                    const double slack = history.FromRollup ? 0.05 : 0;
                    // The rollup must serve exactly the Week and Month ranges of a file that has
                    // it.
                    QCOMPARE(history.FromRollup, hourly);
                    const std::pair<double, double> percentiles[]
                        = { { b.P5, 0.05 },  { b.P25, 0.25 }, { b.P50, 0.5 },
                            { b.P75, 0.75 }, { b.P95, 0.95 }, { b.P99, 0.99 } };
                    for (const auto& [value, p] : percentiles) {
                        const double exact = percentile(e.rtts, p);
                        // The tolerance is relative to the exact value, and zero when read from
                        // the pings.
                        QVERIFY2(std::abs(value - exact) <= slack * exact,
                                 qPrintable(QStringLiteral("p%1 %2 against %3").arg(p).arg(value).arg(exact)));
                    }
                }
            }
            // The seeded gap leaves buckets without pings in every range.
            QVERIFY(empty > 0);
        }
    }

    void outagesReadWhenKept()
    {
        const QDateTime now(QDate(2026, 6, 10), QTime(17, 31, 7));
        TempDatabase db;
        const QSqlDatabase& sql = db.dm()->SQLConnection;
        ExecSQL(sql, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.1'), ('10.0.0.2')"));
        // With no rows in Outages the list is empty.
        QCOMPARE(LoadHostHistory(sql, QStringLiteral("10.0.0.1"), TChartRange::Day, now).Outages.size(), size_t(0));
        ExecSQL(sql,
                QStringLiteral("INSERT INTO Outages (Host, DownAt, UpAt) VALUES "
                               "('10.0.0.1', '2026-06-01 10:00:00.000', '2026-06-01 11:00:00.000'),"
                               "('10.0.0.1', '2026-06-10 09:00:00.000', '2026-06-10 09:30:00.500'),"
                               "('10.0.0.2', '2026-06-10 09:00:00.000', NULL),"
                               "('10.0.0.1', '2026-06-10 16:00:00.000', NULL)"));
        const THostHistory day = LoadHostHistory(sql, QStringLiteral("10.0.0.1"), TChartRange::Day, now);
        // The June 1 outage is older than a day, and the other host's open outage never counts,
        // leaving the 09:00 one and the open 16:00 one.
        QCOMPARE(day.Outages.size(), size_t(2));
        QCOMPARE(day.Outages[0].From, QDateTime(QDate(2026, 6, 10), QTime(9, 0)));
        // Milliseconds of the stored text are kept.
        QCOMPARE(day.Outages[0].To, QDateTime(QDate(2026, 6, 10), QTime(9, 30, 0, 500)));
        // An outage still open has an invalid end.
        QVERIFY(!day.Outages[1].To.isValid());
        QCOMPARE(LoadHostHistory(sql, QStringLiteral("10.0.0.1"), TChartRange::Week, now).Outages.size(), size_t(2));
        // Only the Month range reaches back to June 1.
        QCOMPARE(LoadHostHistory(sql, QStringLiteral("10.0.0.1"), TChartRange::Month, now).Outages.size(), size_t(3));
    }

    void storedTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::addRow("full") << "2026-06-10 09:08:07.654" << QDateTime(QDate(2026, 6, 10), QTime(9, 8, 7, 654));
        QTest::addRow("no milliseconds") << "2026-06-10 09:08:07" << QDateTime(QDate(2026, 6, 10), QTime(9, 8, 7));
        QTest::addRow("date alone") << "2026-06-10" << QDateTime(QDate(2026, 6, 10), QTime(0, 0));
        QTest::addRow("ISO") << "2026-06-10T09:08:07" << QDateTime(QDate(2026, 6, 10), QTime(9, 8, 7));
        QTest::addRow("garbage") << "yesterday" << QDateTime();
        QTest::addRow("empty") << "" << QDateTime();
        // A time out of range gives an invalid result, not a clamped one.
        QTest::addRow("bad time") << "2026-06-10 25:08:07" << QDateTime();
    }
    void storedTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QCOMPARE(StoredLocalTime(text), expected);
    }

private:
    // About 31 days of pings every 5 to 40 minutes with a nine-hour gap, replies lost one time in five, dates
    // alone, rows on the range's first bucket and a second before it, a host of the same times that must not
    // count, and pings after now that must not either.
    static void seed(const QSqlDatabase& sql, const QDateTime& now)
    {
        ExecSQL(sql, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.1'), ('10.0.0.2')"));
        // Pings of any date, without the figures the trigger keeps from the real clock.
        ExecSQL(sql, QStringLiteral("DROP TRIGGER TRG_Details_UPDATE_Hosts_INSERT"));
        ExecSQL(sql, QStringLiteral("BEGIN"));
        // Seeding from now makes each data row's pings repeatable.
        QRandomGenerator random(now.toSecsSinceEpoch());
        const auto insert = [&](const QString& host, const QString& when, bool success, double rtt) {
            ExecSQL(sql,
                    QStringLiteral("INSERT INTO Details (Host, PingDatetime, ReplyRTT, ReplyDataSize) VALUES (")
                        + QuotedStr(host) + QStringLiteral(", ") + QuotedStr(when) + QStringLiteral(", ")
                        + QString::number(success ? rtt : 0) + QStringLiteral(", ") + (success ? "32" : "0")
                        + QStringLiteral(")"));
        };
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
        // Steps of 300 to 2399 seconds, running an hour past now so that pings after now exist.
        for (QDateTime t = now.addDays(-31); t < now.addSecs(3600); t = t.addSecs(300 + random.bounded(2100))) {
            // Skips the nine hours from 10 to 1 hour before now, which leaves empty buckets in
            // every range.
            if (t > now.addSecs(-10 * 3600) && t < now.addSecs(-3600))
                continue;
            const bool success = random.bounded(5) != 0;
            // Whole milliseconds, as the pinger measures them.
            const double rtt = random.bounded(500);
            insert(QStringLiteral("10.0.0.1"), t.toString(format), success, rtt);
            if (random.bounded(4) == 0)
                insert(QStringLiteral("10.0.0.2"), t.toString(format), true, 1);
        }
        for (int days : { 0, 1, 6, 7, 29, 30, 31 })
            insert(QStringLiteral("10.0.0.1"), now.date().addDays(-days).toString(Qt::ISODate), true, 7);
        for (int days : { 1, 7, 30 }) {
            const QDateTime first = now.addDays(-days);
            for (int minutes : { 5, 60, 240 }) {
                const QDateTime start(
                    first.date(),
                    QTime(0, 0).addSecs((first.time().hour() * 60 + first.time().minute()) / minutes * minutes * 60));
                insert(QStringLiteral("10.0.0.1"), start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), true, 3);
                // A failure one millisecond earlier lies in the bucket before, outside the range
                // whose width and days match.
                insert(QStringLiteral("10.0.0.1"), start.addMSecs(-1).toString(format), false, 0);
            }
        }
        ExecSQL(sql, QStringLiteral("COMMIT"));
        // The rollup's part of the trigger went with it.
        for (const QString& statement : Rollup::ClearStatements() + Rollup::FillStatements())
            ExecSQL(sql, statement);
    }
};

// Runs the cases without a GUI application object.
QTEST_GUILESS_MAIN(tst_uChartData)
#include "tst_uChartData.moc"
