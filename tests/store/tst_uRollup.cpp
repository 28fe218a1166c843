/*
 * Tests the latency rollup, which sorts ping round-trip times into histogram buckets. One case
 * checks that the C++ bucket ends are contiguous and narrow enough for the percentile tolerance.
 * It also checks that the bucket written to HourlyHistogram for each inserted Details row matches
 * Rollup::BucketOf. The other case stores generated samples and edge sets in Details at two ages.
 * It then checks that LoadLatency's answered count and P50, P95 and P99 for each of three windows
 * are within five percent of the exact nearest-rank percentile.
 */
#include "store/uDM.h"
#include "store/uRollup.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using TValues = std::vector<qint64>;

// Nearest rank, as the rollup reads it.
double exactPercentile(TValues values, double p)
{
    // The values are taken by copy, so sorting leaves the caller's sample untouched.
    std::sort(values.begin(), values.end());
    // Nearest rank is element ceil(p * n) - 1, with index 0 as the minimum; the 1e-9 keeps a
    // product like 0.95 * 1000 from rounding up past 950. Example: with n = 1000 and p = 0.95 this
    // reads element 949.
    return double(values[size_t(std::max(1.0, std::ceil(p * double(values.size()) - 1e-9))) - 1]);
}

TValues realLooking(quint32 seed, int n, double medianMs, double spread)
{
    // A fixed seed makes every run produce the same sample.
    QRandomGenerator random(seed);
    TValues values;
    for (int i = 0; i < n; ++i) {
        // Log-normal by Box-Muller, with a congested minute now and then.
        const double u = std::max(random.generateDouble(), 1e-12);
        const double z = std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * random.generateDouble());
        // z has median 0, so the sample's median is medianMs and spread sets how wide it is.
        double v = medianMs * std::exp(spread * z);
        // About one value in a hundred is multiplied by 8, to give the tail the high percentiles
        // must catch.
        if (random.bounded(100) == 0)
            v *= 8;
        // Truncated to whole milliseconds, so the sub-millisecond sample holds many zeros.
        values.push_back(qint64(v));
    }
    return values;
}

