/*
 * Changes the stored pings in bulk: upgrades files lacking HostCounts or the rollup, empties
 * Details, and deletes old pings host by host under a time budget. The upgrade and reset run
 * inside one BEGIN IMMEDIATE transaction through inTransaction, and old pings are deleted in one
 * savepoint per host, so a raised EMonitorError undoes that unit. TOldPingsCleaner drives
 * DeleteOldPings from zero timers, carrying the next host between slices in m_nextHost.
 */
#include "store/uPingStore.h"

#include "common/uError.h"
#include "store/uRollup.h"
#include "store/uSchema.h"
#include "store/uSqlText.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <sqlite3.h>

namespace {

// Set and read only through SetStoreProgressHandler and StoreProgressHandler; UpgradeStore takes
// its progress as an argument instead.
TStoreProgress progressHandler;

QVariant scalar(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw EMonitorError(SqlErrorText(query.lastError()));
    // No row gives an invalid QVariant, which toInt reads as 0.
    return query.next() ? query.value(0) : QVariant();
}

QStringList column(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw EMonitorError(SqlErrorText(query.lastError()));
    QStringList values;
    while (query.next())
        values << query.value(0).toString();
    return values;
}

// Runs body inside BEGIN ... COMMIT; any failure rolls it all back and is raised again.
template <typename F> void inTransaction(const QSqlDatabase& db, F&& body)
{
    // IMMEDIATE takes the write lock before the body runs, so a busy file fails here before any
    // statement of the body.
    ExecSQL(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        ExecSQL(db, QStringLiteral("COMMIT"));
    } catch (...) {
        // The ROLLBACK's own result is ignored so that the first error is the one raised; a failed
        // COMMIT lands here too.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

// Reports the current step from inside a long statement, so that the window can repaint.
struct TEngineProgress
{
    const TStoreProgress* progress;
    int done;
    int total;
};

int engineProgress(void* context)
{
    const auto* p = static_cast<const TEngineProgress*>(context);
    (*p->progress)(p->done, p->total);
    // Returning 0 lets the statement go on, since a non-zero value would interrupt it; done is
    // whatever UpgradeStore last stored, so during the index step it stays 0.
    return 0;
}

} // namespace

namespace {

bool hasHostCounts(const QSqlDatabase& db)
{
    return scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'HostCounts'"))
               .toInt()
        != 0;
}

} // namespace

bool NeedsUpgrade(const QSqlDatabase& db)
{
    return !hasHostCounts(db) || !Rollup::Present(db);
}

void UpgradeStore(const QSqlDatabase& db, const TStoreProgress& progress)
{
    sqlite3* handle = SqliteHandle(db);
    const QStringList hosts = column(db, QStringLiteral("SELECT IP FROM Hosts"));
    // The index is the long step: count it as a tenth of the work, at least one step.
    const int indexSteps = qMax(1, int(hosts.size() / 10));
    TEngineProgress engine{ &progress, 0, indexSteps + int(hosts.size()) };
    if (progress && handle)
        sqlite3_progress_handler(handle, 100000, engineProgress, &engine);
    try {
        inTransaction(db, [&] {
            // Checked inside the transaction; when HostCounts already exists, its counts are kept
            // and not filled again host by host.
            const bool countsKept = hasHostCounts(db);
            for (const QString& statement : UpgradeStatements(countsKept))
                ExecSQL(db, statement);
            engine.done = indexSteps;
            // Host by host, so the indication moves.
            for (const QString& host : hosts) {
                if (!countsKept)
                    ExecSQL(db, FillHostCountsStatement(QStringLiteral("Hosts.IP = ?")), { host });
                for (const QString& statement : Rollup::FillStatements(QStringLiteral("Host = ") + QuotedStr(host)))
                    ExecSQL(db, statement);
                ++engine.done;
                if (progress)
                    progress(engine.done, engine.total);
            }
        });
    } catch (...) {
        if (handle)
            sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        throw;
    }
    if (handle)
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
}

void ResetAllPings(const QSqlDatabase& db, const QStringList& alsoClear)
{
    // Debian's engine zeroes every freed page, which writes the whole table once more (minutes for years of
    // pings). FAST still clears deleted content on pages that are written anyway, at no extra cost.
    const QVariant secureDelete = scalar(db, QStringLiteral("PRAGMA secure_delete"));
    // The previous mode is saved first and put back by the scope guard on every exit, a thrown
    // error included.
    ExecSQL(db, QStringLiteral("PRAGMA secure_delete = FAST"));
    const auto restore = qScopeGuard(
        [&] { QSqlQuery(db).exec(QStringLiteral("PRAGMA secure_delete = %1").arg(secureDelete.toInt())); });
    inTransaction(db, [&] {
        QSqlQuery objects(db);
        objects.setForwardOnly(true);
        // Read before the drop, since sqlite_master loses them with the table; table first, then
        // indexes, then the rest, so each is made after what it needs. NULL sql marks automatic
        // indexes, which CREATE TABLE makes again.
        if (!objects.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = 'Details' AND sql IS NOT NULL"
                                         " ORDER BY type = 'table' DESC, type = 'index' DESC, rowid")))
            throw EMonitorError(SqlErrorText(objects.lastError()));
        QStringList statements;
        while (objects.next())
            statements << objects.value(0).toString();
        // Frees the reading statement so that it no longer counts as one still running when
        // Details is dropped.
        objects.finish();
        // Read before the drop, because dropping the table also removes its sqlite_sequence row.
        const QVariant sequence = scalar(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'Details'"));
        // Dropping frees the pages in one pass; DELETE would run the delete trigger for every row. A statement
        // still reading the table (a report) keeps it from being dropped: then row by row.
        QSqlQuery drop(db);
        // When the drop fails, none of the saved statements run: the table still stands, and
        // DELETE empties it while its triggers fire.
        if (drop.exec(QStringLiteral("DROP TABLE Details"))) {
            for (const QString& statement : std::as_const(statements))
                ExecSQL(db, statement);
        } else {
            ExecSQL(db, QStringLiteral("DELETE FROM Details"));
        }
        // Row numbers are never reused, as after a DELETE.
        if (sequence.isValid() && !sequence.isNull())
            ExecSQL(db,
                    QStringLiteral("INSERT INTO sqlite_sequence ( name, seq ) VALUES ( 'Details', %1 )")
                        .arg(sequence.toLongLong()));
        // HostCounts and the rollup are cleared only where present, so a file not yet upgraded can
        // be reset too.
        if (hasHostCounts(db))
            ExecSQL(db, QStringLiteral("DELETE FROM HostCounts"));
        if (Rollup::Present(db))
            for (const QString& statement : Rollup::ClearStatements())
                ExecSQL(db, statement);
        for (const QString& statement : alsoClear)
            ExecSQL(db, statement);
        // Host rows stay, and their figures go back to NULL or zero as for a host never pinged.
        ExecSQL(db,
                QStringLiteral("UPDATE Hosts SET LastPingDate = NULL,LastPingResponse = NULL,TotalPings24 = 0,"
                               "SuccessPings24 = 0,SuccessRate24 = 0,TotalPingsWeek = 0,SuccessPingsWeek = 0,"
                               "SuccessRateWeek = 0,TotalPingsMonth = 0,SuccessPingsMonth = 0,SuccessRateMonth = 0"));
    });
}

namespace {

bool tableExists(const QSqlDatabase& db, const QString& name)
{
    QSqlQuery query(db);
    // True only when the query ran and returned a row, so a failed query reads as no table.
    return ExecBound(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), { name })
        && query.next();
}

// The host's figures counted afresh from its pings, over the same windows as an insert counts them.
void recountHost(const QSqlDatabase& db, const QString& host, bool hostCounts)
{
    // The kept counts are made afresh too, so that the next insert counts on from them.
    if (hostCounts) {
        ExecSQL(db, QStringLiteral("DELETE FROM HostCounts WHERE Host = ?"), { host });
        ExecSQL(db, FillHostCountsStatement(QStringLiteral("Hosts.IP = ?")), { host });
    }
    const auto window = [](int days, bool successes) {
        // Both bounds are exclusive, and appending '/' lets a stored value that only extends the
        // seconds (with '.' or a space) compare inside: a 1-day window at 12:00:00 takes yesterday
        // 12:00:00 through today 12:00:00.x, but not yesterday 11:59:59.x.
        return QStringLiteral("( SELECT COUNT( * ) FROM Details WHERE Host = Hosts.IP AND PingDatetime > datetime( "
                              "'now', 'localtime', '-%1 days', '-1 seconds' ) || '/' AND PingDatetime < datetime( "
                              "'now', 'localtime' ) || '/'%2 )")
            .arg(days)
            .arg(successes ? QStringLiteral(" AND ReplyDataSize > 0") : QString());
    };
    const auto rate = [](const char* successes, const char* total) {
        // Multiplying by 1.0 forces real division: 45 of 60 gives 75.00, and a zero total gives 0
        // rather than a division by zero.
        return QStringLiteral(
                   "CASE WHEN %2 = 0 THEN 0 ELSE CAST ( ( ( %1 * 1.0 ) / %2 ) * 100 AS Decimal( 38, 2 ) ) END")
            .arg(QLatin1String(successes), QLatin1String(total));
    };
    // LastPingResponse is the newest answered ping that has a reply address, and among pings of
    // one date-time the one with the lowest ID.
    ExecSQL(db,
            QStringLiteral("UPDATE Hosts SET LastPingDate = ( SELECT MAX( PingDatetime ) FROM Details WHERE Host = "
                           "Hosts.IP ), LastPingResponse = ( SELECT ReplyRTT FROM Details WHERE Host = Hosts.IP AND "
                           "ReplyDataSize > 0 AND ReplyIPAddr <> '' ORDER BY PingDatetime DESC, ID LIMIT 1 ), "
                           "TotalPings24 = %1, SuccessPings24 = %2, TotalPingsWeek = %3, SuccessPingsWeek = %4, "
                           "TotalPingsMonth = %5, SuccessPingsMonth = %6 WHERE IP = ?")
                .arg(window(1, false), window(1, true), window(7, false), window(7, true), window(30, false),
                     window(30, true)),
            { host });
    // A second UPDATE is needed because SET expressions read the row as it was before the
    // statement, so it must run after the new counts are written.
    ExecSQL(db,
            QStringLiteral("UPDATE Hosts SET SuccessRate24 = %1, SuccessRateWeek = %2, SuccessRateMonth = %3 WHERE "
                           "IP = ?")
                .arg(rate("SuccessPings24", "TotalPings24"), rate("SuccessPingsWeek", "TotalPingsWeek"),
                     rate("SuccessPingsMonth", "TotalPingsMonth")),
            { host });
}

} // namespace

