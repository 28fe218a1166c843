#pragma once

#include "common/uDateTime.h"

#include <QLocale>
#include <QString>
#include <QVariant>

// Regional short date and long time (without time zone); the time is left out at exactly midnight.
QString DateTimeText(TDateTime value);
QString DateTimeText(TDateTime value, const QLocale& locale);
// Reads back what DateTimeText wrote (date and time, or the date alone); false when the text is no date-time.
bool TextToDateTime(const QString& text, TDateTime* value);
bool TextToDateTime(const QString& text, const QLocale& locale, TDateTime* value);

// Cell texts shared by the grids, the report and the alerts. A stored local time ("yyyy-mm-dd hh:nn:ss.zzz") as
// the regional date-time text; a text that is no such time is given back unchanged, no value as "".
QString DateTimeFieldText(const QVariant& stored);
// A number in decimal notation with the regional separator: at most 15 significant digits, no exponent,
// no thousands separator and no trailing zeros; a text that is no number is given back unchanged.
QString NumberFieldText(const QVariant& stored);
