/*
 * Builds the SQL that keeps per-host, per-hour ping figures in two tables beside Details, and
 * reads those figures back. Triggers on Details insert, delete and update adjust the hour a row
 * falls in. They move its counts, round-trip sums, extremes, jitter sum and latest answered row
 * (LastAt to LastRtt). FillStatements counts hours in full from Details, for a first load or a
 * recount. Answered round trips also go into fixed histogram buckets, which bucketSql computes in
 * SQL and BucketOf in C++ by the same formula. LoadLatency folds both tables into percentiles and
 * mean jitter for three windows.
 */
#include "store/uRollup.h"

#include "common/uError.h"
#include "store/uSqlText.h"

#include <QSqlQuery>
#include <QVariant>

#include <cmath>

namespace Rollup {

namespace {

// One row per host and hour key; Pings counts every row of the hour, Successes only those with
// ReplyDataSize > 0, and the RTT columns cover answered rows alone, so RttMin and RttMax stay NULL
// in an hour with no answers.
const char* const createRollup = R"(CREATE TABLE HourlyRollup (
    Host NVARCHAR( 50 ) NOT NULL,
    Hour INTEGER NOT NULL,
    Pings INTEGER NOT NULL,
    Successes INTEGER NOT NULL,
    RttSum,
    RttSquares,
    RttMin,
    RttMax,
    JitterSum,
    LastAt,
    LastSize,
    LastId,
    LastRtt,
    PRIMARY KEY ( Host, Hour )
) WITHOUT ROWID)";

// One row per host, hour and bucket; the insert trigger and the fill only create rows with a count
// of at least 1, and the delete trigger removes a row instead of letting it reach 0.
const char* const createHistogram = R"(CREATE TABLE HourlyHistogram (
    Host NVARCHAR( 50 ) NOT NULL,
    Hour INTEGER NOT NULL,
    Bucket INTEGER NOT NULL,
    Count INTEGER NOT NULL,
    PRIMARY KEY ( Host, Hour, Bucket )
) WITHOUT ROWID)";

// LastAt, LastSize, LastId and LastRtt: the hour's latest answered ping in index order, which the next insert
// continues the jitter from. The value columns keep the round trips as stored (no affinity), so that sums of whole
// milliseconds stay integers and subtract exactly.
const char* const rollupColumns
    = "Host, Hour, Pings, Successes, RttSum, RttSquares, RttMin, RttMax, JitterSum, LastAt, LastSize, LastId, LastRtt";

// SQL twin of BucketOf for an integer expression v, so that buckets counted by triggers match the
// ones read through BucketLow and BucketHigh.
QString bucketSql(const QString& v)
{
    QString sql = QStringLiteral("CASE WHEN %1 < %2 THEN max( %1, 0 )").arg(v).arg(ExactBuckets);
    // Each e covers [2^e, 2^(e+1)) in 16 steps of 2^(e-4); for v = 100, e = 6 gives 32 + 16 + (100
    // - 64) / 4 = 57, relying on integer division of integer operands.
    for (int e = 5; e < 24; ++e)
        sql += QStringLiteral(" WHEN %1 < %2 THEN %3 + ( %1 - %4 ) / %5")
                   .arg(v)
                   .arg(qint64(1) << (e + 1))
                   .arg(ExactBuckets + (e - 5) * BucketsPerDoubling)
                   .arg(qint64(1) << e)
                   .arg(qint64(1) << (e - 4));
    return sql + QStringLiteral(" ELSE %1 END").arg(LastBucket);
}

// The stored times of the hour of time t (a stored time with a key), as a range of the index and a filter:
// "yyyy-mm-dd hh:" and everything it begins, and for hour 00 the date alone.
QString hourRowsSql(const QString& t)
{
    // A date stored alone has length 10 and is treated as hour 00 of that date.
    const QString day = QStringLiteral("substr( %1, 1, 10 )").arg(t);
    const QString prefix
        = QStringLiteral("( %1 || ' ' || CASE WHEN length( %2 ) = 10 THEN '00' ELSE substr( %2, 12, 2 ) END )")
              .arg(day, t);
    // The first two bounds form an index range: ';' sorts right after ':', so every text starting
    // "day hh:" lies below prefix || ';'. For hour 00 the range starts at the bare date so that
    // row is reachable, and the last clause then drops texts between the bare date and "day 00:".
    return QStringLiteral("PingDatetime >= CASE WHEN length( %1 ) = 10 OR substr( %1, 12, 2 ) = '00' THEN %2 ELSE "
                          "%3 || ':' END AND PingDatetime < %3 || ';' AND ( PingDatetime >= %3 || ':' OR PingDatetime "
                          "= %2 )")
        .arg(t, day, prefix);
}

