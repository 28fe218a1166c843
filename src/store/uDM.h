#pragma once

#include "settings/uUtils.h"
#include "store/uDbFile.h"
#include "store/uOptions.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

enum class TDataSetState
{
    Inactive,
    Browse,
    Edit,
    Insert
};

// The host grid's query ("SELECT * FROM Hosts"): the operator adds hosts, changes aliases and deletes hosts;
// every figure column is written by the trigger alone.
class THostsQuery : public QSqlTableModel
{
    Q_OBJECT

public:
    THostsQuery(QObject* parent, const QSqlDatabase& db);

    // Raises EMonitorError with the database's message.
    void Open();

    TDataSetState State() const { return m_state; }
    // The row being edited or inserted, -1 in browse state.
    int EditRow() const { return m_editRow; }
    int RowOfIP(const QString& ip) const;
    int FieldIndex(const QString& name) const;

    // Navigator operations; errors are shown to the operator, never thrown.
    int Insert(); // appends a new row and returns it
    bool Edit(int row);
    bool Post();
    void Cancel();
    bool Delete(int row);
    bool Refresh();
    // Re-reads one host's row in place (after a stored ping); waits while a row is being edited.
    bool RefreshHost(const QString& ip);

    bool IPReadOnly = true;

    // Reads every row: each host's row is refreshed in place after its pings.
    bool select() override;

    QVariant data(const QModelIndex& item, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void BeforeInsert();
    void BeforeEdit();
    // After every post, cancel, delete and refresh.
    void AfterRefresh();
    void StateChange();

protected:
    bool insertRowIntoTable(const QSqlRecord& values) override;

private:
    void setState(TDataSetState state, int row);
    bool hostListed(const QString& ip) const;

    TDataSetState m_state = TDataSetState::Inactive;
    int m_editRow = -1;
    mutable QHash<QString, int> m_rowsOfIP;
    mutable bool m_rowsOfIPValid = false;
    std::unique_ptr<QSqlQuery> m_hostRow;
    QHash<int, QVector<QVariant>> m_freshRows; // rows re-read since the last select(), by row
    int m_firstFigure = 2; // columns from here on are written by the trigger alone
};

// The one settings row, kept in memory as the query's current row; read by column name at the moment of use.
class TSettingsQuery : public QObject
{
    Q_OBJECT

public:
    TSettingsQuery(QObject* parent, const QSqlDatabase& db);

    QString SQL = QStringLiteral("SELECT * FROM Settings");

    void Open();
    bool Active() const { return m_state != TDataSetState::Inactive; }
    TDataSetState State() const { return m_state; }

    // Readers raise EMonitorError when the row is not open or has no such column.
    QVariant FieldByName(const QString& name) const;
    int AsInteger(const QString& name) const;
    bool AsBoolean(const QString& name) const;
    QString AsString(const QString& name) const;
    bool IsNull(const QString& name) const;
    QStringList FieldNames() const;

    void Edit();
    // Puts the row into edit state when needed.
    void SetField(const QString& name, const QVariant& value);
    // Writes the row; on failure raises EMonitorError and the row stays in edit with the operator's values.
    void Post();
    void Cancel();

signals:
    void BeforeEdit();
    void BeforePost();
    void StateChange();

private:
    void setState(TDataSetState state);
    int indexOf(const QString& name) const;

    QSqlDatabase m_db;
    TDataSetState m_state = TDataSetState::Inactive;
    QSqlRecord m_row; // the values as the program sees them, edits included
    QSqlRecord m_stored; // the values as last read from the file
    qint64 m_rowId = 0;
};

// A read-only query with a statement text, for the details window and the report.
class TDetailsQuery : public QSqlQueryModel
{
    Q_OBJECT

public:
    TDetailsQuery(QObject* parent, const QSqlDatabase& db);

    QString SQL;
    bool Active() const { return m_active; }
    // Raise EMonitorError with the database's message.
    void Open();
    void Close();
    // The values are bound to the statement's '?' placeholders, in order.
    void ExecSQL(const QVariantList& values = {});

    // The i18n cell formatters under their former names, for callers not moved yet.
    static QString DateTimeFieldText(const QVariant& stored);
    static QString NumberFieldText(const QVariant& stored);

signals:
    void StateChange();

private:
    QSqlDatabase m_db;
    bool m_active = false;
};

class QThread;

class TfDM : public QObject
{
    Q_OBJECT

public:
    explicit TfDM(QObject* parent = nullptr);
    ~TfDM() override;

