#include "charts/uChartData.h"

#include "common/uError.h"
#include "store/uSqlText.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// Buckets are numbered across days: (julian day) * (buckets per day) + (bucket of the day).
struct TBucketGrid
{
    int minutes;
    int perDay;

    qint64 keyOf(const QDate& date, const QTime& time) const
    {
        return date.toJulianDay() * perDay + (time.hour() * 60 + time.minute()) / minutes;
    }
    QDate dateOf(qint64 key) const { return QDate::fromJulianDay(key / perDay); }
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
        TChartOutage outage{ StoredLocalTime(query.value(0).toString()), StoredLocalTime(query.value(1).toString()) };
        if (outage.From.isValid())
            history.Outages.push_back(outage);
    }
}

} // namespace

double TChartBucket::LossPercent() const
{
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

THostHistory LoadHostHistory(const QSqlDatabase& db, const QString& host, TChartRange range, const QDateTime& now)
{
    THostHistory history;
    history.BucketMinutes = BucketMinutesOf(range);
    const TBucketGrid grid{ history.BucketMinutes, 1440 / history.BucketMinutes };
    // Days back on the wall clock, as the figures of the hosts grid count them.
    const QDateTime first = now.addDays(-DaysOf(range));
    const qint64 firstKey = grid.keyOf(first.date(), first.time());
    const qint64 lastKey = grid.keyOf(now.date(), now.time());
    history.From = grid.startOf(firstKey);
    history.To = grid.startOf(lastKey + 1);
    const QString lower = grid.boundBefore(firstKey);
    const QString upper = grid.boundBefore(lastKey + 1);

    history.Buckets.resize(size_t(lastKey - firstKey + 1));
    for (qint64 key = firstKey; key <= lastKey; ++key)
        history.Buckets[size_t(key - firstKey)].Start = grid.startOf(key);

    // Grouped by the text's date and the bucket of its hh:nn; a date alone has an empty time, which casts to 0.
    const QString minutes = QString::number(grid.minutes);
    const QString sql
        = QStringLiteral("SELECT substr( PingDatetime, 1, 10 ) AS Day, ( CAST( substr( PingDatetime, 12, 2 ) AS "
                         "INTEGER ) * 60 + CAST( substr( PingDatetime, 15, 2 ) AS INTEGER ) ) / ")
        + minutes
        + QStringLiteral(" AS Slot, COUNT( * ), SUM( ReplyDataSize > 0 ), "
                         "MIN( CASE WHEN ReplyDataSize > 0 THEN ReplyRTT END ), "
                         "MAX( CASE WHEN ReplyDataSize > 0 THEN ReplyRTT END ), "
                         "AVG( CASE WHEN ReplyDataSize > 0 THEN ReplyRTT END ) "
                         "FROM Details WHERE Host = ? AND PingDatetime > ? AND PingDatetime < ? GROUP BY Day, Slot");
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!ExecBound(query, sql, { host, lower, upper }))
        throw EMonitorError(SqlErrorText(query.lastError()));
    while (query.next()) {
        const QDate day = QDate::fromString(query.value(0).toString(), QStringLiteral("yyyy-MM-dd"));
        const int slot = query.value(1).toInt();
        if (!day.isValid() || slot < 0 || slot >= grid.perDay)
            continue;
        const qint64 key = day.toJulianDay() * grid.perDay + slot;
        if (key < firstKey || key > lastKey)
            continue;
        TChartBucket& bucket = history.Buckets[size_t(key - firstKey)];
        bucket.Pings += query.value(2).toInt();
        bucket.Successes += query.value(3).toInt();
        if (query.value(3).toInt() > 0) {
            bucket.MinRtt = query.value(4).toDouble();
            bucket.MaxRtt = query.value(5).toDouble();
            bucket.MeanRtt = query.value(6).toDouble();
        }
    }
    loadOutages(db, host, history.From.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                history.To.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), history);
    return history;
}