// The answered ping of the same host and hour right before (or after) the row r (Old or New) in index order.
QString neighbourSql(const QString& r, bool before, const QString& columns)
{
    // The tuple comparison is strict, so r itself is never its own neighbour. This lets the same
    // SQL serve New after an insert and Old after a delete. Only answered rows of the same host
    // and hour qualify.
    return QStringLiteral("SELECT %5 FROM Details WHERE Host = %1.Host AND %2 AND ( PingDatetime, ReplyDataSize, ID ) "
                          "%3 ( %1.PingDatetime, %1.ReplyDataSize, %1.ID ) AND ReplyDataSize > 0 ORDER BY "
                          "PingDatetime%4, ReplyDataSize%4, ID%4 LIMIT 1")
        .arg(r, hourRowsSql(r + QStringLiteral(".PingDatetime")), before ? QStringLiteral("<") : QStringLiteral(">"),
             before ? QStringLiteral(" DESC") : QString(), columns);
}

// How much the sum of differences grows when the answered row r comes between its two neighbours.
QString jitterChangeSql(const QString& r)
{
    const QString rtt = r + QStringLiteral(".ReplyRTT");
    // Joining P and X onto a one-row SELECT keeps one result row when either neighbour or both are
    // missing, with each missing difference taken as 0. For P = 10, r = 30, X = 20 the change is
    // 20 + 10 - 10 = 20. With only P present, it is |r - P|.
    return QStringLiteral("coalesce( ( SELECT coalesce( abs( %1 - P.ReplyRTT ), 0 ) + coalesce( abs( X.ReplyRTT - %1 "
                          "), 0 ) - coalesce( abs( X.ReplyRTT - P.ReplyRTT ), 0 ) FROM ( SELECT 1 ) LEFT JOIN ( %2 ) "
                          "AS P LEFT JOIN ( %3 ) AS X ), 0 )")
        .arg(rtt, neighbourSql(r, true, QStringLiteral("ReplyRTT")),
             neighbourSql(r, false, QStringLiteral("ReplyRTT")));
}

// Matches the rollup or histogram row of r's host and hour; when r's time has no hour key, Hour =
// NULL matches no row.
QString theHour(const QString& r)
{
    return QStringLiteral("Host = %1.Host AND Hour = %2").arg(r, HourKeySql(r + QStringLiteral(".PingDatetime")));
}

// The rows of the hour of row r counted again from Details, for the rare update of a row; only when `when` holds.
QStringList recountHour(const QString& r, const QString& when)
{
    // Both deletes and the refill are gated by the same test, so nothing changes for a row without
    // an hour key or when `when` is false.
    const QString keyed
        = QStringLiteral("%1 IS NOT NULL AND %2").arg(HourKeySql(r + QStringLiteral(".PingDatetime")), when);
    const QString condition = QStringLiteral("Host = %1.Host AND %2 AND %3")
                                  .arg(r, hourRowsSql(r + QStringLiteral(".PingDatetime")), keyed);
    // The refill inserts without ON CONFLICT, so the deletes must run first to empty the hour.
    return QStringList{ QStringLiteral("DELETE FROM HourlyRollup WHERE %1 AND %2").arg(theHour(r), keyed),
                        QStringLiteral("DELETE FROM HourlyHistogram WHERE %1 AND %2").arg(theHour(r), keyed) }
    + FillStatements(condition);
}

} // namespace

