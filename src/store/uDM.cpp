#include "store/uDM.h"

#include "common/uAddress.h"
#include "common/uDateTime.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "store/uPingStore.h"
#include "store/uSchema.h"
#include "store/uSqlText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSqlField>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

TfDM* fDM = nullptr;

namespace {

constexpr int busyTimeoutMs = 10000;
// A cycle longer than this still reaches the file at this pace.
constexpr qint64 checkpointEveryMs = 10000;
constexpr qint64 faultLogEveryMs = 60000;
// Files up to this size are checked at opening at once; bigger ones in the background.
constexpr qint64 foregroundCheckBytes = 16 << 20;
// The kind of fault when writing was stopped by the program itself.
constexpr int faultStopped = -1;

QByteArray fileHead(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(100) : QByteArray();
}

QString quickCheckOf(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(5)", -1, &statement, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    QStringList lines;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        lines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    if (rc != SQLITE_DONE)
        lines << QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return lines == QStringList{ QStringLiteral("ok") } ? QString() : lines.join(QLatin1String("; "));
}

// Local time to the millisecond; the only source of Details.PingDatetime.
void getDate(sqlite3_context* context, int, sqlite3_value**)
{
    const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    sqlite3_result_text(context, now.constData(), int(now.size()), SQLITE_TRANSIENT);
}

// Safe from a power cut with synchronous NORMAL; set only on a file known to be ours. With the exclusive lock
// taken first, no shared-memory file is used. A file that cannot take it (read-only) is used as it is.
void useWriteAheadLog(const QSqlDatabase& db)
{
    QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    // The program checkpoints itself, between checks that nobody changed the file in place.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
}

bool boolFromVariant(const QVariant& value)
{
    if (value.isNull())
        return false;
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return value.toLongLong() != 0;
}

// Stored as text, as the column's affinity then converts it: a check box as "1" or "0".
QVariant storedValueOf(const QVariant& value)
{
    if (value.isNull())
        return QVariant();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// THostsQuery

THostsQuery::THostsQuery(QObject* parent, const QSqlDatabase& db)
    : QSqlTableModel(parent, db)
{
    setEditStrategy(QSqlTableModel::OnManualSubmit);
    const auto rowsMoved = [this] {
        m_rowsOfIPValid = false;
        m_freshRows.clear();
    };
    connect(this, &QAbstractItemModel::modelReset, this, rowsMoved);
    connect(this, &QAbstractItemModel::rowsInserted, this, rowsMoved);
    connect(this, &QAbstractItemModel::rowsRemoved, this, rowsMoved);
}

void THostsQuery::Open()
{
    setTable(QStringLiteral("Hosts"));
    if (!select())
        throw EMonitorError(SqlErrorText(lastError()));
    IPReadOnly = true;
    setState(TDataSetState::Browse, -1);
}

int THostsQuery::FieldIndex(const QString& name) const
{
    return record().indexOf(name);
}

int THostsQuery::RowOfIP(const QString& ip) const
{
    // Looked up after every stored ping: a scan of the grid's rows per result would grow with the host list.
    if (!m_rowsOfIPValid) {
        m_rowsOfIP.clear();
        const int column = FieldIndex(QStringLiteral("IP"));
        const int rows = rowCount();
        for (int row = 0; column >= 0 && row < rows; ++row)
            m_rowsOfIP.insert(data(index(row, column), Qt::EditRole).toString(), row);
        m_rowsOfIPValid = true;
    }
    return m_rowsOfIP.value(ip, -1);
}

bool THostsQuery::select()
{
    if (!QSqlTableModel::select())
        return false;
    // Every host is refreshed in place by its row; a row not fetched yet would never show its figures.
    while (canFetchMore())
        fetchMore();
    m_rowsOfIPValid = false;
    m_freshRows.clear();
    m_hostRow.reset();
    m_firstFigure = qMax(FieldIndex(QStringLiteral("IP")), FieldIndex(QStringLiteral("Alias"))) + 1;
    return true;
}

void THostsQuery::setState(TDataSetState state, int row)
{
    const bool changed = state != m_state;
    m_state = state;
    m_editRow = row;
    if (changed)
        emit StateChange();
}

int THostsQuery::Insert()
{
    if (m_state == TDataSetState::Inactive) {
        Notify::ShowError(DatabaseNotOpenText());
        return -1;
    }
    if (m_state != TDataSetState::Browse && !Post())
        return -1;
    emit BeforeInsert();
    const int row = rowCount();
    if (!insertRow(row))
        return -1;
    setState(TDataSetState::Insert, row);
    return row;
}

bool THostsQuery::Edit(int row)
{
    if (m_state == TDataSetState::Inactive) {
        Notify::ShowError(DatabaseNotOpenText());
        return false;
    }
    if (m_state != TDataSetState::Browse)
        return row == m_editRow;
    if (row < 0 || row >= rowCount())
        return false;
    emit BeforeEdit();
    setState(TDataSetState::Edit, row);
    return true;
}

bool THostsQuery::Post()
{
    if (m_state == TDataSetState::Inactive || m_state == TDataSetState::Browse)
        return m_state == TDataSetState::Browse;
    if (m_state == TDataSetState::Insert) {
        // A host that could never be pinged is refused, the row kept for correction. The stored form is the
        // canonical one, so that two spellings of one address are one host.
        const QModelIndex ipCell = index(m_editRow, FieldIndex(QStringLiteral("IP")));
        const THostEntry entry = CheckHostEntry(data(ipCell, Qt::EditRole).toString());
        if (entry.Kind == THostKind::Invalid) {
            Notify::ShowError(entry.Error);
            return false;
        }
        if (hostListed(entry.Text)) {
            Notify::ShowError(FormatEntry(txtHostAlreadyListed, { entry.Text }));
            return false;
        }
        if (data(ipCell, Qt::EditRole).toString() != entry.Text)
            QSqlTableModel::setData(ipCell, entry.Text, Qt::EditRole);
    }
    // Browse before the write: the reload that follows a successful write must not see a row in edit.
    const TDataSetState state = m_state;
    const int row = m_editRow;
    setState(TDataSetState::Browse, -1);
    if (!submitAll()) {
        setState(state, row);
        Notify::ShowError(SqlErrorText(lastError()));
        return false;
    }
    emit AfterRefresh();
    return true;
}

void THostsQuery::Cancel()
{
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        return;
    // Browse first: removing an abandoned new row moves the grid's current row, which must not post it.
    setState(TDataSetState::Browse, -1);
    revertAll();
    // Results stored meanwhile were not shown while the row was in edit.
    select();
    emit AfterRefresh();
}

bool THostsQuery::hostListed(const QString& ip) const
{
    QSqlQuery query(database());
    return ExecBound(query, QStringLiteral("SELECT 1 FROM Hosts WHERE IP = ?"), { ip }) && query.next();
}

bool THostsQuery::Delete(int row)
{
    if (m_state == TDataSetState::Inactive) {
        Notify::ShowError(DatabaseNotOpenText());
        return false;
    }
    if (m_state == TDataSetState::Insert && row == m_editRow) {
        Cancel();
        return true;
    }
    if (m_state != TDataSetState::Browse && !Post())
        return false;
    if (row < 0 || row >= rowCount())
        return false;
    if (!removeRow(row) || !submitAll()) {
        Notify::ShowError(SqlErrorText(lastError()));
        revertAll();
        return false;
    }
    emit AfterRefresh();
    return true;
}

bool THostsQuery::Refresh()
{
    if (m_state == TDataSetState::Inactive) {
        Notify::ShowError(DatabaseNotOpenText());
        return false;
    }
    // select() would discard the row the operator is typing.
    if (m_state != TDataSetState::Browse)
        return false;
    if (!select()) {
        Notify::ShowError(SqlErrorText(lastError()));
        return false;
    }
    emit AfterRefresh();
    return true;
}

bool THostsQuery::RefreshHost(const QString& ip)
{
    if (m_state != TDataSetState::Browse)
        return false;
    const int row = RowOfIP(ip);
    if (row < 0)
        return false;
    // One row read by its key: selectRow() walks the model's whole row cache, a cost that grows with the hosts.
    if (!m_hostRow) {
        m_hostRow = std::make_unique<QSqlQuery>(database());
        m_hostRow->setForwardOnly(true);
        if (!m_hostRow->prepare(QStringLiteral("SELECT * FROM Hosts WHERE IP = ?"))) {
            m_hostRow.reset();
            return false;
        }
    }
    m_hostRow->addBindValue(ip);
    if (!m_hostRow->exec() || !m_hostRow->next()) {
        m_hostRow->finish();
        return false;
    }
    const QSqlRecord fresh = m_hostRow->record();
    m_hostRow->finish();
    QVector<QVariant>& values = m_freshRows[row];
    values.resize(fresh.count());
    for (int c = 0; c < fresh.count(); ++c)
        values[c] = fresh.value(c);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return true;
}

QVariant THostsQuery::data(const QModelIndex& item, int role) const
{
    // The figures come from the row read last by RefreshHost; the operator's own columns from the model's cache,
    // which holds any edit.
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && item.isValid() && item.column() >= m_firstFigure) {
        const auto it = m_freshRows.constFind(item.row());
        if (it != m_freshRows.cend() && item.column() < it->size())
            return it->at(item.column());
    }
    return QSqlTableModel::data(item, role);
}

Qt::ItemFlags THostsQuery::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QSqlTableModel::flags(index) & ~Qt::ItemIsEditable;
    if (!index.isValid() || m_state == TDataSetState::Inactive)
        return f;
    const bool editRow = m_state == TDataSetState::Browse || index.row() == m_editRow;
    if (index.column() == FieldIndex(QStringLiteral("Alias")) && editRow)
        f |= Qt::ItemIsEditable;
    if (index.column() == FieldIndex(QStringLiteral("IP")) && m_state == TDataSetState::Insert
        && index.row() == m_editRow && !IPReadOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

bool THostsQuery::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    const bool isIP = index.column() == FieldIndex(QStringLiteral("IP"));
    const bool isAlias = index.column() == FieldIndex(QStringLiteral("Alias"));
    if (!isIP && !isAlias)
        return false;
    // A refused address change must not leave the row in edit, where it would hold back every refresh.
    if (isIP && m_state != TDataSetState::Insert)
        return false;
    if (m_state == TDataSetState::Browse && !Edit(index.row()))
        return false;
    if (index.row() != m_editRow)
        return false;
    if (isIP && (IPReadOnly || m_state != TDataSetState::Insert))
        return false;
    // Longer than any host name, so that an over-long entry is refused at the post rather than cut to one that
    // passes.
    const int limit = isIP ? 1000 : 50;
    // Blanks copied along with an address would make it refused or, worse, a second entry of the same host.
    const QString text = isIP ? value.toString().trimmed() : value.toString();
    return QSqlTableModel::setData(index, text.left(limit), role);
}

bool THostsQuery::insertRowIntoTable(const QSqlRecord& values)
{
    // Only the operator's two columns are written; the figures keep their column defaults.
    QSqlRecord rec = values;
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        if (name.compare(QLatin1String("IP"), Qt::CaseInsensitive) != 0
            && name.compare(QLatin1String("Alias"), Qt::CaseInsensitive) != 0)
            rec.setGenerated(i, false);
    }
    return QSqlTableModel::insertRowIntoTable(rec);
}