bool DeleteOldPings(const QSqlDatabase& db, int keepDays, QString& nextHost, int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    // Zero or less keeps every ping, and nextHost is cleared so a later pass starts from the first
    // host.
    if (keepDays <= 0) {
        nextHost.clear();
        return true;
    }
    // Read as far as this slice gets, from where the last one stopped: not the whole host list every slice.
    QSqlQuery hosts(db);
    hosts.setForwardOnly(true);
    // COALESCE falls back to the lowest rowid when nextHost is empty or no longer in Hosts, so a
    // deleted host restarts the pass from the top rather than ending it.
    if (!ExecBound(hosts,
                   QStringLiteral("SELECT IP FROM Hosts WHERE rowid >= COALESCE( ( SELECT rowid FROM Hosts WHERE"
                                  " IP = ? ), ( SELECT MIN( rowid ) FROM Hosts ) ) ORDER BY rowid"),
                   { nextHost }))
        throw EMonitorError(SqlErrorText(hosts.lastError()));
    // Each DELETE works out the limit itself: with keepDays 90, pings dated before 90 days ahead
    // of that statement go.
    const QString limit = QStringLiteral("datetime( 'now', 'localtime', '-%1 days' )").arg(keepDays);
    const bool hostCounts = tableExists(db, QStringLiteral("HostCounts"));
    // Small batches: no statement holds the window long.
    constexpr int batch = 1000;
    while (hosts.next()) {
        const QString host = hosts.value(0).toString();
        // A host's deletes and its recount in one savepoint: the grid and report never count what is gone.
        ExecSQL(db, QStringLiteral("SAVEPOINT OldPings"));
        try {
            bool deleted = false;
            bool outOfTime = false;
            for (;;) {
                // The budget is checked before each batch. If it is already spent when a host
                // begins, nothing is deleted and the next call starts at that same host.
                if (clock.elapsed() >= budgetMs) {
                    outOfTime = true;
                    break;
                }
                QSqlQuery query(db);
                if (!ExecBound(query,
                               QStringLiteral("DELETE FROM Details WHERE ID IN ( SELECT ID FROM Details WHERE Host = ?"
                                              " AND PingDatetime < %1 LIMIT %2 )")
                                   .arg(limit)
                                   .arg(batch),
                               { host }))
                    throw EMonitorError(SqlErrorText(query.lastError()));
                const int affected = query.numRowsAffected();
                deleted = deleted || affected > 0;
                // A short batch means no old pings remain for this host, while a full batch of
                // 1000 may leave more.
                if (affected < batch)
                    break;
            }
            // The recount also runs when time ran out partway, so the figures match what is left
            // before the savepoint is released.
            if (deleted)
                recountHost(db, host, hostCounts);
            ExecSQL(db, QStringLiteral("RELEASE OldPings"));
            if (outOfTime) {
                nextHost = host;
                return false;
            }
        } catch (...) {
            // ROLLBACK TO undoes this host's deletes but leaves the savepoint open, so RELEASE is
            // still needed; both results are ignored so the first error is raised.
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK TO OldPings"));
            QSqlQuery(db).exec(QStringLiteral("RELEASE OldPings"));
            throw;
        }
    }
    nextHost.clear();
    return true;
}

