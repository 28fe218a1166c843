/*
 * Runs the host and settings commands on an open data module, and splits CSV text into rows.
 * RunHostCommand refuses a closed database, picks the handler by command name, and turns any
 * EMonitorError thrown beneath it into a status-1 outcome with its message. The host handlers
 * check entries with the grid's rules through refusedHost and storedForm, change the Hosts table
 * over the module's connection, and then call hostsChanged so the module's host list follows.
 * "set" checks and posts a field of the settings row, or stores an integer or text option.
 * ParseCsv stands alone and feeds the import.
 */
#include "service/uHostCommands.h"

#include "common/uAddress.h"
#include "common/uError.h"
#include "csv/uCsv.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QFile>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

// A refusal: status 1, the message as Err, and no output.
TCommandOutcome failed(const QString& message)
{
    TCommandOutcome outcome;
    outcome.Status = 1;
    outcome.Err = message;
    return outcome;
}

// The grid's rules for a new host: *stored becomes the form the grid stores; empty when it may be added.
QString refusedHost(const QString& entry, const QSet<QString>& listed, QString* stored)
{
    // An invalid entry returns its error and leaves *stored unchanged; a valid one sets *stored
    // even when it is then refused as already listed.
    const THostEntry checked = CheckHostEntry(entry);
    if (checked.Kind == THostKind::Invalid)
        return checked.Error;
    *stored = checked.Text;
    if (listed.contains(checked.Text))
        return FormatEntry(txtHostAlreadyListed, { checked.Text });
    return QString();
}

// An address as the grid stores it, for finding its row.
QString storedForm(const QString& entry)
{
    const THostEntry checked = CheckHostEntry(entry);
    // An entry that fails the checks is kept as typed, so a row holding exactly that text can
    // still be found.
    return checked.Kind == THostKind::Invalid ? entry : checked.Text;
}

QSet<QString> listedHosts(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    // The exception is caught in RunHostCommand and becomes status 1.
    if (!query.exec(QStringLiteral("SELECT IP FROM Hosts")))
        throw EMonitorError(SqlErrorText(query.lastError()));
    QSet<QString> hosts;
    while (query.next())
        hosts.insert(query.value(0).toString());
    return hosts;
}

// The grid and the next cycle see the change; a row being typed in the window is left alone and its grid
// catches up at its next refresh.
void hostsChanged(TfDM& dm)
{
    // When Refresh returns false the host array is reloaded directly.
    if (!dm.qryHosts->Refresh())
        dm.LoadHostsArr();
}

// All rows go in one transaction, so one failed insert rolls back the ones before it; an import
// adds every row or none. An empty alias is stored as NULL.
void insertHosts(TfDM& dm, const QList<std::pair<QString, QString>>& hosts)
{
    QSqlDatabase db = dm.SQLConnection;
    if (!db.transaction())
        throw EMonitorError(SqlErrorText(db.lastError()));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (?, ?)"));
    for (const auto& [address, alias] : hosts) {
        insert.bindValue(0, address);
        insert.bindValue(1, alias.isEmpty() ? QVariant() : QVariant(alias));
        if (!insert.exec()) {
            const QString message = SqlErrorText(insert.lastError());
            db.rollback();
            throw EMonitorError(message);
        }
    }
    if (!db.commit()) {
        const QString message = SqlErrorText(db.lastError());
        db.rollback();
        throw EMonitorError(message);
    }
}

TCommandOutcome listHosts(TfDM& dm)
{
    QSqlQuery query(dm.SQLConnection);
    // One "address<TAB>alias" line per host in rowid order; a NULL alias prints as empty.
    if (!query.exec(QStringLiteral("SELECT IP, Alias FROM Hosts ORDER BY rowid")))
        return failed(SqlErrorText(query.lastError()));
    TCommandOutcome outcome;
    while (query.next())
        outcome.Out += query.value(0).toString() + QLatin1Char('\t') + query.value(1).toString() + QLatin1Char('\n');
    return outcome;
}

TCommandOutcome addHost(TfDM& dm, const QStringList& values)
{
    QString address;
    // values[0] is the address and values[1] the optional alias; QStringList::value gives empty
    // text for a missing value.
    const QString refused = refusedHost(values.value(0).trimmed(), listedHosts(dm.SQLConnection), &address);
    if (!refused.isEmpty())
        return failed(refused);
    insertHosts(dm, { { address, values.value(1) } });
    hostsChanged(dm);
    return {};
}