// The result is NULL (the CASE has no ELSE) for any text that is neither a bare date nor a date
// with an hour below 24 followed by ':'. "yyyy-mm-dd 07:15" gives yyyymmdd07; a bare date gives
// yyyymmdd00.
QString HourKeySql(const QString& t)
{
    const QString date = QStringLiteral("substr( %1, 1, 4 ) || substr( %1, 6, 2 ) || substr( %1, 9, 2 )").arg(t);
    return QStringLiteral("CASE WHEN %1 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN CAST( %2 AS INTEGER ) "
                          "* 100 WHEN %1 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-2][0-9]:*' AND substr( "
                          "%1, 12, 2 ) < '24' THEN CAST( %2 || substr( %1, 12, 2 ) AS INTEGER ) END")
        .arg(t, date);
}

// Creates both rollup tables empty; FillStatements populates them.
QStringList CreateStatements()
{
    return { QString::fromLatin1(createRollup), QString::fromLatin1(createHistogram) };
}

QStringList InsertTriggerStatements()
{
    // Index order of answered rows; the new row lies after the stored latest when this tuple
    // comparison holds.
    const QString after = QStringLiteral("( excluded.LastAt, excluded.LastSize, excluded.LastId ) > ( LastAt, "
                                         "LastSize, LastId )");
    const QString continues = QStringLiteral("excluded.LastAt IS NOT NULL AND ( LastAt IS NULL OR %1 )").arg(after);
    // A first row of an hour inserts its own figures; later rows hit ON CONFLICT. There, all SET
    // expressions read the row's values from before this update, so JitterSum still sees the old
    // LastRtt. A row appended after the latest answered one adds one difference in O(1). Any other
    // answered row is charged through jitterChangeSql. The jitter grows by 0 for an unanswered row
    // or for the hour's first answered row.
    const QString rollup
        = QStringLiteral(
              "INSERT INTO HourlyRollup ( %1 ) SELECT New.Host, K, 1, Ok, CASE WHEN Ok THEN R ELSE 0 END, CASE WHEN "
              "Ok THEN R * R ELSE 0 END, CASE WHEN Ok THEN R END, CASE WHEN Ok THEN R END, 0, CASE WHEN Ok THEN "
              "New.PingDatetime END, CASE WHEN Ok THEN New.ReplyDataSize END, CASE WHEN Ok THEN New.ID END, CASE WHEN "
              "Ok THEN R END FROM ( SELECT %2 AS K, New.ReplyDataSize > 0 AS Ok, New.ReplyRTT AS R ) WHERE K IS NOT "
              "NULL\n"
              "  ON CONFLICT ( Host, Hour ) DO UPDATE SET Pings = Pings + 1, Successes = Successes + "
              "excluded.Successes, RttSum = RttSum + excluded.RttSum, RttSquares = RttSquares + excluded.RttSquares,\n"
              "    RttMin = CASE WHEN excluded.RttMin IS NOT NULL AND ( RttMin IS NULL OR excluded.RttMin < RttMin ) "
              "THEN excluded.RttMin ELSE RttMin END,\n"
              "    RttMax = CASE WHEN excluded.RttMax IS NOT NULL AND ( RttMax IS NULL OR excluded.RttMax > RttMax ) "
              "THEN excluded.RttMax ELSE RttMax END,\n"
              "    JitterSum = JitterSum + CASE WHEN excluded.LastAt IS NULL OR LastAt IS NULL THEN 0 WHEN %3 THEN "
              "abs( "
              "excluded.LastRtt - LastRtt ) ELSE %4 END,\n"
              "    LastAt = CASE WHEN %5 THEN excluded.LastAt ELSE LastAt END, LastSize = CASE WHEN %5 THEN "
              "excluded.LastSize ELSE LastSize END, LastId = CASE WHEN %5 THEN excluded.LastId ELSE LastId END, "
              "LastRtt = CASE WHEN %5 THEN excluded.LastRtt ELSE LastRtt END")
              .arg(QLatin1String(rollupColumns), HourKeySql(QStringLiteral("New.PingDatetime")), after,
                   jitterChangeSql(QStringLiteral("New")), continues);
    // Only answered rows with an hour key are counted; V truncates the round trip to whole
    // milliseconds before bucketing.
    const QString histogram
        = QStringLiteral("INSERT INTO HourlyHistogram ( Host, Hour, Bucket, Count ) SELECT New.Host, "
                         "K, %1, 1 FROM ( SELECT %2 AS K, CAST( New.ReplyRTT AS INTEGER ) AS V ) "
                         "WHERE K IS NOT NULL AND New.ReplyDataSize > 0\n"
                         "  ON CONFLICT ( Host, Hour, Bucket ) DO UPDATE SET Count = Count + 1")
              .arg(bucketSql(QStringLiteral("V")), HourKeySql(QStringLiteral("New.PingDatetime")));
    return { rollup, histogram };
}

