#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

// Upkeep of the stored pings beyond inserting them: the upgrade of files made by earlier versions, the reset of
// all pings and the removal of old ones. Each raises EMonitorError with the database's message and leaves the
// file as it was.

// Called now and then during a long operation, with the steps done so far out of all.
using TStoreProgress = std::function<void(int done, int total)>;

// True when the file lacks the per-host counts or the hourly rollup of the current version (an earlier version made
// it).
bool NeedsUpgrade(const QSqlDatabase& db);

// Index, triggers, per-host counts and hourly rollup of the current version, in one transaction.
void UpgradeStore(const QSqlDatabase& db, const TStoreProgress& progress = {});

// Deletes every ping and clears every host's figures, as one transaction, without visiting the rows one by one:
// Details is dropped and made again as it was (table, indexes, triggers, next row number). The statements given
// clear data kept beside the pings, in the same transaction.
void ResetAllPings(const QSqlDatabase& db, const QStringList& alsoClear = {});

// Deletes the pings stored more than keepDays days before now, host by host through the index, in table order
// from nextHost (the first host when it is empty or gone). Stops once about budgetMs have passed, leaving in
// nextHost where to go on, and returns false; returns true, with nextHost empty, when the last host is done.
bool DeleteOldPings(const QSqlDatabase& db, int keepDays, QString& nextHost, int budgetMs);

// The hook a window installs to show long operations of the store; empty means no indication.
void SetStoreProgressHandler(TStoreProgress handler);
TStoreProgress StoreProgressHandler();

// Deletes old pings between cycles, in slices of about SliceMs from a zero timer, so the window never waits long.
class TOldPingsCleaner : public QObject
{
public:
    explicit TOldPingsCleaner(QObject* parent);

    int SliceMs = 10;
    // A failed slice ends the pass; the message goes here.
    std::function<void(const QString&)> OnError;

    // One pass over every host; nothing when keepDays is 0. A pass under way starts again from the first host.
    void Start(const QSqlDatabase& db, int keepDays);
    void Stop();
    bool Active() const { return m_keepDays > 0; }

private:
    void slice();

    QSqlDatabase m_db;
    int m_keepDays = 0;
    QString m_nextHost;
};
