#pragma once

#include <QSaveFile>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

// A CSV file as RFC 4180 has it: UTF-8, fields quoted where they hold a comma, a quote or a line break, lines
// ended by CR LF. Rows go to the file as they come; the file appears under its name, readable by its owner
// alone, only when Commit succeeds, and an earlier file of that name stays until then.
class TCsvWriter
{
public:
    // Raises EMonitorError when the file cannot be created.
    explicit TCsvWriter(const QString& path);

    void WriteRow(const QStringList& fields);
    // One whole line, fields already quoted, CR LF included.
    void WriteLine(const QByteArray& line);
    // Raises EMonitorError with the system's message; nothing is left under the name then.
    void Commit();

    static QByteArray Field(const QString& value);
    // A stored number in a form that reads the same in every locale: a point, no grouping, no exponent.
    static QString NumberText(const QVariant& value);

private:
    QSaveFile m_file;
    QByteArray m_line;
};

// Numbers go out with a point and no grouping, stored local times as ISO 8601 ("yyyy-MM-ddTHH:mm:ss.zzz", a date
// alone as it is), whatever the locale.
// Every host with its figures, one row per host; returns the number of rows. Raise EMonitorError.
int ExportHostsCsv(const QSqlDatabase& db, const QString& path);
// The host's pings, oldest first; returns the number of rows. Raise EMonitorError.
int ExportPingsCsv(const QSqlDatabase& db, const QString& host, const QString& path);