TCommandOutcome removeHost(TfDM& dm, const QStringList& values)
{
    // The address is turned into its stored form, so a differently written form of the same
    // address still finds the row.
    const QString address = storedForm(values.value(0).trimmed());
    QSqlQuery query(dm.SQLConnection);
    query.prepare(QStringLiteral("DELETE FROM Hosts WHERE IP = ?"));
    query.addBindValue(address);
    if (!query.exec())
        return failed(SqlErrorText(query.lastError()));
    // A delete that matched no row is reported as a failure.
    if (query.numRowsAffected() == 0)
        return failed(QStringLiteral("%1: no such host").arg(address));
    hostsChanged(dm);
    return {};
}

TCommandOutcome importHosts(TfDM& dm, const QStringList& values, const QByteArray& content)
{
    // The file was read by the caller; its name is used only in messages.
    const QString path = values.value(0);
    QList<QStringList> rows;
    QList<int> lines;
    QString error;
    QString text = QString::fromUtf8(content);
    // A leading byte-order mark would otherwise become part of the first address.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (!ParseCsv(text, &rows, &lines, &error))
        return failed(QStringLiteral("%1: %2").arg(path, error));
    // Each accepted row joins the set, so a file that lists one address twice has its second line
    // refused.
    QSet<QString> listed = listedHosts(dm.SQLConnection);
    QList<std::pair<QString, QString>> hosts;
    QStringList problems;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QString address = rows.at(i).value(0).trimmed();
        // The program's own file starts with the column titles, in either language.
        if (i == 0 && !IsDottedIPv4(address)
            && (address.compare(QLatin1String("IP"), Qt::CaseInsensitive) == 0
                || address.compare(QLatin1String("address"), Qt::CaseInsensitive) == 0
                || address == HostColumnTitles().value(0)))
            continue;
        // A copy is passed because address is also the out parameter.
        const QString refused = refusedHost(QString(address), listed, &address);
        if (!refused.isEmpty()) {
            // Lines come from ParseCsv, so a row that spans lines is reported at the line it
            // starts on.
            problems << QStringLiteral("%1:%2: %3").arg(path).arg(lines.at(i)).arg(refused);
            continue;
        }
        listed.insert(address);
        hosts.append({ address, rows.at(i).value(1) });
    }
    // One bad row refuses the whole file before anything is inserted.
    if (!problems.isEmpty())
        return failed(problems.join(QLatin1Char('\n')));
    insertHosts(dm, hosts);
    hostsChanged(dm);
    TCommandOutcome outcome;
    outcome.Out = QStringLiteral("%1 hosts added\n").arg(hosts.size());
    return outcome;
}

