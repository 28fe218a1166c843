/*
 * Writes query results as CSV. exportQuery prepares the SQL on the raw SQLite handle and binds its
 * texts. It then writes a header from the column list, followed by one line per row, formatting
 * each field by its declared kind and storage type. The file is committed only after the last row.
 * TCsvWriter wraps a QSaveFile, so the target name is replaced only at Commit. The two export
 * functions describe their tables as column lists that both build the SELECT and steer the
 * formatting.
 */
#include "csv/uCsv.h"

#include "common/uError.h"
#include "store/uRollup.h"
#include "store/uSqlText.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <functional>
#include <memory>

#include <sqlite3.h>

namespace {

// The kind works together with each value's SQLite storage type; neither one alone picks the
// format.
enum class TKind
{
    Text,
    Number,
    DateTime
};

struct TColumn
{
    const char* name;
    TKind kind;
};

// A stored number in the shortest form that reads back as the same value, with a point and no exponent.
void appendNumber(QByteArray& line, double value)
{
    // With no precision, to_chars gives the shortest fixed text that reads back exactly; fixed
    // notation of the largest double runs past 300 digits, which this buffer holds.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    line.append(text, result.ptr - text);
}

void appendField(QByteArray& line, const char* text, int size)
{
    const QByteArrayView bytes(text, size);
    // Quotes are added only when needed, and inside them each quote is doubled: a"b goes out as
    // "a""b" and a,b as "a,b".
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n')) {
        line.append(bytes);
        return;
    }
    line += '"';
    for (char c : bytes) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

// The rows go through the engine's own calls, straight from its UTF-8 into the line: a query model's values
// would cost more than the whole file.
// The texts are bound to the statement's '?' placeholders, in order.
// Fields computed per row, after the query's columns, from the row's first column.
struct TExtraColumns
{
    QStringList names;
    std::function<void(QByteArray& line, const QString& first)> append;
};

// Returns the number of data rows; the header line is not counted.
int exportQuery(const QSqlDatabase& db, const QString& sql, std::initializer_list<TColumn> columns, const QString& path,
                const TExtraColumns& extra = {}, const QStringList& values = {})
{
    sqlite3* handle = SqliteHandle(db);
    // A null handle means the connection is not open.
    if (!handle)
        throw EMonitorError(DatabaseNotOpenText());
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        throw EMonitorError(QString::fromUtf8(sqlite3_errmsg(handle)));
    // Finalizes the statement on every way out, thrown errors included.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalize(statement, sqlite3_finalize);
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray value = values.at(i).toUtf8();
        // Placeholders count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, because value
        // is destroyed at the end of the iteration.
        if (sqlite3_bind_text(statement, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            throw EMonitorError(QString::fromUtf8(sqlite3_errmsg(handle)));
    }
    // Created only after the statement is prepared and bound, so a bad query leaves no file.
    TCsvWriter writer(path);
    QStringList header;
    for (const TColumn& column : columns)
        header << QLatin1String(column.name);
    writer.WriteRow(header + extra.names);
    QByteArray line;
    int rows = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        line.clear();
        // i is both the position in columns and the result column index, so the list must be in
        // the order selectOf puts into the SELECT.
        int i = 0;
        for (const TColumn& column : columns) {
            if (i > 0)
                line += ',';
            const int type = sqlite3_column_type(statement, i);
            // A NULL writes nothing between the commas.
            if (type == SQLITE_FLOAT && column.kind == TKind::Number) {
                appendNumber(line, sqlite3_column_double(statement, i));
            } else if (type != SQLITE_NULL) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                const int size = sqlite3_column_bytes(statement, i);
                // A stored "yyyy-MM-dd HH:mm:ss..." gets 'T' in place of its space; a shorter
                // text, such as a date alone, goes out unchanged through the last branch.
                if (column.kind == TKind::DateTime && size >= 19 && text[10] == ' ' && text[4] == '-') {
                    line.append(text, 10);
                    line += 'T';
                    line.append(text + 11, size - 11);
                } else if (column.kind == TKind::Number && type == SQLITE_TEXT) {
                    line += TCsvWriter::Field(TCsvWriter::NumberText(QString::fromUtf8(text, size)));
                } else {
                    appendField(line, text, size);
                }
            }
            ++i;
        }
        // The extra fields are computed from the first column's text, so that column must be the
        // key they look up.
        if (extra.append)
            extra.append(line,
                         QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                           sqlite3_column_bytes(statement, 0)));
        line += "\r\n";
        writer.WriteLine(line);
        ++rows;
    }
    // The loop also ends on an error; only SQLITE_DONE means every row was read.
    if (step != SQLITE_DONE)
        throw EMonitorError(QString::fromUtf8(sqlite3_errmsg(handle)));
    // Reached only when every row is written; an exception before this point means the QSaveFile
    // is never committed.
    writer.Commit();
    return rows;
}

QString selectOf(std::initializer_list<TColumn> columns)
{
    QStringList names;
    for (const TColumn& column : columns)
        names << QLatin1String(column.name);
    // Column names go in unquoted, so they must be plain identifiers.
    return QStringLiteral("SELECT ") + names.join(QStringLiteral(", "));
}

} // namespace

