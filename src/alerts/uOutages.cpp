/*
 * Keeps the Outages table and rebuilds host states from it. Open adds a row when a host goes down,
 * Close stamps UpAt on the host's rows that still lack one, and OfHost reads the rows back newest
 * first. LoadStates rebuilds each host's status at start from the open outages and from the latest
 * Details rows. In those rows a run is the number of consecutive newest results that agree on
 * success. OutageLengthText turns a stored down and up time into a duration. Every query goes
 * through run, which turns a failed statement into EMonitorError.
 */
#include "alerts/uOutages.h"

#include "common/uAddress.h"
#include "common/uError.h"
#include "store/uSqlText.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Binds and runs one statement, returning the query before its first row. It is forward-only
// because the callers here read each row once, in order. A failure throws EMonitorError with the
// database's text, so callers never receive a failed query.
QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!ExecBound(query, sql, values))
        throw EMonitorError(SqlErrorText(query.lastError()));
    return query;
}

// Tries the millisecond format first, then a bare date taken as midnight of that day. Text that
// matches neither gives an invalid value, which callers check.
QDateTime storedDateTime(const QString& text)
{
    QDateTime value = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!value.isValid())
        value = QDateTime(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return value;
}

} // namespace

TOutages::TOutages(const QSqlDatabase& db)
    : m_db(db)
{
}

void TOutages::Open(const QString& host, const QString& downAt)
{
    ExecSQL(m_db, QStringLiteral("INSERT INTO Outages ( Host, DownAt ) VALUES ( ?, ? )"), { host, downAt });
}

void TOutages::Close(const QString& host, const QString& upAt)
{
    // Closes every open row of the host, not only the newest. With none open, the update changes
    // nothing and raises nothing.
    ExecSQL(m_db, QStringLiteral("UPDATE Outages SET UpAt = ? WHERE Host = ? AND UpAt IS NULL"), { upAt, host });
}

QList<TOutageRecord> TOutages::OfHost(const QString& host) const
{
    // ID DESC breaks ties between outages stored with the same down time, so the later row comes
    // first.
    QSqlQuery query
        = run(m_db, QStringLiteral("SELECT DownAt, UpAt FROM Outages WHERE Host = ? ORDER BY DownAt DESC, ID DESC"),
              { host });
    QList<TOutageRecord> outages;
    while (query.next())
        outages.append({ query.value(0).toString(), query.value(1).toString() });
    return outages;
}

QHash<QString, THostStatus> TOutages::LoadStates(int latest) const
{
    QHash<QString, THostStatus> states;
    QSqlQuery down
        = run(m_db, QStringLiteral("SELECT Host, MIN( DownAt ) FROM Outages WHERE UpAt IS NULL GROUP BY Host"));
    while (down.next()) {
        THostStatus& s = states[down.value(0).toString()];
        s.State = THostState::Down;
        s.Since = down.value(1).toString();
    }

    // The per-host scan below relies on this index. Without it the states hold only the down
    // hosts, and every run starts from zero.
    QSqlQuery hasIndex = run(m_db,
                             QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' "
                                            "AND name = 'IX_Details_Host_PingDatetime'"));
    if (!hasIndex.next())
        return states;
    QSqlQuery hosts = run(m_db, QStringLiteral("SELECT IP FROM Hosts"));
    while (hosts.next()) {
        const QString host = hosts.value(0).toString();
        // A row written by another tool that is no address is never pinged (and would cut the statement short).
        if (HostKindOf(host) == THostKind::Invalid)
            continue;
        // INDEXED BY: should the index ever be gone, the statement fails rather than scan the table.
        QSqlQuery rows = run(m_db,
                             QStringLiteral("SELECT PingDatetime, ReplyDataSize > 0 FROM Details INDEXED BY "
                                            "IX_Details_Host_PingDatetime WHERE Host = ? ORDER BY PingDatetime DESC, "
                                            "ID DESC LIMIT ?"),
                             { host, qMax(1, latest) });
        // Starts from the down state found above, or from a default status for a host with no open
        // outage.
        THostStatus s = states.value(host);
        bool anyOk = false;
        bool runOpen = true;
        while (rows.next()) {
            const bool ok = rows.value(1).toInt() != 0;
            anyOk = anyOk || ok;
            // The newest row decides which kind of result the run counts. For rows ok, ok, fail,
            // ok (newest first), Run is 2, RunStart is the second row's time, and the rest only
            // feed anyOk.
            if (s.Run == 0)
                s.LastOk = ok;
            if (runOpen && ok == s.LastOk) {
                ++s.Run;
                s.RunStart = rows.value(0).toString();
            } else {
                runOpen = false;
            }
        }
        // A host without stored results keeps what the first query gave it; one that was not down
        // stays out of the hash.
        if (s.Run == 0)
            continue;
        // Only a host with no open outage and at least one success among the rows read becomes Up.
        // One whose latest rows all failed stays Unknown, though its run is kept.
        if (s.State == THostState::Unknown && anyOk) {
            s.State = THostState::Up;
            QSqlQuery since = run(m_db,
                                  QStringLiteral("SELECT ( SELECT MAX( UpAt ) FROM Outages WHERE Host = ? ), "
                                                 "( SELECT MIN( PingDatetime ) FROM Details WHERE Host = ? )"),
                                  { host, host });
            // Up since the end of its last outage. If it never had one, MAX gives NULL, and it
            // counts as up since its first stored ping.
            if (since.next())
                s.Since = since.value(since.value(0).isNull() ? 1 : 0).toString();
        }
        states.insert(host, s);
    }
    return states;
}

QString OutageLengthText(const QString& downAt, const QString& upAt)
{
    const QDateTime from = storedDateTime(downAt);
    // An empty UpAt means the outage is still open, so it is measured up to now.
    const QDateTime to = upAt.isEmpty() ? QDateTime::currentDateTime() : storedDateTime(upAt);
    // An unparsable time on either side gives an empty text rather than a wrong length.
    if (!from.isValid() || !to.isValid())
        return QString();
    // Negative spans count as zero. For example, 90061 seconds gives 1 day, hour 25 % 24 = 1,
    // minute 1501 % 60 = 1 and second 1, shown as "1 d 01:01:01". 3599 seconds gives "00:59:59".
    const qint64 seconds = qMax<qint64>(0, from.secsTo(to));
    const qint64 days = seconds / 86400;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
                              .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                              .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QStringLiteral("%1 d %2").arg(days).arg(clock) : clock;
}