// ---------------------------------------------------------------------------------------------------------------
// TSettingsQuery

TSettingsQuery::TSettingsQuery(QObject* parent, const QSqlDatabase& db)
    : QObject(parent)
    , m_db(db)
{
}

void TSettingsQuery::setState(TDataSetState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit StateChange();
}

void TSettingsQuery::Open()
{
    QSqlQuery query(m_db);
    if (!query.exec(SQL))
        throw EMonitorError(SqlErrorText(query.lastError()));
    if (!query.next())
        throw EMonitorError(QStringLiteral("The Settings table holds no row."));
    m_row = query.record();
    m_stored = m_row;
    QSqlQuery rowId(m_db);
    if (!rowId.exec(QStringLiteral("SELECT rowid FROM Settings LIMIT 1")) || !rowId.next())
        throw EMonitorError(SqlErrorText(rowId.lastError()));
    m_rowId = rowId.value(0).toLongLong();
    setState(TDataSetState::Browse);
}

int TSettingsQuery::indexOf(const QString& name) const
{
    if (!Active())
        throw EMonitorError(QStringLiteral("The settings are not open: ") + DatabaseNotOpenText());
    const int i = m_row.indexOf(name);
    if (i < 0)
        throw EMonitorError(QStringLiteral("Settings: field '") + name + QStringLiteral("' not found."));
    return i;
}

