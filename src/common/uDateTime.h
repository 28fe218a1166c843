#pragma once

#include <QDateTime>

// Days since 1899-12-30 00:00 local time; the fraction is the time of day, one second is 1/86400.
using TDateTime = double;

// The scale's zero point, 1899-12-30, and its unit in milliseconds.
QDate DateTimeZeroDate();
constexpr qint64 MsecsPerDay = 86400000;

TDateTime DateTimeFromQt(const QDateTime& value);
QDateTime DateTimeToQt(TDateTime value);

// Milliseconds on a monotonic clock since the first call: for durations and rate limits, never for dates.
qint64 MonotonicMs();