QStringList TriggerStatements()
{
    // The rollup row of the deleted row's hour; every delete statement below is limited to it.
    const QString hour = theHour(QStringLiteral("Old"));
    // Old is already gone from Details, so the bucket comes from Old's own value.
    const QString bucket = QStringLiteral("( SELECT %1 FROM ( SELECT CAST( Old.ReplyRTT AS INTEGER ) AS V ) )")
                               .arg(bucketSql(QStringLiteral("V")));
    // Counts and sums are subtracted; the jitter loses the row's two differences and gains the one that now
    // joins its neighbours; the extremes are counted again only when the row held one that no other row shares.
    const QStringList onDelete = {
        QStringLiteral("UPDATE HourlyRollup SET Pings = Pings - 1, Successes = Successes - 1, RttSum = RttSum - "
                       "Old.ReplyRTT, RttSquares = RttSquares - Old.ReplyRTT * Old.ReplyRTT, JitterSum = JitterSum - "
                       "%1 WHERE %2 AND Old.ReplyDataSize > 0")
            .arg(jitterChangeSql(QStringLiteral("Old")), hour),
        QStringLiteral("UPDATE HourlyRollup SET Pings = Pings - 1 WHERE %1 AND NOT ( Old.ReplyDataSize > 0 )")
            .arg(hour),
        QStringLiteral("UPDATE HourlyRollup SET ( LastAt, LastSize, LastId, LastRtt ) = ( %1 ) WHERE %2 AND LastId = "
                       "Old.ID")
            .arg(neighbourSql(QStringLiteral("Old"), true, QStringLiteral("PingDatetime, ReplyDataSize, ID, ReplyRTT")),
                 hour),
        QStringLiteral("DELETE FROM HourlyHistogram WHERE %1 AND Bucket = %2 AND Count <= 1 AND Old.ReplyDataSize > 0")
            .arg(hour, bucket),
        QStringLiteral(
            "UPDATE HourlyHistogram SET Count = Count - 1 WHERE %1 AND Bucket = %2 AND Old.ReplyDataSize > 0")
            .arg(hour, bucket),
        QStringLiteral("UPDATE HourlyRollup SET ( RttMin, RttMax ) = ( SELECT MIN( ReplyRTT ), MAX( ReplyRTT ) FROM "
                       "Details WHERE Host = Old.Host AND %2 AND ReplyDataSize > 0 ) WHERE %1 AND Old.ReplyDataSize > "
                       "0 AND ( Old.ReplyRTT <= RttMin OR Old.ReplyRTT >= RttMax ) AND NOT EXISTS ( SELECT 1 FROM "
                       "Details WHERE Host = Old.Host AND %2 AND ReplyDataSize > 0 AND ReplyRTT = Old.ReplyRTT )")
            .arg(hour, hourRowsSql(QStringLiteral("Old.PingDatetime"))),
        QStringLiteral("DELETE FROM HourlyRollup WHERE %1 AND Pings <= 0").arg(hour),
    };
    // The same hour once only: the second count would find the rows of the first.
    const QStringList onUpdate = recountHour(QStringLiteral("Old"), QStringLiteral("1"))
        + recountHour(QStringLiteral("New"),
                      QStringLiteral("NOT ( Old.Host IS New.Host AND %1 IS %2 )")
                          .arg(HourKeySql(QStringLiteral("Old.PingDatetime")),
                               HourKeySql(QStringLiteral("New.PingDatetime"))));
    // Wraps statements as a trigger body, each ending in ';'.
    const auto body = [](const QStringList& statements) {
        return QStringLiteral("BEGIN\n  ") + statements.join(QStringLiteral(";\n  ")) + QStringLiteral(";\nEND");
    };
    // A host cleared from the rollup first (its pings all going) costs one look-up per row, an hour already gone
    // two.
    return { QStringLiteral("CREATE TRIGGER TRG_Details_DELETE_Rollup AFTER DELETE ON Details WHEN EXISTS ( SELECT 1 "
                            "FROM HourlyRollup WHERE Host = Old.Host ) AND EXISTS ( SELECT 1 FROM HourlyRollup WHERE "
                            "%1 )\n")
                     .arg(hour)
                 + body(onDelete),
             QStringLiteral("CREATE TRIGGER TRG_Details_UPDATE_Rollup AFTER UPDATE ON Details\n") + body(onUpdate) };
}

