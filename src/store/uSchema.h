#pragma once

#include <QString>
#include <QStringList>

// The schemas this program has created. Original: the first release, no index, each insert counting every window
// over the whole table. Indexed: the same trigger results read from an index. Current: counts kept per host and
// moved by each insert.
enum class TSchemaVersion
{
    Original,
    Indexed,
    Current
};

// The statements that create a new database of that version: tables, default settings row, index and triggers.
QStringList SchemaStatements(TSchemaVersion version = TSchemaVersion::Current);

// The two triggers of the current version: the figures on insert, and the state dropped by deletes that change it.
QStringList HostCountsTriggers();

// Brings a file of an earlier version to the current one, apart from the per-host counts (see below).
QStringList UpgradeStatements();

// The host outages behind the alerts: one row per time a host was down, UpAt empty while it still is. Created at
// opening when missing, like the other tables added after the first release.
QString OutagesCreateStatement();
// Messages waiting to be sent: alert and report e-mails, webhook calls.
QString OutboxCreateStatement();

// Counts in full the hosts that have pings (and meet the condition, an SQL expression over Hosts, when given).
QString FillHostCountsStatement(const QString& hostCondition = QString());