TCommandOutcome exportHosts(TfDM& dm)
{
    // ExportHostsCsv writes to a file, so it writes into a temporary folder and the text is read
    // back; the folder is removed on return, and the caller writes the real file.
    QTemporaryDir folder;
    if (!folder.isValid())
        return failed(folder.errorString());
    const QString path = folder.filePath(QStringLiteral("hosts.csv"));
    ExportHostsCsv(dm.SQLConnection, path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    TCommandOutcome outcome;
    outcome.Out = QString::fromUtf8(file.readAll());
    return outcome;
}

// The settings row's fields as the settings commands name them: the columns of Settings but its key.
QStringList settingFields(TfDM& dm)
{
    QStringList fields = dm.Settings().FieldNames();
    // DatabasePath is the row's key and cannot be shown or set.
    fields.removeAll(QStringLiteral("DatabasePath"));
    return fields;
}

bool isPassword(const QString& name)
{
    // Password, ProxyPass and any name ending in Token are treated as secrets.
    return name == QLatin1String("Password") || name == QLatin1String("ProxyPass")
        || name.endsWith(QLatin1String("Token"));
}

TCommandOutcome showSettings(TfDM& dm)
{
    TCommandOutcome outcome;
    const TSettingsQuery& settings = dm.Settings();
    const auto line = [&outcome](const QString& name, const QString& value) {
        // A secret with a value prints as "***"; an empty one prints empty, so whether it is set
        // stays visible.
        outcome.Out += name + QLatin1Char('=') + (isPassword(name) && !value.isEmpty() ? QStringLiteral("***") : value)
            + QLatin1Char('\n');
    };
    for (const QString& field : settingFields(dm)) {
        // Recipients may span lines in the dialog: one line here.
        line(field, settings.AsString(field).replace(QLatin1Char('\n'), QLatin1Char(';')).remove(QLatin1Char('\r')));
    }
    for (const TIntOption* option : IntOptions())
        line(QLatin1String(option->Name), QString::number(dm.Options->Value(*option)));
    for (const TTextOption* option : TextOptions())
        line(QLatin1String(option->Name), dm.Options->Value(*option));
    return outcome;
}

// The settings dialog's checks for one field of the settings row; empty when the value may be stored.
QString refusedSetting(TfDM& dm, const QString& field, const QString& value)
{
    // Only the first limit for the field applies. An empty value passes when not required; any
    // other value must be an integer within low..high, and then the later checks still run.
    for (const TSettingLimit& limit : SettingLimits()) {
        if (field != QLatin1String(limit.column))
            continue;
        if (value.isEmpty() && !limit.required)
            return QString();
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (ok && number >= limit.low && number <= limit.high)
            break;
        return FormatEntry(txtSettingsRange, { field, limit.low, limit.high, QString::fromLatin1(limit.unit) });
    }
    // The value must match one catalogue entry's seconds exactly: "60" can match, "060" cannot.
    const auto catalogue = [&](int count, int (*secondsOf)(int)) {
        QStringList allowed;
        for (int i = 0; i < count; ++i) {
            if (QString::number(secondsOf(i)) == value)
                return QString();
            allowed << QString::number(secondsOf(i));
        }
        return QStringLiteral("%1 must be one of %2 (seconds)").arg(field, allowed.join(QStringLiteral(", ")));
    };
    if (field == QLatin1String("PingInterval"))
        return catalogue(PingIntervalItemCount(), &PingIntervalSecondsOf);
    if (field == QLatin1String("SendEmailinterval"))
        return catalogue(EmailIntervalItemCount(), &EmailIntervalSecondsOf);
    if (field == QLatin1String("Language") && value != QLatin1String("0") && value != QLatin1String("1"))
        return QStringLiteral("Language must be 0 (Portuguese) or 1 (English)");
    if (field == QLatin1String("AutoStartAgent") && value != QLatin1String("0") && value != QLatin1String("1"))
        return QStringLiteral("AutoStartAgent must be 0 or 1");
    const auto number = [&dm](const QString& name) { return dm.Settings().AsInteger(name); };
    // The field being set uses its new value and the other field its stored one, so a change to
    // either keeps the timeout (ms) below the interval (s) times 1000: with an interval of 5, a
    // timeout of 5000 is refused and 4999 is accepted.
    const qint64 timeout
        = field == QLatin1String("PingTimeout") ? value.toLongLong() : number(QStringLiteral("PingTimeout"));
    const qint64 interval
        = field == QLatin1String("PingInterval") ? value.toLongLong() : number(QStringLiteral("PingInterval"));
    if ((field == QLatin1String("PingTimeout") || field == QLatin1String("PingInterval")) && interval > 0
        && timeout >= interval * 1000)
        return FormatEntry(txtTimeoutBelowInterval, { QStringLiteral("PingTimeout"), interval * 1000 });
    return QString();
}

TCommandOutcome set(TfDM& dm, const QStringList& values, const QByteArray& input)
{
    const QString assignment = values.value(0);
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    // A missing '=' or an empty name is refused; an empty value is allowed.
    if (equals <= 0)
        return failed(QStringLiteral("--set needs NAME=VALUE"));
    const QString name = assignment.left(equals);
    QString value = assignment.mid(equals + 1);
    if (isPassword(name)) {
        // A password on the command line would show in the process list and the shell's history.
        if (value != QLatin1String("-"))
            return failed(QStringLiteral("%1 is read from standard input: --set %1=-").arg(name));
        // The secret comes from standard input with its trailing CR and LF removed.
        value = QString::fromUtf8(input);
        while (value.endsWith(QLatin1Char('\n')) || value.endsWith(QLatin1Char('\r')))
            value.chop(1);
    }
    if (settingFields(dm).contains(name)) {
        const QString refused = refusedSetting(dm, name, value);
        if (!refused.isEmpty())
            return failed(refused);
        TSettingsQuery& settings = dm.Settings();
        // Every field but these text ones is stored as an integer; an empty value is stored as
        // NULL.
        const bool integer = name != QLatin1String("EmailRecipients") && name != QLatin1String("ServerAdd")
            && name != QLatin1String("User") && name != QLatin1String("Password") && name != QLatin1String("Proxy")
            && name != QLatin1String("ProxyUser") && name != QLatin1String("ProxyPass");
        settings.SetField(name,
                          value.isEmpty() ? QVariant()
                              : integer   ? QVariant(value.toLongLong())
                                          : QVariant(value));
        try {
            settings.Post();
        } catch (const EMonitorError&) {
            // Cancel leaves the row out of edit mode before the error travels up to
            // RunHostCommand.
            settings.Cancel();
            throw;
        }
        if (name == QLatin1String("PingInterval"))
            dm.NextRunAt = GetNextSyncTime(Now(), value.toInt() / 86400.0);
        if (name == QLatin1String("SendEmailinterval"))
            dm.NextEmailAt = GetNextSyncTime(Now(), value.toInt() / 86400.0);
        return {};
    }
    for (const TIntOption* option : IntOptions()) {
        if (name != QLatin1String(option->Name))
            continue;
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        // The value must be an integer within the option's Min..Max.
        if (!ok || number < option->Min || number > option->Max)
            return failed(FormatEntry(txtSettingsRange, { name, option->Min, option->Max, QString() }));
        dm.Options->SetValue(*option, int(number));
        return {};
    }
    for (const TTextOption* option : TextOptions()) {
        if (name != QLatin1String(option->Name))
            continue;
        // An empty Allowed list accepts any text.
        if (!option->Allowed.isEmpty() && !option->Allowed.contains(value))
            return failed(
                QStringLiteral("%1 must be one of: %2").arg(name, option->Allowed.join(QStringLiteral(", "))));
        dm.Options->SetValue(*option, value);
        return {};
    }
    return failed(QStringLiteral("no setting or option is named %1 (see --show-settings)").arg(name));
}

} // namespace

