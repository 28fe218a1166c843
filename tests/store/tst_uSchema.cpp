/*
 * Checks that the program's SQLite schemas keep every figure in Hosts equal, in value and storage
 * class, to what the Original schema computes. SchemaDb opens a private in-memory database from
 * one statement list and reads it through prepared engine statements. Lockstep drives an Original
 * reference and a candidate (current, upgraded part way, or with one window limit altered) through
 * the same random inserts, deletes, resets and clock moves, and compares Hosts rows and the stored
 * hourly rollup against a recount after each operation. A replacement VFS makes 'now' read the
 * shared clockMs, and GETDATE() returns currentGetDate, so both databases see the same instants.
 * The remaining slots test upgrade at opening, bound versus literal inserts, resets and deletion
 * of old pings in slices.
 */
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uPingStore.h"
#include "store/uRollup.h"
#include "store/uSchema.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <sqlite3.h>

#include <bit>
#include <limits>

namespace {

// What GETDATE() gives both databases: one reading of the clock per insert, so that the two rows match.
QByteArray currentGetDate;

// SQL function GETDATE(), taking no arguments: it returns the text last stored in currentGetDate,
// so a caller must set currentGetDate before any insert that relies on the column default.
void getDate(sqlite3_context* context, int, sqlite3_value**)
{
    // SQLITE_TRANSIENT makes the engine copy the bytes, so the stored value stays as it was when
    // currentGetDate is later reassigned.
    sqlite3_result_text(context, currentGetDate.constData(), int(currentGetDate.size()), SQLITE_TRANSIENT);
}

// A private in-memory database created from one statement list, set up as the program sets up its own.
// A private in-memory database created from one statement list, set up as the program sets up its own. Read
// through the engine's own interface with statements kept prepared: the comparison runs after every operation.
class SchemaDb
{
public:
    // Opens a named Qt connection to a fresh in-memory database. If opening fails, or any
    // statement fails, the object stays with ok() false and lastError() holding the engine's
    // message.
    SchemaDb(const QString& name, const QStringList& statements)
        : m_name(name)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        m_db.setDatabaseName(QStringLiteral(":memory:"));
        if (!m_db.open())
            return;
        // The driver's handle is a QVariant wrapping the engine's sqlite3 pointer; the raw handle
        // is needed for the engine calls below and for the statement cache.
        m_handle = *static_cast<sqlite3* const*>(m_db.driver()->handle().constData());
        // Lets double-quoted words that name no column be read as string literals, both in schema
        // text and in later statements.
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
        // Registered on this connection only, so column defaults and triggers that call GETDATE()
        // resolve here to the shared text.
        sqlite3_create_function(m_handle, "GETDATE", 0, SQLITE_UTF8, nullptr, getDate, nullptr, nullptr);
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        // All statements run in one transaction. The loop returns at the first failure, leaving
        // m_ok false and the failing statement's message in m_error.
        exec(QStringLiteral("BEGIN"));
        for (const QString& statement : statements)
            if (!exec(statement))
                return;
        // m_ok becomes true only when every statement and the COMMIT succeeded.
        m_ok = exec(QStringLiteral("COMMIT"));
    }
    // Every cached prepared statement is finalized while the handle is still open, before the Qt
    // connection is closed.
    ~SchemaDb()
    {
        for (sqlite3_stmt* statement : std::as_const(m_statements))
            sqlite3_finalize(statement);
        m_db.close();
        // Dropping this object's own copy of the connection first lets removeDatabase run without
        // the connection still being referenced.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    bool ok() const { return m_ok; }
    QSqlDatabase db() const { return m_db; }
    QString lastError() const { return m_error; }

    // Runs one or more statements through sqlite3_exec, outside the statement cache. It clears
    // m_error on success and stores the engine's message on failure.
    bool exec(const QString& sql)
    {
        if (sqlite3_exec(m_handle, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK) {
            m_error.clear();
            return true;
        }
        m_error = QString::fromUtf8(sqlite3_errmsg(m_handle));
        return false;
    }

    // Each row as one line; every value with its storage class, reals to the last bit (100 and 100.0 differ).
    QStringList rows(const QString& sql) const
    {
        // The statement comes from the cache, so the same SQL text is compiled only once for each
        // database.
        sqlite3_stmt* query = statement(sql);
        if (!query)
            return { QString::fromUtf8(sqlite3_errmsg(m_handle)) };
        QStringList result;
        while (sqlite3_step(query) == SQLITE_ROW) {
            QStringList values;
            // Columns are read in pairs, storage class first and then value, so the SQL must
            // select typeof(x), x. An odd last column is ignored. For example, SELECT 'integer',
            // ID yields lines such as "integer:5".
            for (int i = 0; i + 1 < sqlite3_column_count(query); i += 2) {
                const QString type = text(query, i);
                values << type + QLatin1Char(':')
                        + (type == QLatin1String("real") ? QString::number(sqlite3_column_double(query, i + 1), 'g', 17)
                                                         : text(query, i + 1));
            }
            result << values.join(QLatin1Char('|'));
        }
        // The cached statement is reset so the next call can step it again from the start.
        sqlite3_reset(query);
        return result;
    }

    // typeof(column), column for every column of the table, in order.
    QStringList typedRows(const QString& table, const QString& order) const
    {
        // The cache is keyed by table and order together. The reference into the hash fills the
        // entry in place on first use.
        QString& sql = m_typedRows[table + QLatin1Char('/') + order];
        if (sql.isEmpty()) {
            QStringList columns;
            QSqlQuery info(m_db);
            // Column 1 of table_info is the column name; columns come back in declaration order.
            info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
            while (info.next()) {
                const QString column = info.value(1).toString();
                columns << QStringLiteral("typeof( %1 ), %1").arg(column);
            }
            // For example, a table Hosts with columns IP and Alias, ordered by IP, gives "SELECT
            // typeof( IP ), IP, typeof( Alias ), Alias FROM Hosts ORDER BY IP".
            sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(columns.join(QStringLiteral(", ")), table, order);
        }
        return rows(sql);
    }

    // Runs a statement with text values bound (a null text binds NULL).
    bool exec(const QString& sql, const QStringList& values)
    {
        // Goes through the statement cache, so repeated inserts reuse one compiled statement
        // together with its triggers.
        sqlite3_stmt* query = statement(sql);
        if (!query) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_handle));
            return false;
        }
        for (int i = 0; i < values.size(); ++i) {
            // Parameters are numbered from 1. A null QString binds SQL NULL, while an empty but
            // non-null QString binds empty text.
            if (values.at(i).isNull()) {
                sqlite3_bind_null(query, i + 1);
            } else {
                const QByteArray value = values.at(i).toUtf8();
                // TRANSIENT because value is a local array destroyed at the end of each iteration.
                sqlite3_bind_text(query, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
            }
        }
        // Only SQLITE_DONE counts as success, so a statement that returns a row is reported as a
        // failure.
        const bool done = sqlite3_step(query) == SQLITE_DONE;
        m_error = done ? QString() : QString::fromUtf8(sqlite3_errmsg(m_handle));
        // Resetting and clearing the bindings leaves no value behind for the next use, which may
        // bind fewer parameters.
        sqlite3_reset(query);
        sqlite3_clear_bindings(query);
        return done;
    }

    // Returns the first column of the first row as text. A failed prepare or an empty result gives
    // a null QString.
    QString scalar(const QString& sql) const
    {
        sqlite3_stmt* query = statement(sql);
        if (!query)
            return QString();
        const QString value = sqlite3_step(query) == SQLITE_ROW ? text(query, 0) : QString();
        sqlite3_reset(query);
        return value;
    }

private:
    // sqlite3_column_text converts numbers to their text form. A NULL value comes back as a null
    // pointer and so as an empty string.
    static QString text(sqlite3_stmt* query, int column)
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query, column)));
    }

    // Prepares each distinct SQL text once and keeps it until the destructor. Only the first
    // statement of the text is compiled.
    sqlite3_stmt* statement(const QString& sql) const
    {
        sqlite3_stmt*& query = m_statements[sql];
        // operator[] has already inserted a null placeholder. On a failed prepare it is removed,
        // so the cache holds only prepared statements.
        if (!query && sqlite3_prepare_v2(m_handle, sql.toUtf8().constData(), -1, &query, nullptr) != SQLITE_OK) {
            m_statements.remove(sql);
            return nullptr;
        }
        return query;
    }

    // Connection name, needed again to remove the connection from Qt's registry.
    QString m_name;
    QSqlDatabase m_db;
    // Raw engine handle of m_db. It stays null when opening failed.
    sqlite3* m_handle = nullptr;
    bool m_ok = false;
    QString m_error;
    // Mutable because the const readers prepare statements lazily. Each entry is finalized in the
    // destructor.
    mutable QHash<QString, sqlite3_stmt*> m_statements;
    // Built SELECT texts for typedRows, keyed by "table/order".
    mutable QHash<QString, QString> m_typedRows;
};

