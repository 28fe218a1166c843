#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <vector>

enum class TChartRange
{
    Day,
    Week,
    Month
};

// One time bucket of a host's pings. Buckets are cut on local wall-clock time, as the pings are stored: a day has
// the same buckets whatever its length, and the hour repeated when clocks go back shares its bucket.
struct TChartBucket
{
    QDateTime Start;
    int Pings = 0;
    int Successes = 0;
    // Round-trip times of the successful pings, in ms; meaningful only when Successes > 0.
    double MinRtt = 0;
    double MaxRtt = 0;
    double MeanRtt = 0;
    // Percentiles of the round trips (nearest rank): exact for the day's buckets, read from the hourly rollup's
    // histogram (within 3.2 %) for the longer ranges.
    double P5 = 0;
    double P25 = 0;
    double P50 = 0;
    double P75 = 0;
    double P95 = 0;
    double P99 = 0;
    // Mean absolute difference of consecutive replies within the bucket (within each hour for the longer ranges);
    // meaningful only when JitterPairs > 0.
    double Jitter = 0;
    qint64 JitterPairs = 0;

    // Share of pings without a reply, 0 to 100; meaningful only when Pings > 0.
    double LossPercent() const;
};

struct TChartOutage
{
    QDateTime From;
    QDateTime To; // invalid while the host is still down
};

struct THostHistory
{
    QDateTime From; // start of the first bucket
    QDateTime To; // end of the last bucket
    int BucketMinutes = 0;
    // Every bucket of the range in order, empty ones included.
    std::vector<TChartBucket> Buckets;
    // Only where the database keeps outages.
    std::vector<TChartOutage> Outages;
    // Read from the hourly rollup rather than from the pings.
    bool FromRollup = false;
};

int BucketMinutesOf(TChartRange range);
int DaysOf(TChartRange range);

// The host's pings over the range that ends with now's bucket. The day is counted from the pings (their round
// trips read for the percentiles); the longer ranges from the hourly rollup alone where the file has one, so that
// their cost does not grow with the history. Raises EMonitorError with the database's message.
THostHistory LoadHostHistory(const QSqlDatabase& db, const QString& host, TChartRange range, const QDateTime& now);

// A stored local time ("yyyy-MM-dd HH:mm:ss.zzz", without milliseconds, or a date alone) as a date-time; invalid
// for any other text.
QDateTime StoredLocalTime(const QString& text);