TCsvWriter::TCsvWriter(const QString& path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        throw EMonitorError(path + QStringLiteral(": ") + m_file.errorString());
    // The rows name the monitored hosts; the file is the operator's alone from its first byte.
    if (!m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Drops the temporary file, so nothing appears under the name.
        m_file.cancelWriting();
        throw EMonitorError(path + QStringLiteral(": ") + m_file.errorString());
    }
}

QByteArray TCsvWriter::Field(const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    QByteArray field;
    appendField(field, bytes.constData(), int(bytes.size()));
    return field;
}

void TCsvWriter::WriteRow(const QStringList& fields)
{
    // The member buffer is reused for every row.
    m_line.clear();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            m_line += ',';
        m_line += Field(fields.at(i));
    }
    m_line += "\r\n";
    WriteLine(m_line);
}

void TCsvWriter::WriteLine(const QByteArray& line)
{
    // A failed write shows at Commit, which then leaves nothing behind.
    m_file.write(line);
}

void TCsvWriter::Commit()
{
    if (!m_file.commit())
        throw EMonitorError(m_file.fileName() + QStringLiteral(": ") + m_file.errorString());
}

QString TCsvWriter::NumberText(const QVariant& value)
{
    // A NULL goes out as an empty field.
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        // Integer types are written as their own decimal text, with no round trip through double.
        return value.toString();
    default:
        break;
    }
    bool ok = false;
    // Text with surrounding spaces, such as " 12.5 ", still counts as a number.
    const double number = value.toString().trimmed().toDouble(&ok);
    // A text that is no number goes out as it is stored.
    if (!ok || !std::isfinite(number))
        return value.toString();
    QByteArray line;
    appendNumber(line, number);
    return QString::fromLatin1(line);
}

int ExportHostsCsv(const QSqlDatabase& db, const QString& path)
{
    const auto columns = {
        TColumn{ "IP", TKind::Text },
        TColumn{ "Alias", TKind::Text },
        TColumn{ "LastPingDate", TKind::DateTime },
        TColumn{ "LastPingResponse", TKind::Number },
        TColumn{ "TotalPings24", TKind::Number },
        TColumn{ "SuccessPings24", TKind::Number },
        TColumn{ "SuccessRate24", TKind::Number },
        TColumn{ "TotalPingsWeek", TKind::Number },
        TColumn{ "SuccessPingsWeek", TKind::Number },
        TColumn{ "SuccessRateWeek", TKind::Number },
        TColumn{ "TotalPingsMonth", TKind::Number },
        TColumn{ "SuccessPingsMonth", TKind::Number },
        TColumn{ "SuccessRateMonth", TKind::Number },
    };
    // Percentiles and jitter of the answered pings from the hourly rollup; empty where there are none.
    TExtraColumns latency;
    // Twelve headers, with the figure varying within each period: P50Rtt24, P95Rtt24, P99Rtt24,
    // Jitter24, then the same four for Week and for Month.
    for (const char* period : { "24", "Week", "Month" })
        for (const char* figure : { "P50Rtt", "P95Rtt", "P99Rtt", "Jitter" })
            latency.names << QLatin1String(figure) + QLatin1String(period);
    // One reference time for every host, so all rows cover the same periods.
    const QDateTime now = QDateTime::currentDateTime();
    latency.append = [&](QByteArray& line, const QString& host) {
        // Each element adds three percentiles and one jitter, so the fields line up with the
        // headers when LoadLatency gives the day, week and month in that order.
        for (const Rollup::TLatency& l : Rollup::LoadLatency(db, host, now)) {
            for (double value : { l.P50, l.P95, l.P99 }) {
                line += ',';
                // With no answered ping, a percentile field stays empty rather than reading 0;
                // jitter likewise needs at least one pair.
                if (l.Answered > 0)
                    appendNumber(line, value);
            }
            line += ',';
            if (l.JitterPairs > 0)
                appendNumber(line, l.Jitter);
        }
    };
    // The first column, IP, is the host text the latency lambda receives for each row.
    return exportQuery(db, selectOf(columns) + QStringLiteral(" FROM Hosts ORDER BY rowid"), columns, path, latency);
}

int ExportPingsCsv(const QSqlDatabase& db, const QString& host, const QString& path)
{
    const auto columns = {
        TColumn{ "Host", TKind::Text },          TColumn{ "PingDatetime", TKind::DateTime },
        TColumn{ "ReplyIPAddr", TKind::Text },   TColumn{ "ReplyStatus", TKind::Number },
        TColumn{ "ReplyRTT", TKind::Number },    TColumn{ "ReplyDataSize", TKind::Number },
        TColumn{ "ReplyTotal", TKind::Number },  TColumn{ "PingSize", TKind::Number },
        TColumn{ "PingTimeout", TKind::Number }, TColumn{ "PingTTL", TKind::Number },
        TColumn{ "ErrCode", TKind::Number },     TColumn{ "ErrMsg", TKind::Text },
    };
    // The host is bound to the placeholder, never spliced into the SQL; ID orders pings that share
    // a time.
    return exportQuery(db, selectOf(columns) + QStringLiteral(" FROM Details WHERE Host = ? ORDER BY PingDatetime, ID"),
                       columns, path, {}, { host });
}
