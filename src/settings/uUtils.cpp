/*
 * Holds the schedule helpers shared by the settings dialog and everything that plans runs: a
 * replaceable clock, rounding of a time up to the next interval boundary, and two fixed interval
 * tables that map list items to seconds and to summary phrases. Every catalogue function goes
 * through the same three templates, so a stored seconds value missing from a table falls back to
 * that table's first item everywhere. SettingLimits gives the allowed range for each integer
 * column of the settings row.
 */
#include "settings/uUtils.h"

#include "i18n/uLanguage.h"

#include <cmath>
#include <cstdint>

namespace {

// Empty until SetNowFunction gives it a callable; while it is empty, Now reads the system clock.
std::function<QDateTime()> nowFunction;

struct TIntervalItem
{
    int seconds;
    int number; // the number shown in the summary phrase
    QString* unit;
};

const TIntervalItem pingItems[] = {
    { 60, 1, &txtMinutes },  { 600, 10, &txtMinutes }, { 3600, 1, &txtHours },
    { 21600, 6, &txtHours }, { 43200, 12, &txtHours }, { 86400, 1, &txtDay },
};
const TIntervalItem emailItems[] = {
    { 43200, 12, &txtHours },
    { 86400, 1, &txtDay },
    { 604800, 1, &txtWeek },
};

template <std::size_t N> int itemOf(const TIntervalItem (&items)[N], int seconds)
{
    // Only item 1 and later are matched; anything else shows as the first item.
    for (std::size_t i = 1; i < N; ++i) {
        if (items[i].seconds == seconds)
            return int(i);
    }
    return 0;
}

template <std::size_t N> int secondsOf(const TIntervalItem (&items)[N], int item)
{
    // An item outside the table gives the first item's seconds: PingIntervalSecondsOf(-1) and
    // PingIntervalSecondsOf(6) both return 60.
    return item >= 0 && std::size_t(item) < N ? items[item].seconds : items[0].seconds;
}

template <std::size_t N> QString phraseOf(const TIntervalItem (&items)[N], int seconds)
{
    // The unit text is read through its pointer on each call, so the phrase uses the current
    // texts: EmailIntervalPhrase(604800) gives "1 " + txtWeek, and an unlisted 3600 gives "12 " +
    // txtHours.
    const TIntervalItem& item = items[itemOf(items, seconds)];
    return QString::number(item.number) + QLatin1Char(' ') + *item.unit;
}

} // namespace

TDateTime Now()
{
    return DateTimeFromQt(nowFunction ? nowFunction() : QDateTime::currentDateTime());
}

void SetNowFunction(std::function<QDateTime()> now)
{
    nowFunction = std::move(now);
}

TDateTime GetNextSyncTime(TDateTime ATime, double AInterval)
{
    // llrint rounds an exact half to the even neighbour in the default rounding mode.
    const std::int64_t s = std::llrint(ATime * 86400.0);
    const std::int64_t i = std::llrint(AInterval * 86400.0);
    // A zero interval has no boundaries, so ATime comes back rounded to the whole second.
    if (i == 0)
        return double(s) / 86400.0;
    // Example: ATime 0.25 and AInterval 0.5 give s = 21600 and i = 43200, so n = 1 and the result
    // is 0.5. An ATime of exactly 0.5 gives n = 2 and a result of 1.0, so for positive times the
    // result is strictly later.
    const std::int64_t n = s / i + 1;
    // The added 1e-7 day is under 9 ms past the boundary.
    double result = double(n * i) / 86400.0 + 1e-7;
    if (AInterval == 7.0)
        result += 1.0; // weekly reports go out on Sunday, not on the Saturday the scale starts on
    return result;
}

QStringList SplitListEntry(const QString& entry)
{
    // Empty parts are kept: "a,,b" gives three entries, and an empty entry gives one empty string.
    return entry.split(QLatin1Char(','));
}

int PingIntervalItemCount()
{
    return int(std::size(pingItems));
}
int EmailIntervalItemCount()
{
    return int(std::size(emailItems));
}
int PingIntervalSecondsOf(int item)
{
    return secondsOf(pingItems, item);
}
int EmailIntervalSecondsOf(int item)
{
    return secondsOf(emailItems, item);
}
int PingIntervalItemOf(int seconds)
{
    return itemOf(pingItems, seconds);
}
int EmailIntervalItemOf(int seconds)
{
    return itemOf(emailItems, seconds);
}
QString PingIntervalPhrase(int seconds)
{
    return phraseOf(pingItems, seconds);
}
QString EmailIntervalPhrase(int seconds)
{
    return phraseOf(emailItems, seconds);
}

const QList<TSettingLimit>& SettingLimits()
{
    // Built once, on the first call; the returned reference stays valid for the rest of the run.
    static const QList<TSettingLimit> limits = {
        { "PingTimeout", 1, 65535, " ms", true }, { "PingPacketSize", 1, 65500, " bytes", true },
        { "PingAttemts", 1, 100, "", true },      { "ServerPort", 1, 65535, "", false },
        { "ProxyPort", 1, 65535, "", false },
    };
    return limits;
}
