#pragma once

#include <QString>
#include <QStringList>

// The schemas this program has created. Original: the first release, no index, each insert counting every window
// over the whole table. Indexed: the same trigger results read from an index. Counted: counts kept per host and
// moved by each insert. Current: the counts and the hourly rollup.
enum class TSchemaVersion
{
    Original,
    Indexed,
    Counted,
    Current
};

// The statements that create a new database of that version: tables, default settings row, index and triggers.
QStringList SchemaStatements(TSchemaVersion version = TSchemaVersion::Current);

// The triggers of the version (Counted or Current): the figures on insert, the state dropped by deletes that change
// it, and the rollup's.
QStringList HostCountsTriggers(TSchemaVersion version = TSchemaVersion::Current);

// Brings a file of an earlier version to the current one, apart from filling the per-host counts (when the file had
// none) and the rollup (see below and Rollup::FillStatements).
QStringList UpgradeStatements(bool hasHostCounts);

// The host outages behind the alerts: one row per time a host was down, UpAt empty while it still is. Created at
// opening when missing, like the other tables added after the first release.
QString OutagesCreateStatement();
// Messages waiting to be sent: alert and report e-mails, webhook calls.
QString OutboxCreateStatement();

// Counts in full the hosts that have pings (and meet the condition, an SQL expression over Hosts, when given).
QString FillHostCountsStatement(const QString& hostCondition = QString());
