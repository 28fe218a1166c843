/*
 * Turns the program's argument list into a TCommandLine that names one action (help, version, one
 * host command, headless service or window), and finds the database file that action opens.
 * ParseCommandLine registers every option on a QCommandLineParser and then checks in a fixed
 * order: parse errors, help, version, repeated options, an empty --database, more than one host
 * command, --headless beside a command, and stray positional arguments. The first failed check
 * ends parsing with an Invalid result and its message. DatabaseFileOf then takes the parsed
 * Database and UserData and chooses between an explicit file, the user's data folder and the
 * working directory.
 */
#include "service/uCommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// Built once on first use, so the returned reference stays valid for the whole run. The order of
// this list sets the order of names in the "one command at a time" message.
const QStringList& TCommandLine::HostCommands()
{
    static const QStringList commands
        = { QStringLiteral("list-hosts"),   QStringLiteral("add-host"),     QStringLiteral("remove-host"),
            QStringLiteral("import-hosts"), QStringLiteral("export-hosts"), QStringLiteral("show-settings"),
            QStringLiteral("set") };
    return commands;
}

QString ProgramVersionText()
{
    return QStringLiteral("TarquelMONITOR %1").arg(QLatin1String(ProgramVersion));
}

TCommandLine ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("TarquelMONITOR: a ping monitor with a window, or a service "
                                                    "with --headless."));
    // With this mode, "-help" or "-headless" is read as the long option rather than as a run of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("Shows these options and ends."));
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
                                     QStringLiteral("Prints the name and version and ends."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Runs the monitor without a window: the agent starts, every "
                                                     "line of the log goes to standard error."));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("The database file (default: TarquelMONITOR.db in the working "
                                                     "directory)."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption userData(QStringLiteral("user-data"),
                                      QStringLiteral("The database in the user's data folder "
                                                     "($XDG_DATA_HOME/TarquelMONITOR), as the menu entry starts it."));
    const QCommandLineOption listHosts(QStringLiteral("list-hosts"),
                                       QStringLiteral("Lists the hosts: address, tab, alias."));
    const QCommandLineOption addHost(QStringLiteral("add-host"),
                                     QStringLiteral("Adds a host; an alias may follow as the next argument."),
                                     QStringLiteral("ADDRESS"));
    const QCommandLineOption removeHost(QStringLiteral("remove-host"),
                                        QStringLiteral("Removes a host and its stored pings."),
                                        QStringLiteral("ADDRESS"));
    const QCommandLineOption importHosts(QStringLiteral("import-hosts"),
                                         QStringLiteral("Adds the hosts of a CSV file (address,alias), all or none."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption exportHosts(QStringLiteral("export-hosts"),
                                         QStringLiteral("Writes the hosts as a CSV file (address,alias)."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption showSettings(QStringLiteral("show-settings"),
                                          QStringLiteral("Prints the settings and options, one NAME=VALUE a line "
                                                         "(passwords hidden)."));
    const QCommandLineOption set(QStringLiteral("set"),
                                 QStringLiteral("Changes a setting or option. Passwords are read from standard "
                                                "input: --set Password=-"),
                                 QStringLiteral("NAME=VALUE"));
    parser.addOptions({ help, version, headless, database, userData, listHosts, addHost, removeHost, importHosts,
                        exportHosts, showSettings, set });
    // The parser accepts any number of positional arguments; the checks below reject every one
    // except a single --add-host alias.
    parser.addPositionalArgument(QStringLiteral("ALIAS"), QStringLiteral("The alias of --add-host."),
                                 QStringLiteral("[ALIAS]"));

    TCommandLine result;
    // Marks the result Invalid with the given text and returns a copy, so each error path is one
    // return statement.
    const auto invalid = [&result](const QString& text) {
        result.Action = TCommandLine::Invalid;
        result.Text = text;
        return result;
    };
    if (!parser.parse(arguments))
        return invalid(parser.errorText());
    // Database and UserData are filled before help and version are checked, so those results carry
    // them too.
    result.Database = parser.value(database);
    result.UserData = parser.isSet(userData);
    // Help and version are checked before everything below. For example, "--help --add-host a
    // --remove-host b" still gives Help and reports no conflict.
    if (parser.isSet(help)) {
        result.Action = TCommandLine::Help;
        result.Text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.Action = TCommandLine::Version;
        return result;
    }
    for (const QString& name :
         { QStringLiteral("database"), QStringLiteral("add-host"), QStringLiteral("remove-host"),
           QStringLiteral("import-hosts"), QStringLiteral("export-hosts"), QStringLiteral("set") }) {
        // values() lists every occurrence, so "--set A=1 --set B=2" has two values and is
        // rejected.
        if (parser.values(name).size() > 1)
            return invalid(QStringLiteral("--%1 may be given once").arg(name));
    }
    // Catches an option that was given but has an empty value, as in "--database=".
    if (parser.isSet(database) && result.Database.isEmpty())
        return invalid(QStringLiteral("--database needs a file name"));

    QStringList commands;
    for (const QString& name : TCommandLine::HostCommands()) {
        if (parser.isSet(name))
            commands << name;
    }
    // For example, "--list-hosts --set X=1" gives "one command at a time: --list-hosts, --set", in
    // HostCommands order.
    if (commands.size() > 1)
        return invalid(QStringLiteral("one command at a time: --%1").arg(commands.join(QStringLiteral(", --"))));
    QStringList positional = parser.positionalArguments();
    if (!commands.isEmpty()) {
        if (parser.isSet(headless))
            return invalid(QStringLiteral("--headless cannot be combined with --%1").arg(commands.first()));
        result.Action = TCommandLine::HostCommand;
        result.Command = commands.first();
        // Options without a value name (list-hosts, show-settings) give a null string here, so
        // their Values stay empty. An explicit empty value such as "--set=" is not null and is
        // kept.
        const QString value = parser.value(result.Command);
        if (!value.isNull())
            result.Values << value;
        if (result.Command == QLatin1String("add-host") && positional.size() == 1)
            result.Values << positional.takeFirst();
        if (!positional.isEmpty())
            return invalid(QStringLiteral("unexpected argument: %1").arg(positional.first()));
        return result;
    }
    // Without a command, every positional argument is an error, including an alias given without
    // --add-host.
    if (!positional.isEmpty())
        return invalid(QStringLiteral("unexpected argument: %1").arg(positional.first()));
    result.Action = parser.isSet(headless) ? TCommandLine::Headless : TCommandLine::Window;
    return result;
}

QString DatabaseFileOf(const TCommandLine& commandLine, QString* error)
{
    // A relative --database path is resolved against the working directory at the moment of this
    // call.
    if (!commandLine.Database.isEmpty())
        return QFileInfo(commandLine.Database).absoluteFilePath();
    if (!commandLine.UserData)
        return QDir::current().absoluteFilePath(QStringLiteral("TarquelMONITOR.db"));
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = base + QStringLiteral("/TarquelMONITOR");
    // mkpath also succeeds when the folder already exists, so the error is set only when there is
    // no writable location or the folder cannot be made. error may be null.
    if (base.isEmpty() || !QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make the data folder %1").arg(folder);
        return QString();
    }
    // The file lists the hosts and holds the mail password: the folder is the user's alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QStringLiteral("/TarquelMONITOR.db");
}