// An empty condition selects every Details row. The hours counted must have no rollup or histogram
// rows yet, because the inserts do not handle a primary-key conflict.
QStringList FillStatements(const QString& detailsCondition)
{
    const QString where
        = detailsCondition.isEmpty() ? QStringLiteral("1") : QStringLiteral("( %1 )").arg(detailsCondition);
    const QString key = HourKeySql(QStringLiteral("PingDatetime"));
    // A counts every row per host and hour, and B aggregates only answered rows, so an hour
    // without answers gets zero sums and NULL extremes through the LEFT JOIN. LAG gives NULL for
    // an hour's first answered row, which SUM skips. Round trips 10, 30, 20 give steps NULL, 20,
    // 10, so JitterSum = 30 over n - 1 = 2 differences. The row with ROW_NUMBER equal to the
    // partition count is the last in index order and supplies LastAt to LastRtt.
    const QString rollup
        = QStringLiteral(
              "INSERT INTO HourlyRollup ( %1 ) SELECT A.Host, A.Hour, A.Pings, A.Successes, coalesce( B.RttSum, 0 ), "
              "coalesce( B.RttSquares, 0 ), B.RttMin, B.RttMax, coalesce( B.JitterSum, 0 ), B.LastAt, B.LastSize, "
              "B.LastId, B.LastRtt FROM ( SELECT Host, Hour, COUNT( * ) AS Pings, COUNT( * ) FILTER ( WHERE "
              "ReplyDataSize > 0 ) AS Successes FROM ( SELECT Host, %2 AS Hour, ReplyDataSize FROM Details WHERE %3 ) "
              "WHERE Hour IS NOT NULL GROUP BY Host, Hour ) AS A LEFT JOIN ( SELECT Host, Hour, SUM( ReplyRTT ) AS "
              "RttSum, SUM( ReplyRTT * ReplyRTT ) AS RttSquares, MIN( ReplyRTT ) AS RttMin, MAX( ReplyRTT ) AS RttMax, "
              "SUM( Step ) AS JitterSum, MAX( CASE WHEN Rank = N THEN PingDatetime END ) AS LastAt, MAX( CASE WHEN "
              "Rank = N THEN ReplyDataSize END ) AS LastSize, MAX( CASE WHEN Rank = N THEN ID END ) AS LastId, MAX( "
              "CASE WHEN Rank = N THEN ReplyRTT END ) AS LastRtt FROM ( SELECT Host, Hour, ReplyRTT, PingDatetime, "
              "ReplyDataSize, ID, abs( ReplyRTT - LAG( ReplyRTT ) OVER W ) AS Step, ROW_NUMBER() OVER W AS Rank, "
              "COUNT( * ) OVER ( PARTITION BY Host, Hour ) AS N FROM ( SELECT Host, %2 AS Hour, ReplyRTT, "
              "PingDatetime, ReplyDataSize, ID FROM Details WHERE %3 AND ReplyDataSize > 0 ) WHERE Hour IS NOT NULL "
              "WINDOW W AS ( PARTITION BY Host, Hour ORDER BY PingDatetime, ReplyDataSize, ID ) ) GROUP BY Host, Hour "
              ") AS B USING ( Host, Hour ) WHERE 1")
              .arg(QLatin1String(rollupColumns), key, where);
    // Groups by the bucket alias, so each host, hour and bucket becomes one row with its count.
    const QString histogram
        = QStringLiteral("INSERT INTO HourlyHistogram ( Host, Hour, Bucket, Count ) SELECT Host, Hour, %1 AS Bucket, "
                         "COUNT( * ) FROM ( SELECT Host, %2 AS Hour, CAST( ReplyRTT AS INTEGER ) AS V FROM Details "
                         "WHERE %3 AND ReplyDataSize > 0 ) WHERE Hour IS NOT NULL GROUP BY Host, Hour, Bucket")
              .arg(bucketSql(QStringLiteral("V")), key, where);
    return { rollup, histogram };
}

