#pragma once

#include "alerts/uHostState.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

struct TOutageRecord
{
    QString DownAt; // stored date-time
    QString UpAt; // empty while the host is down
};

// The Outages table (created by the store, see OutagesCreateStatement): one row per time a host was down. Every method
// raises EMonitorError with the database's message.
class TOutages
{
public:
    explicit TOutages(const QSqlDatabase& db);

    void Open(const QString& host, const QString& downAt);
    // Ends the host's open outage, if it has one.
    void Close(const QString& host, const QString& upAt);
    // The host's outages, newest first.
    QList<TOutageRecord> OfHost(const QString& host) const;

    // The state each host had when the file was last written: down from its open outage, the runs from its
    // latest stored results (at most `latest` of them, read through the index on Host and PingDatetime; without
    // that index the runs start afresh rather than scan every ping).
    QHash<QString, THostStatus> LoadStates(int latest) const;

private:
    QSqlDatabase m_db;
};

// The length of an outage as "[N d ]hh:mm:ss"; an open one lasts until now.
QString OutageLengthText(const QString& downAt, const QString& upAt);