void SetStoreProgressHandler(TStoreProgress handler)
{
    progressHandler = std::move(handler);
}

TStoreProgress StoreProgressHandler()
{
    return progressHandler;
}

TOldPingsCleaner::TOldPingsCleaner(QObject* parent)
    : QObject(parent)
{
}

void TOldPingsCleaner::Start(const QSqlDatabase& db, int keepDays)
{
    // Read before m_keepDays changes: a pass already under way keeps its timer and takes the new
    // database, days and first host at its next slice, so no second timer chain starts.
    const bool running = Active();
    m_db = db;
    m_keepDays = keepDays;
    m_nextHost.clear();
    if (!running && keepDays > 0)
        QTimer::singleShot(0, this, &TOldPingsCleaner::slice);
}

void TOldPingsCleaner::Stop()
{
    // Only m_keepDays is cleared, and a slice already queued then sees Active() false and returns.
    m_keepDays = 0;
}

void TOldPingsCleaner::slice()
{
    if (!Active())
        return;
    try {
        // A closed database ends the pass quietly, as a finished one does.
        if (!m_db.isOpen() || DeleteOldPings(m_db, m_keepDays, m_nextHost, SliceMs)) {
            Stop();
            return;
        }
    } catch (const EMonitorError& e) {
        // Stop comes before OnError, so a handler that calls Start begins a fresh pass instead of
        // seeing one still active.
        Stop();
        if (OnError)
            OnError(e.Message());
        return;
    }
    // Each unfinished slice queues the next on a zero timer, letting the event loop run between
    // slices.
    QTimer::singleShot(0, this, &TOldPingsCleaner::slice);
}