TValues joined(TValues a, const TValues& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

class tst_uRollup : public QObject
{
    Q_OBJECT

private slots:
    void bucketsCoverEveryValue();
    void percentilesWithinFivePercent_data();
    void percentilesWithinFivePercent();
};

// The SQL and C++ bucket of a value agree, and each bucket holds exactly the values between its ends.
void tst_uRollup::bucketsCoverEveryValue()
{
    TempDatabase temp;
    QSqlQuery query(temp.dm()->SQLConnection);
    // Starting at -1 requires the first bucket to begin at 0.
    qint64 previousHigh = -1;
    for (int b = 0; b < Rollup::LastBucket; ++b) {
        // Each bucket starts right after the previous one ends, so no value falls in a gap or in
        // two buckets.
        QCOMPARE(Rollup::BucketLow(b), previousHigh + 1);
        QVERIFY(Rollup::BucketHigh(b) >= Rollup::BucketLow(b));
        // The width against the lower end: what bounds a percentile's error.
        QVERIFY(double(Rollup::BucketHigh(b) - Rollup::BucketLow(b)) / 2 <= 0.032 * double(Rollup::BucketLow(b)));
        previousHigh = Rollup::BucketHigh(b);
        for (qint64 v : { Rollup::BucketLow(b), Rollup::BucketHigh(b) }) {
            QCOMPARE(Rollup::BucketOf(double(v)), b);
            // A fraction above a bucket's top still belongs to that bucket, not to the next one.
            QCOMPARE(Rollup::BucketOf(double(v) + 0.5), b);
        }
    }
    // The first value past the last ordinary bucket falls in LastBucket, as does anything larger;
    // a negative value falls in bucket 0.
    QCOMPARE(Rollup::BucketOf(double(previousHigh + 1)), Rollup::LastBucket);
    QCOMPARE(Rollup::BucketOf(-3), 0);
    QCOMPARE(Rollup::BucketOf(1e300), Rollup::LastBucket);

    // The trigger's bucket of each value, from a row of its own.
    ExecSQL(temp.dm()->SQLConnection, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.2')"));
    // A failed ping now: the figures need one in their windows, the histogram counts no failure.
    ExecSQL(temp.dm()->SQLConnection, QStringLiteral("INSERT INTO Details (Host) VALUES ('127.0.0.2')"));
    // Probes sit at and around bucket ends, plus a negative, zero and a very large value.
    const TValues probes = { -5,
                             0,
                             1,
                             31,
                             32,
                             33,
                             34,
                             63,
                             64,
                             65,
                             67,
                             68,
                             1000,
                             4095,
                             4096,
                             65535,
                             1 << 23,
                             1 << 24,
                             (1 << 24) + 1,
                             qint64(1) << 40 };
    // Each probe goes into its own hour of one day, with the hour padded to two digits, so each
    // lands in its own histogram row.
    for (size_t i = 0; i < probes.size(); ++i)
        ExecSQL(temp.dm()->SQLConnection,
                QStringLiteral("INSERT INTO Details (Host, ReplyDataSize, ReplyRTT, PingDatetime) VALUES ( "
                               "'127.0.0.2', 32, %1, '2026-01-01 %2:00:00.000' )")
                    .arg(probes[i])
                    .arg(i, 2, 10, QLatin1Char('0')));
    // Hour % 100 gives back the hour used at insert, which indexes the probe that made the row.
    QVERIFY(query.exec(QStringLiteral("SELECT Hour % 100, Bucket FROM HourlyHistogram ORDER BY Hour")));
    size_t seen = 0;
    while (query.next()) {
        const qint64 value = probes[size_t(query.value(0).toInt())];
        QCOMPARE(query.value(1).toInt(), Rollup::BucketOf(double(value)));
        ++seen;
    }
    // Every probe, including -5 and 0, must have produced exactly one row.
    QCOMPARE(seen, probes.size());
}

void tst_uRollup::percentilesWithinFivePercent_data()
{
    QTest::addColumn<TValues>("recent");
    QTest::addColumn<TValues>("older"); // four days back: in the week and the month only
    QTest::addRow("LAN, under a millisecond to a few") << realLooking(1, 3000, 1, 0.8) << realLooking(2, 500, 2, 0.5);
    QTest::addRow("WAN around 40 ms") << realLooking(3, 3000, 40, 0.4) << realLooking(4, 2000, 90, 0.3);
    QTest::addRow("satellite around 600 ms") << realLooking(5, 2000, 600, 0.2) << TValues{};
    TValues edges;
    // Each bucket's two ends, where the middle is furthest from the value.
    for (int b = Rollup::ExactBuckets; b < Rollup::LastBucket; b += 7)
        for (int i = 0; i < 5; ++i)
            edges.insert(edges.end(), { Rollup::BucketLow(b), Rollup::BucketHigh(b) });
    QTest::addRow("bucket ends") << edges << TValues{};
    // Values on both sides of the first wide bucket's lower end.
    QTest::addRow("31 and 32 ms, the first wide bucket")
        << joined(TValues(500, 31), TValues(500, 32)) << TValues(10, 33);
    QTest::addRow("one value") << TValues{ 47 } << TValues{};
    QTest::addRow("all equal") << TValues(1000, 100) << TValues(3, 9000);
    // Nearest rank of p99 over 1000 values is element 989, which is still 0. Every exact figure
    // here is 0, so the tolerance demands an exact match.
    QTest::addRow("zeros and a timeout") << joined(TValues(990, 0), TValues(10, 999)) << TValues{};
    // Timeouts reaching millions of milliseconds test the top buckets.
    QTest::addRow("long timeouts, up to hours") << TValues{ 60000, 120000, 999999, 5000000, 16000000 } << TValues{};
}

// Rows stored in the last hours and four days back; the figures of each window against the exact nearest rank.
void tst_uRollup::percentilesWithinFivePercent()
{
    QFETCH(TValues, recent);
    QFETCH(TValues, older);
    TempDatabase temp;
    const QSqlDatabase& db = temp.dm()->SQLConnection;
    ExecSQL(db, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.2'), ('127.0.0.3')"));
    // The same instant dates the rows and is passed to LoadLatency, so the window edges match the
    // data.
    const QDateTime now = QDateTime::currentDateTime();
    // One transaction around thousands of inserts keeps the test fast.
    ExecSQL(db, QStringLiteral("BEGIN"));
    QSqlQuery insert(db);
    QVERIFY(insert.prepare(QStringLiteral("INSERT INTO Details (Host, ReplyDataSize, ReplyRTT, PingDatetime) VALUES ( "
                                          "'127.0.0.2', 32, ?, ? )")));
    const auto store = [&](const TValues& values, int hoursBack) {
        for (size_t i = 0; i < values.size(); ++i) {
            insert.addBindValue(values[i]);
            // Each block is spread over 600 minutes. Recent rows lie between 1 and 11 hours back,
            // while older rows lie from 96 hours back and count only in the week and month
            // windows.
            insert.addBindValue(now.addSecs(-hoursBack * 3600 - qint64(i % 600) * 60)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
            if (!insert.exec())
                QFAIL(qPrintable(insert.lastError().text()));
        }
    };
    store(recent, 1);
    store(older, 4 * 24);
    // Another host's pings and this host's failures count in no percentile.
    ExecSQL(db,
            QStringLiteral("INSERT INTO Details (Host, ReplyDataSize, ReplyRTT, PingDatetime) VALUES ( '127.0.0.3', "
                           "32, 5000, GETDATE() ), ( '127.0.0.2', 0, 7777, GETDATE() )"));
    ExecSQL(db, QStringLiteral("COMMIT"));

    // Returns one set of figures for each of the three windows; window 0 holds the recent rows
    // only.
    const auto figures = Rollup::LoadLatency(db, QStringLiteral("127.0.0.2"), now);
    const TValues all = joined(recent, older);
    for (size_t window = 0; window < 3; ++window) {
        const TValues& values = window == 0 ? recent : all;
        const Rollup::TLatency& l = figures[window];
        // Only this host's successful pings count, not the other host's row or the failed one.
        QCOMPARE(l.Answered, qint64(values.size()));
        for (const auto& [value, p] : { std::pair{ l.P50, 0.5 }, std::pair{ l.P95, 0.95 }, std::pair{ l.P99, 0.99 } }) {
            const double exact = exactPercentile(values, p);
            // The allowed error is 5 percent of the exact value, so an exact 0 must be matched
            // exactly.
            QVERIFY2(
                std::abs(value - exact) <= 0.05 * exact,
                qPrintable(QStringLiteral("window %1, p%2: %3 against %4").arg(window).arg(p).arg(value).arg(exact)));
        }
    }
}

// Generates a main that runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_uRollup)
#include "tst_uRollup.moc"