// "yyyy-MM-dd HH:mm:ss" moved by whole seconds, as plain calendar arithmetic.
QString shifted(const QString& second, qint64 seconds)
{
    // Parses the date from the first ten characters and the time from the twelfth character on.
    // UTC is used so no daylight-saving rule moves the result. For example, "2024-02-29 23:59:59"
    // shifted by 1 gives "2024-03-01 00:00:00". Callers pass datetime() output, which has no
    // fraction.
    const QDateTime t(QDate::fromString(second.left(10), Qt::ISODate),
                      QTime::fromString(second.mid(11), QStringLiteral("HH:mm:ss")), Qt::UTC);
    return t.addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Stored times around the bounds of the windows of an insert made in the second `now` of the local clock:
// the last instant before each bound, the bound itself, its last millisecond, the next second, the date alone
// (on, before and after the bound's day), and times well inside and outside.
QStringList candidateTimes(const SchemaDb& db, QRandomGenerator& random)
{
    // Read from the engine, so it follows the test clock and the local time zone exactly as the
    // schema's own 'now' does.
    const QString now = db.scalar(QStringLiteral("SELECT datetime( 'now', 'localtime' )"));
    QStringList bounds = { now };
    // The lower limits of the 1, 7 and 30 day windows that referenceRecount counts over.
    for (int days : { 1, 7, 30 })
        bounds << db.scalar(QStringLiteral("SELECT datetime( 'now', 'localtime', '-%1 days' )").arg(days));
    QStringList times;
    for (const QString& bound : bounds) {
        // For a bound "2024-03-01 00:00:00" this yields "2024-02-29 23:59:59.999", "2024-03-01
        // 00:00:00.000", "2024-03-01 00:00:00.999", "2024-03-01 00:00:00" and "2024-03-01
        // 00:00:01.000".
        times << shifted(bound, -1) + QStringLiteral(".999") << bound + QStringLiteral(".000")
              << bound + QStringLiteral(".999") << bound << shifted(bound, 1) + QStringLiteral(".000");
        // Dates without a time, which datetime() reads as midnight. For the same bound these are
        // "2024-02-29", "2024-03-01" and "2024-03-02".
        for (int day : { -1, 0, 1 })
            times << shifted(bound, day * 86400).left(10);
    }
    // One random time inside the month window and one 40 days back, outside every window. In all,
    // 4 bounds times 8 texts plus these 2 give 34 candidate times.
    times << shifted(now, -qint64(random.bounded(30 * 86400))) + QStringLiteral(".123")
          << shifted(now, -40 * 86400) + QStringLiteral(".500");
    return times;
}

// One ping to insert, held as the texts that are bound to the statement.
struct PingRow
{
    QString host;
    QString replyIPAddr; // "NULL" for no value
    // Bound as text, and stored according to the column's affinity.
    QString replyRTT;
    QString replyDataSize;
    QString pingDatetime; // empty: the column default, GETDATE()
};

// The row's values as text, in column order; a null text for a missing value.
QStringList insertValues(const PingRow& row)
{
    // Thirteen values in the column order of insertStatement; those not held in PingRow are fixed.
    // A replyIPAddr of "NULL" becomes a null QString and so binds SQL NULL.
    QStringList values
        = { row.host,
            QStringLiteral("32"),
            QStringLiteral("1000"),
            QStringLiteral("0"),
            QStringLiteral("1"),
            QStringLiteral("1"),
            row.replyIPAddr == QLatin1String("NULL") ? QString() : row.replyIPAddr,
            QStringLiteral("0"),
            row.replyRTT,
            row.replyDataSize,
            QStringLiteral("0"),
            QStringLiteral("0"),
            row.replyDataSize == QLatin1String("0") ? QStringLiteral("Request Timed Out") : QStringLiteral("Success") };
    // A fourteenth value is added only when a time is given; otherwise the column default supplies
    // PingDatetime.
    if (!row.pingDatetime.isEmpty())
        values << row.pingDatetime;
    return values;
}

// Parameters, so that the statement and its trigger are compiled once per database and not at every insert.
QString insertStatement(const PingRow& row)
{
    // The two arguments add the PingDatetime column and its placeholder only when a time is given,
    // so the statement has 13 or 14 parameters to match insertValues.
    return QStringLiteral("INSERT INTO Details(Host,PingSize,PingTimeout,PingTTL,PingID,PingThreadNum,ReplyIPAddr,"
                          "ReplyStatus,ReplyRTT,ReplyDataSize,ReplyTotal,ErrCode,ErrMsg%1) SELECT ?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?, ?, ?, ?%2")
        .arg(row.pingDatetime.isEmpty() ? QString() : QStringLiteral(",PingDatetime"),
             row.pingDatetime.isEmpty() ? QString() : QStringLiteral(", ?"));
}

// The hour a stored text belongs to, as yyyymmddhh; 0 for a text that is no stored time.
qint64 hourOf(const QString& text)
{
    // The time pattern anchors only the date, the hour and its colon, so any minutes, seconds or
    // fraction that follow are accepted.
    static const QRegularExpression dateAlone(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression withTime(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) ([01]\\d|2[0-3]):"));
    QRegularExpressionMatch m = dateAlone.match(text);
    // A date without a time gives an empty fourth group, which converts to hour 0.
    if (!m.hasMatch())
        m = withTime.match(text);
    if (!m.hasMatch())
        return 0;
    // For example, "2024-03-01 13:05:00.000" gives 2024030113 and "2024-03-01" gives 2024030100. A
    // text such as "later" matches neither pattern and gives 0.
    return ((m.captured(1).toLongLong() * 100 + m.captured(2).toInt()) * 100 + m.captured(3).toInt()) * 100
        + m.captured(4).toInt();
}

// Whole milliseconds below 32 each; above, sixteen buckets to every doubling.
int bucketOf(double rtt)
{
    // Values below 1, negatives included, count as 0, and values at or above 2^24 are clamped to
    // 2^24. Anything in between is truncated to whole milliseconds.
    const quint64 v = rtt < 1 ? 0 : rtt >= 16777216 ? 16777216 : quint64(rtt);
    if (v < 32)
        return int(v);
    // e is the position of the highest set bit, so 2^e ≤ v < 2^(e+1).
    const int e = std::bit_width(v) - 1;
    // For example, v = 32 gives bucket 32, v = 48 gives 32 + ((16·16) >> 5) = 40, v = 100 gives 32
    // + 16 + ((36·16) >> 6) = 57, and the clamp 2^24 gives 32 + 19·16 = 336, the highest bucket.
    return 32 + (e - 5) * 16 + int(((v - (quint64(1) << e)) * 16) >> e);
}

// Seventeen significant digits, so recounted and stored numbers compare equal only when their
// doubles are identical.
QString number(double v)
{
    return QString::number(v, 'g', 17);
}

// The rollup counted afresh from Details, row by row: one line per host and hour, then one per histogram bucket.
QStringList recountRollup(const QSqlDatabase& db)
{
    // Running totals of one host and hour, kept in the field order of HourlyRollup.
    struct THour
    {
        qint64 pings = 0, successes = 0;
        double sum = 0, squares = 0, min = 0, max = 0, jitter = 0, lastRtt = 0;
        QString lastAt, lastSize, lastId;
        QMap<int, qint64> histogram;
    };
    // Sorted by host and then hour, so the lines come out in the same order as storedRollup's
    // ORDER BY Host, Hour for these host texts.
    QMap<QPair<QString, qint64>, THour> hours;
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    // This order decides which success counts as the last one and the order in which jitter is
    // summed. Equal times are broken by reply size and then by ID.
    rows.exec(QStringLiteral("SELECT Host, PingDatetime, ReplyDataSize, ID, ReplyRTT FROM Details ORDER BY Host, "
                             "PingDatetime, ReplyDataSize, ID"));
    while (rows.next()) {
        const qint64 key = hourOf(rows.value(1).toString());
        // Rows whose time hourOf cannot read belong to no hour and are left out of the recount.
        if (key == 0)
            continue;
        THour& h = hours[{ rows.value(0).toString(), key }];
        ++h.pings;
        // Failures count only as pings. The negated test also treats a NULL or non-numeric size,
        // which converts to 0, as a failure.
        if (!(rows.value(2).toDouble() > 0))
            continue;
        const double rtt = rows.value(4).toDouble();
        // Jitter is the sum of absolute differences between consecutive successes within the hour,
        // and the first success adds nothing. For example, RTTs 5, 2 and 7 give |2−5| + |7−2| = 8.
        if (h.successes > 0)
            h.jitter += std::abs(rtt - h.lastRtt);
        // The first success of the hour sets min and max outright, so their starting values of 0
        // never take part.
        h.min = h.successes > 0 ? qMin(h.min, rtt) : rtt;
        h.max = h.successes > 0 ? qMax(h.max, rtt) : rtt;
        ++h.successes;
        h.sum += rtt;
        h.squares += rtt * rtt;
        h.lastRtt = rtt;
        // The last success in the query order supplies the time, size and ID of the "last" fields.
        h.lastAt = rows.value(1).toString();
        h.lastSize = number(rows.value(2).toDouble());
        h.lastId = rows.value(3).toString();
        ++h.histogram[bucketOf(rtt)];
    }
    QStringList lines;
    for (auto it = hours.cbegin(); it != hours.cend(); ++it) {
        const THour& h = it.value();
        // Min, max and last RTT are left empty for an hour without successes, which matches the
        // NULLs that storedRollup turns into empty text.
        const bool any = h.successes > 0;
        // Thirteen fields in the column order of storedRollup's HourlyRollup query, joined with
        // '|'.
        lines << QStringList{ it.key().first,
                              QString::number(it.key().second),
                              QString::number(h.pings),
                              QString::number(h.successes),
                              number(h.sum),
                              number(h.squares),
                              any ? number(h.min) : QString(),
                              any ? number(h.max) : QString(),
                              number(h.jitter),
                              h.lastAt,
                              h.lastSize,
                              h.lastId,
                              any ? number(h.lastRtt) : QString() }
                     .join(QLatin1Char('|'));
        // Each bucket line follows its hour line, in ascending bucket order, in the same text form
        // storedRollup builds.
        for (auto b = h.histogram.cbegin(); b != h.histogram.cend(); ++b)
            lines << QStringLiteral("  %1 %2 bucket %3: %4")
                         .arg(it.key().first)
                         .arg(it.key().second)
                         .arg(b.key())
                         .arg(b.value());
    }
    return lines;
}

// The rollup as stored, in the form of recountRollup.
QStringList storedRollup(const QSqlDatabase& db)
{
    // Bucket lines grouped by host and hour, so each group can follow its hour line.
    QMap<QPair<QString, qint64>, QStringList> histograms;
    QSqlQuery buckets(db);
    buckets.exec(QStringLiteral("SELECT Host, Hour, Bucket, Count FROM HourlyHistogram ORDER BY Host, Hour, Bucket"));
    while (buckets.next())
        histograms[{ buckets.value(0).toString(), buckets.value(1).toLongLong() }]
            << QStringLiteral("  %1 %2 bucket %3: %4")
                   .arg(buckets.value(0).toString(), buckets.value(1).toString(), buckets.value(2).toString(),
                        buckets.value(3).toString());
    QStringList lines;
    QSqlQuery hours(db);
    hours.exec(QStringLiteral("SELECT Host, Hour, Pings, Successes, RttSum, RttSquares, RttMin, RttMax, JitterSum, "
                              "LastAt, LastSize, LastId, LastRtt FROM HourlyRollup ORDER BY Host, Hour"));
    while (hours.next()) {
        QStringList values;
        // Columns from RttSum on, except LastAt (9) and LastId (11), are read as doubles and
        // printed with number(). An integer 5 and a real 5.0 therefore both read "5", as in the
        // recount.
        for (int i = 0; i < 13; ++i) {
            const QVariant v = hours.value(i);
            // NULL becomes empty text, which matches the recount's empty min, max and last RTT.
            values << (v.isNull() ? QString() : i >= 4 && i != 9 && i != 11 ? number(v.toDouble()) : v.toString());
        }
        lines << values.join(QLatin1Char('|'));
        // take() removes the group, so any buckets left afterwards have no hour row.
        lines << histograms.take({ hours.value(0).toString(), hours.value(1).toLongLong() });
    }
    // Those leftover buckets are added at the end and make the comparison with the recount fail.
    for (const QStringList& orphans : std::as_const(histograms))
        lines << orphans;
    return lines;
}

} // namespace

namespace {

// The engine's clock, set by the test: every connection of this process reads "now" from it.
qint64 clockMs = 0; // milliseconds since 1970, UTC
// A copy of the default VFS with only its two clock functions replaced.
sqlite3_vfs clockVfs;

// 0: the real clock.
qint64 clockNow()
{
    // A clockMs of 0 means the test clock is unset, and the system clock is used.
    return clockMs != 0 ? clockMs : QDateTime::currentMSecsSinceEpoch();
}

// The engine's clock is a Julian day in milliseconds. The constant is 2440587.5 days times 86 400
// 000 ms.
int clockTimeInt64(sqlite3_vfs*, sqlite3_int64* julianMs)
{
    *julianMs = clockNow() + 210866760000000LL; // the Julian day of 1970-01-01, in ms
    return SQLITE_OK;
}

// The older clock interface, which gives the same instant as a fractional Julian day.
int clockTime(sqlite3_vfs*, double* julianDay)
{
    *julianDay = (clockNow() + 210866760000000LL) / 86400000.0;
    return SQLITE_OK;
}

// Runs once for each process, and a non-null zName marks that it has already run.
void installClock()
{
    if (clockVfs.zName)
        return;
    // Copying the default VFS keeps file access unchanged; only the clock differs.
    clockVfs = *sqlite3_vfs_find(nullptr);
    clockVfs.zName = "testclock";
    clockVfs.xCurrentTimeInt64 = clockTimeInt64;
    clockVfs.xCurrentTime = clockTime;
    // Registered as the default, so every connection opened afterwards, Qt's included, reads 'now'
    // through clockNow().
    sqlite3_vfs_register(&clockVfs, 1);
}

// The candidate schema that a Lockstep run compares with the Original reference.
enum class Variant
{
    Current, // a new file
    FromOriginal, // made by the first release, upgraded a third of the way through
    FromIndexed, // made by the indexed release, upgraded a third of the way through
    FromCounted, // made by the release with per-host counts and no rollup, upgraded a third of the way through
    Broken // a lower window limit one second off: must be caught
};

// Maps a variant to its starting statements; the upgrade of the From* variants happens later,
// inside run().
QStringList statementsOf(Variant variant)
{
    switch (variant) {
    case Variant::FromOriginal:
        return SchemaStatements(TSchemaVersion::Original);
    case Variant::FromIndexed:
        return SchemaStatements(TSchemaVersion::Indexed);
    case Variant::FromCounted:
        return SchemaStatements(TSchemaVersion::Counted);
    // The current statements with the week window's lower limit offset changed from "-1 seconds"
    // to "-0 seconds". brokenLimitIsCaught expects this to show as a mismatch.
    case Variant::Broken: {
        QStringList statements = SchemaStatements();
        for (QString& statement : statements)
            statement.replace(QStringLiteral("'-7 days', '-1 seconds'"), QStringLiteral("'-7 days', '-0 seconds'"));
        return statements;
    }
    case Variant::Current:
        break;
    }
    return SchemaStatements();
}

// The original trigger's counts of one host as of now, rates 0 where nothing is left to count.
QStringList referenceRecount(const QString& host)
{
    // Builds a subquery counting one host's pings whose datetime() lies inclusively between now
    // minus the given days and now. With successes set, it keeps only replies with a size above 0.
    const auto count = [&](const char* days, bool successes) {
        return QStringLiteral("( SELECT COUNT( Id ) FROM Details WHERE Details.Host = %1 AND datetime( "
                              "Details.PingDatetime ) BETWEEN datetime( 'now', 'localtime', '%2' ) AND datetime( "
                              "'now', 'localtime' )%3 )")
            .arg(QuotedStr(host), QLatin1String(days),
                 successes ? QStringLiteral(" AND ReplyDataSize > 0") : QString());
    };
    // Percentage of successes, with 0 when the total is 0 so that no division by zero takes place.
    // The CAST decides the storage class that typedRows compares.
    const auto rate = [](const char* successes, const char* total) {
        return QStringLiteral("CASE WHEN %2 = 0 THEN 0 ELSE CAST ( ( ( %1 * 1.0 ) / %2 ) * 100 AS Decimal( 38, 2 ) ) "
                              "END")
            .arg(QLatin1String(successes), QLatin1String(total));
    };
    // The second statement derives the rates from the counts the first one has just stored, so the
    // two must run in this order. ReplyIPAddr <> '' also leaves out NULL addresses, since a
    // comparison with NULL is never true.
    return { QStringLiteral("UPDATE Hosts SET LastPingDate = ( SELECT MAX( PingDatetime ) FROM Details WHERE Host = "
                            "%1 ), LastPingResponse = ( SELECT ReplyRTT FROM Details WHERE Host = %1 AND "
                            "ReplyDataSize > 0 AND ReplyIPAddr <> '' ORDER BY PingDatetime DESC, ID LIMIT 1 ), "
                            "TotalPings24 = %2, SuccessPings24 = %3, TotalPingsWeek = %4, SuccessPingsWeek = %5, "
                            "TotalPingsMonth = %6, SuccessPingsMonth = %7 WHERE IP = %1")
                 .arg(QuotedStr(host), count("-1 days", false), count("-1 days", true), count("-7 days", false),
                      count("-7 days", true), count("-30 days", false), count("-30 days", true)),
             QStringLiteral("UPDATE Hosts SET SuccessRate24 = %1, SuccessRateWeek = %2, SuccessRateMonth = %3 WHERE "
                            "IP = %4")
                 .arg(rate("SuccessPings24", "TotalPings24"), rate("SuccessPingsWeek", "TotalPingsWeek"),
                      rate("SuccessPingsMonth", "TotalPingsMonth"), QuotedStr(host)) };
}

// Drives the first release's schema and a candidate through the same random operations, on the same clock, and
// compares every Hosts value and its type after each one.
class Lockstep
{
public:
    // The reference always uses the Original statements. Setting clockMs here makes both databases
    // start at the same instant.
    Lockstep(Variant variant, quint32 seed, qint64 startMs)
        : m_reference(QStringLiteral("reference"), SchemaStatements(TSchemaVersion::Original))
        , m_candidate(QStringLiteral("candidate"), statementsOf(variant))
        , m_variant(variant)
        , m_random(seed)
    {
        clockMs = startMs;
    }

    // Empty when both agreed after every operation; else what differed, and where.
    QString run(int operations)
    {
        // A schema that failed to build is reported before any operation runs.
        if (!m_reference.ok() || !m_candidate.ok())
            return QStringLiteral("schema: ") + m_reference.lastError() + m_candidate.lastError();
        // The same four hosts go into both databases.
        for (const QString& host : hosts())
            if (!both(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, 'host')").arg(QuotedStr(host))))
                return QStringLiteral("hosts: ") + m_candidate.lastError();
        // Inserts that both databases refused. At least one is required at the end.
        int refused = 0;
        for (int op = 0; op < operations; ++op) {
            // The From* variants are upgraded in place before operation operations/3 (3333 of
            // 10000), with rows already stored. Current and Broken are never upgraded.
            if (op == operations / 3 && m_variant != Variant::Current && m_variant != Variant::Broken)
                UpgradeStore(m_candidate.db());
            // The clock moves before every operation, so window limits pass between operations.
            moveClock();
            QString what;
            // The value chooses the operation by range. The row-deleting and row-moving ranges
            // need rows in Details and otherwise fall through to the ranges below them.
            const int action = m_random.bounded(1000);
            // A size above 400 forces a reset, which keeps the reference's full scans quick.
            if (m_size > 400 || action >= 990) {
                what = QStringLiteral("reset");
                // The reference is reset by deleting its rows and zeroing the figures directly,
                // while the candidate goes through ResetAllPings. Both must end with equal Hosts
                // rows.
                m_reference.exec(QStringLiteral("DELETE FROM Details"));
                m_reference.exec(QStringLiteral(
                    "UPDATE Hosts SET LastPingDate = NULL,LastPingResponse = NULL,TotalPings24 = 0,"
                    "SuccessPings24 = 0,SuccessRate24 = 0,TotalPingsWeek = 0,SuccessPingsWeek = 0,"
                    "SuccessRateWeek = 0,TotalPingsMonth = 0,SuccessPingsMonth = 0,SuccessRateMonth = 0"));
                ResetAllPings(m_candidate.db());
                m_size = 0;
            } else if (action >= 970) {
                const QString host = randomHost();
                what = QStringLiteral("delete the pings of ") + host;
                both(QStringLiteral("DELETE FROM Details WHERE Details.Host = ") + QuotedStr(host));
                // The count is read back from the reference, since the delete removes an unknown
                // number of rows.
                m_size = m_reference.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")).toInt();
            } else if (action >= 955) {
                const QString host = randomHost();
                what = QStringLiteral("delete and add again host ") + host;
                both(QStringLiteral("DELETE FROM Hosts WHERE IP = ") + QuotedStr(host));
                both(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, 'again')").arg(QuotedStr(host)));
                // Deleting a host can change Details through the schema's foreign keys, so the row
                // count is read back.
                m_size = m_reference.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")).toInt();
            } else if (action >= 925 && m_size > 0) {
                // Another tool deleting single rows, anywhere in their hours.
                const QStringList ids = m_reference.rows(QStringLiteral("SELECT 'integer', ID FROM Details"));
                QStringList chosen;
                // One to three IDs, repeats allowed; a repeated ID in the IN list does no harm.
                for (int n = m_random.bounded(1, 4); n > 0; --n)
                    chosen << ids.at(m_random.bounded(int(ids.size()))).section(QLatin1Char(':'), 1);
                what = QStringLiteral("delete rows ") + chosen.join(QStringLiteral(", "));
                both(QStringLiteral("DELETE FROM Details WHERE ID IN ( %1 )").arg(chosen.join(QStringLiteral(", "))));
                m_size = m_reference.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")).toInt();
            } else if (action >= 920 && m_size > 0) {
                const QStringList ids = m_reference.rows(QStringLiteral("SELECT 'integer', ID FROM Details"));
                const QString id = ids.at(m_random.bounded(int(ids.size()))).section(QLatin1Char(':'), 1);
                const QStringList times = candidateTimes(m_reference, m_random);
                const QString time = times.at(m_random.bounded(int(times.size())));
                what = QStringLiteral("move row %1 to %2").arg(id, time);
                // The RTT is raised by 1 as well, so both the hour the row leaves and the hour it
                // enters change their sums.
                both(QStringLiteral("UPDATE Details SET PingDatetime = %1, ReplyRTT = ReplyRTT + 1 WHERE ID = %2")
                         .arg(QuotedStr(time), id));
            } else if (action >= 940) {
                what = QStringLiteral("delete pings older than 31 days");
                const QString old = QStringLiteral("PingDatetime < datetime( 'now', 'localtime', '-31 days' )");
                // The hosts that lose pings are counted afresh, as the original trigger counts, right away.
                QStringList losing;
                // Hosts with old rows are collected before the delete, since afterwards the rows
                // are gone.
                for (const QString& host : hosts())
                    if (m_reference
                            .scalar(QStringLiteral("SELECT COUNT(*) FROM Details WHERE Host = %1 AND %2")
                                        .arg(QuotedStr(host), old))
                            .toInt()
                        > 0)
                        losing << host;
                m_reference.exec(QStringLiteral("DELETE FROM Details WHERE ") + old);
                for (const QString& host : std::as_const(losing))
                    for (const QString& statement : referenceRecount(host))
                        m_reference.exec(statement);
                QString next;
                // Called again with the same next until it reports that it is done. next carries
                // where to go on from one call to the next.
                while (!DeleteOldPings(m_candidate.db(), 31, next, 1000)) { }
                m_size = m_reference.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")).toInt();
            } else {
                const PingRow row = randomPing();
                const QString sql = insertStatement(row);
                const QStringList values = insertValues(row);
                what = sql + QLatin1Char(' ') + values.join(QStringLiteral(", "));
                // One reading of the reference's clock with milliseconds, shared through
                // currentGetDate so that a defaulted PingDatetime is the same text in both
                // databases.
                m_getDate
                    = m_reference.scalar(QStringLiteral("SELECT strftime( '%Y-%m-%d %H:%M:%f', 'now', 'localtime' )"))
                          .toLatin1();
                currentGetDate = m_getDate;
                const bool stored = m_reference.exec(sql, values);
                // Both databases must accept or both must refuse the same insert; a refusal by one
                // only ends the run with both messages.
                if (m_candidate.exec(sql, values) != stored)
                    return context(op, what) + QStringLiteral("stored by one only: ") + m_reference.lastError()
                        + m_candidate.lastError();
                if (stored) {
                    ++m_size;
                    // The clock at each stored insert, for moveClock to land exactly 1, 7 or 30
                    // days after it.
                    m_stamps << clockMs;
                } else {
                    ++refused;
                }
            }
            // The rollup is checked only once the candidate has one, so for the From* variants
            // this happens after the upgrade.
            if (Rollup::Present(m_candidate.db())) {
                const QStringList recounted = recountRollup(m_candidate.db());
                const QStringList stored = storedRollup(m_candidate.db());
                if (recounted != stored)
                    return context(op, what) + QStringLiteral("\nrollup recounted: ")
                        + recounted.join(QStringLiteral("\n                  "))
                        + QStringLiteral("\nrollup stored:    ") + stored.join(QStringLiteral("\n                  "));
                ++m_rollupChecks;
            }
            // The Hosts rows of both databases are compared column by column, type and value,
            // ordered by IP.
            const QStringList expected = m_reference.typedRows(QStringLiteral("Hosts"), QStringLiteral("IP"));
            const QStringList actual = m_candidate.typedRows(QStringLiteral("Hosts"), QStringLiteral("IP"));
            if (expected != actual)
                return context(op, what) + QStringLiteral("\nexpected: ")
                    + expected.join(QStringLiteral("\n          ")) + QStringLiteral("\nactual:   ")
                    + actual.join(QStringLiteral("\n          "));
        }
        // A row dated outside every window for a host without recent pings leaves a total of 0: both refuse it.
        if (refused == 0)
            return QStringLiteral("no insert was refused: the sequence misses the empty-window case");
        // With 10000 operations and an upgrade at 3333, the remaining 6667 checks exceed the
        // required 5000. Broken is exempt, since its run ends at the first mismatch.
        if (m_variant != Variant::Broken && m_rollupChecks < operations / 2)
            return QStringLiteral("the rollup was compared after %1 operations only").arg(m_rollupChecks);
        return QString();
    }

private:
    // Fixed hosts: the IPs in Hosts and the Host values of every ping.
    static QStringList hosts()
    {
        return { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                 QStringLiteral("10.0.0.1") };
    }

    QString randomHost() { return hosts().at(m_random.bounded(int(hosts().size()))); }

    // Runs the statement on both databases even when the reference fails, and reports success only
    // when both succeeded.
    bool both(const QString& sql)
    {
        const bool a = m_reference.exec(sql);
        const bool b = m_candidate.exec(sql);
        return a && b;
    }

    QString context(int op, const QString& what) const
    {
        // Shows the test clock in UTC and the engine's local time, so a window limit near a
        // daylight-saving change can be found.
        return QStringLiteral("operation %1 at %2 (local %3): %4")
            .arg(op)
            .arg(QDateTime::fromMSecsSinceEpoch(clockMs, Qt::UTC).toString(Qt::ISODateWithMs),
                 m_reference.scalar(QStringLiteral("SELECT datetime( 'now', 'localtime' )")), what);
    }

    // Mostly forward by up to 2.5 s; sometimes standing still, hours ahead, exactly 1, 7 or 30 local days (±1 s)
    // after an earlier ping so that it sits on a window's limit, or backwards.
    void moveClock()
    {
        // Below 820 it moves forward 0 to 2499 ms; 820–899 stands still; 900–914 moves ahead 1 to
        // 6 hours; 915–974 jumps to a stored insert plus days; 975–989 moves back 1 to 3599 s; the
        // rest moves back one day. Without stamps, the 915–974 range moves back instead.
        const int r = m_random.bounded(1000);
        if (r < 820) {
            clockMs += m_random.bounded(2500);
        } else if (r < 900) {
            // the same instant again
        } else if (r < 915) {
            clockMs += qint64(m_random.bounded(1, 7)) * 3600000;
        } else if (r < 975 && !m_stamps.isEmpty()) {
            const int days[] = { 1, 7, 30 };
            const qint64 stamp = m_stamps.at(m_random.bounded(int(m_stamps.size())));
            // The stamp is read as local time, so addDays keeps the local time of day across a
            // daylight-saving change. The extra −1, 0 or +1 s puts the earlier ping just inside,
            // on, or just outside a window's limit.
            clockMs = QDateTime::fromMSecsSinceEpoch(stamp)
                          .addDays(days[m_random.bounded(3)])
                          .addSecs(m_random.bounded(3) - 1)
                          .toMSecsSinceEpoch();
        } else if (r < 990) {
            clockMs -= qint64(m_random.bounded(1, 3600)) * 1000;
        } else {
            clockMs -= 86400000;
        }
    }

    PingRow randomPing()
    {
        PingRow row;
        row.host = randomHost();
        // Outcomes 0–5 are replies of 32 bytes from the host, and 6–9 failures of size 0 with no
        // address. 5 then drops the address, 4 makes it NULL, and 9 gives a failure from another
        // address.
        const int outcome = m_random.bounded(10);
        row.replyDataSize = outcome < 6 ? QStringLiteral("32") : QStringLiteral("0");
        row.replyIPAddr = outcome < 6 ? row.host : QString();
        if (outcome == 5)
            row.replyIPAddr.clear(); // a reply size without an address does not count as a last response
        if (outcome == 4)
            row.replyIPAddr = QStringLiteral("NULL");
        if (outcome == 9)
            row.replyIPAddr = QStringLiteral("127.0.0.254"); // an error reported by a router
        // Mostly whole milliseconds near each other, so that extremes repeat; now and then a half or a long one.
        const int rtt = m_random.bounded(20);
        // 60% are 0 to 7, 30% 0 to 999, 5% a half value under 100, and 5% up to 20 million, which
        // is past the highest histogram bucket.
        row.replyRTT = rtt < 12 ? QString::number(m_random.bounded(8))
            : rtt < 18          ? QString::number(m_random.bounded(1000))
            : rtt < 19          ? QString::number(m_random.bounded(100)) + QStringLiteral(".5")
                                : QString::number(m_random.bounded(20000000));
        // 37–39 (7.5%) picks an odd time; 0–15 (40%) leaves the default; 16–23 (20%) reuses a
        // recent explicit time if there is one; the rest picks a time near a window limit.
        const int when = m_random.bounded(40);
        if (when >= 37) {
            // Odd times: before 1970, far ahead, no time at all. (Texts that datetime() cannot read are left out:
            // the first release never counts them, the kept counts compare their text.)
            const QString odd[] = { QStringLiteral("1969-12-31 23:59:59.999"), QStringLiteral("1900-01-01"),
                                    QStringLiteral("2999-06-30 12:00:00.000"), QStringLiteral("later") };
            row.pingDatetime = odd[m_random.bounded(int(std::size(odd)))];
        } else if (when < 16) {
            row.pingDatetime.clear();
        } else if (when < 24 && !m_recentTimes.isEmpty()) {
            row.pingDatetime = m_recentTimes.at(m_random.bounded(int(m_recentTimes.size())));
        } else {
            const QStringList times = candidateTimes(m_reference, m_random);
            row.pingDatetime = times.at(m_random.bounded(int(times.size())));
        }
        if (!row.pingDatetime.isEmpty()) {
            // The last 50 explicit times are kept, so that equal times, and with them ties in the
            // ordering, recur.
            m_recentTimes << row.pingDatetime;
            if (m_recentTimes.size() > 50)
                m_recentTimes.removeFirst();
        }
        return row;
    }

    SchemaDb m_reference;
    SchemaDb m_candidate;
    Variant m_variant;
    QRandomGenerator m_random;
    // Explicit ping times given recently; randomPing reuses them.
    QStringList m_recentTimes;
    QList<qint64> m_stamps; // clock readings of the rows stored with GETDATE()
    // Text of the last shared GETDATE() reading.
    QByteArray m_getDate;
    int m_size = 0; // rows of Details, kept small so that the first release's scans stay quick
    // Operations after which the rollup was compared.
    int m_rollupChecks = 0;
};

} // namespace

// Each slot gets a real clock and default notification handlers from init().
class tst_uSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sameTablesAndDefaultRow();
    void sameFiguresAfterEveryInsert_data();
    void sameFiguresAfterEveryInsert();
    void brokenLimitIsCaught();
    void newDatabaseGetsFastSchema();
    void upgradeAtOpening_data();
    void upgradeAtOpening();
    void boundInsertStoresWhatLiteralsStore_data();
    void boundInsertStoresWhatLiteralsStore();
    void resetKeepsSchemaAndNumbering_data();
    void resetKeepsSchemaAndNumbering();
    void oldPingsGoInSlices();
    void resetOfTheProgramDropsTheTable();
};

void tst_uSchema::initTestCase()
{
    // The clock VFS has to be installed before any connection opens, so that every later
    // connection uses it.
    installClock();
}

void tst_uSchema::init()
{
    // 0 restores the real clock for tests that do not set their own.
    clockMs = 0;
    Notify::SetConfirmHandler(nullptr);
    Notify::SetErrorHandler(nullptr);
}

// The fast schema must declare Hosts, Details and Settings exactly as the Original does, so
// existing readers see no difference.
void tst_uSchema::sameTablesAndDefaultRow()
{
    SchemaDb original(QStringLiteral("original"), SchemaStatements(TSchemaVersion::Original));
    SchemaDb fast(QStringLiteral("fast"), SchemaStatements());
    QVERIFY2(original.ok(), qPrintable(original.lastError()));
    QVERIFY2(fast.ok(), qPrintable(fast.lastError()));

    // Columns (name, declared type, NOT NULL, default, key), foreign keys, the tables' own text and the row.
    for (const QString& table : { QStringLiteral("Hosts"), QStringLiteral("Details"), QStringLiteral("Settings") }) {
        // Every property of each column, read with its storage class, so a default of '0' and of 0
        // differ.
        const QString columns
            = QStringLiteral("SELECT typeof( name ), name, typeof( type ), type, typeof( \"notnull\" ),"
                             " \"notnull\", typeof( dflt_value ), dflt_value, typeof( pk ), pk"
                             " FROM pragma_table_info( '%1' )")
                  .arg(table);
        QCOMPARE(fast.rows(columns), original.rows(columns));
        const QString keys = QStringLiteral("SELECT typeof( \"table\" ), \"table\", typeof( \"from\" ), \"from\","
                                            " typeof( \"to\" ), \"to\", typeof( on_delete ), on_delete"
                                            " FROM pragma_foreign_key_list( '%1' )")
                                 .arg(table);
        QCOMPARE(fast.rows(keys), original.rows(keys));
        // The stored CREATE text itself must match, not only its parsed form.
        const QString sql = QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(table);
        QCOMPARE(fast.scalar(sql), original.scalar(sql));
    }
    // The Settings rows created by the statements, ordered by rowid, must be identical, and there
    // must be exactly one.
    QCOMPARE(fast.typedRows(QStringLiteral("Settings"), QStringLiteral("rowid")),
             original.typedRows(QStringLiteral("Settings"), QStringLiteral("rowid")));
    QCOMPARE(fast.scalar(QStringLiteral("SELECT COUNT(*) FROM Settings")), QStringLiteral("1"));

    const QString triggers
        = QStringLiteral("SELECT typeof( name ), name, typeof( tbl_name ), tbl_name FROM sqlite_master"
                         " WHERE type = 'trigger' AND name = 'TRG_Details_UPDATE_Hosts_INSERT'");
    // The insert trigger keeps the same name and table. The Original has only this trigger and no
    // explicit index, while the fast schema adds exactly one explicit index; automatic indexes
    // have no sql and are not counted.
    QCOMPARE(fast.rows(triggers), original.rows(triggers));
    QCOMPARE(original.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'")),
             QStringLiteral("1"));
    QCOMPARE(fast.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")),
             QStringLiteral("1"));
    QCOMPARE(
        original.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")),
        QStringLiteral("0"));
}

void tst_uSchema::sameFiguresAfterEveryInsert_data()
{
    // Variant is stored as int so it can be passed as a test column.
    QTest::addColumn<int>("variant");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QString>("start");
    // Just before a leap day's midnight, and the hour before each daylight-saving change in Lisbon (run under
    // TZ=Europe/Lisbon by a second entry).
    const QString midnight = QStringLiteral("2024-02-29T23:59:50Z");
    const QString spring = QStringLiteral("2024-03-31T00:59:50Z");
    const QString autumn = QStringLiteral("2024-10-27T00:59:50Z");
    QTest::addRow("new file, seed 1") << int(Variant::Current) << 1u << midnight;
    QTest::addRow("new file, seed 2") << int(Variant::Current) << 2u << spring;
    QTest::addRow("new file, seed 3") << int(Variant::Current) << 3u << autumn;
    QTest::addRow("upgraded first release") << int(Variant::FromOriginal) << 4u << autumn;
    QTest::addRow("upgraded indexed release") << int(Variant::FromIndexed) << 5u << spring;
    QTest::addRow("upgraded counted release") << int(Variant::FromCounted) << 6u << autumn;
}

// Inserts on, before and after every window limit, date-only and equal times, failures and missing reply
// addresses, a clock moving forwards and backwards, deletes of one host's pings, of a host, of old pings and the
// reset: after every one, the Hosts rows equal the first release's, value and type.
void tst_uSchema::sameFiguresAfterEveryInsert()
{
    QFETCH(int, variant);
    QFETCH(quint32, seed);
    QFETCH(QString, start);
    // The trailing Z makes the parse UTC, so the start instant does not depend on the local zone.
    Lockstep run(Variant(variant), seed, QDateTime::fromString(start, Qt::ISODate).toMSecsSinceEpoch());
    // 10000 operations, with the upgrade at 3333 for the From* rows.
    const QString mismatch = run.run(10000);
    // The whole story: the test's own message is cut short.
    if (!mismatch.isEmpty())
        qWarning().noquote() << mismatch;
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch.left(300)));
}