QVariant TSettingsQuery::FieldByName(const QString& name) const
{
    return m_row.value(indexOf(name));
}
int TSettingsQuery::AsInteger(const QString& name) const
{
    return FieldByName(name).toInt();
}
bool TSettingsQuery::AsBoolean(const QString& name) const
{
    return boolFromVariant(FieldByName(name));
}
QString TSettingsQuery::AsString(const QString& name) const
{
    return FieldByName(name).toString();
}
bool TSettingsQuery::IsNull(const QString& name) const
{
    return FieldByName(name).isNull();
}

QStringList TSettingsQuery::FieldNames() const
{
    QStringList names;
    for (int i = 0; i < m_row.count(); ++i)
        names << m_row.fieldName(i);
    return names;
}

void TSettingsQuery::Edit()
{
    if (!Active())
        throw EMonitorError(DatabaseNotOpenText());
    if (m_state != TDataSetState::Browse)
        return;
    emit BeforeEdit();
    setState(TDataSetState::Edit);
}

void TSettingsQuery::SetField(const QString& name, const QVariant& value)
{
    const int i = indexOf(name);
    if (m_state == TDataSetState::Browse)
        Edit();
    m_row.setValue(i, value);
}

void TSettingsQuery::Post()
{
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        return;
    emit BeforePost();
    QStringList assignments;
    QVariantList values;
    for (int i = 0; i < m_row.count(); ++i) {
        assignments << m_row.fieldName(i) + QStringLiteral(" = ?");
        values << storedValueOf(m_row.value(i));
    }
    values << m_rowId;
    ExecSQL(m_db,
            QStringLiteral("UPDATE Settings SET ") + assignments.join(QStringLiteral(", "))
                + QStringLiteral(" WHERE rowid = ?"),
            values);
    m_stored = m_row;
    setState(TDataSetState::Browse);
}

void TSettingsQuery::Cancel()
{
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        return;
    m_row = m_stored;
    setState(TDataSetState::Browse);
}

// ---------------------------------------------------------------------------------------------------------------
// TDetailsQuery

TDetailsQuery::TDetailsQuery(QObject* parent, const QSqlDatabase& db)
    : QSqlQueryModel(parent)
    , m_db(db)
{
}

void TDetailsQuery::Open()
{
    if (!m_db.isOpen())
        throw EMonitorError(DatabaseNotOpenText());
    setQuery(SQL, m_db);
    if (lastError().isValid()) {
        const QString message = SqlErrorText(lastError());
        clear();
        throw EMonitorError(message);
    }
    m_active = true;
    emit StateChange();
}

void TDetailsQuery::Close()
{
    if (!m_active)
        return;
    clear();
    m_active = false;
    emit StateChange();
}

