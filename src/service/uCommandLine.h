#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Without any option the window starts on the database of the working directory.
struct TCommandLine
{
    enum TAction
    {
        Window,
        Headless,
        Help,
        Version,
        HostCommand,
        Invalid
    };
    TAction Action = Window;
    // Empty: the default place (the working directory, or the user's data folder with UserData).
    QString Database;
    bool UserData = false;
    // A host or settings command: its name without dashes ("add-host") and its values.
    QString Command;
    QStringList Values;
    // For Invalid: the one line to print; for Help: the whole text.
    QString Text;

    // The host and settings commands, as their options are named.
    static const QStringList& HostCommands();
};

TCommandLine ParseCommandLine(const QStringList& arguments);

// The database file a command line names: --database, else the user's data folder with --user-data, else the
// working directory's file. The user's data folder is made (0700) when missing; on failure *error says why.
QString DatabaseFileOf(const TCommandLine& commandLine, QString* error);

// "TarquelMONITOR 1.0".
QString ProgramVersionText();
inline constexpr const char* ProgramVersion = "1.0";