TCommandOutcome RunHostCommand(TfDM& dm, const QString& command, const QStringList& values, const QByteArray& input)
{
    try {
        if (!dm.Opened())
            return failed(DatabaseNotOpenText());
        if (command == QLatin1String("list-hosts"))
            return listHosts(dm);
        if (command == QLatin1String("add-host"))
            return addHost(dm, values);
        if (command == QLatin1String("remove-host"))
            return removeHost(dm, values);
        if (command == QLatin1String("import-hosts"))
            return importHosts(dm, values, input);
        if (command == QLatin1String("export-hosts"))
            return exportHosts(dm);
        if (command == QLatin1String("show-settings"))
            return showSettings(dm);
        if (command == QLatin1String("set"))
            return set(dm, values, input);
        return failed(QStringLiteral("unknown command: %1").arg(command));
    } catch (const EMonitorError& e) {
        return failed(e.Message());
    }
}

// quoted holds while inside quotes, and fieldStarted marks a row as begun even when its fields are
// empty. line counts every newline, including those inside quotes, while rowLine is the line where
// the current row began.
bool ParseCsv(const QString& text, QList<QStringList>* rows, QList<int>* lines, QString* error)
{
    QStringList row;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    int line = 1;
    int rowLine = 1;
    const auto endRow = [&] {
        if (fieldStarted || !row.isEmpty()) {
            row << field;
            rows->append(row);
            lines->append(rowLine);
        }
        row.clear();
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes stands for one quote.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        // A quote opens quoting only at the start of a field; anywhere else it is kept as a plain
        // character.
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            fieldStarted = true;
        } else if (c == QLatin1Char('\n')) {
            endRow();
            rowLine = ++line;
        } else if (c == QLatin1Char('\r')) {
            // Part of a CR LF line end.
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // The error names the line where the row with the open quote began.
    if (quoted) {
        *error = QStringLiteral("line %1: a quoted field is not closed").arg(rowLine);
        return false;
    }
    // This keeps a last row that has no line end after it.
    endRow();
    return true;
}
