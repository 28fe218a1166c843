/*
 * Converts between TDateTime day counts and regional text, and turns stored cells into display
 * text. DateTimeText writes the short date and the long time without its time-zone field.
 * TextToDateTime reads that pair, or the date alone, corrects two-digit years and rebuilds the day
 * count from DateTimeZeroDate plus a fraction of a day.
 */
#include "i18n/uDateText.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// Qt's long time formats carry a time-zone field ("t"); the date-time text has none.
QString withoutTimeZone(const QString& format)
{
    QString out;
    // Text inside single quotes is literal, so a 't' there is kept; a doubled quote flips the
    // state twice and leaves it unchanged.
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // simplified() drops the space left where the zone stood, so "HH:mm:ss t" becomes "HH:mm:ss".
    return out.simplified();
}

QString shortDateFormat(const QLocale& locale)
{
    return locale.dateFormat(QLocale::ShortFormat);
}
QString longTimeFormat(const QLocale& locale)
{
    return withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
}

// Two-digit years read back into the century window around today, not into the 1900s.
QDate intoCenturyWindow(QDate date, const QString& format)
{
    // Four-digit years, and formats with no year field at all, are left as parsed.
    if (format.contains(QLatin1String("yyyy")) || !format.contains(QLatin1String("yy")))
        return date;
    const int thisYear = QDate::currentDate().year();
    // Keeps the two parsed digits in the current century, then shifts by 100 so the year lands
    // within 50 years of today: more than 50 ahead goes back a century, 50 or more behind goes
    // forward.
    int year = date.year() % 100 + thisYear / 100 * 100;
    if (year > thisYear + 50)
        year -= 100;
    else if (year <= thisYear - 50)
        year += 100;
    return QDate(year, date.month(), date.day());
}

} // namespace

QString DateTimeText(TDateTime value)
{
    return DateTimeText(value, QLocale::system());
}

QString DateTimeText(TDateTime value, const QLocale& locale)
{
    const QDateTime dt = DateTimeToQt(value);
    const QString date = locale.toString(dt.date(), shortDateFormat(locale));
    // A value with no fraction of a day counts as midnight and is shown without a time.
    if (value - std::trunc(value) == 0.0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(dt.time(), longTimeFormat(locale));
}

bool TextToDateTime(const QString& text, TDateTime* value)
{
    return TextToDateTime(text, QLocale::system(), value);
}

bool TextToDateTime(const QString& text, const QLocale& locale, TDateTime* value)
{
    const QString dateFormat = shortDateFormat(locale);
    const QString trimmed = text.trimmed();
    // Tries first the full form DateTimeText writes, date and time joined by one space; failing
    // that, the date alone at midnight.
    QDateTime dt = locale.toDateTime(trimmed, dateFormat + QLatin1Char(' ') + longTimeFormat(locale));
    if (!dt.isValid()) {
        const QDate date = locale.toDate(trimmed, dateFormat);
        if (!date.isValid())
            return false;
        dt = QDateTime(date, QTime(0, 0));
    }
    dt.setDate(intoCenturyWindow(dt.date(), dateFormat));
    *value = double(DateTimeZeroDate().daysTo(dt.date())) + double(dt.time().msecsSinceStartOfDay()) / MsecsPerDay;
    return true;
}

QString DateTimeFieldText(const QVariant& stored)
{
    if (stored.isNull())
        return QString();
    if (stored.typeId() == QMetaType::QDateTime)
        return DateTimeText(DateTimeFromQt(stored.toDateTime()));
    const QString text = stored.toString();
    // Each format must match the whole text, so only the first one reads a stored time with
    // milliseconds.
    for (const char* format : { "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd" }) {
        const QDateTime value = QDateTime::fromString(text, QLatin1String(format));
        if (value.isValid())
            return DateTimeText(DateTimeFromQt(value));
    }
    return text;
}

QString NumberFieldText(const QVariant& stored)
{
    if (stored.isNull())
        return QString();
    bool ok = false;
    const double value = stored.toDouble(&ok);
    // Non-numeric text, infinity and NaN come back as their own text.
    if (!ok || !std::isfinite(value))
        return stored.toString();
    // Zero returns early because log10 of zero is minus infinity.
    if (value == 0.0)
        return QStringLiteral("0");
    // 'g' would switch to an exponent; 'f' with the decimals that leave 15 significant digits does not.
    const int exponent = int(std::floor(std::log10(std::fabs(value))));
    // Decimals are 14 minus the power of ten: 123.456 has power 2 and gets 12 decimals,
    // "123.456000000000", whose zeros are then chopped. Large powers clamp to 0 decimals.
    QString text = QString::number(value, 'f', std::clamp(14 - exponent, 0, 340));
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    if (text == QLatin1String("-0"))
        return QStringLiteral("0");
    // QString::number always writes '.', which is swapped here for the system locale's separator.
    return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
}
