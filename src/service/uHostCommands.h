#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class TfDM;

// What a host or settings command printed and how it ended: 0 done, 1 refused or failed.
struct TCommandOutcome
{
    int Status = 0;
    QString Out;
    QString Err;
};

// Runs one command of the command line ("add-host", "set", ...; see TCommandLine) on an open data module, as
// the grid and the settings dialog would do it: the same address rules, ranges and messages. Host changes are
// seen at once by the data module's host list (the next cycle pings a new host). Input is what the command
// reads from standard input (a password) or, for "import-hosts", the file's content (values: its name);
// "export-hosts" gives the file's content as its output. Files are read and written by the caller, which may
// not be the process that holds the database.
TCommandOutcome RunHostCommand(TfDM& dm, const QString& command, const QStringList& values, const QByteArray& input);

// The fields of a CSV text (RFC 4180: quoted fields, doubled quotes, CR LF or LF line ends), row by row, with
// the line each row starts on. Empty lines are skipped. False with *error on an unterminated quote.
bool ParseCsv(const QString& text, QList<QStringList>* rows, QList<int>* lines, QString* error);
