/*
 * Builds a host's chart history as a fixed grid of wall-clock buckets spanning the chosen range,
 * together with the outages that overlap it. LoadHostHistory computes the first and last bucket
 * keys and creates every bucket. It then hands that key range to one loader: the raw Details
 * pings, or the hourly rollup and its histograms when the buckets are whole hours and the file has
 * a rollup. Each loader maps its result rows back to a bucket by key and drops rows outside the
 * range. TBucketGrid's keys and text bounds keep the SQL text comparisons on stored times in step
 * with that grid.
 */
#include "charts/uChartData.h"

#include "common/uError.h"
#include "store/uRollup.h"
#include "store/uSqlText.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

// Buckets are numbered across days: (julian day) * (buckets per day) + (bucket of the day).
struct TBucketGrid
{
    // Minutes per bucket; perDay is 1440 divided by this, so it must divide a day evenly.
    int minutes;
    int perDay;

    qint64 keyOf(const QDate& date, const QTime& time) const
    {
        // For example, 13:07 with 5-minute buckets gives julianDay * 288 + 787 / 5, which is
        // julianDay * 288 + 157.
        return date.toJulianDay() * perDay + (time.hour() * 60 + time.minute()) / minutes;
    }
    QDate dateOf(qint64 key) const { return QDate::fromJulianDay(key / perDay); }
    // key % perDay is the bucket within the day; multiplied by minutes and by 60 it becomes the
    // bucket's start in seconds.
    int secondOfDay(qint64 key) const { return int(key % perDay) * minutes * 60; }
    QDateTime startOf(qint64 key) const
    {
        return QDateTime(dateOf(key), QTime::fromMSecsSinceStartOfDay(secondOfDay(key) * 1000));
    }
    // The stored text of the last whole second before the bucket starts, followed by '/', which sorts right after
    // '.': a stored time lies in a later bucket exactly when its text sorts above this. A date alone counts as its
    // midnight, which a plain comparison with "yyyy-MM-dd 00:00:00" would get wrong.
    QString boundBefore(qint64 key) const
    {
        QDate date = dateOf(key);
        // For the 13:05 bucket this is 47099, giving "13:04:59/". A bucket starting at midnight
        // gets -1, which rolls back to the previous day's 23:59:59.
        int second = secondOfDay(key) - 1;
        if (second < 0) {
            date = date.addDays(-1);
            second += 86400;
        }
        return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
            + QTime::fromMSecsSinceStartOfDay(second * 1000).toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('/');
    }
};

void loadOutages(const QSqlDatabase& db, const QString& host, const QString& lower, const QString& upper,
                 THostHistory& history)
{
    QSqlQuery exists(db);
    // A database without an Outages table simply yields no outages.
    if (!exists.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Outages'"))
        || !exists.next())
        return;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Outages only decorate the chart: a table of another shape leaves them out rather than the chart.
    if (!ExecBound(query,
                   QStringLiteral("SELECT DownAt, UpAt FROM Outages WHERE Host = ? AND DownAt < ? AND ( UpAt IS NULL "
                                  "OR UpAt > ? ) ORDER BY DownAt"),
                   { host, upper, lower }))
        return;
    while (query.next()) {
        // A NULL UpAt reads as empty text, which StoredLocalTime turns into an invalid date-time,
        // the marker for "still down".
        TChartOutage outage{ StoredLocalTime(query.value(0).toString()), StoredLocalTime(query.value(1).toString()) };
        // Rows whose DownAt does not parse are dropped.
        if (outage.From.isValid())
            history.Outages.push_back(outage);
    }
}

} // namespace

double TChartBucket::LossPercent() const
{
    // For example, 20 pings with 17 replies give 15.0.
    return Pings > 0 ? 100.0 * (Pings - Successes) / Pings : 0.0;
}

int BucketMinutesOf(TChartRange range)
{
    switch (range) {
    case TChartRange::Day:
        return 5;
    case TChartRange::Week:
        return 60;
    case TChartRange::Month:
        // Month leaves the switch and takes the value below, as does any value outside the enum.
        break;
    }
    return 240;
}

int DaysOf(TChartRange range)
{
    switch (range) {
    case TChartRange::Day:
        return 1;
    case TChartRange::Week:
        return 7;
    case TChartRange::Month:
        break;
    }
    return 30;
}