QStringList ClearStatements(const QString& host)
{
    // A null host clears both tables entirely; an empty but non-null host string still adds a
    // WHERE clause.
    const QString where = host.isNull() ? QString() : QStringLiteral(" WHERE Host = ") + QuotedStr(host);
    return { QStringLiteral("DELETE FROM HourlyRollup") + where,
             QStringLiteral("DELETE FROM HourlyHistogram") + where };
}

// True only when both rollup tables exist; a failed query raises EMonitorError rather than
// returning false.
bool Present(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ( "
                                   "'HourlyRollup', 'HourlyHistogram' )"))
        || !query.next())
        throw EMonitorError(SqlErrorText(query.lastError()));
    return query.value(0).toInt() == 2;
}

int BucketOf(double rtt)
{
    // Also catches NaN, since every comparison with NaN is false; values below 1 ms share bucket 0
    // with 0.
    if (!(rtt >= 1))
        return 0;
    if (rtt >= double(qint64(1) << 24))
        return LastBucket;
    const qint64 v = qint64(rtt);
    if (v < ExactBuckets)
        return int(v);
    int e = 5;
    // Finds e with 2^e <= v < 2^(e+1); for v = 100 the loop stops at e = 6, giving bucket 57 as in
    // bucketSql.
    while ((v >> (e + 1)) != 0)
        ++e;
    return ExactBuckets + (e - 5) * BucketsPerDoubling + int((v - (qint64(1) << e)) >> (e - 4));
}

qint64 BucketLow(int bucket)
{
    if (bucket < ExactBuckets)
        return qMax(bucket, 0);
    // Inverse of BucketOf: bucket 57 gives e = 6 and low 64 + 9 * 4 = 100.
    const int e = 5 + (bucket - ExactBuckets) / BucketsPerDoubling;
    return (qint64(1) << e) + qint64((bucket - ExactBuckets) % BucketsPerDoubling) * (qint64(1) << (e - 4));
}

qint64 BucketHigh(int bucket)
{
    if (bucket < ExactBuckets)
        return qMax(bucket, 0);
    if (bucket >= LastBucket)
        return qint64(1) << 24;
    // Adds the bucket's width minus 1; bucket 57 spans 100 to 103. LastBucket reports 2^24, the
    // same as its low end.
    return BucketLow(bucket) + (qint64(1) << (5 + (bucket - ExactBuckets) / BucketsPerDoubling - 4)) - 1;
}

// Same yyyymmddhh layout as HourKeySql, so keys compare numerically in time order.
qint64 HourKeyOf(const QDateTime& local)
{
    const QDate d = local.date();
    return ((qint64(d.year()) * 100 + d.month()) * 100 + d.day()) * 100 + local.time().hour();
}

QDateTime HourStart(qint64 key)
{
    const int hour = int(key % 100);
    // Splits the key back into digits: year above 10^6, then month, day and hour two digits each.
    // A negative key yields a negative hour and is rejected.
    const QDate date(int(key / 1000000), int(key / 10000 % 100), int(key / 100 % 100));
    if (!date.isValid() || hour < 0 || hour > 23)
        return QDateTime();
    return QDateTime(date, QTime(hour, 0));
}

void THistogram::Add(int bucket, qint64 count)
{
    // Ignores negative buckets and non-positive counts, so m_total never decreases.
    if (bucket < 0 || count <= 0)
        return;
    if (size_t(bucket) >= m_counts.size())
        m_counts.resize(size_t(bucket) + 1);
    m_counts[size_t(bucket)] += count;
    m_total += count;
}

