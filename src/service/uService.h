#pragma once

#include <QString>

struct TCommandLine;

// The monitor without a window (--headless): opens the database, starts the agent whatever AutoStartAgent says
// and runs until SIGTERM or SIGINT. Every line the log window would show goes to standard error with the local
// date and time. Needs a QCoreApplication; returns the exit status.
int RunHeadless(const QString& databasePath);

// A host or settings command of the command line: handed to the copy of the program that holds the database,
// or run on the file itself when none does. Needs a QCoreApplication; returns the exit status.
int RunCommand(const TCommandLine& commandLine, const QString& databasePath);

// One line on standard error, with the local date and time.
void WriteLogLine(const QString& line);