void tst_uSchema::brokenLimitIsCaught()
{
    // The same start and seed as the first new-file row, so only the altered limit differs.
    Lockstep run(Variant::Broken, 1,
                 QDateTime::fromString(QStringLiteral("2024-02-29T23:59:50Z"), Qt::ISODate).toMSecsSinceEpoch());
    const QString mismatch = run.run(10000);
    qDebug().noquote() << mismatch.left(300);
    // The run must report a difference, which shows the lockstep detects a limit one second off.
    QVERIFY(!mismatch.isEmpty());
}

// The program's own opening of a new file creates the fast schema; objects without sql, such as
// automatic indexes, are left out.
void tst_uSchema::newDatabaseGetsFastSchema()
{
    TempDatabase temp;
    QVERIFY(temp.dm() && temp.dm()->Opened());
    QSqlQuery query(temp.dm()->SQLConnection);
    QVERIFY(query.exec(QStringLiteral("SELECT type, name FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name")));
    QStringList objects;
    while (query.next())
        objects << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
    // Ordered by name with the engine's binary collation, so the index falls between HourlyRollup
    // and Options and the lower-case sqlite_sequence comes last.
    QCOMPARE(
        objects,
        QStringList({ QStringLiteral("table Details"), QStringLiteral("table HostCounts"),
                      QStringLiteral("table Hosts"), QStringLiteral("table HourlyHistogram"),
                      QStringLiteral("table HourlyRollup"), QStringLiteral("index IX_Details_Host_PingDatetime"),
                      QStringLiteral("table Options"), QStringLiteral("table Outages"), QStringLiteral("table Outbox"),
                      QStringLiteral("table Settings"), QStringLiteral("trigger TRG_Details_DELETE_HostCounts"),
                      QStringLiteral("trigger TRG_Details_DELETE_Rollup"),
                      QStringLiteral("trigger TRG_Details_UPDATE_HostCounts"),
                      QStringLiteral("trigger TRG_Details_UPDATE_Hosts_INSERT"),
                      QStringLiteral("trigger TRG_Details_UPDATE_Rollup"), QStringLiteral("table sqlite_sequence") }));
}

