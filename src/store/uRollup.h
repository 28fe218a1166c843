#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// The hourly rollup: per host and local wall-clock hour of the stored time, what the charts and the latency figures
// need, so that they never read a host's whole history.
//
// An hour is keyed yyyymmddhh from the stored text itself, as the charts cut their buckets: the hour repeated when
// clocks go back shares one key, a date stored alone falls in its hour 00, and a text that is no stored time (neither
// "yyyy-mm-dd" nor "yyyy-mm-dd hh:...") is left out.
//
// Jitter is the mean absolute difference of consecutive answered round trips of one host within one hour:
// consecutive in the order of the index (stored time, reply size, row number). Pairs that straddle an hour are not
// counted, so an hour's figures depend on its own rows alone and a delete touches one hour. JitterSum over an hour
// with n answered pings sums n - 1 differences.
//
// The round trips are also counted in fixed buckets: one per whole millisecond below 32 ms, then 16 per doubling
// (a bucket's width is at most 1/16 of its lower end), so a percentile read from them, at the middle of its bucket,
// is within 3.2 % of the exact one.
namespace Rollup {

// The tables, for a new file or the upgrade of an older one.
QStringList CreateStatements();
// Statements for the body of the insert trigger of Details: O(1) per row in time order; a row inserted behind the
// latest answered one of its hour looks up its two neighbours in the index.
QStringList InsertTriggerStatements();
// The delete and update triggers of Details.
QStringList TriggerStatements();
// Counts the hours of the Details rows that meet the condition (an SQL expression over Details) into empty rows.
QStringList FillStatements(const QString& detailsCondition = QString());
// Empties the rollup, or one host's part of it: for deleting all of that host's pings right after, in the same
// transaction, so that the delete trigger finds no hour to keep.
QStringList ClearStatements(const QString& host = QString());
bool Present(const QSqlDatabase& db);

// The SQL expression of the hour key of a stored time (NULL when the text is no stored time).
QString HourKeySql(const QString& time);

constexpr int ExactBuckets = 32;
constexpr int BucketsPerDoubling = 16;
constexpr int LastBucket = ExactBuckets + (24 - 5) * BucketsPerDoubling; // 2^24 ms and above
int BucketOf(double rtt);
// Lowest and highest whole millisecond of a bucket.
qint64 BucketLow(int bucket);
qint64 BucketHigh(int bucket);

qint64 HourKeyOf(const QDateTime& local);
// Invalid for a key that names no real hour.
QDateTime HourStart(qint64 key);

// Counts per bucket of round trips.
class THistogram
{
public:
    void Add(int bucket, qint64 count);
    void Add(const THistogram& other);
    qint64 Total() const { return m_total; }
    // Nearest rank: the value at rank ceil(p * total), as the middle of its bucket; 0 when empty.
    double Percentile(double p) const;

private:
    std::vector<qint64> m_counts;
    qint64 m_total = 0;
};

// Percentiles and jitter of one host over a span.
struct TLatency
{
    qint64 Answered = 0;
    double P50 = 0;
    double P95 = 0;
    double P99 = 0;
    double Jitter = 0; // meaningful only when JitterPairs > 0
    qint64 JitterPairs = 0;
};

// The last 24 hours, 7 days and 30 days back from now on the wall clock, whole hours from the hour that holds the
// window's start. Raises EMonitorError with the database's message; all zero without a rollup.
std::array<TLatency, 3> LoadLatency(const QSqlDatabase& db, const QString& host, const QDateTime& now);

} // namespace Rollup