void TDetailsQuery::ExecSQL(const QVariantList& values)
{
    ::ExecSQL(m_db, SQL, values);
}

QString TDetailsQuery::DateTimeFieldText(const QVariant& stored)
{
    return ::DateTimeFieldText(stored);
}

QString TDetailsQuery::NumberFieldText(const QVariant& stored)
{
    return ::NumberFieldText(stored);
}

// ---------------------------------------------------------------------------------------------------------------
// TfDM

namespace {
QString databasePathSet;
} // namespace

void SetDatabasePath(const QString& path)
{
    databasePathSet = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString DatabasePath()
{
    return databasePathSet.isEmpty() ? QDir::current().absoluteFilePath(QString::fromLatin1(DatabaseFileName))
                                     : databasePathSet;
}

TfDM::TfDM(QObject* parent)
    : QObject(parent)
{
    static int connectionCount = 0;
    m_connectionName = QStringLiteral("TarquelMONITOR-%1").arg(++connectionCount);
    SQLConnection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    SQLConnection.setDatabaseName(QString::fromLatin1(DatabaseFileName));

    qryHosts = new THostsQuery(this, SQLConnection);
    qrySettings = new TSettingsQuery(this, SQLConnection);
    qryDetails = new TDetailsQuery(this, SQLConnection);
    qryDetails->SQL = QStringLiteral("SELECT   *  From Details");
    qryReport = new TDetailsQuery(this, SQLConnection);
    Options = new TOptions(SQLConnection);
    m_instanceLock = std::make_unique<TDbInstanceLock>();

    connect(qryHosts, &THostsQuery::BeforeInsert, this, &TfDM::qryHostsBeforeInsert);
    connect(qryHosts, &THostsQuery::BeforeEdit, this, &TfDM::qryHostsBeforeEdit);
    connect(qryHosts, &THostsQuery::AfterRefresh, this, &TfDM::qryHostsAfterRefresh);
    connect(qrySettings, &TSettingsQuery::StateChange, this, &TfDM::dsSettingsStateChange);
    connect(qrySettings, &TSettingsQuery::BeforeEdit, this, &TfDM::qrySettingsBeforeEdit);
    connect(qrySettings, &TSettingsQuery::BeforePost, this, &TfDM::qrySettingsBeforePost);
    connect(qryDetails, &TDetailsQuery::StateChange, this, &TfDM::dsSettingsStateChange);

    if (!fDM)
        fDM = this;
    FormCreate();
}

TfDM::~TfDM()
{
    if (fDM == this)
        fDM = nullptr;
    if (m_integrityThread) {
        m_integrityThread->disconnect(this);
        m_integrityThread->wait();
        delete m_integrityThread;
    }
    // The models hold statements of the connection: they go before it.
    m_insertDetails.reset();
    delete qryHosts;
    delete qrySettings;
    delete qryDetails;
    delete qryReport;
    delete Options;
    SQLConnection.close();
    SQLConnection = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TfDM::openConnection()
{
    // The file holds the mail passwords: readable by its owner only.
    const QByteArray name = QFile::encodeName(m_path);
    if (!QFileInfo::exists(m_path)) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    // Only the first opening tells: a restored file is written 0600 anyway.
    if (!m_opened)
        m_openingNotes = SecureDbFiles(m_path);
    if (!m_instanceLock->Acquire(m_path)) {
        m_heldByAnotherCopy = true;
        throw EMonitorError(txtDatabaseInUse);
    }
    // Said once here: otherwise the first stored ping would be the first to fail.
    const QString notWritable = DbNotWritableReason(m_path);
    if (!notWritable.isEmpty())
        throw EMonitorError(FormatEntry(txtDatabaseReadOnly, { QDir::toNativeSeparators(m_path), notWritable }));
    SQLConnection.setDatabaseName(m_path);
    if (!SQLConnection.open())
        throw EMonitorError(SqlErrorText(SQLConnection.lastError()));
    sqlite3* handle = SqliteHandle(SQLConnection);
    if (!handle)
        throw EMonitorError(QStringLiteral("The SQLite driver gave no connection handle."));
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
    if (sqlite3_create_function(handle, "GETDATE", 0, SQLITE_UTF8, nullptr, getDate, nullptr, nullptr) != SQLITE_OK)
        throw EMonitorError(QString::fromUtf8(sqlite3_errmsg(handle)));

    // Another copy of the program was refused above; any other process (a sqlite3 shell, a backup reading the
    // file) may hold the lock for a moment, so the opening waits for it like every later statement.
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    const QString locked = FormatEntry(txtDatabaseLocked, { QDir::toNativeSeparators(m_path), busyTimeoutMs / 1000 });
    for (const char* pragma : { "PRAGMA foreign_keys = ON", "PRAGMA locking_mode = EXCLUSIVE",
                                "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = 10000" }) {
        QSqlQuery query(SQLConnection);
        if (!query.exec(QString::fromLatin1(pragma))) {
            if (sqlite3_errcode(handle) == SQLITE_BUSY)
                throw EMonitorError(locked);
            throw EMonitorError(SqlErrorText(query.lastError()));
        }
    }
    // With locking_mode exclusive, the first write lock is kept for the whole run.
    if (sqlite3_exec(handle, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const bool busy = sqlite3_errcode(handle) == SQLITE_BUSY;
        const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw EMonitorError(busy ? locked : message);
    }
}

void TfDM::CheckDatabaseFile()
{
    sqlite3* handle = m_opened ? SqliteHandle(SQLConnection) : nullptr;
    if (!handle)
        return;
    if (!DbFileMoved(handle)) {
        Checkpoint();
        return;
    }
    // The copy and the new connection must hold the results stored so far.
    if (m_batchOwnsTransaction) {
        m_batchOwnsTransaction = false;
        QSqlQuery(SQLConnection).exec(QStringLiteral("COMMIT"));
    }
    QString keptAs;
    const QString failure = RestoreDbFile(handle, m_path, &keptAs);
    const QString path = QDir::toNativeSeparators(m_path);
    if (!failure.isEmpty()) {
        // Tried again after every cycle, but said once.
        if (!m_restoreFailureShown)
            Notify::ShowError(FormatEntry(txtDatabaseRestoreFailed, { path, failure }));
        m_restoreFailureShown = true;
        return;
    }
    m_restoreFailureShown = false;
    try {
        reopenConnection();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
        return;
    }
    QString message = FormatEntry(txtDatabaseRestored, { path });
    if (!keptAs.isEmpty())
        message += QLatin1Char(' ') + FormatEntry(txtDatabaseFoundKept, { QDir::toNativeSeparators(keptAs) });
    Notify::ShowInformation(message);
}

bool TfDM::Checkpoint()
{
    sqlite3* handle = m_opened ? SqliteHandle(SQLConnection) : nullptr;
    if (!handle || m_writingStopped || !CheckpointsOn || DbFileMoved(handle))
        return false;
    commitBatch();
    if (!sqlite3_get_autocommit(handle))
        return false;
    m_sinceCheckpoint.start();
    QSqlQuery journal(SQLConnection);
    const bool wal = journal.exec(QStringLiteral("PRAGMA journal_mode")) && journal.next()
        && journal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    journal.finish();
    m_walMode = wal;
    if (fileChangedInPlace()) {
        stopWriting(QString());
        return false;
    }
    if (wal) {
        // A journal not made yet (nothing written since the mode was set) is not one that was deleted.
        const bool journalGone = m_journalSeen && !QFileInfo::exists(m_path + QStringLiteral("-wal"));
        // The connection still holds a deleted journal open: what it holds reaches the file all the same.
        const int rc = sqlite3_wal_checkpoint_v2(handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            storeFault(rc & 0xff, QString::fromUtf8(sqlite3_errmsg(handle)));
            return false;
        }
        if (journalGone) {
            // Leaving the mode drops the nameless journal; entering it again makes one at its name.
            QSqlQuery(SQLConnection).exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
            useWriteAheadLog(SQLConnection);
            emit LogLine(FormatEntry(txtJournalDeleted, { QDir::toNativeSeparators(m_path) }));
        }
    }
    m_journalSeen = wal && QFileInfo::exists(m_path + QStringLiteral("-wal"));
    rememberFileState();
    return true;
}

void TfDM::rememberFileState()
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        m_checkedSize = -1;
        return;
    }
    m_checkedSize = qint64(st.st_size);
    m_checkedHead = fileHead(m_path);
}

qint64 TfDM::committedSize()
{
    QSqlQuery pages(SQLConnection);
    if (!pages.exec(QStringLiteral("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"))
        || !pages.next())
        return -1;
    return pages.value(0).toLongLong();
}

bool TfDM::fileChangedInPlace()
{
    if (m_checkedSize < 0)
        return false;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return false; // gone: written back by CheckDatabaseFile
    if (!m_walMode)
        return qint64(st.st_size) < committedSize();
    // Between checkpoints only the journal is written: the file must be as the last one left it.
    return qint64(st.st_size) < m_checkedSize || fileHead(m_path) != m_checkedHead;
}

void TfDM::stopWriting(const QString& reason)
{
    if (m_writingStopped)
        return;
    m_writingStopped = true;
    if (m_batchOwnsTransaction) {
        m_batchOwnsTransaction = false;
        QSqlQuery(SQLConnection).exec(QStringLiteral("ROLLBACK"));
    }
    const QString path = QDir::toNativeSeparators(m_path);
    QString message;
    if (reason.isEmpty()) {
        // What the connection still reads (its cache, its journal) is the best copy there is.
        const QString saved = m_path + QStringLiteral(".saved-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const int fd = ::open(QFile::encodeName(saved).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QString failure;
        if (fd < 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            ::close(fd);
            failure = CopyDbInto(SqliteHandle(SQLConnection), saved);
        }
        message = failure.isEmpty() ? FormatEntry(txtDatabaseChangedSaved, { path, QDir::toNativeSeparators(saved) })
                                    : FormatEntry(txtDatabaseChangedNotSaved, { path, failure });
    } else {
        message = FormatEntry(txtDatabaseDamaged, { path, reason });
    }
    m_faultLoggedAt.insert(faultStopped, MonotonicMs());
    emit LogLine(message);
    if (m_batchDepth > 0)
        m_batchErrors << message;
    else
        Notify::ShowError(message);
}

void TfDM::storeFault(int kind, const QString& detail)
{
    const qint64 now = MonotonicMs();
    const auto last = m_faultLoggedAt.constFind(kind);
    const bool first = last == m_faultLoggedAt.cend();
    if (!first && now - *last < faultLogEveryMs)
        return;
    m_faultLoggedAt.insert(kind, now);
    const QString message = FormatEntry(txtPingsNotStored, { QDir::toNativeSeparators(m_path), detail });
    emit LogLine(message);
    if (!first)
        return;
    if (m_batchDepth > 0)
        m_batchErrors << message;
    else
        Notify::ShowError(message);
}

QString TfDM::quickCheck()
{
    sqlite3* handle = SqliteHandle(SQLConnection);
    return handle ? quickCheckOf(handle) : QString();
}

void TfDM::startIntegrityCheck()
{
    const qint64 size = QFileInfo(m_path).size();
    if (size <= foregroundCheckBytes) {
        integrityChecked(quickCheck());
        return;
    }
    // Read from a connection of its own that takes no lock; a checkpoint running meanwhile may make it see
    // damage that is not there, which the open connection then confirms or not.
    const QByteArray uri
        = "file:" + QUrl::fromLocalFile(m_path).toEncoded(QUrl::FullyEncoded).mid(7) + "?mode=ro&immutable=1";
    m_integrityThread = QThread::create([this, uri] {
        sqlite3* db = nullptr;
        QString result;
        if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
            result = quickCheckOf(db);
        sqlite3_close(db);
        QMetaObject::invokeMethod(
            this, [this, result] { integrityChecked(result.isEmpty() ? result : quickCheck()); }, Qt::QueuedConnection);
    });
    m_integrityThread->start(QThread::LowPriority);
}

void TfDM::integrityChecked(const QString& result)
{
    if (m_integrityThread) {
        m_integrityThread->wait();
        delete m_integrityThread;
        m_integrityThread = nullptr;
    }
    if (!result.isEmpty())
        stopWriting(result);
}

void TfDM::reopenConnection()
{
    // Closing finalizes every statement of the models; they read again from the restored file.
    const bool detailsOpen = qryDetails->Active();
    qryDetails->Close();
    qryReport->Close();
    m_insertDetails.reset();
    SQLConnection.close();
    m_instanceLock->Release();
    openConnection();
    useWriteAheadLog(SQLConnection);
    if (!qryHosts->select())
        throw EMonitorError(SqlErrorText(qryHosts->lastError()));
    LoadHostsArr();
    if (detailsOpen)
        qryDetails->Open();
    rememberFileState();
    emit ConnectionReopened();
}

void TfDM::createSchema()
{
    // One transaction: an interrupted first start leaves an empty file, which the next start takes as new.
    ExecSQL(SQLConnection, QStringLiteral("BEGIN"));
    try {
        for (const QString& statement : SchemaStatements())
            ExecSQL(SQLConnection, statement);
        ExecSQL(SQLConnection, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(SQLConnection).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void TfDM::addNewTables()
{
    const std::pair<const char*, QString> tables[] = {
        { "Options", TOptions::CreateStatement() },
        { "Outages", OutagesCreateStatement() },
        { "Outbox", OutboxCreateStatement() },
    };
    QStringList missing;
    for (const auto& [name, statement] : tables) {
        QSqlQuery query(SQLConnection);
        if (!ExecBound(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                       { QString::fromLatin1(name) }))
            throw EMonitorError(SqlErrorText(query.lastError()));
        if (!query.next())
            missing << statement;
    }
    if (missing.isEmpty())
        return;
    ExecSQL(SQLConnection, QStringLiteral("BEGIN"));
    try {
        for (const QString& statement : std::as_const(missing))
            ExecSQL(SQLConnection, statement);
        ExecSQL(SQLConnection, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(SQLConnection).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void TfDM::FormCreate()
{
    // The stored language is not known before the settings row is read: a failure up to there (a second copy of
    // the program, a foreign file) must not show an empty text.
    if (txtDatabaseInUse.isEmpty())
        LoadEnglishTexts();
    try {
        m_path = DatabasePath();
        const bool exists = QFileInfo::exists(m_path);
        // A file this program had in use, now empty: emptied behind its back, not a new one to fill. Not even
        // opened, so that nothing is written over what may still be recovered.
        if (exists && QFileInfo(m_path).size() == 0 && StoreMemory::WasInUse(m_path))
            throw EMonitorError(FormatEntry(txtDatabaseEmptied, { QDir::toNativeSeparators(m_path) }));
        openConnection();
        bool isNew = !exists;
        if (!isNew) {
            QSqlQuery tables(SQLConnection);
            if (!tables.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"))
                || !tables.next())
                throw EMonitorError(SqlErrorText(tables.lastError()));
            isNew = tables.value(0).toInt() == 0;
        }
        if (isNew && exists && StoreMemory::WasInUse(m_path))
            throw EMonitorError(FormatEntry(txtDatabaseEmptied, { QDir::toNativeSeparators(m_path) }));
        if (isNew)
            createSchema();

        // The engine's own message for a file with another schema ("no such table: Hosts").
        QSqlQuery probe(SQLConnection);
        if (!probe.exec(QStringLiteral("SELECT * FROM Hosts")))
            throw EMonitorError(SqlErrorText(probe.lastError()));
        probe.finish();
        const bool earlierVersion = !isNew && NeedsUpgrade(SQLConnection);
        qryHosts->Open();
        qrySettings->Open();
        ApplyLanguageRule(qrySettings->AsInteger(QStringLiteral("Language")));
        // A file of an earlier version is changed in nothing (tables, journal) before the operator agrees.
        if (earlierVersion && !offerUpgrade()) {
            useAsItIs();
        } else {
            useWriteAheadLog(SQLConnection);
            // Only a file that is known to be ours gets the newer tables.
            addNewTables();
            Options->Load();
        }

        NextRunAt = GetNextSyncTime(Now(), qrySettings->AsInteger(QStringLiteral("PingInterval")) / 86400.0);
        NextEmailAt = GetNextSyncTime(Now(), qrySettings->AsInteger(QStringLiteral("SendEmailinterval")) / 86400.0);

        HostsList.clear();
        LoadHostsArr();
        m_opened = true;
        StoreMemory::SetInUse(m_path);
        // A journal left by the last run goes into the file before the file is checked.
        Checkpoint();
        startIntegrityCheck();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
}

bool TfDM::offerUpgrade()
{
    // Earlier versions kept the answer in the file itself.
    bool declined = StoreMemory::UpgradeDeclined(m_path);
    if (!declined && tableExists(QStringLiteral("Options"))) {
        Options->Load();
        declined = Options->Enabled(Option::UpgradeDeclined);
    }
    if (declined)
        return false;
    if (!Notify::Confirm(txtUpgradeStore)) {
        StoreMemory::SetUpgradeDeclined(m_path);
        Notify::ShowInformation(
            FormatEntry(txtUpgradeDeclinedOff, { QDir::toNativeSeparators(StoreMemory::FileName()) }));
        return false;
    }
    // A failed upgrade leaves the file as it was, still usable.
    try {
        UpgradeStore(SQLConnection, StoreProgressHandler());
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
        return false;
    }
    return true;
}

void TfDM::useAsItIs()
{
    if (tableExists(QStringLiteral("Options")))
        Options->Load();
    // Without the table of outages a host's changes could not be kept: no alerts.
    if (!tableExists(QStringLiteral("Outages")))
        Options->Override(Option::AlertDownAfter, 0);
}

bool TfDM::tableExists(const QString& name)
{
    QSqlQuery query(SQLConnection);
    if (!ExecBound(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), { name }))
        throw EMonitorError(SqlErrorText(query.lastError()));
    return query.next();
}

TSettingsQuery& TfDM::Settings() const
{
    if (!qrySettings->Active())
        throw EMonitorError(DatabaseNotOpenText());
    return *qrySettings;
}

bool TfDM::InsertDetails(const QString& Host, double PingSize, double PingTimeout, double PingTTL,
                         const QString& PingId, const QString& PingThreadNum, const QString& ReplyIPAddr,
                         int ReplyStatus, double ReplyRTT, double ReplyDataSize, int ReplyTotal, int ErrCode,
                         const QString& ErrMsg)
{
    // The general format: shortest form of at most 15 significant digits, a point as separator.
    const auto real = [](double v) { return QString::number(v, 'g', 15); };
    if (m_writingStopped) {
        storeFault(faultStopped, FormatEntry(txtWritingStopped, { QDir::toNativeSeparators(m_path) }));
        return false;
    }
    try {
        if (!SQLConnection.isOpen())
            throw EMonitorError(DatabaseNotOpenText());
        // Prepared once: compiling the statement and its trigger for every ping cost more than running them.
        // Every value is bound as text, so the column affinities store exactly what the quoted literals would.
        if (!m_insertDetails) {
            m_insertDetails = std::make_unique<QSqlQuery>(SQLConnection);
            if (!m_insertDetails->prepare(
                    QStringLiteral("INSERT INTO Details(Host,PingSize,PingTimeout,PingTTL,PingID,PingThreadNum,"
                                   "ReplyIPAddr,ReplyStatus,ReplyRTT,ReplyDataSize,ReplyTotal,ErrCode,ErrMsg) SELECT "
                                   "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?"))) {
                const QString message = SqlErrorText(m_insertDetails->lastError());
                m_insertDetails.reset();
                throw EMonitorError(message);
            }
        }
        QSqlQuery& query = *m_insertDetails;
        // A null QString would bind as NULL; the literal form gives an empty text.
        const auto text = [](const QString& v) { return v.isNull() ? QStringLiteral("") : v; };
        for (const QString& value :
             { text(Host), real(PingSize), real(PingTimeout), real(PingTTL), text(PingId), text(PingThreadNum),
               text(ReplyIPAddr), QString::number(ReplyStatus), real(ReplyRTT), real(ReplyDataSize),
               QString::number(ReplyTotal), QString::number(ErrCode), text(ErrMsg) })
            query.addBindValue(value);
        const bool ok = query.exec();
        sqlite3* handle = SqliteHandle(SQLConnection);
        const int code = ok || !handle ? SQLITE_OK : sqlite3_errcode(handle) & 0xff;
        const QString message = ok ? QString() : SqlErrorText(query.lastError());
        query.finish();
        if (!ok && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) && !m_corruptionChecked) {
            m_corruptionChecked = true;
            const QString damage = quickCheck();
            stopWriting(damage.isEmpty() ? message : damage);
            return false;
        }
        if (!ok && code != SQLITE_CONSTRAINT && code != SQLITE_OK) {
            storeFault(code, message);
            return false;
        }
        if (!ok)
            throw EMonitorError(message);
        if (m_batchOwnsTransaction)
            ++m_batchStored;
        else
            storedAgain();
    } catch (const EMonitorError& e) {
        if (m_batchDepth > 0)
            m_batchErrors << e.Message();
        else
            Notify::ShowError(e.Message());
        return false;
    }
    return true;
}

void TfDM::BeginBatch()
{
    if (m_batchDepth++ > 0 || !SQLConnection.isOpen())
        return;
    // Outside a transaction of its own (the operator's reset, an upgrade) only: never nested.
    m_batchStored = 0;
    m_batchOwnsTransaction = QSqlQuery(SQLConnection).exec(QStringLiteral("BEGIN"));
}

void TfDM::commitBatch()
{
    if (!m_batchOwnsTransaction)
        return;
    m_batchOwnsTransaction = false;
    const int inserted = std::exchange(m_batchStored, 0);
    QSqlQuery commit(SQLConnection);
    if (commit.exec(QStringLiteral("COMMIT"))) {
        if (inserted > 0)
            storedAgain();
        return;
    }
    sqlite3* handle = SqliteHandle(SQLConnection);
    const int code = handle ? sqlite3_errcode(handle) & 0xff : SQLITE_ERROR;
    const QString message = SqlErrorText(commit.lastError());
    QSqlQuery(SQLConnection).exec(QStringLiteral("ROLLBACK"));
    // A full disk refuses every commit: one box, not one per batch.
    storeFault(code, message);
    if (inserted > 0)
        emit LogLine(FormatEntry(txtBatchNotStored, { inserted }));
}

void TfDM::storedAgain()
{
    if (m_faultLoggedAt.isEmpty())
        return;
    m_faultLoggedAt.clear();
    emit LogLine(FormatEntry(txtPingsStoredAgain, { QDir::toNativeSeparators(m_path) }));
}

void TfDM::EndBatch()
{
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return;
    commitBatch();
    if (m_sinceCheckpoint.isValid() && m_sinceCheckpoint.elapsed() >= checkpointEveryMs)
        Checkpoint();
    // Shown once the transaction is over, so nothing run from inside an error box finds it open.
    const QStringList errors = std::exchange(m_batchErrors, {});
    for (const QString& message : errors)
        Notify::ShowError(message);
}

bool TfDM::LoadHostsArr()
{
    HostsList.clear();
    if (!SQLConnection.isOpen())
        throw EMonitorError(DatabaseNotOpenText());
    QSqlQuery query(SQLConnection);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT * FROM Hosts")))
        throw EMonitorError(SqlErrorText(query.lastError()));
    const int ip = query.record().indexOf(QStringLiteral("IP"));
    while (query.next())
        HostsList << query.value(ip).toString();
    if (query.lastError().isValid())
        throw EMonitorError(SqlErrorText(query.lastError()));
    return true;
}

void TfDM::qryHostsBeforeInsert()
{
    qryHosts->IPReadOnly = false;
}

void TfDM::qryHostsBeforeEdit()
{
    qryHosts->IPReadOnly = true;
}

void TfDM::qryHostsAfterRefresh()
{
    try {
        LoadHostsArr();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
}

void TfDM::qryDetailsBeforeInsert()
{
    // Details rows arise only from stored pings: an insert from a grid is refused without a word.
}

void TfDM::dsSettingsStateChange()
{
    dsSettingsInsert = false;
    dsSettingsEdit = false;
    if (qrySettings->State() == TDataSetState::Edit)
        dsSettingsEdit = true;
    else if (qrySettings->State() == TDataSetState::Insert)
        dsSettingsInsert = true;
}

void TfDM::qrySettingsBeforeEdit()
{
    dsSettingsStateChange();
}

void TfDM::qrySettingsBeforePost()
{
    for (const char* column : { "PingTimeout", "PingPacketSize", "PingAttemts", "PingInterval", "SendEmailinterval" }) {
        const QString name = QString::fromLatin1(column);
        if (qrySettings->IsNull(name))
            qrySettings->SetField(name, 0);
    }
}

QStringList HostColumnTitles()
{
    return { txtColIP,
             txtColAlias,
             txtColLastPingDate,
             txtColLastPingResponse,
             txtColTotalPings24,
             txtColSuccessPings24,
             txtColSuccessRate24,
             txtColTotalPingsWeek,
             txtColSuccessPingsWeek,
             txtColSuccessRateWeek,
             txtColTotalPingsMonth,
             txtColSuccessPingsMonth,
             txtColSuccessRateMonth };
}