namespace {

// First value of the first row as text, or a null QString when the query fails or returns no row.
QString scalar(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    return query.exec(sql) && query.next() ? query.value(0).toString() : QString();
}

// Every object's SQL text, in order: what a declined upgrade must leave alone.
QStringList schemaText(const QSqlDatabase& db)
{
    // Tables, indexes and triggers belonging to the four tables. COALESCE turns an automatic
    // index's missing sql into empty text.
    QStringList objects;
    QSqlQuery query(db);
    query.exec(
        QStringLiteral("SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master"
                       " WHERE tbl_name IN ( 'Hosts', 'Details', 'Settings', 'HostCounts' ) ORDER BY type, name"));
    while (query.next())
        objects << query.value(0).toString();
    return objects;
}

// Each value is prefixed with Qt's type name, so an integer and a real with the same text still
// differ.
QStringList hostRows(const QSqlDatabase& db)
{
    QStringList rows;
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT * FROM Hosts ORDER BY IP"));
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i)
            values << QString::fromLatin1(query.value(i).typeName()) + QLatin1Char(':') + query.value(i).toString();
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

void tst_uSchema::upgradeAtOpening_data()
{
    // A TSchemaVersion as int, together with the answer the confirm handler gives.
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("answer");
    QTest::addRow("first release, yes") << int(TSchemaVersion::Original) << true;
    QTest::addRow("first release, no") << int(TSchemaVersion::Original) << false;
    QTest::addRow("indexed release, yes") << int(TSchemaVersion::Indexed) << true;
    QTest::addRow("counted release, yes") << int(TSchemaVersion::Counted) << true;
    QTest::addRow("counted release, no") << int(TSchemaVersion::Counted) << false;
}

// A file of an earlier version is upgraded on Yes with its figures unchanged; No leaves it as it was, it keeps
// working, and the question is not asked again.
void tst_uSchema::upgradeAtOpening()
{
    QFETCH(int, version);
    QFETCH(bool, answer);
    // The earlier file is written to temp's path first and is opened by the program only with
    // temp.Open() below.
    TempDatabase temp(false);
    QStringList before;
    QStringList figures;
    {
        // Built in memory, then written to the file; the block closes and removes this connection
        // before the program opens the file.
        SchemaDb file(QStringLiteral("earlier"), SchemaStatements(TSchemaVersion(version)));
        QVERIFY(file.ok());
        QVERIFY(file.exec(QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.2'), ('127.0.0.3')")));
        for (const char* ago : { "-1 minutes", "-3 hours", "-2 days" })
            QVERIFY(file.exec(insertStatement({ QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2"),
                                                QStringLiteral("5"), QStringLiteral("32"),
                                                file.scalar(QStringLiteral("SELECT strftime( '%Y-%m-%d %H:%M:%f', "
                                                                           "'now', 'localtime', '%1' )")
                                                                .arg(QLatin1String(ago))) }),
                              insertValues({ QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2"),
                                             QStringLiteral("5"), QStringLiteral("32"),
                                             file.scalar(QStringLiteral("SELECT strftime( '%Y-%m-%d %H:%M:%f', 'now', "
                                                                        "'localtime', '%1' )")
                                                             .arg(QLatin1String(ago))) })));
        // VACUUM INTO writes the whole in-memory database to the file at temp's path.
        QVERIFY(file.exec(QStringLiteral("VACUUM INTO %1").arg(QuotedStr(temp.databasePath()))));
        before = schemaText(file.db());
        figures = hostRows(file.db());
    }
    // Every object, automatic indexes included, so that No can be shown to add nothing at all.
    const auto everyObject = [](const QSqlDatabase& db) {
        QStringList names;
        QSqlQuery query(db);
        query.exec(QStringLiteral("SELECT type || ' ' || name FROM sqlite_master ORDER BY 1"));
        while (query.next())
            names << query.value(0).toString();
        return names;
    };
    QStringList objectsBefore;
    {
        // A plain connection lists the file's objects before the program touches it, and it is
        // closed and removed before the program opens the file.
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier-objects"));
        plain.setDatabaseName(temp.databasePath());
        QVERIFY(plain.open());
        objectsBefore = everyObject(plain);
        plain.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier-objects"));
    QStringList infos;
    Notify::SetInformationHandler([&infos](const QString& message) { infos << message; });
    // The scope guard resets the handler on every exit, including a failed check that returns
    // early.
    const auto noInfos = qScopeGuard([] { Notify::SetInformationHandler(nullptr); });
    int asked = 0;
    // Counts every question and answers Yes only to the upgrade question, and only in the rows
    // that answer yes.
    Notify::SetConfirmHandler([&](const QString& question) {
        ++asked;
        return question == txtUpgradeStore && answer;
    });
    TfDM* dm = temp.Open();
    QVERIFY(dm->Opened());
    QCOMPARE(asked, 1);
    // After No the file still needs upgrading; after Yes it no longer does.
    QCOMPARE(NeedsUpgrade(dm->SQLConnection), !answer);
    QCOMPARE(hostRows(dm->SQLConnection), figures);
    if (answer) {
        QCOMPARE(scalar(dm->SQLConnection, QStringLiteral("SELECT COUNT(*) FROM HostCounts")), QStringLiteral("1"));
        // The rollup holds the history the file had.
        const QStringList rollup = storedRollup(dm->SQLConnection);
        // At least one hour line and one bucket line, and they must equal a recount from Details.
        QVERIFY(rollup.size() >= 2);
        QCOMPARE(rollup, recountRollup(dm->SQLConnection));
    } else {
        // Nothing added, the journal as it was; said once.
        QCOMPARE(schemaText(dm->SQLConnection), before);
        QCOMPARE(everyObject(dm->SQLConnection), objectsBefore);
        // No leaves the journal in its default rollback mode.
        QCOMPARE(scalar(dm->SQLConnection, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
        QCOMPARE(infos.size(), 1);
        // Only the first sentence is compared, so the argument's value does not matter.
        QVERIFY(infos.first().startsWith(
            FormatEntry(txtUpgradeDeclinedOff, { QString() }).section(QLatin1Char('.'), 0, 0)));
    }

    // Either way the next ping counts the host's history.
    dm->InsertDetails(QStringLiteral("127.0.0.2"), 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"),
                      QStringLiteral("127.0.0.2"), 0, 7, 32, 0, 0, QStringLiteral("Success"));
    // 24 h holds the new ping and the pings of one minute and three hours ago, 3 in all. The week
    // adds the two-day ping for 4. The last response is the new RTT, 7.
    QCOMPARE(scalar(dm->SQLConnection,
                    QStringLiteral("SELECT TotalPings24 || '/' || TotalPingsWeek || '/' || "
                                   "LastPingResponse FROM Hosts WHERE IP = '127.0.0.2'")),
             QStringLiteral("3/4/7"));

    // On reopening the question is not asked again, and after No no second information message
    // appears.
    temp.Close();
    temp.Open();
    QCOMPARE(asked, 1);
    QCOMPARE(infos.size(), answer ? 0 : 1);
}

void tst_uSchema::boundInsertStoresWhatLiteralsStore_data()
{
    // One value for each group of parameters, so every column of one kind receives the same value.
    QTest::addColumn<QString>("text"); // Host, PingId, PingThreadNum, ReplyIPAddr and ErrMsg
    QTest::addColumn<double>("real"); // every real parameter
    QTest::addColumn<int>("integer"); // every integer parameter
    QTest::addRow("quotes") << QStringLiteral("it's '') ; --") << 32.0 << 0;
    QTest::addRow("empty") << QString() << 0.0 << 0;
    QTest::addRow("exponent texts") << QStringLiteral("1e5") << 1e20 << 11010;
    // The largest finite double and the integer limits test the edges of conversion.
    QTest::addRow("huge") << QStringLiteral("123456789012345678901234567890") << 1.7976931348623157e308
                          << std::numeric_limits<int>::max();
    QTest::addRow("negative") << QStringLiteral("-7") << -0.000123 << std::numeric_limits<int>::min();
    QTest::addRow("fraction and blanks") << QStringLiteral(" 42 ") << 2.0 / 3 << -1;
}

// The prepared statement with its values bound as text stores each value with the same storage class and bits
// as the statement written with quoted literals.
void tst_uSchema::boundInsertStoresWhatLiteralsStore()
{
    QFETCH(QString, text);
    QFETCH(double, real);
    QFETCH(int, integer);
    TempDatabase temp;
    TfDM* dm = temp.dm();
    QVERIFY(dm->Opened());
    // An empty text cannot serve as the host, so a fixed IP takes its place.
    const QString host = text.isEmpty() ? QStringLiteral("127.0.0.1") : text;
    ExecSQL(dm->SQLConnection, QStringLiteral("INSERT INTO Hosts (IP) VALUES (%1)").arg(QuotedStr(host)));
    QStringList errors;
    Notify::SetErrorHandler([&](const QString& message) { errors << message; });

    dm->InsertDetails(host, real, real, real, text, text, text, integer, real, real, integer, integer, text);
    // Fifteen significant digits, quoted. For example, 2.0/3 becomes '0.666666666666667', so the
    // bound insert must store that same double, not the full-precision value.
    const auto g = [](double v) { return QuotedStr(QString::number(v, 'g', 15)); };
    const auto n = [](int v) { return QuotedStr(QString::number(v)); };
    // The literal insert quotes every value, so the column affinity decides the storage class, as
    // it does for values bound as text.
    ExecSQL(dm->SQLConnection,
            QStringLiteral("INSERT INTO Details(Host,PingSize,PingTimeout,PingTTL,PingID,PingThreadNum,ReplyIPAddr,"
                           "ReplyStatus,ReplyRTT,ReplyDataSize,ReplyTotal,ErrCode,ErrMsg) SELECT ")
                + QStringList{ QuotedStr(host), g(real), g(real), g(real), QuotedStr(text), QuotedStr(text),
                               QuotedStr(text), n(integer), g(real), g(real), n(integer), n(integer), QuotedStr(text) }
                      .join(QStringLiteral(", ")));
    // Neither insert may report an error through the handler.
    QCOMPARE(errors, QStringList());

    QStringList columns;
    // Each column as storage class and quote(), which writes reals in a form that keeps their full
    // value.
    for (const char* column : { "Host", "PingSize", "PingTimeout", "PingTTL", "PingId", "PingThreadNum", "ReplyIPAddr",
                                "ReplyStatus", "ReplyRTT", "ReplyDataSize", "ReplyTotal", "ErrCode", "ErrMsg" })
        columns << QStringLiteral("typeof( %1 ) || ':' || quote( %1 )").arg(QLatin1String(column));
    QSqlQuery rows(dm->SQLConnection);
    QVERIFY(rows.exec(
        QStringLiteral("SELECT %1 FROM Details ORDER BY ID").arg(columns.join(QStringLiteral(" || '|' || ")))));
    // The first row by ID is the bound insert and the second the literal one; each must exist and
    // both must be equal.
    QVERIFY(rows.next());
    const QString bound = rows.value(0).toString();
    QVERIFY(rows.next());
    QCOMPARE(bound, rows.value(0).toString());
}

void tst_uSchema::resetKeepsSchemaAndNumbering_data()
{
    QTest::addColumn<int>("version");
    // The current schema and an Original one that was never upgraded must both reset the same way.
    QTest::addRow("current") << int(TSchemaVersion::Current);
    QTest::addRow("first release, not upgraded") << int(TSchemaVersion::Original);
}

// The reset leaves every host with the figures of the specified statement, the schema as it was (triggers and
// index included), and row numbers that go on from the last one.
void tst_uSchema::resetKeepsSchemaAndNumbering()
{
    QFETCH(int, version);
    SchemaDb db(QStringLiteral("reset"), SchemaStatements(TSchemaVersion(version)));
    QVERIFY(db.ok());
    QVERIFY(db.exec(QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.2'), ('127.0.0.3')")));
    // No time is given, so PingDatetime takes GETDATE()'s default.
    PingRow ping{
        QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2"), QStringLiteral("5"), QStringLiteral("32"), {}
    };
    // Must be set before the inserts, since the default reads it.
    currentGetDate = db.scalar(QStringLiteral("SELECT strftime( '%Y-%m-%d %H:%M:%f', 'now', 'localtime' )")).toLatin1();
    // Three rows, numbered 1 to 3.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(db.exec(insertStatement(ping), insertValues(ping)), qPrintable(db.lastError()));
    const QStringList schema = schemaText(db.db());

    ResetAllPings(db.db());
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")), QStringLiteral("0"));
    QCOMPARE(schemaText(db.db()), schema);
    // For both hosts the last date and response are NULL, and the nine figures sum to integer 0.
    QCOMPARE(db.rows(QStringLiteral("SELECT typeof( LastPingDate ), LastPingDate, typeof( LastPingResponse ), "
                                    "LastPingResponse, typeof( TotalPings24 + SuccessPings24 + SuccessRate24 + "
                                    "TotalPingsWeek + SuccessPingsWeek + SuccessRateWeek + TotalPingsMonth + "
                                    "SuccessPingsMonth + SuccessRateMonth ), TotalPings24 + SuccessPings24 + "
                                    "SuccessRate24 + TotalPingsWeek + SuccessPingsWeek + SuccessRateWeek + "
                                    "TotalPingsMonth + SuccessPingsMonth + SuccessRateMonth FROM Hosts")),
             QStringList(2, QStringLiteral("null:|null:|integer:0")));

    currentGetDate = db.scalar(QStringLiteral("SELECT strftime( '%Y-%m-%d %H:%M:%f', 'now', 'localtime' )")).toLatin1();
    QVERIFY(db.exec(insertStatement(ping), insertValues(ping)));
    // The next row is numbered 4, not 1, and counts as the host's only ping in 24 hours.
    QCOMPARE(db.scalar(QStringLiteral("SELECT ID || ' ' || TotalPings24 FROM Details, Hosts WHERE IP = Host")),
             QStringLiteral("4 1"));
}

// Old pings go host by host in slices that stop when their time is up and go on where they stopped; the
// figures stay exact.
void tst_uSchema::oldPingsGoInSlices()
{
    // Current schema, so DeleteOldPings works on the kept counts.
    SchemaDb db(QStringLiteral("old"), SchemaStatements());
    QVERIFY(db.ok());
    QVERIFY(db.exec(QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.2'), ('127.0.0.3'), ('127.0.0.4')")));
    currentGetDate = db.scalar(QStringLiteral("SELECT strftime( '%Y-%m-%d %H:%M:%f', 'now', 'localtime' )")).toLatin1();
    for (const QString& host :
         { QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4") }) {
        // One ping now, one two days old, then 3000 of 40 days and more (a host needs a ping in its windows).
        for (const char* when : { "GETDATE()", "strftime( '%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-2 days' )" })
            QVERIFY(db.exec(QStringLiteral("INSERT INTO Details (Host, ReplyDataSize, PingDatetime) SELECT %1, 0, %2")
                                .arg(QuotedStr(host), QLatin1String(when))));
        // Successes from 40 days back, each a minute earlier: n from 0 to 2999 gives 3000 rows,
        // all well past 31 days.
        QVERIFY(db.exec(QStringLiteral("INSERT INTO Details (Host, ReplyDataSize, PingDatetime) WITH RECURSIVE k(n) AS "
                                       "(SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 2999) SELECT %1, 32, "
                                       "strftime( '%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-40 days', '-' || n || ' "
                                       "minutes' ) FROM k")
                            .arg(QuotedStr(host))));
    }
    // The Hosts figures before any delete; they must be unchanged afterwards.
    const QStringList figures = db.typedRows(QStringLiteral("Hosts"), QStringLiteral("IP"));

    QString next;
    // With a budget of 0 the call stops before finishing and names the first host as where to go
    // on.
    QVERIFY(!DeleteOldPings(db.db(), 31, next, 0));
    QCOMPARE(next, QStringLiteral("127.0.0.2"));
    // Where to go on names a host that is gone: from the first host again.
    QString gone = QStringLiteral("10.9.9.9");
    QVERIFY(!DeleteOldPings(db.db(), 31, gone, 0));
    QCOMPARE(gone, QStringLiteral("127.0.0.2"));
    // Each call with a budget of 1 may stop early. The loop ends when a call reports done, and
    // next is empty at that point.
    int slices = 1;
    while (!DeleteOldPings(db.db(), 31, next, 1))
        ++slices;
    QVERIFY(next.isEmpty());
    // Two recent pings of each host remain: 3 hosts times 2 gives 6.
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM Details")), QStringLiteral("6"));
    QCOMPARE(db.typedRows(QStringLiteral("Hosts"), QStringLiteral("IP")), figures);
    // The kept counts serve the next insert.
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM HostCounts")), QStringLiteral("3"));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO Details (Host, ReplyDataSize) VALUES ('127.0.0.3', 32)")));
    // 24 h holds the ping from now and the new one, 2, with the new one as the only success. The
    // month adds the two-day ping, for 3.
    QCOMPARE(db.scalar(QStringLiteral("SELECT TotalPings24 || '/' || SuccessPings24 || '/' || TotalPingsMonth FROM "
                                      "Hosts WHERE IP = '127.0.0.3'")),
             QStringLiteral("2/1/3"));
    // Nothing left: one pass, nothing deleted.
    QVERIFY(DeleteOldPings(db.db(), 31, next, 1000));
    QVERIFY(DeleteOldPings(db.db(), 0, next, 1000));
}

// Through the program's own connection, with its models open, the reset drops the table instead of deleting
// row by row (which runs the delete trigger for every row and takes minutes at 25 M rows).
void tst_uSchema::resetOfTheProgramDropsTheTable()
{
    TempDatabase temp;
    TfDM* dm = temp.dm();
    QVERIFY(dm->Opened());
    ExecSQL(dm->SQLConnection, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.2')"));
    // The program's models are open and hold the host, so the reset has to work while they are in
    // use.
    QVERIFY(dm->qryHosts->Refresh());
    for (int i = 0; i < 3; ++i)
        QVERIFY(dm->InsertDetails(QStringLiteral("127.0.0.2"), 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"),
                                  QStringLiteral("127.0.0.2"), 0, 5, 32, 0, 0, QStringLiteral("Success")));
    QVERIFY(dm->qryHosts->RefreshHost(QStringLiteral("127.0.0.2")));
    // A temporary table and trigger count every row deleted from main.Details one at a time.
    ExecSQL(dm->SQLConnection, QStringLiteral("CREATE TEMP TABLE Deleted ( n )"));
    ExecSQL(dm->SQLConnection,
            QStringLiteral("CREATE TEMP TRIGGER CountDeletes AFTER DELETE ON main.Details BEGIN "
                           "INSERT INTO Deleted VALUES ( 1 ); END"));
    ResetAllPings(dm->SQLConnection);
    // No deletes were recorded, yet Details is empty: the rows went with the table and not through
    // row deletes.
    QCOMPARE(scalar(dm->SQLConnection, QStringLiteral("SELECT COUNT(*) FROM Deleted")), QStringLiteral("0"));
    QCOMPARE(scalar(dm->SQLConnection, QStringLiteral("SELECT COUNT(*) FROM Details")), QStringLiteral("0"));
    QVERIFY(dm->InsertDetails(QStringLiteral("127.0.0.2"), 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"),
                              QStringLiteral("127.0.0.2"), 0, 5, 32, 0, 0, QStringLiteral("Success")));
    // Numbering goes on from 3 after the reset, and the new ping is the host's only one in 24
    // hours.
    QCOMPARE(scalar(dm->SQLConnection, QStringLiteral("SELECT MAX(ID) || ' ' || TotalPings24 FROM Details, Hosts")),
             QStringLiteral("4 1"));
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(tst_uSchema)
#include "tst_uSchema.moc"