QDateTime StoredLocalTime(const QString& text)
{
    const QString t = text.trimmed();
    // Accepts a date alone, or a date, a space or 'T', and "HH:mm:ss", with optional three-digit
    // milliseconds. Other text after the seconds is ignored.
    const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return QDateTime();
    if (t.size() == 10)
        return QDateTime(date, QTime(0, 0));
    if (t.size() < 19 || (t.at(10) != QLatin1Char(' ') && t.at(10) != QLatin1Char('T')))
        return QDateTime();
    QTime time = QTime::fromString(t.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        return QDateTime();
    if (t.size() >= 23 && t.at(19) == QLatin1Char('.'))
        time = time.addMSecs(t.mid(20, 3).toInt());
    return QDateTime(date, time);
}

namespace {

// Nearest rank of sorted values.
double percentileOf(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    // Example: 20 values at p = 0.95 give ceil(19 - 1e-9) = 19, so sorted[18]. The 1e-9 keeps a
    // product that should be whole from rounding up one rank. The max and min keep the rank within
    // 1..size.
    const size_t rank = size_t(std::max(1.0, std::ceil(p * double(sorted.size()) - 1e-9)));
    return sorted[std::min(rank, sorted.size()) - 1];
}

// Counts from the pings: one aggregate per bucket, then the answered round trips with the step from the previous
// one of the same bucket, for the percentiles and the jitter.
void loadFromDetails(const QSqlDatabase& db, const QString& host, const TBucketGrid& grid, qint64 firstKey,
                     qint64 lastKey, THostHistory& history)
{
    // Grouped by the text's date and the bucket of its hh:nn; a date alone has an empty time, which casts to 0.
    const QString slot = QStringLiteral("( CAST( substr( PingDatetime, 12, 2 ) AS INTEGER ) * 60 + CAST( substr( "
                                        "PingDatetime, 15, 2 ) AS INTEGER ) ) / %1")
                             .arg(grid.minutes);
    // Texts that are no stored time stay out, as the rollup leaves them out of the longer ranges.
    const QString rows
        = QStringLiteral("FROM Details WHERE Host = %1 AND PingDatetime > %2 AND PingDatetime < %3 AND %4 IS NOT NULL")
              .arg(QuotedStr(host), QuotedStr(grid.boundBefore(firstKey)), QuotedStr(grid.boundBefore(lastKey + 1)),
                   Rollup::HourKeySql(QStringLiteral("PingDatetime")));
    // Maps a row's Day and Slot back to its bucket. Returns null for an unparsable day, an
    // out-of-day slot or a key outside the range, which keeps the vector index in bounds.
    const auto bucketOf = [&](const QSqlQuery& query) -> TChartBucket* {
        const QDate day = QDate::fromString(query.value(0).toString(), QStringLiteral("yyyy-MM-dd"));
        const int daySlot = query.value(1).toInt();
        if (!day.isValid() || daySlot < 0 || daySlot >= grid.perDay)
            return nullptr;
        const qint64 key = day.toJulianDay() * grid.perDay + daySlot;
        if (key < firstKey || key > lastKey)
            return nullptr;
        return &history.Buckets[size_t(key - firstKey)];
    };

    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The slot expression reproduces keyOf inside SQL: 13:07 at 5 minutes gives (780 + 7) / 5 =
    // 157. The columns are count, answered pings (ReplyDataSize > 0), and the minimum, maximum and
    // mean RTT of those answered pings.
    if (!query.exec(QStringLiteral("SELECT substr( PingDatetime, 1, 10 ) AS Day, %1 AS Slot, COUNT( * ), SUM( "
                                   "ReplyDataSize > 0 ), MIN( CASE WHEN ReplyDataSize > 0 THEN ReplyRTT END ), MAX( "
                                   "CASE WHEN ReplyDataSize > 0 THEN ReplyRTT END ), AVG( CASE WHEN ReplyDataSize > 0 "
                                   "THEN ReplyRTT END ) %2 GROUP BY Day, Slot")
                        .arg(slot, rows)))
        throw EMonitorError(SqlErrorText(query.lastError()));
    while (query.next()) {
        TChartBucket* bucket = bucketOf(query);
        if (!bucket)
            continue;
        bucket->Pings += query.value(2).toInt();
        bucket->Successes += query.value(3).toInt();
        // With no replies the RTT aggregates are NULL, so the fields keep 0.
        if (query.value(3).toInt() > 0) {
            bucket->MinRtt = query.value(4).toDouble();
            bucket->MaxRtt = query.value(5).toDouble();
            bucket->MeanRtt = query.value(6).toDouble();
        }
    }

    QSqlQuery replies(db);
    replies.setForwardOnly(true);
    // Emits each reply's RTT and its absolute step from the previous reply in the same bucket. LAG
    // is NULL for the first reply, so n replies give n - 1 pairs. ReplyDataSize and ID break ties
    // between equal timestamps.
    if (!replies.exec(QStringLiteral("SELECT Day, Slot, ReplyRTT, abs( ReplyRTT - LAG( ReplyRTT ) OVER ( PARTITION BY "
                                     "Day, Slot ORDER BY PingDatetime, ReplyDataSize, ID ) ) FROM ( SELECT substr( "
                                     "PingDatetime, 1, 10 ) AS Day, %1 AS Slot, ReplyRTT, PingDatetime, "
                                     "ReplyDataSize, ID %2 AND ReplyDataSize > 0 )")
                          .arg(slot, rows)))
        throw EMonitorError(SqlErrorText(replies.lastError()));
    std::vector<std::vector<double>> rtts(history.Buckets.size());
    while (replies.next()) {
        TChartBucket* bucket = bucketOf(replies);
        if (!bucket)
            continue;
        // bucketOf returns a pointer into Buckets, so subtracting data() recovers the index.
        rtts[size_t(bucket - history.Buckets.data())].push_back(replies.value(2).toDouble());
        if (!replies.value(3).isNull()) {
            bucket->Jitter += replies.value(3).toDouble();
            ++bucket->JitterPairs;
        }
    }
    // Runs over every bucket; a bucket without replies gets zero percentiles from percentileOf's
    // empty case.
    for (size_t i = 0; i < rtts.size(); ++i) {
        std::vector<double>& values = rtts[i];
        std::sort(values.begin(), values.end());
        TChartBucket& b = history.Buckets[i];
        b.P5 = percentileOf(values, 0.05);
        b.P25 = percentileOf(values, 0.25);
        b.P50 = percentileOf(values, 0.50);
        b.P75 = percentileOf(values, 0.75);
        b.P95 = percentileOf(values, 0.95);
        b.P99 = percentileOf(values, 0.99);
        // Turns the sum into a mean, e.g. steps of 2 and 4 give 3.
        if (b.JitterPairs > 0)
            b.Jitter /= double(b.JitterPairs);
    }
}

// Buckets of whole hours from the rollup: its rows for the range's hours, nothing from the pings.
void loadFromRollup(const QSqlDatabase& db, const QString& host, const TBucketGrid& grid, qint64 firstKey,
                    qint64 lastKey, THostHistory& history)
{
    const auto hourKey = [](const QDate& date, int hour) {
        // Packs the date and hour as the decimal digits yyyyMMddHH, so numeric order is time
        // order.
        return ((qint64(date.year()) * 100 + date.month()) * 100 + date.day()) * 100 + hour;
    };
    const qint64 low = hourKey(grid.dateOf(firstKey), grid.secondOfDay(firstKey) / 3600);
    // Reaches the last hour the final bucket covers: a 240-minute bucket starting at 20:00 gives
    // (72000 + 14399) / 3600 = 23.
    const qint64 high = hourKey(grid.dateOf(lastKey), (grid.secondOfDay(lastKey) + grid.minutes * 60 - 1) / 3600);
    const auto bucketOf = [&](qint64 hour) -> qint64 {
        const QDateTime start = Rollup::HourStart(hour);
        if (!start.isValid())
            return -1;
        // hour % 100 is the hour of the day, and * 60 / minutes gives its bucket, e.g. hour 14 at
        // 240 minutes is bucket 3.
        const qint64 key = start.date().toJulianDay() * grid.perDay + int(hour % 100) * 60 / grid.minutes;
        return key < firstKey || key > lastKey ? -1 : key - firstKey;
    };
    const QString range
        = QStringLiteral("WHERE Host = %1 AND Hour >= %2 AND Hour <= %3").arg(QuotedStr(host)).arg(low).arg(high);

    QSqlQuery hours(db);
    hours.setForwardOnly(true);
    if (!hours.exec(QStringLiteral("SELECT Hour, Pings, Successes, RttSum, RttMin, RttMax, JitterSum FROM "
                                   "HourlyRollup ")
                    + range))
        throw EMonitorError(SqlErrorText(hours.lastError()));
    // RTT sums are kept apart and divided by the bucket's total replies at the end, which weights
    // each hour by its reply count.
    std::vector<double> sums(history.Buckets.size(), 0.0);
    while (hours.next()) {
        const qint64 i = bucketOf(hours.value(0).toLongLong());
        if (i < 0)
            continue;
        TChartBucket& b = history.Buckets[size_t(i)];
        const int successes = hours.value(2).toInt();
        b.Pings += hours.value(1).toInt();
        if (successes > 0) {
            const double min = hours.value(4).toDouble();
            const double max = hours.value(5).toDouble();
            // Successes is added only afterwards, so the first hour with replies seeds the minimum
            // and maximum and later hours merge into them.
            b.MinRtt = b.Successes > 0 ? std::min(b.MinRtt, min) : min;
            b.MaxRtt = b.Successes > 0 ? std::max(b.MaxRtt, max) : max;
            sums[size_t(i)] += hours.value(3).toDouble();
            b.Jitter += hours.value(6).toDouble();
            // Each hour contributes successes - 1 pairs, so no step is counted across an hour
            // boundary.
            b.JitterPairs += successes - 1;
        }
        b.Successes += successes;
    }

    QSqlQuery buckets(db);
    buckets.setForwardOnly(true);
    if (!buckets.exec(QStringLiteral("SELECT Hour, Bucket, Count FROM HourlyHistogram ") + range))
        throw EMonitorError(SqlErrorText(buckets.lastError()));
    // Each row's count is added to the histogram of its chart bucket, so a bucket's percentiles
    // come from all of its hours together.
    std::vector<Rollup::THistogram> histograms(history.Buckets.size());
    while (buckets.next()) {
        const qint64 i = bucketOf(buckets.value(0).toLongLong());
        if (i >= 0)
            histograms[size_t(i)].Add(buckets.value(1).toInt(), buckets.value(2).toLongLong());
    }
    for (size_t i = 0; i < history.Buckets.size(); ++i) {
        TChartBucket& b = history.Buckets[i];
        // Buckets without replies keep zero RTT figures.
        if (b.Successes <= 0)
            continue;
        b.MeanRtt = sums[i] / b.Successes;
        const Rollup::THistogram& h = histograms[i];
        b.P5 = h.Percentile(0.05);
        b.P25 = h.Percentile(0.25);
        b.P50 = h.Percentile(0.50);
        b.P75 = h.Percentile(0.75);
        b.P95 = h.Percentile(0.95);
        b.P99 = h.Percentile(0.99);
        if (b.JitterPairs > 0)
            b.Jitter /= double(b.JitterPairs);
    }
}

} // namespace

THostHistory LoadHostHistory(const QSqlDatabase& db, const QString& host, TChartRange range, const QDateTime& now)
{
    THostHistory history;
    history.BucketMinutes = BucketMinutesOf(range);
    // This gives 288 buckets per day for Day, 24 for Week and 6 for Month.
    const TBucketGrid grid{ history.BucketMinutes, 1440 / history.BucketMinutes };
    // Days back on the wall clock, as the figures of the hosts grid count them.
    const QDateTime first = now.addDays(-DaysOf(range));
    const qint64 firstKey = grid.keyOf(first.date(), first.time());
    const qint64 lastKey = grid.keyOf(now.date(), now.time());
    history.From = grid.startOf(firstKey);
    // To is the start of the bucket after now's, so the last bucket spans its full width although
    // now lies inside it.
    history.To = grid.startOf(lastKey + 1);

    history.Buckets.resize(size_t(lastKey - firstKey + 1));
    for (qint64 key = firstKey; key <= lastKey; ++key)
        history.Buckets[size_t(key - firstKey)].Start = grid.startOf(key);

    // Buckets of whole hours only: the day's five minutes come from the pings.
    history.FromRollup = grid.minutes % 60 == 0 && Rollup::Present(db);
    if (history.FromRollup)
        loadFromRollup(db, host, grid, firstKey, lastKey, history);
    else
        loadFromDetails(db, host, grid, firstKey, lastKey, history);
    // The bounds use the stored text format because the outage query compares them as text.
    loadOutages(db, host, history.From.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                history.To.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), history);
    return history;
}
