#include "csv/uCsv.h"

#include "common/uError.h"
#include "store/uSqlText.h"

#include <QLocale>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>

namespace {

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

int exportQuery(const QSqlDatabase& db, const QString& sql, std::initializer_list<TColumn> columns, const QString& path)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw EMonitorError(SqlErrorText(query.lastError()));
    TCsvWriter writer(path);
    QStringList fields;
    for (const TColumn& column : columns)
        fields << QLatin1String(column.name);
    writer.WriteRow(fields);
    int rows = 0;
    while (query.next()) {
        fields.clear();
        int i = 0;
        for (const TColumn& column : columns) {
            const QVariant value = query.value(i++);
            switch (column.kind) {
            case TKind::Number:
                fields << TCsvWriter::NumberText(value);
                break;
            case TKind::DateTime:
                fields << TCsvWriter::DateTimeText(value);
                break;
            case TKind::Text:
                fields << value.toString();
                break;
            }
        }
        writer.WriteRow(fields);
        ++rows;
    }
    if (query.lastError().isValid())
        throw EMonitorError(SqlErrorText(query.lastError()));
    writer.Commit();
    return rows;
}

QString selectOf(std::initializer_list<TColumn> columns)
{
    QStringList names;
    for (const TColumn& column : columns)
        names << QLatin1String(column.name);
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
        m_file.cancelWriting();
        throw EMonitorError(path + QStringLiteral(": ") + m_file.errorString());
    }
}

QByteArray TCsvWriter::Field(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    const bool quote = bytes.contains(',') || bytes.contains('"') || bytes.contains('\r') || bytes.contains('\n');
    if (!quote)
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

void TCsvWriter::WriteRow(const QStringList& fields)
{
    m_line.clear();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            m_line += ',';
        m_line += Field(fields.at(i));
    }
    m_line += "\r\n";
    // A failed write shows at Commit, which then leaves nothing behind.
    m_file.write(m_line);
}

void TCsvWriter::Commit()
{
    if (!m_file.commit())
        throw EMonitorError(m_file.fileName() + QStringLiteral(": ") + m_file.errorString());
}

QString TCsvWriter::NumberText(const QVariant& value)
{
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toString();
    default:
        break;
    }
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    // A text that is no number goes out as it is stored.
    if (!ok || !std::isfinite(number))
        return value.toString();
    return QString::number(number, 'f', QLocale::FloatingPointShortest);
}

QString TCsvWriter::DateTimeText(const QVariant& stored)
{
    QString text = stored.toString();
    if (text.size() >= 19 && text.at(10) == QLatin1Char(' ') && text.at(4) == QLatin1Char('-'))
        text[10] = QLatin1Char('T');
    return text;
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
    return exportQuery(db, selectOf(columns) + QStringLiteral(" FROM Hosts ORDER BY rowid"), columns, path);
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
    return exportQuery(db,
                       selectOf(columns) + QStringLiteral(" FROM Details WHERE Host = ") + QuotedStr(host)
                           + QStringLiteral(" ORDER BY PingDatetime, ID"),
                       columns, path);
}
