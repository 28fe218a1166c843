#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// An option stored as an integer; a missing row, or a value that is no whole number within [Min, Max], reads as
// Default.
struct TIntOption
{
    const char* Name;
    int Default;
    int Min;
    int Max;
};

// An option stored as text; with Allowed set, any other value reads as Default.
struct TTextOption
{
    const char* Name;
    const char* Default;
    QStringList Allowed = {};
};

// Settings beyond the settings row: the rows of table Options, one per name. The program alone writes the file
// while it runs (the lock is exclusive), so the rows are read once at opening and kept in memory; every write
// goes to the file at once.
class TOptions
{
public:
    explicit TOptions(const QSqlDatabase& db);

    // The statement that creates the table; run at opening when the table is missing.
    static QString CreateStatement();

    // Reads every row; raises EMonitorError with the database's message.
    void Load();

    int Value(const TIntOption& option) const;
    bool Enabled(const TIntOption& option) const { return Value(option) != 0; }
    QString Value(const TTextOption& option) const;
    // The stored text as it is, allowed or not (Default when there is no row), for options where an unknown
    // value must be refused rather than read as the default.
    QString StoredValue(const TTextOption& option) const;

    // Write one row; raise EMonitorError with the database's message and keep the earlier value.
    void SetValue(const TIntOption& option, int value);
    void SetValue(const TTextOption& option, const QString& value);
    // A value for this run only, never written (a file without the table).
    void Override(const TIntOption& option, int value);
    // Back to the default: the row is deleted.
    void Reset(const char* name);

private:
    void write(const QString& name, const QString& value);

    QSqlDatabase m_db;
    QHash<QString, QString> m_values;
};

// The options of the program, each defined once.
namespace Option {
// E-mail sending.
// "auto": STARTTLS when the server offers it. A stored value outside these refuses to send.
inline const TTextOption SmtpSecurity{ "SmtpSecurity", "auto", { "auto", "none", "starttls", "tls" } };
// Alert e-mails, reports and webhook calls wait in the outbox and are tried again for this many hours.
inline const TIntOption OutboxKeepHours{ "OutboxKeepHours", 24, 1, 720 };
// Webhook for every change of a host's state; an empty URL turns it off.
inline const TTextOption WebhookUrl{ "WebhookUrl", "" };
inline const TTextOption WebhookKind{ "WebhookKind", "generic", { "generic", "ntfy", "gotify" } };
// ntfy: the bearer token; Gotify: the application token.
inline const TTextOption WebhookToken{ "WebhookToken", "" };
// Host state and alerts.
// Consecutive failed echoes before a host is down; 0 turns host alerts off.
inline const TIntOption AlertDownAfter{ "AlertDownAfter", 3, 0, 1000 };
// Consecutive answered echoes before a down host is up again.
inline const TIntOption AlertUpAfter{ "AlertUpAfter", 1, 1, 1000 };
inline const TIntOption AlertDesktop{ "AlertDesktop", 1, 0, 1 };
// E-mail each change to the report recipients with the report's server settings.
inline const TIntOption AlertEmail{ "AlertEmail", 0, 0, 1 };
// Store: upgrade, reset, old pings.
// The operator kept a file of an earlier version as it was: not asked again.
inline const TIntOption UpgradeDeclined{ "UpgradeDeclined", 0, 0, 1 };
// Pings older than this many days are deleted; 0 keeps them all. Below 31 the 30-day figures would lose pings.
inline const TIntOption KeepDays{ "KeepDays", 0, 0, 36500 };
// History: charts, CSV, grid.
// Range of the details window's chart: 0 the last 24 hours, 1 the last 7 days, 2 the last 30 days.
inline const TIntOption ChartRange{ "ChartRange", 0, 0, 2 };
// Sort column of the hosts grid (-1: as stored) and order (0 ascending, 1 descending).
inline const TIntOption HostsSortColumn{ "HostsSortColumn", -1, -1, 12 };
inline const TIntOption HostsSortOrder{ "HostsSortOrder", 0, 0, 1 };
// Down hosts before the others in the hosts grid, whatever its order (0 off, 1 on).
inline const TIntOption HostsDownFirst{ "HostsDownFirst", 0, 0, 1 };
// Main window as the operator left it: Qt's geometry (base64), the height of the command panel, the hosts
// grid's column widths (comma-separated); empty or 0 keeps the design sizes.
inline const TTextOption MainGeometry{ "MainGeometry", "" };
inline const TIntOption MainInfoHeight{ "MainInfoHeight", 0, 0, 10000 };
inline const TTextOption HostsColumnWidths{ "HostsColumnWidths", "" };
// Size of the details window; 0 keeps the design size.
inline const TIntOption DetailsWidth{ "DetailsWidth", 0, 0, 20000 };
inline const TIntOption DetailsHeight{ "DetailsHeight", 0, 0, 20000 };
// Desktop.
// Closing the window hides it to the tray, where there is one, and the monitoring goes on (0: closing ends it).
inline const TIntOption CloseToTray{ "CloseToTray", 1, 0, 1 };
// The desktop's autostart entry starts the program at login; written or removed when the option is saved.
inline const TIntOption StartAtLogin{ "StartAtLogin", 0, 0, 1 };
// Metrics for Prometheus and the status page.
// ADDRESS:PORT of the HTTP server (127.0.0.1:9469); empty: no server.
inline const TTextOption MetricsListen{ "MetricsListen", "" };
// Bearer token every request must carry; needed before the server listens on an address other than loopback.
inline const TTextOption MetricsToken{ "MetricsToken", "" };
// PEM certificate (with its chain) and private key: HTTPS instead of HTTP.
inline const TTextOption MetricsCertificate{ "MetricsCertificate", "" };
inline const TTextOption MetricsKey{ "MetricsKey", "" };
// Hosts by name: the address family a name is resolved to; "any" takes the first address the resolver gives.
inline const TTextOption AddressFamily{ "AddressFamily", "any", { "any", "ipv4", "ipv6" } };
} // namespace Option

// Every option, for the settings commands of the command line.
const QList<const TIntOption*>& IntOptions();
const QList<const TTextOption*>& TextOptions();
