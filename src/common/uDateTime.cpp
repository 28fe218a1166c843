#include "common/uDateTime.h"

#include <QElapsedTimer>

#include <cmath>

namespace {

const QDate zeroDate(1899, 12, 30);
constexpr qint64 msecsPerDay = MsecsPerDay;

} // namespace

QDate DateTimeZeroDate()
{
    return zeroDate;
}

TDateTime DateTimeFromQt(const QDateTime& value)
{
    const QDateTime local = value.toLocalTime();
    return double(zeroDate.daysTo(local.date())) + double(local.time().msecsSinceStartOfDay()) / msecsPerDay;
}

QDateTime DateTimeToQt(TDateTime value)
{
    // The integer part is the date; the time of day is the fraction, also for dates before the zero point.
    double days = std::trunc(value);
    qint64 msecs = std::llround(std::fabs(value - days) * msecsPerDay);
    if (msecs >= msecsPerDay) {
        msecs -= msecsPerDay;
        days += value < 0 ? -1 : 1;
    }
    return QDateTime(zeroDate.addDays(qint64(days)), QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

qint64 MonotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