// Goes through Add so the totals and vector growth stay consistent.
void THistogram::Add(const THistogram& other)
{
    for (size_t b = 0; b < other.m_counts.size(); ++b)
        Add(int(b), other.m_counts[b]);
}

double THistogram::Percentile(double p) const
{
    if (m_total <= 0)
        return 0;
    // The small epsilon keeps a product that lands a hair above a whole number from raising the
    // rank by one. For 20 values, p = 0.95 gives rank 19. The clamp keeps p = 0 at rank 1.
    const qint64 rank = qBound(qint64(1), qint64(std::ceil(p * double(m_total) - 1e-9)), m_total);
    qint64 seen = 0;
    for (size_t b = 0; b < m_counts.size(); ++b) {
        seen += m_counts[b];
        if (seen >= rank)
            return (double(BucketLow(int(b))) + double(BucketHigh(int(b)))) / 2;
    }
    return 0;
}

std::array<TLatency, 3> LoadLatency(const QSqlDatabase& db, const QString& host, const QDateTime& now)
{
    std::array<TLatency, 3> result{};
    // Without both tables, all three windows stay zero.
    if (!Present(db))
        return result;
    const int days[] = { 1, 7, 30 };
    const qint64 upper = HourKeyOf(now);
    // Window lower bounds are hour keys, so each window starts at the whole hour holding its start
    // time. Rows between lowest and upper are read once and then shared out.
    const qint64 lowest = HourKeyOf(now.addDays(-30));
    // One read of the month; the shorter windows are its later hours.
    std::array<THistogram, 3> histograms;
    QSqlQuery buckets(db);
    buckets.setForwardOnly(true);
    if (!buckets.exec(QStringLiteral("SELECT Hour, Bucket, Count FROM HourlyHistogram WHERE Host = %1 AND Hour >= %2 "
                                     "AND Hour <= %3")
                          .arg(QuotedStr(host))
                          .arg(lowest)
                          .arg(upper)))
        throw EMonitorError(SqlErrorText(buckets.lastError()));
    qint64 lowerOf[3];
    for (int i = 0; i < 3; ++i)
        lowerOf[i] = HourKeyOf(now.addDays(-days[i]));
    while (buckets.next()) {
        const qint64 hour = buckets.value(0).toLongLong();
        for (int i = 0; i < 3; ++i)
            if (hour >= lowerOf[i])
                histograms[size_t(i)].Add(buckets.value(1).toInt(), buckets.value(2).toLongLong());
    }
    QSqlQuery hours(db);
    hours.setForwardOnly(true);
    // Hours with at most one answer have no consecutive pair and add nothing, so they are left
    // out.
    if (!hours.exec(QStringLiteral("SELECT Hour, JitterSum, Successes FROM HourlyRollup WHERE Host = %1 AND Hour >= "
                                   "%2 AND Hour <= %3 AND Successes > 1")
                        .arg(QuotedStr(host))
                        .arg(lowest)
                        .arg(upper)))
        throw EMonitorError(SqlErrorText(hours.lastError()));
    double jitter[3] = { 0, 0, 0 };
    while (hours.next()) {
        const qint64 hour = hours.value(0).toLongLong();
        for (int i = 0; i < 3; ++i)
            if (hour >= lowerOf[i]) {
                jitter[i] += hours.value(1).toDouble();
                // An hour with n answers holds n - 1 differences, matching JitterSum.
                result[size_t(i)].JitterPairs += hours.value(2).toLongLong() - 1;
            }
    }
    for (size_t i = 0; i < 3; ++i) {
        TLatency& l = result[i];
        l.Answered = histograms[i].Total();
        l.P50 = histograms[i].Percentile(0.50);
        l.P95 = histograms[i].Percentile(0.95);
        l.P99 = histograms[i].Percentile(0.99);
        // This weights hours by their pairs rather than averaging hourly means. Sums 30 over 2
        // pairs and 10 over 1 pair give 40 / 3, about 13.3.
        l.Jitter = l.JitterPairs > 0 ? jitter[i] / double(l.JitterPairs) : 0;
    }
    return result;
}

} // namespace Rollup
