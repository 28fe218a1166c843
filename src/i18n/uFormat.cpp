/*
 * Fills positional text templates and adapts file-dialog filters taken from the text table.
 */
#include "i18n/uFormat.h"

QString FormatEntry(const QString& format, const QVariantList& args)
{
    QString out;
    out.reserve(format.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A '%' at the very end has no conversion after it and is copied as is.
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const QChar conversion = format.at(i + 1);
        if (conversion == QLatin1Char('d') || conversion == QLatin1Char('s')) {
            // Missing arguments count as empty: %d writes "0" and %s writes nothing.
            const QVariant arg = next < args.size() ? args.at(next) : QVariant();
            ++next;
            out += conversion == QLatin1Char('d') ? QString::number(arg.toLongLong()) : arg.toString();
            ++i;
        } else if (conversion == QLatin1Char('%')) {
            out += c;
            ++i;
        } else {
            // Any other pair, such as "%1", keeps its '%', and the next character is copied on the
            // next pass.
            out += c;
        }
    }
    return out;
}

QString FileDialogFilter(const QString& descriptionAndPattern)
{
    const qsizetype bar = descriptionAndPattern.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return descriptionAndPattern;
    // Only the first '|' splits. "HTML files (*.html)|*.html" already ends in "(*.html)", so it
    // comes back as its description alone.
    const QString description = descriptionAndPattern.left(bar).trimmed();
    const QString pattern = descriptionAndPattern.mid(bar + 1).trimmed();
    // The table's descriptions already name their pattern, as file dialogs show it.
    if (description.endsWith(QLatin1Char('(') + pattern + QLatin1Char(')')))
        return description;
    return description + QStringLiteral(" (") + pattern + QLatin1Char(')');
}