    // The opening step: runs once, from the constructor. An error is shown and ends it where it stands.
    void FormCreate();
    // True when the opening step ran to its end.
    bool Opened() const { return m_opened; }
    // The opening step found the file held by another copy of the program, which this copy must leave to it.
    bool HeldByAnotherCopy() const { return m_heldByAnotherCopy; }
    // The file opened, absolute.
    QString Path() const { return m_path; }
    // Between cycles: a file deleted or replaced under the running program is written back at its name from the
    // open connection, which then goes on in the restored file. Tells the operator once.
    // Then the journal is written into the file (see Checkpoint).
    void CheckDatabaseFile();
    // What the opening step has to tell the operator without a box (files made private, an open folder); the
    // window or the service logs these lines once it is up.
    const QStringList& OpeningNotes() const { return m_openingNotes; }
    // Writes the journal into the database file, so that the file alone holds every ping stored so far; a journal
    // deleted meanwhile is written from the open connection and made again. A file changed in place behind the
    // program (truncated, overwritten) is found first: writing stops, what the connection still reads is saved
    // beside it and the operator is told once. Ends the batch's transaction when one is open.
    bool Checkpoint();
    // Off: the engine's own checkpoints alone, as before (the benchmark compares both ways).
    bool CheckpointsOn = true;
    // Pings go into the file: no change in place and no damage found.
    bool WritingStopped() const { return m_writingStopped; }
    // A background integrity check of the file is under way.
    bool CheckingIntegrity() const { return m_integrityThread != nullptr; }

    QSqlDatabase SQLConnection;
    THostsQuery* qryHosts = nullptr;
    TSettingsQuery* qrySettings = nullptr;
    TDetailsQuery* qryDetails = nullptr;
    TDetailsQuery* qryReport = nullptr;
    // Settings beyond the settings row; loaded by the opening step.
    TOptions* Options = nullptr;

    TDateTime NextRunAt = 0;
    TDateTime NextEmailAt = 0;
    bool dsSettingsEdit = false;
    bool dsSettingsInsert = false;
    QStringList HostsList;

    // False when the row could not be stored (the error has been shown).
    bool InsertDetails(const QString& Host, double PingSize, double PingTimeout, double PingTTL, const QString& PingId,
                       const QString& PingThreadNum, const QString& ReplyIPAddr, int ReplyStatus, double ReplyRTT,
                       double ReplyDataSize, int ReplyTotal, int ErrCode, const QString& ErrMsg);
    bool LoadHostsArr();

    // Results stored between these two calls share one transaction; the error boxes of failed inserts are shown
    // after it ends. Nests; the outermost pair counts.
    void BeginBatch();
    void EndBatch();

    // The HTML report of every host; false, with nothing shown, on any failure.
    bool GenerateReport(const QString& filename);

    // Raises EMonitorError when the opening step did not reach the settings row.
    TSettingsQuery& Settings() const;

signals:
    // The connection was closed and opened again on a restored file: every statement prepared on it is gone.
    void ConnectionReopened();
    // A line for the monitor's log.
    void LogLine(const QString& line);

public slots:
    void qryHostsBeforeInsert();
    void qryHostsBeforeEdit();
    void qryHostsAfterRefresh();
    void qryDetailsBeforeInsert();
    void dsSettingsStateChange();
    void qrySettingsBeforeEdit();
    void qrySettingsBeforePost();

private:
    void openConnection();
    void createSchema();
    // Tables of newer versions, created where missing (new files and files of earlier versions) in one transaction.
    void addNewTables();
    // A file of an earlier version gets the current index and triggers if the operator agrees; asked once, the
    // answer kept outside the file. False: the file stays as it is.
    bool offerUpgrade();
    // An earlier version's file left as it is: what needs the newer tables is off.
    void useAsItIs();
    bool tableExists(const QString& name);

    void reopenConnection();
    // The file as the last checkpoint left it, to find a change made in place behind the program.
    void rememberFileState();
    bool fileChangedInPlace();
    qint64 committedSize();
    void stopWriting(const QString& reason);
    // A ping that could not be stored: the first of each kind is a box, the rest a log line at most once a minute.
    void storeFault(int kind, const QString& detail);
    void startIntegrityCheck();
    // Ends the batch's own transaction; a failure is a store fault.
    void commitBatch();
    // A ping reached the file after a fault: said once in the log.
    void storedAgain();
    void integrityChecked(const QString& result);
    QString quickCheck();

    QString m_connectionName;
    bool m_opened = false;
    std::unique_ptr<QSqlQuery> m_insertDetails;
    int m_batchDepth = 0;
    bool m_batchOwnsTransaction = false;
    int m_batchStored = 0; // rows inserted in the batch's transaction, not committed yet
    QStringList m_batchErrors;
    QString m_path; // absolute, fixed at opening: the working directory may change later
    std::unique_ptr<TDbInstanceLock> m_instanceLock;
    bool m_heldByAnotherCopy = false;
    bool m_restoreFailureShown = false;
    QStringList m_openingNotes;
    QElapsedTimer m_sinceCheckpoint;
    qint64 m_checkedSize = -1; // file size after the last checkpoint; -1: not known
    QByteArray m_checkedHead; // its header then
    bool m_walMode = false;
    bool m_journalSeen = false; // the -wal file existed at the last checkpoint
    bool m_writingStopped = false;
    QHash<int, qint64> m_faultLoggedAt; // by kind, monotonic ms of the last box or log line
    bool m_corruptionChecked = false;
    QThread* m_integrityThread = nullptr;
};

extern TfDM* fDM;

// The titles of the columns of Hosts, in table order, in the current language (grid and report).
QStringList HostColumnTitles();

// The database file, in the current directory unless the command line names another.
inline constexpr const char* DatabaseFileName = "TarquelMONITOR.db";
// The file the next opening uses: the one set, else DatabaseFileName in the current directory at that moment.
void SetDatabasePath(const QString& path);
QString DatabasePath();
