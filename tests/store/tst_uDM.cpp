/*
 * Tests the data module TfDM on real SQLite files in temporary folders. It covers the schema and
 * defaults of a new file; refusal of foreign, partial, emptied, locked, read-only and damaged
 * files; recovery when the file is deleted, replaced or changed behind the program or the disk
 * fills; the SQL text helpers; the triggers that keep each host's ping figures; the host grid's
 * query; and the settings row. initTestCase installs one Notify error handler that appends every
 * box to recordedErrors. init empties that list and cleanup fails any test that left a box unread,
 * so each expected box must be taken with takeErrors.
 */
#include "TempDatabase.h"
#include "UnprivilegedRun.h"

#include "common/uAddress.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uPingStore.h"
#include "store/uSqlText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>

#include <sys/stat.h>

namespace {

// Written by the error handler from initTestCase and shared by every test of the run; read only
// through takeErrors.
QStringList recordedErrors;

// Every error box the data module raised since the last call.
QStringList takeErrors()
{
    // Swapping with an empty list returns the boxes and empties the global in one step, so the
    // next call sees only boxes raised after this one.
    QStringList errors;
    errors.swap(recordedErrors);
    return errors;
}

// Runs on the module's own connection, so the module's SQL functions such as GETDATE are
// available. A failed statement is only warned about, and the query comes back with no rows to
// read.
QSqlQuery run(TfDM* dm, const QString& sql)
{
    QSqlQuery query(dm->SQLConnection);
    if (!query.exec(sql))
        qWarning().noquote() << "statement failed:" << sql << query.lastError().text();
    return query;
}

// Gives an invalid QVariant when the statement failed or returned no row, so toInt then yields 0
// and toString an empty text.
QVariant scalar(TfDM* dm, const QString& sql)
{
    QSqlQuery query = run(dm, sql);
    return query.next() ? query.value(0) : QVariant();
}

// Every row's first column as text, in the order the statement returns them; empty when the
// statement fails.
QStringList column(TfDM* dm, const QString& sql)
{
    QStringList values;
    QSqlQuery query = run(dm, sql);
    while (query.next())
        values << query.value(0).toString();
    return values;
}

// Inserts straight into the table, past the host query and its entry rules, and without touching
// HostsList. A missing alias is stored as empty text, not NULL, since QuotedStr of an empty string
// gives ''.
void addHost(TfDM* dm, const QString& ip, const QString& alias = QString())
{
    ExecSQL(dm->SQLConnection,
            QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, %2)").arg(QuotedStr(ip), QuotedStr(alias)));
}

// A value of the host's row and the storage class SQLite gave it.
QVariant hostValue(TfDM* dm, const QString& ip, const QString& name)
{
    // The name is pasted in unquoted, so callers can pass an expression such as typeof(Alias) as
    // well as a plain column. The IP goes through QuotedStr, so an IP with a quote stays one
    // literal.
    return scalar(dm, QStringLiteral("SELECT %1 FROM Hosts WHERE IP = %2").arg(name, QuotedStr(ip)));
}

// SQLite names the storage class as integer, real, text, blob or null; the tests use it to tell a
// stored 100 from 100.0 and '5' from 5.
QString hostType(TfDM* dm, const QString& ip, const QString& name)
{
    return hostValue(dm, ip, QStringLiteral("typeof(%1)").arg(name)).toString();
}

// Columns come in table order. A NULL is written <null> so that it differs from an empty text, and
// an unknown IP gives an empty list.
QStringList hostRow(TfDM* dm, const QString& ip)
{
    QSqlQuery query = run(dm, QStringLiteral("SELECT * FROM Hosts WHERE IP = %1").arg(QuotedStr(ip)));
    QStringList values;
    if (query.next()) {
        for (int i = 0; i < query.record().count(); ++i)
            values << (query.isNull(i) ? QStringLiteral("<null>") : query.value(i).toString());
    }
    return values;
}

// One ping result as the ping cycle hands it over: a success when dataSize > 0.
void ping(TfDM* dm, const QString& host, double dataSize, double rtt = 1,
          const QString& replyIP = QStringLiteral("127.0.0.1"))
{
    // The other arguments are fixed: packet size 32, timeout 1000, TTL 0, ping id and thread
    // number "1", status 0, reply total 0 and error code 0. dataSize decides both the message text
    // and whether the host figures count the ping as a success.
    dm->InsertDetails(host, 32, 1000, 0, QStringLiteral("1"), QStringLiteral("1"), replyIP, 0, rtt, dataSize, 0, 0,
                      dataSize > 0 ? QStringLiteral("Success") : QStringLiteral("Request Timed Out"));
}

// Two rows stored in the same millisecond would tie on PingDatetime.
void nextMillisecond()
{
    // PingDatetime keeps milliseconds, so 3 ms between two inserts is enough for the newer row to
    // sort strictly after the older one.
    QThread::msleep(3);
}

// Strips every blank and one pair of outer parentheses. For example, a declared DECIMAL(38, 2)
// becomes DECIMAL(38,2), and a default (GETDATE()) becomes GETDATE(). A default "0" keeps its
// double quotes.
QString normalized(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    // A default written in parentheses is the same default.
    if (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
        text = text.mid(1, text.size() - 2);
    return text;
}

// Local time to the millisecond, with a space between date and time: the form GETDATE returns and
// PingDatetime holds.
const QString localTimePattern = QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$");

QDateTime fixedNow()
{
    // 10:37:25.400 on a fixed day; the schedule checks count the next run on from this instant.
    return QDateTime(QDate(2014, 5, 14), QTime(10, 37, 25, 400));
}

// A whole-second TDateTime on a day of the same month as fixedNow, to compare with NextRunAt and
// NextEmailAt.
TDateTime at(int h, int mi, int s, int day = 14)
{
    return DateTimeFromQt(QDateTime(QDate(2014, 5, day), QTime(h, mi, s)));
}

// A failed QVERIFY here leaves only this helper: the test is still marked failed, but it goes on
// after the call.
void writeFile(const QString& name, const QByteArray& content)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// What the helper process left behind: the texts of its error boxes, whether it reported a
// successful open, and whether it ended on its own with exit code 0.
struct HelperResult
{
    QStringList errors;
    bool opened = false;
    bool finished = false;
};

// Runs a second program start-up in the given directory, as a process of its own.
HelperResult openInOtherProcess(const QString& directory)
{
    HelperResult result;
    QProcess helper;
    // UDM_OPEN_HELPER is the helper program's path, given to the build as a macro; the helper gets
    // the folder to open as its only argument.
    helper.start(QStringLiteral(UDM_OPEN_HELPER), { directory });
    // Thirty seconds at most; a helper still running then is killed and counts as not finished.
    result.finished
        = helper.waitForFinished(30000) && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
    if (!result.finished)
        helper.kill();
    // The helper reports on standard output, one line per fact: "error: " followed by the box's
    // text, or "opened: 1" after a successful open. Output is read even from a killed helper.
    for (const QString& line : QString::fromUtf8(helper.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("error: ")))
            result.errors << line.mid(7);
        else if (line == QLatin1String("opened: 1"))
            result.opened = true;
    }
    return result;
}

// Another tool holding the engine's lock on the file for a while, as a process of its own: "write" takes the
// exclusive lock a sqlite3 shell's BEGIN EXCLUSIVE takes, "read" the shared lock of a backup reading the file.
class TForeignLock
{
public:
    // Starts a python3 script that takes the lock, prints once it holds it, sleeps for the given
    // seconds and commits.
    TForeignLock(const QString& path, const QString& kind, double seconds)
    {
        // The write kind's BEGIN EXCLUSIVE locks the file against every other connection at once.
        // The read kind keeps a read transaction open after its SELECT, as a backup reading the
        // file does.
        const QString begin = kind == QLatin1String("write")
            ? QStringLiteral("c.execute('BEGIN EXCLUSIVE')")
            : QStringLiteral("c.execute('BEGIN'); c.execute('SELECT COUNT(*) FROM Hosts').fetchall()");
        // With isolation_level=None, Python's sqlite3 module issues no BEGIN or COMMIT of its own.
        // The lock is therefore exactly what the chosen statements take, and it lasts until the
        // script's own COMMIT after the sleep.
        const QString script = QStringLiteral("import sqlite3, sys, time\n"
                                              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                              "%1\n"
                                              "print('locked', flush=True)\n"
                                              "time.sleep(float(sys.argv[2]))\n"
                                              "c.execute('COMMIT')\n")
                                   .arg(begin);
        // The script receives the file path as argv[1] and the seconds to hold as argv[2].
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        { QStringLiteral("-c"), script, path, QString::number(seconds) });
        // True only once the script has printed "locked", which is after its lock is held. A
        // script that cannot start or lock within 10 s leaves it false.
        m_locked = m_process.waitForReadyRead(10000) && m_process.readAllStandardOutput().startsWith("locked");
    }
    ~TForeignLock()
    {
        // Killing the script ends its process, and the lock goes with it, without waiting for the
        // sleep to end.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool Locked() const { return m_locked; }

private:
    QProcess m_process;
    bool m_locked = false;
};

// Builds a message about a path in native separators, the form the module's messages are expected
// to use.
QString messageAbout(const QString& entry, const QString& path, const QVariant& detail)
{
    return FormatEntry(entry, { QDir::toNativeSeparators(path), detail });
}

// The pings a file holds when read on its own, as a backup or another reader after the program sees it: the
// file is copied without its journal, as a power cut right now would leave it.
int pingsInFileAlone(const QString& path)
{
    // The copy has no -wal file beside it, so rows still only in the write-ahead log are not
    // counted. The result is what the main file holds by itself, or -1 when the copy or the count
    // fails.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.db"));
    if (!QFile::copy(path, copy))
        return -1;
    int count = -1;
    {
        // The connection and query live in an inner block so that no handle is left when
        // removeDatabase runs, which Qt otherwise warns about.
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("file-alone"));
        check.setDatabaseName(copy);
        QSqlQuery query(check);
        if (check.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM Details")) && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("file-alone"));
    return count;
}

// Bare names of the files matching the wildcard, not paths; callers join them to the folder.
QStringList filesLike(const QString& dir, const QString& pattern)
{
    return QDir(dir).entryList({ pattern }, QDir::Files);
}
} // namespace

// Each test opens its own TempDatabase and reads the file back through raw SQL to check what the
// module stored.
class TestDM : public QObject
{
    Q_OBJECT

private slots:
    // Installed once for the whole run and never replaced, so every test's boxes land in
    // recordedErrors.
    void initTestCase()
    {
        Notify::SetErrorHandler([](const QString& message) { recordedErrors << message; });
    }

    void init()
    {
        // Drops boxes left from before the test and takes the module off any fixed clock a
        // previous test set.
        takeErrors();
        SetNowFunction(nullptr);
    }

    // A box nobody expected is a fault of its own.
    void cleanup()
    {
        // Taking the boxes here also clears those of a failed test, so they are not blamed on the
        // next one.
        const QStringList errors = takeErrors();
        SetNowFunction(nullptr);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1String(" | "))));
    }

    // ---- Opening ------------------------------------------------------------------------------------------------

    void newDatabaseSchema_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns"); // name|declared type|notnull|default|pk

        // Hosts: the IP is the primary key, and only LastPingResponse among the first four columns
        // has a default, 0.
        QStringList hosts = { "IP|VARCHAR(15)|1||1", "Alias|VARCHAR(50)|0||0", "LastPingDate|DATETIME|0||0",
                              "LastPingResponse|NVARCHAR(20)|0|0|0" };
        // Each of the three windows adds a total, a success count and a rate, all NOT NULL with
        // default 0.
        for (const char* window : { "24", "Week", "Month" }) {
            const QString w = QString::fromLatin1(window);
            hosts << "TotalPings" + w + "|INT|1|0|0"
                  << "SuccessPings" + w + "|INT|1|0|0"
                  << "SuccessRate" + w + "|DECIMAL(38,2)|1|0|0";
        }
        QTest::addRow("Hosts") << "Hosts" << hosts;
        // Details declares its numeric defaults as the quoted text "0", which normalized keeps.
        // PingDatetime defaults to GETDATE(), the module's own SQL function.
        QTest::addRow("Details") << "Details"
                                 << QStringList{ "ID|INTEGER|0||1",
                                                 "Host|NVARCHAR(50)|1||0",
                                                 "PingSize|DECIMAL(38,20)|1|\"0\"|0",
                                                 "PingTimeout|DECIMAL(38,20)|1|\"0\"|0",
                                                 "PingTTL|DECIMAL(38,20)|1|\"0\"|0",
                                                 "PingId|NVARCHAR(50)|0||0",
                                                 "PingThreadNum|NVARCHAR(50)|0||0",
                                                 "ReplyIPAddr|NVARCHAR(50)|0||0",
                                                 "ReplyStatus|INTEGER|1|\"0\"|0",
                                                 "ReplyRTT|DECIMAL(38,20)|1|\"0\"|0",
                                                 "ReplyDataSize|DECIMAL(38,20)|1|\"0\"|0",
                                                 "ReplyTotal|INTEGER|1|\"0\"|0",
                                                 "ErrCode|INTEGER|1|\"0\"|0",
                                                 "ErrMsg|NVARCHAR(100)|0||0",
                                                 "PingDatetime|DATETIME|1|GETDATE()|0" };
        QTest::addRow("Settings") << "Settings"
                                  << QStringList{ "DatabasePath|NVARCHAR(100)|0||1",
                                                  "PingTimeout|INTEGER|1|1000|0",
                                                  "PingPacketSize|INTEGER|1|32|0",
                                                  "PingAttemts|INTEGER|1|1|0",
                                                  "PingInterval|INTEGER|1|100|0",
                                                  "SendEmailinterval|INTEGER|1|43200|0",
                                                  "EmailRecipients|NVARCHAR(1000)|0||0",
                                                  "ServerPort|INTEGER|0||0",
                                                  "ServerAdd|NVARCHAR(32)|0||0",
                                                  "User|NVARCHAR(50)|0||0",
                                                  "Password|NVARCHAR(50)|0||0",
                                                  "Proxy|NVARCHAR(32)|0||0",
                                                  "ProxyPort|INTEGER|0||0",
                                                  "ProxyUser|NVARCHAR(50)|0||0",
                                                  "ProxyPass|NVARCHAR(50)|0||0",
                                                  "AutoStartAgent|BOOLEAN|1|true|0",
                                                  "Language|TINYINT|1|0|0" };
    }

    void newDatabaseSchema()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);

        TempDatabase db;
        QVERIFY(db.dm()->Opened());
        QStringList actual;
        // table_info lists columns in declaration order, so the comparison checks the order as
        // well as the definitions.
        QSqlQuery info = run(db.dm(), QStringLiteral("PRAGMA table_info(%1)").arg(table));
        while (info.next()) {
            actual << QStringList{ info.value(QStringLiteral("name")).toString(),
                                   normalized(info.value(QStringLiteral("type")).toString()),
                                   info.value(QStringLiteral("notnull")).toString(),
                                   normalized(info.value(QStringLiteral("dflt_value")).toString()),
                                   info.value(QStringLiteral("pk")).toString() }
                          .join(QLatin1Char('|'));
        }
        QCOMPARE(actual, columns);
    }

    void newDatabaseObjects()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        QVERIFY(dm->Opened());
        // sqlite_sequence exists only when some table is declared AUTOINCREMENT, so it belongs to
        // the expected list.
        QCOMPARE(column(dm, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
                 (QStringList{ "Details", "HostCounts", "Hosts", "HourlyHistogram", "HourlyRollup", "Options",
                               "Outages", "Outbox", "Settings", "sqlite_sequence" }));
        const QStringList indexes = column(dm, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"));
        // Automatic indexes back the text primary keys of Hosts and Settings. Details' INTEGER
        // PRIMARY KEY is the rowid and needs none.
        QVERIFY(indexes.contains(QStringLiteral("sqlite_autoindex_Hosts_1")));
        QVERIFY(indexes.contains(QStringLiteral("sqlite_autoindex_Settings_1")));
        // All five triggers are on Details and none is on Hosts, so writes straight to Hosts, like
        // addHost's, run no trigger.
        QCOMPARE(column(dm,
                        QStringLiteral("SELECT name || ' on ' || tbl_name FROM sqlite_master WHERE type = "
                                       "'trigger' ORDER BY name")),
                 (QStringList{ "TRG_Details_DELETE_HostCounts on Details", "TRG_Details_DELETE_Rollup on Details",
                               "TRG_Details_UPDATE_HostCounts on Details", "TRG_Details_UPDATE_Hosts_INSERT on Details",
                               "TRG_Details_UPDATE_Rollup on Details" }));
        // Exactly one foreign key: Details.Host refers to Hosts.IP with ON DELETE CASCADE.
        // Deleting a host therefore removes its pings once foreign_keys is on.
        QSqlQuery fk = run(dm, QStringLiteral("PRAGMA foreign_key_list(Details)"));
        QVERIFY(fk.next());
        QCOMPARE(fk.value(QStringLiteral("table")).toString(), QStringLiteral("Hosts"));
        QCOMPARE(fk.value(QStringLiteral("from")).toString(), QStringLiteral("Host"));
        QCOMPARE(fk.value(QStringLiteral("to")).toString(), QStringLiteral("IP"));
        QCOMPARE(fk.value(QStringLiteral("on_delete")).toString(), QStringLiteral("CASCADE"));
        QVERIFY(!fk.next());
        QCOMPARE(scalar(dm, QStringLiteral("PRAGMA encoding")).toString(), QStringLiteral("UTF-8"));

        // The default row: every column but Language from its default.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Settings")).toInt(), 1);
        // Every column named in defaults must hold that value; every other one, such as the mail
        // and proxy fields, must be NULL.
        QSqlQuery row = run(dm, QStringLiteral("SELECT * FROM Settings"));
        QVERIFY(row.next());
        const QHash<QString, QVariant> defaults
            = { { "PingTimeout", 1000 },        { "PingPacketSize", 32 }, { "PingAttemts", 1 }, { "PingInterval", 100 },
                { "SendEmailinterval", 43200 }, { "AutoStartAgent", 1 },  { "Language", 0 } };
        for (int i = 0; i < row.record().count(); ++i) {
            const QString name = row.record().fieldName(i);
            if (defaults.contains(name))
                QCOMPARE(row.value(i).toInt(), defaults.value(name).toInt());
            else
                QVERIFY2(row.isNull(i), qPrintable(name));
        }
        // The declared default true is stored as the integer 1, not as a text.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT typeof(AutoStartAgent) FROM Settings")).toString(),
                 QStringLiteral("integer"));
    }

    void newDatabaseOpening()
    {
        // The fixed clock is set before the database is made, so the schedule is computed from
        // 10:37:25.400.
        SetNowFunction(fixedNow);
        // English texts are loaded first, so Pronto afterwards can only come from the stored
        // language 0 read at opening.
        LoadEnglishTexts();
        TempDatabase db;
        TfDM* dm = db.dm();
        QVERIFY(dm->Opened());

        // The file holds the mail passwords.
        struct stat st = {};
        // The mask keeps the permission and special bits, so 0600 means owner read and write and
        // nothing more.
        QCOMPARE(::stat(QFile::encodeName(db.databasePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        // synchronous 1 is NORMAL, cache_size 10000 is a count of pages, and busy_timeout is 10000
        // ms, the wait the lock tests measure against.
        const QHash<QString, QString> pragmas
            = { { "foreign_keys", "1" },   { "locking_mode", "exclusive" }, { "synchronous", "1" },
                { "journal_mode", "wal" }, { "cache_size", "10000" },       { "busy_timeout", "10000" } };
        for (auto it = pragmas.cbegin(); it != pragmas.cend(); ++it)
            QCOMPARE(scalar(dm, "PRAGMA " + it.key()).toString(), it.value());

        // GETDATE follows the real clock, not the fixed one: its stamp must lie within a minute of
        // the current time.
        const QString stamp = scalar(dm, QStringLiteral("SELECT GETDATE()")).toString();
        QVERIFY2(QRegularExpression(localTimePattern).match(stamp).hasMatch(), qPrintable(stamp));
        const QDateTime stamped = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY(std::abs(stamped.msecsTo(QDateTime::currentDateTime())) < 60000);

        // The stored language 0, the default intervals of 100 s and 12 h from the fixed clock.
        QCOMPARE(txtReady, QStringLiteral("Pronto"));
        // Ping interval 100 s: 10:37:25.4 is 38245.4 s after midnight, and the next multiple of
        // 100 is 38300 s, 10:38:20. Mail interval 43200 s: the next multiple is 12:00. Both are
        // compared with the same 1e-7 added.
        QVERIFY(std::fabs(dm->NextRunAt - (at(10, 38, 20) + 1e-7)) < 1e-10);
        QVERIFY(std::fabs(dm->NextEmailAt - (at(12, 0, 0) + 1e-7)) < 1e-10);
        QVERIFY(dm->HostsList.isEmpty());
        // Browse is the resting state: no row is being inserted or edited.
        QCOMPARE(dm->qryHosts->State(), TDataSetState::Browse);
        // The schema's transaction is closed: a new one can begin.
        QVERIFY(QSqlQuery(dm->SQLConnection).exec(QStringLiteral("BEGIN")));
        QVERIFY(QSqlQuery(dm->SQLConnection).exec(QStringLiteral("ROLLBACK")));
        // Neither settings flag is raised after opening.
        QVERIFY(!dm->dsSettingsEdit);
        QVERIFY(!dm->dsSettingsInsert);
    }

    void existingDatabaseIsUsedUnchanged()
    {
        TempDatabase db;
        addHost(db.dm(), QStringLiteral("127.0.0.2"), QStringLiteral("first"));
        addHost(db.dm(), QStringLiteral("127.0.0.3"), QStringLiteral("second"));
        ExecSQL(db.dm()->SQLConnection,
                QStringLiteral("UPDATE Settings SET PingInterval = 600, SendEmailinterval = 604800"));

        SetNowFunction(fixedNow);
        // Opens the same file again as a new start, after the first opening wrote two hosts and
        // new intervals.
        TfDM* dm = db.Open();
        QVERIFY(dm->Opened());
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Settings")).toInt(), 1);
        // The host list is loaded from the table at opening, in the order the two rows were added.
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3" }));
        QCOMPARE(dm->qryHosts->rowCount(), 2);
        // The schedule is realigned to the stored intervals at every start.
        QVERIFY(std::fabs(dm->NextRunAt - (at(10, 40, 0) + 1e-7)) < 1e-10);
        // Interval 600 s: from 38245.4 s after midnight, the next multiple of 600 is 38400 s,
        // 10:40:00. The weekly mail interval of 604800 s lands on midnight at the start of the
        // 18th.
        QVERIFY(std::fabs(dm->NextEmailAt - (at(0, 0, 0, 18) + 1e-7)) < 1e-10);
    }

    void languageAtOpening_data()
    {
        // Each row pairs a stored Language value with the text txtReady must hold after opening. 0
        // gives Pronto; 1 and the out-of-range 7 and -1 give Ready.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("ready");
        QTest::addRow("0") << "0"
                           << "Pronto";
        QTest::addRow("1") << "1"
                           << "Ready";
        QTest::addRow("7") << "7"
                           << "Ready";
        QTest::addRow("-1") << "-1"
                            << "Ready";
    }

    void languageAtOpening()
    {
        QFETCH(QString, stored);
        QFETCH(QString, ready);
        TempDatabase db;
        ExecSQL(db.dm()->SQLConnection, "UPDATE Settings SET Language = " + stored);
        ApplyLanguageRule(stored == QLatin1String("0") ? 1 : 0);
        QVERIFY(db.Open()->Opened());
        QCOMPARE(txtReady, ready);
    }

    void emptyFileIsTakenAsNew()
    {
        // With false, the test puts the file in place itself before db.Open opens it.
        TempDatabase db(false);
        writeFile(db.databasePath(), QByteArray());
        TfDM* dm = db.Open();
        // A zero-byte file the program never used gets the whole schema and the default settings
        // row, and its triggers count the first ping.
        QVERIFY(dm->Opened());
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Settings")).toInt(), 1);
        QVERIFY(column(dm, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
                    .contains(QStringLiteral("TRG_Details_UPDATE_Hosts_INSERT")));
        addHost(dm, QStringLiteral("127.0.0.2"));
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("TotalPings24")).toInt(), 1);
    }

    void foreignFileFails_data()
    {
        QTest::addColumn<bool>("sqlite");
        QTest::addColumn<QString>("error");
        // A valid SQLite file holding only an unrelated table fails on the engine's message for
        // the first missing table. A text file fails as not a database.
        QTest::addRow("unrelated table") << true << "no such table: Hosts";
        QTest::addRow("no database at all") << false << "file is not a database";
    }

    void foreignFileFails()
    {
        QFETCH(bool, sqlite);
        QFETCH(QString, error);

        TempDatabase db(false);
        if (sqlite) {
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
                other.setDatabaseName(db.databasePath());
                QVERIFY(other.open());
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("CREATE TABLE Other (x INTEGER)")));
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        } else {
            // Forty copies of a 60-byte line, 2400 bytes with no SQLite header for the engine to
            // find.
            writeFile(db.databasePath(),
                      QByteArray("These are a few lines of text, and no SQLite header at all.\n").repeated(40));
        }
        // The bytes before opening, kept to prove after Close that the failed opening wrote
        // nothing.
        const QByteArray before = [&] {
            QFile file(db.databasePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        TfDM* dm = db.Open();
        QVERIFY(!dm->Opened());
        // Exactly one box, carrying the engine's text as it stands.
        QCOMPARE(takeErrors(), QStringList{ error });

        // What the opening did not set up fails with a message, never a crash.
        QCOMPARE(dm->qryHosts->Insert(), -1);
        // Each entry point fails on its own when the opening failed. Insert gives -1 and Refresh
        // false, each with one box; Edit, Delete, Post and RefreshHost give false; a ping raises
        // one box; reading hosts or settings throws EMonitorError.
        QCOMPARE(takeErrors().size(), 1);
        QVERIFY(!dm->qryHosts->Refresh());
        QCOMPARE(takeErrors().size(), 1);
        QVERIFY(!dm->qryHosts->Edit(0));
        QVERIFY(!dm->qryHosts->Delete(0));
        QVERIFY(!dm->qryHosts->Post());
        dm->qryHosts->Cancel();
        QVERIFY(!dm->qryHosts->RefreshHost(QStringLiteral("127.0.0.1")));
        takeErrors();
        ping(dm, QStringLiteral("127.0.0.1"), 32);
        QCOMPARE(takeErrors().size(), 1);
        QVERIFY_THROWS_EXCEPTION(EMonitorError, dm->LoadHostsArr());
        QVERIFY(dm->HostsList.isEmpty());
        QVERIFY_THROWS_EXCEPTION(EMonitorError, dm->Settings());
        QVERIFY_THROWS_EXCEPTION(EMonitorError, dm->qrySettings->AsInteger(QStringLiteral("PingInterval")));
        QVERIFY_THROWS_EXCEPTION(EMonitorError, dm->qrySettings->Edit());
        // Post and Cancel of the settings query are called outside any throw check, so they must
        // return without throwing here.
        dm->qrySettings->Post();
        dm->qrySettings->Cancel();
        // The boxes these last calls raise are not counted.
        takeErrors();

        // The file is left as it was found.
        db.Close();
        QFile file(db.databasePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // A file that holds part of the schema (left by an older program or by hand) is used as it is and fails
    // where the missing part is first needed.
    void partialSchemaFails_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("error");
        // Without a Settings table the opening fails at its first read of settings. With a
        // Settings table but no row, it fails with the module's own message.
        QTest::addRow("no Settings table")
            << QStringList{ "CREATE TABLE Hosts (IP VARCHAR(15) PRIMARY KEY, Alias)" } << "no such table: Settings";
        QTest::addRow("no settings row") << QStringList{
            "CREATE TABLE Hosts (IP VARCHAR(15) PRIMARY KEY, Alias)",
            "CREATE TABLE Settings (PingInterval INTEGER, SendEmailinterval INTEGER, Language INTEGER)"
        } << "The Settings table holds no row.";
    }

    void partialSchemaFails()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, error);

        TempDatabase db(false);
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("partial"));
            other.setDatabaseName(db.databasePath());
            QVERIFY(other.open());
            for (const QString& statement : statements)
                QVERIFY(QSqlQuery(other).exec(statement));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("partial"));

        TfDM* dm = db.Open();
        // The opening fails with that single box and leaves NextRunAt at 0.0: no schedule is
        // computed from a file that did not open.
        QVERIFY(!dm->Opened());
        QCOMPARE(takeErrors(), QStringList{ error });
        QCOMPARE(dm->NextRunAt, 0.0);
        QVERIFY_THROWS_EXCEPTION(EMonitorError, dm->Settings());
        QVERIFY_THROWS_EXCEPTION(EMonitorError, dm->qrySettings->AsBoolean(QStringLiteral("AutoStartAgent")));
        // A ping fails on the missing Details table with the engine's message. The table count
        // afterwards shows the failed opening created none beyond those the row made.
        ping(dm, QStringLiteral("127.0.0.1"), 32);
        QCOMPARE(takeErrors(), QStringList{ "no such table: Details" });
        // Nothing was added to the file.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")).toInt(),
                 statements.size());
    }

    void otherWorkingDirectoryGetsItsOwnDatabase()
    {
        // Records whether the start folder already held a database file, so the end check does not
        // blame this test for one that was there.
        const QString startDir = QDir::currentPath();
        // DatabaseFileName is a bare name, found relative to the current directory.
        const bool startHadFile = QFileInfo::exists(QString::fromLatin1(DatabaseFileName));
        // Each TempDatabase works in a folder of its own as the current directory, so two of them
        // open two different files.
        TempDatabase first;
        addHost(first.dm(), QStringLiteral("127.0.0.2"));
        first.dm()->LoadHostsArr();
        {
            TempDatabase second;
            // The second database is new in its own folder, with no hosts and one default settings
            // row, while the first keeps its host.
            QVERIFY(second.dm()->Opened());
            QVERIFY(QFileInfo::exists(second.databasePath()));
            QVERIFY(second.dm()->HostsList.isEmpty());
            QCOMPARE(scalar(second.dm(), QStringLiteral("SELECT COUNT(*) FROM Hosts")).toInt(), 0);
            QCOMPARE(scalar(second.dm(), QStringLiteral("SELECT COUNT(*) FROM Settings")).toInt(), 1);
        }
        QCOMPARE(first.dm()->HostsList, QStringList{ "127.0.0.2" });
        // Once the inner database is gone, the working directory is back in the first one's
        // folder.
        QCOMPARE(QDir::currentPath(), first.path());
        first.Close();
        // After both are gone, the start folder holds a database file only if it held one before.
        QCOMPARE(QFileInfo::exists(QDir(startDir).filePath(QString::fromLatin1(DatabaseFileName))), startHadFile);
    }

    void secondCopyIsRefusedAndFirstKeepsWorking()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        QVERIFY(dm->Opened());
        LoadPortugueseTexts();

        // The helper runs the program's start-up on the same folder while this process still holds
        // the file open.
        const HelperResult refused = openInOtherProcess(db.path());
        QVERIFY(refused.finished);
        QVERIFY(!refused.opened);
        // The second copy has read no language yet.
        LoadEnglishTexts();
        QCOMPARE(refused.errors, QStringList{ txtDatabaseInUse });

        // Refusing the second copy leaves the first one writing: the ping is stored and counted.
        addHost(dm, QStringLiteral("127.0.0.2"));
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("SuccessPings24")).toInt(), 1);
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Settings")).toInt(), 1);

        // The lock goes with the first copy.
        db.Close();
        // After Close a new process opens the same folder with no box.
        const HelperResult accepted = openInOtherProcess(db.path());
        QVERIFY(accepted.finished);
        QCOMPARE(accepted.errors, QStringList());
        QVERIFY(accepted.opened);
    }

    void secondCopyIsRefusedAtOnce()
    {
        TempDatabase db;
        // Timed from before the helper starts, so the 5 s limit covers its whole run, start-up
        // included. That is half the 10 s busy timeout, so a refusal that waited the timeout out
        // would fail here.
        QElapsedTimer timer;
        timer.start();
        const HelperResult refused = openInOtherProcess(db.path());
        QVERIFY(refused.finished);
        LoadEnglishTexts();
        QCOMPARE(refused.errors, QStringList{ txtDatabaseInUse });
        // It is known to be a copy of the program: there is nothing to wait for.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // In the same process too, as the program's own start-up tells it.
        TfDM second;
        // Constructing TfDM opens at once. With the first module in this process still holding the
        // file, the second is refused and reports that another copy holds it.
        QVERIFY(!second.Opened());
        QVERIFY(second.HeldByAnotherCopy());
        QCOMPARE(takeErrors(), QStringList{ txtDatabaseInUse });
    }

    void lockOfAnotherToolIsWaitedFor_data()
    {
        QTest::addColumn<QString>("kind");
        // Each kind holds its lock for 1.5 s, well inside the 10 s busy timeout.
        QTest::addRow("sqlite3 shell writing") << QStringLiteral("write");
        QTest::addRow("backup reading") << QStringLiteral("read");
    }

    void lockOfAnotherToolIsWaitedFor()
    {
        QFETCH(QString, kind);
        TempDatabase db;
        // The module lets go of the file so the other tool can take its lock.
        db.Close();
        TForeignLock lock(db.databasePath(), kind, 1.5);
        QVERIFY(lock.Locked());
        QElapsedTimer timer;
        timer.start();
        TfDM* dm = db.Open();
        QVERIFY(dm->Opened());
        // The opening waited at least a second for the lock and then succeeded.
        QVERIFY2(timer.elapsed() >= 1000, qPrintable(QString::number(timer.elapsed())));
    }

    void lockHeldPastTheBusyTimeoutIsNamed()
    {
        TempDatabase db;
        db.Close();
        // A 30 s lock outlasts the 10 s busy timeout, so the opening gives up.
        TForeignLock lock(db.databasePath(), QStringLiteral("write"), 30);
        QVERIFY(lock.Locked());
        QElapsedTimer timer;
        timer.start();
        TfDM* dm = db.Open();
        QVERIFY(!dm->Opened());
        // Another tool's lock is told apart from a second copy of the program.
        QVERIFY(!dm->HeldByAnotherCopy());
        // 9500 ms rather than 10000 leaves half a second of slack for timer granularity.
        QVERIFY2(timer.elapsed() >= 9500, qPrintable(QString::number(timer.elapsed())));
        // The single box names the path and the 10 seconds waited.
        QCOMPARE(takeErrors(), QStringList{ messageAbout(txtDatabaseLocked, db.databasePath(), 10) });
    }

    void unwritableFileOrFolderIsSaidAtOpening_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addRow("read-only file") << false;
        QTest::addRow("read-only folder") << true;
    }

    void unwritableFileOrFolderIsSaidAtOpening()
    {
        QFETCH(bool, folder);
        // File permissions do not stop root, so the case is run again as an unprivileged user. It
        // is named by test function and data tag in QtTest's function:tag form, and a non-empty
        // result is that run's failure.
        if (RunningAsRoot()) {
            const QString failure = RunTestAsNobody(QStringLiteral("unwritableFileOrFolderIsSaidAtOpening:")
                                                    + QString::fromLatin1(QTest::currentDataTag()));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        TempDatabase db;
        addHost(db.dm(), QStringLiteral("127.0.0.2"));
        db.Close();
        // In the folder case the folder loses its write bit; in the file case the file does.
        const QString target = folder ? db.path() : db.databasePath();
        // Owner read and execute only: the folder can still be entered, but nothing in it, or the
        // file itself, can be written.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
        TfDM* dm = db.Open();
        const QStringList errors = takeErrors();
        // Permissions are restored before any check that could return early, so the temporary
        // folder can still be emptied and removed.
        QVERIFY(QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(db.databasePath(), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(!dm->Opened());
        QCOMPARE(errors.size(), 1);
        // In the folder case the detail starts with the folder path; in the file case it is the
        // bare system message.
        QCOMPARE(errors.first(),
                 messageAbout(txtDatabaseReadOnly, db.databasePath(),
                              folder ? db.path() + QStringLiteral(": Permission denied")
                                     : QStringLiteral("Permission denied")));
    }

    void filesWithSecretsAreMadePrivate_data()
    {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("walMode"); // 0: no journal left behind
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QStringList>("said"); // what the notes name, in order
        // Modes are octal. The names in said end in a space, so a database file name does not also
        // match its -wal name. "folder" stands for the folder's path followed by a space.
        QTest::addRow("all private") << 0600 << 0 << 0700 << QStringList{};
        QTest::addRow("file readable by all") << 0644 << 0 << 0700 << QStringList{ "TarquelMONITOR.db " };
        QTest::addRow("file and journal readable by the group")
            << 0640 << 0640 << 0700 << QStringList{ "TarquelMONITOR.db ", "TarquelMONITOR.db-wal " };
        QTest::addRow("folder writable by all") << 0600 << 0 << 0777 << QStringList{ "folder" };
        QTest::addRow("folder writable by the group") << 0600 << 0 << 0770 << QStringList{ "folder" };
    }

    void filesWithSecretsAreMadePrivate()
    {
        QFETCH(int, fileMode);
        QFETCH(int, walMode);
        QFETCH(int, folderMode);
        QFETCH(QStringList, said);
        TempDatabase db;
        db.Close();
        const QByteArray file = QFile::encodeName(db.databasePath());
        // The modes are set while the module has let go, so the next opening finds them as they
        // are.
        QCOMPARE(::chmod(file.constData(), mode_t(fileMode)), 0);
        // An empty -wal file with its own mode stands for a journal left behind.
        if (walMode != 0) {
            QFile wal(db.databasePath() + QStringLiteral("-wal"));
            QVERIFY(wal.open(QIODevice::WriteOnly));
            wal.close();
            QCOMPARE(::chmod(QFile::encodeName(wal.fileName()).constData(), mode_t(walMode)), 0);
        }
        // Changing the folder's mode after the files' keeps the files reachable while they are
        // set.
        QCOMPARE(::chmod(QFile::encodeName(db.path()).constData(), mode_t(folderMode)), 0);
        TfDM* dm = db.Open();
        QVERIFY(dm->Opened());
        ::chmod(QFile::encodeName(db.path()).constData(), 0700);
        // Notes are matched one to one and in order against said; an all-private start gives none.
        const QStringList notes = dm->OpeningNotes();
        QCOMPARE(notes.size(), said.size());
        for (int i = 0; i < said.size(); ++i)
            QVERIFY2(notes.at(i).contains(said.at(i) == "folder" ? db.path() + ' ' : said.at(i)),
                     qPrintable(notes.at(i)));
        // Whatever modes the files started with, the file and any journal beside it now grant
        // nothing to group or others. The folder's mode is not checked here.
        for (const QString& suffix : { QString(), QStringLiteral("-wal") }) {
            struct stat st
            {
            };
            if (::stat(QFile::encodeName(db.databasePath() + suffix).constData(), &st) == 0)
                QVERIFY2((st.st_mode & 077) == 0, qPrintable(suffix + QString::number(st.st_mode & 0777, 8)));
        }
    }

    void deletedOrReplacedFileIsWrittenBack_data()
    {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<bool>("replaced");
        // Four rows: each journal mode, with the file deleted or with another file put in its
        // place.
        for (const char* journal : { "WAL", "DELETE" }) {
            QTest::addRow("%s journal, deleted", journal) << QString::fromLatin1(journal) << false;
            QTest::addRow("%s journal, replaced", journal) << QString::fromLatin1(journal) << true;
        }
    }

    void deletedOrReplacedFileIsWrittenBack()
    {
        QFETCH(QString, journal);
        QFETCH(bool, replaced);
        QStringList infos;
        // Informations go to a local list for this test only.
        Notify::SetInformationHandler([&infos](const QString& message) { infos << message; });
        // The guard clears the handler on every exit, including the early return of a failed
        // check.
        const auto noInfos = qScopeGuard([] { Notify::SetInformationHandler(nullptr); });
        TempDatabase db;
        TfDM* dm = db.dm();
        // Setting journal_mode returns the mode now in force, in lower case, hence toUpper; the
        // DELETE rows switch this connection away from WAL.
        QCOMPARE(scalar(dm, QStringLiteral("PRAGMA journal_mode = ") + journal).toString().toUpper(), journal);
        addHost(dm, QStringLiteral("127.0.0.2"));
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        // With the file in place, a check says nothing.
        dm->CheckDatabaseFile();
        QVERIFY(infos.isEmpty());

        const QString path = db.databasePath();
        // Counts how often the module reopens its connection.
        QSignalSpy reopened(dm, &TfDM::ConnectionReopened);
        // Removing the name does not close the module's handle: on POSIX the open file lives on
        // without a name.
        QVERIFY(QFile::remove(path));
        if (replaced)
            writeFile(path, "someone else's file");
        if (journal == QLatin1String("WAL")) {
            // Still stored, into the file that no longer has a name.
            nextMillisecond();
            // Only in WAL mode is the failed ping stored here. WAL ends with three pings and
            // DELETE with two.
            ping(dm, QStringLiteral("127.0.0.2"), 0);
        }
        dm->CheckDatabaseFile();
        QCOMPARE(infos.size(), 1);
        // Exactly one information, starting with the restored message for the path with an empty
        // detail.
        QVERIFY2(infos.first().startsWith(messageAbout(txtDatabaseRestored, path, QVariant())),
                 qPrintable(infos.first()));
        // The mask drops the current-user bits, so owner, group and other are compared; only owner
        // read and write remain.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        if (replaced) {
            // The file found at the name is kept under a .replaced- name with its content intact,
            // and the information ends by saying where.
            const QStringList kept = QDir(db.path()).entryList({ QStringLiteral("TarquelMONITOR.db.replaced-*") });
            QCOMPARE(kept.size(), 1);
            QFile keptFile(QDir(db.path()).filePath(kept.first()));
            QVERIFY(keptFile.open(QIODevice::ReadOnly));
            QCOMPARE(keptFile.readAll(), QByteArray("someone else's file"));
            QVERIFY(infos.first().endsWith(FormatEntry(txtDatabaseFoundKept, { keptFile.fileName() })));
        }
        // The program goes on in the file at the name, which another copy sees as held.
        nextMillisecond();
        // The next ping goes into the restored file.
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        QCOMPARE(dm->HostsList, QStringList{ "127.0.0.2" });
        dm->CheckDatabaseFile();
        QCOMPARE(infos.size(), 1);
        // A further check adds no information, and ConnectionReopened fired once for the whole
        // recovery.
        QCOMPARE(reopened.count(), 1);
        LoadEnglishTexts();
        // Another process is refused, so the restored file is locked again.
        QCOMPARE(openInOtherProcess(db.path()).errors, QStringList{ txtDatabaseInUse });

        // The file is read back through a connection of its own after Close.
        db.Close();
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("restored"));
        check.setDatabaseName(path);
        QVERIFY(check.open());
        QSqlQuery pings(check);
        QVERIFY(pings.exec(QStringLiteral("SELECT COUNT(*), SUM(ReplyDataSize > 0) FROM Details")));
        QVERIFY(pings.next());
        // WAL holds three pings: two successes and the failure made while the file had no name.
        // DELETE holds the two successes.
        QCOMPARE(pings.value(0).toInt(), journal == QLatin1String("WAL") ? 3 : 2);
        QCOMPARE(pings.value(1).toInt(), 2);
        pings.finish();
        check.close();
        // Dropping the last handle before removeDatabase avoids Qt's warning about a connection
        // still in use.
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("restored"));
    }

    // ---- Durability -----------------------------------------------------------------------------------------------

    void finishedCycleIsInTheFileAlone()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        // Collects the module's log lines; none is expected in this test.
        QSignalSpy log(dm, &TfDM::LogLine);
        // Cycles with nothing to store: no journal yet, none missing.
        dm->CheckDatabaseFile();
        // Checks before any ping and after the host alone: an absent journal must not count as a
        // missing one.
        dm->CheckDatabaseFile();
        addHost(dm, QStringLiteral("127.0.0.2"));
        dm->CheckDatabaseFile();
        // Three cycles of five pings in one batch each.
        for (int cycle = 1; cycle <= 3; ++cycle) {
            dm->BeginBatch();
            for (int i = 0; i < 5; ++i)
                ping(dm, QStringLiteral("127.0.0.2"), 32);
            dm->EndBatch();
            // The cycle's end.
            dm->CheckDatabaseFile();
            // After each cycle's check, the main file alone holds 5, then 10, then 15 pings.
            QCOMPARE(pingsInFileAlone(db.databasePath()), cycle * 5);
        }
        // The journal is left at zero bytes after the last check, and nothing was logged.
        QCOMPARE(QFileInfo(db.databasePath() + QStringLiteral("-wal")).size(), 0);
        QCOMPARE(log.count(), 0);
    }

    void fileChangedBehindTheProgram_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("writingGoesOn");
        // Deleting the journal leaves writing on. Truncating the file to nothing or to half, or
        // writing 4096 x bytes over its start, stops writing.
        QTest::newRow("journal deleted") << "journal deleted" << true;
        QTest::newRow("truncated to nothing") << "truncate 0" << false;
        QTest::newRow("truncated to half") << "truncate half" << false;
        QTest::newRow("overwritten in place") << "overwrite" << false;
    }

    void fileChangedBehindTheProgram()
    {
        QFETCH(QString, change);
        QFETCH(bool, writingGoesOn);
        TempDatabase db;
        TfDM* dm = db.dm();
        QSignalSpy log(dm, &TfDM::LogLine);
        const QString path = db.databasePath();
        addHost(dm, QStringLiteral("127.0.0.2"));
        // Forty pings are made and the check that follows puts them into the main file; ten more
        // are still in the journal when the change comes.
        for (int i = 0; i < 40; ++i)
            ping(dm, QStringLiteral("127.0.0.2"), 32);
        dm->CheckDatabaseFile();
        // A cycle under way when the file is changed.
        for (int i = 0; i < 10; ++i)
            ping(dm, QStringLiteral("127.0.0.2"), 32);
        if (change == QLatin1String("journal deleted")) {
            QVERIFY(QFile::remove(path + QStringLiteral("-wal")));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Overwriting the first 4096 bytes keeps the file's size but not its content.
            if (change == QLatin1String("overwrite"))
                QCOMPARE(file.write(QByteArray(4096, 'x')), 4096);
            else
                QVERIFY(file.resize(change == QLatin1String("truncate 0") ? 0 : file.size() / 2));
        }
        dm->CheckDatabaseFile();
        // The check reacts to the change right away: writing stops unless only the journal went.
        QCOMPARE(dm->WritingStopped(), !writingGoesOn);
        if (writingGoesOn) {
            // One log line and no box.
            QCOMPARE(log.count(), 1);
            QCOMPARE(log.first().first().toString(), FormatEntry(txtJournalDeleted, { path }));
            // The main file alone holds all 50 pings, the ten from the deleted journal included.
            QCOMPARE(pingsInFileAlone(path), 50);
            // A new ping brings the journal back, and the next check puts it into the file, making
            // 51.
            ping(dm, QStringLiteral("127.0.0.2"), 32);
            QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));
            dm->CheckDatabaseFile();
            QCOMPARE(pingsInFileAlone(path), 51);
            return;
        }
        // Told once, with the file's path; what the connection reads is kept beside it.
        const QStringList errors = takeErrors();
        // One box, naming the file and the saved copy beside it.
        QCOMPARE(errors.size(), 1);
        // The copy of what the connection still reads is a .saved- file in the same folder.
        const QStringList saved = filesLike(db.path(), QStringLiteral("TarquelMONITOR.db.saved-*"));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(errors.first(),
                 FormatEntry(txtDatabaseChangedSaved, { path, QDir(db.path()).filePath(saved.first()) }));
        // The saved copy holds the 50 pings.
        QCOMPARE(pingsInFileAlone(QDir(db.path()).filePath(saved.first())), 50);
        // The saved copy can be read by neither group nor others.
        QCOMPARE(QFileInfo(QDir(db.path()).filePath(saved.first())).permissions()
                     & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        // The log repeats the box's text once.
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().first().toString(), errors.first());
        // Nothing more goes into the file, and no more boxes; the log says it again a minute later at the soonest.
        const qint64 size = QFileInfo(path).size();
        // The spy is cleared to check that the next minute brings no repeated line.
        log.clear();
        // Once writing has stopped, each insert returns false.
        for (int i = 0; i < 20; ++i)
            QVERIFY(!dm->InsertDetails(QStringLiteral("127.0.0.2"), 32, 1000, 0, QStringLiteral("1"),
                                       QStringLiteral("1"), QStringLiteral("127.0.0.2"), 0, 1, 32, 0, 0,
                                       QStringLiteral("Success")));
        dm->CheckDatabaseFile();
        // After the check the file keeps its size, and neither a box nor a log line follows.
        QCOMPARE(QFileInfo(path).size(), size);
        QVERIFY(takeErrors().isEmpty());
        QCOMPARE(log.count(), 0);
    }

    void damagedFileIsFoundAtOpening_data()
    {
        QTest::addColumn<bool>("big"); // checked in the background
        QTest::addColumn<bool>("damaged");
        // A small file is checked before opening returns, a big one after opening, in the
        // background.
        QTest::newRow("small, damaged") << false << true;
        QTest::newRow("big, damaged") << true << true;
        QTest::newRow("big, sound") << true << false;
    }

    void damagedFileIsFoundAtOpening()
    {
        QFETCH(bool, big);
        QFETCH(bool, damaged);
        TempDatabase db;
        TfDM* dm = db.dm();
        addHost(dm, QStringLiteral("127.0.0.2"));
        // A 20,000,000-byte zero blob makes the file big.
        if (big) {
            ExecSQL(dm->SQLConnection, QStringLiteral("CREATE TABLE Filler ( Data BLOB )"));
            ExecSQL(dm->SQLConnection, QStringLiteral("INSERT INTO Filler VALUES ( zeroblob( 20000000 ) )"));
        }
        // Enough rows for pages of their own beyond the schema's, at the end of the file.
        dm->BeginBatch();
        // 400 pings in one batch.
        for (int i = 0; i < 400; ++i)
            ping(dm, QStringLiteral("127.0.0.2"), 32);
        dm->EndBatch();
        const QString path = db.databasePath();
        db.Close();
        // Closing the sound file raised no box.
        QVERIFY(takeErrors().isEmpty());
        if (damaged) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Pages are taken as 4096 bytes, and the file must span at least six of them.
            const qint64 pageSize = 4096;
            QVERIFY(file.size() >= 6 * pageSize);
            // Flip the bytes of the cells in the middle of a data page.
            const qint64 at = file.size() - 2 * pageSize + 1000;
            // Starts 1000 bytes into the second-to-last page. For a 24,576-byte file that is
            // 24,576 − 8,192 + 1,000 = 17,384. Each of the next 1000 bytes is then inverted.
            QVERIFY(file.seek(at));
            QByteArray bytes = file.read(1000);
            for (char& b : bytes)
                b = char(~b);
            QVERIFY(file.seek(at));
            QCOMPARE(file.write(bytes), 1000);
        }

        // Reopens the file, damaged or not, as a new start.
        TfDM* reopened = db.Open();
        QVERIFY(reopened->Opened());
        // Right after opening, only a big file is still being checked.
        QCOMPARE(reopened->CheckingIntegrity(), big);
        QSignalSpy log(reopened, &TfDM::LogLine);
        // Pings go on being handled while a big file is checked.
        ping(reopened, QStringLiteral("127.0.0.2"), 32);
        // Waits up to a minute for the background check to end.
        QTRY_VERIFY_WITH_TIMEOUT(!reopened->CheckingIntegrity(), 60000);
        // Only a damaged file stops writing, and a sound one raises no box.
        QCOMPARE(reopened->WritingStopped(), damaged);
        const QStringList errors = takeErrors();
        if (!damaged) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('|'))));
            return;
        }
        // One box for the damage.
        QCOMPARE(errors.size(), 1);
        // Only the text before the detail's parenthesis is compared, since the detail is not known
        // in advance.
        QVERIFY2(errors.first().startsWith(
                     FormatEntry(txtDatabaseDamaged, { path, QString() }).section(QLatin1Char('('), 0, 0)),
                 qPrintable(errors.first()));
        // After the box, further pings raise neither a box nor a log line.
        log.clear();
        for (int i = 0; i < 5; ++i)
            ping(reopened, QStringLiteral("127.0.0.2"), 32);
        QVERIFY(takeErrors().isEmpty());
        QCOMPARE(log.count(), 0); // the box said it a moment ago
    }

    void oldPingsCleanUpRecountsFigures()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        for (const char* host : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
            addHost(dm, QString::fromLatin1(host));
        // Aged after their insert, as the clock does: the figures still count them.
        const auto oldPing = [dm](const QString& host, int daysAgo, int dataSize) {
            // Each old ping is stored now, so the figures count it, and then moved back by daysAgo
            // days.
            nextMillisecond();
            ping(dm, host, dataSize);
            // The modifier is bound as a value, as in -3 days, and strftime keeps the millisecond
            // format.
            ExecSQL(dm->SQLConnection,
                    QStringLiteral("UPDATE Details SET PingDatetime = strftime('%Y-%m-%d %H:%M:%f', PingDatetime, ?) "
                                   "WHERE ID = ( SELECT MAX( ID ) FROM Details )"),
                    { QStringLiteral("-%1 days").arg(daysAgo) });
        };
        // .2: an old success and a fresh failure; .3: only old pings; .4: nothing old.
        oldPing(QStringLiteral("127.0.0.2"), 3, 32);
        // .2 gets a fresh failure beside its old success.
        nextMillisecond();
        ping(dm, QStringLiteral("127.0.0.2"), 0);
        oldPing(QStringLiteral("127.0.0.3"), 3, 32);
        oldPing(QStringLiteral("127.0.0.3"), 2, 32);
        // Both of .3's pings, moved three and two days back, still count in its month figures.
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.3"), QStringLiteral("TotalPingsMonth")).toInt(), 2);
        ping(dm, QStringLiteral("127.0.0.4"), 32);
        // .4 has only a fresh ping; its row is kept to compare after the clean-up.
        const QStringList untouched = hostRow(dm, QStringLiteral("127.0.0.4"));
        // .2's old success and fresh failure both count in the week: 2.
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("TotalPingsWeek")).toInt(), 2);

        QString next;
        // DeleteOldPings with 1 and 10000 removes the moved-back pings, and the figures are
        // brought in line with what is left.
        QVERIFY(DeleteOldPings(dm->SQLConnection, 1, next, 10000));
        const auto figures = [dm](const QString& host) {
            QStringList values;
            for (const char* name :
                 { "TotalPings24", "SuccessPings24", "SuccessRate24", "TotalPingsWeek", "SuccessPingsWeek",
                   "SuccessRateWeek", "TotalPingsMonth", "SuccessPingsMonth", "SuccessRateMonth" })
                values << hostValue(dm, host, QString::fromLatin1(name)).toString();
            return values.join(QLatin1Char(' '));
        };
        // .2 keeps only its fresh failure: 1 ping, 0 successes and a rate of 0 in each window.
        QCOMPARE(figures(QStringLiteral("127.0.0.2")), QStringLiteral("1 0 0 1 0 0 1 0 0"));
        // .2 has no last response left, since its only success is gone.
        QVERIFY(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("LastPingResponse")).isNull());
        // .3 has nothing left: every figure is 0.
        QCOMPARE(figures(QStringLiteral("127.0.0.3")), QStringLiteral("0 0 0 0 0 0 0 0 0"));
        // .4's row, with no old pings, is unchanged column for column.
        QCOMPARE(hostRow(dm, QStringLiteral("127.0.0.4")), untouched);
        // The next ping counts on from the recount.
        nextMillisecond();
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        // A new success on .2 gives 2 pings, 1 success and 50 in each window.
        QCOMPARE(figures(QStringLiteral("127.0.0.2")), QStringLiteral("2 1 50 2 1 50 2 1 50"));
    }

    // A file this program had in use and that is empty now was emptied behind its back: never made a new one.
    void emptiedFileIsNotMadeAnew()
    {
        TempDatabase db;
        addHost(db.dm(), QStringLiteral("127.0.0.2"));
        const QString path = db.databasePath();
        db.Close();
        // The file the program has used is cut to zero bytes.
        QVERIFY(QFile::resize(path, 0));
        TfDM* dm = db.Open();
        QVERIFY(!dm->Opened());
        // The opening refuses it with the emptied message.
        QCOMPARE(takeErrors(), QStringList{ FormatEntry(txtDatabaseEmptied, { path }) });
        QCOMPARE(QFileInfo(path).size(), 0);
        db.Close();
        // Neither the opening nor Close wrote a schema into the file.
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    // A full disk: one box naming the file, the log says it at most once a minute, and storing resumes once
    // there is room again.
    void fullDiskThenRoom()
    {
        // A small filesystem on a private mount point stands for a full disk.
        QTemporaryDir mountPoint;
        const QString dir = mountPoint.path();
        QProcess mount;
        // A 512 KiB tmpfs; mounting needs privileges, and the test is skipped without them.
        mount.start(QStringLiteral("mount"),
                    { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=512k"),
                      QStringLiteral("tmpfs"), dir });
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("no tmpfs can be mounted here");
        // The guard clears the set path and unmounts on every exit.
        const auto unmount = qScopeGuard([dir] {
            SetDatabasePath(QString());
            QProcess::execute(QStringLiteral("umount"), { dir });
        });
        const QString path = QDir(dir).filePath(QStringLiteral("TarquelMONITOR.db"));
        // Points the module at the file on the small mount before the module is constructed.
        SetDatabasePath(path);
        {
            // Constructing TfDM opens at once.
            TfDM dm;
            QVERIFY(dm.Opened());
            QSignalSpy log(&dm, &TfDM::LogLine);
            addHost(&dm, QStringLiteral("127.0.0.2"));
            // The host is stored and checked while there is still room.
            dm.CheckDatabaseFile();
            // Every byte left taken by another file.
            QFile ballast(QDir(dir).filePath(QStringLiteral("ballast")));
            QVERIFY(ballast.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'b');
            // Writes 4096-byte blocks until a write or flush falls short, that is until the mount
            // has no free byte left.
            while (ballast.write(block) == block.size() && ballast.flush()) { }
            ballast.close();
            // Five batches of 40 pings, each followed by a check, all meeting the full disk.
            for (int batch = 0; batch < 5; ++batch) {
                dm.BeginBatch();
                for (int i = 0; i < 40; ++i)
                    ping(&dm, QStringLiteral("127.0.0.2"), 32);
                dm.EndBatch();
                dm.CheckDatabaseFile();
            }
            // One box only, starting with the not-stored message for the path.
            const QStringList errors = takeErrors();
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().startsWith(FormatEntry(txtPingsNotStored, { path, QString() })),
                     qPrintable(errors.first()));
            QStringList lines;
            for (const QList<QVariant>& line : std::as_const(log))
                lines << line.first().toString();
            // The log names the path once, while at least four batches are logged as 40 pings not
            // stored.
            QCOMPARE(lines.filter(FormatEntry(txtPingsNotStored, { path, QString() })).size(), 1);
            // The log does not let pings pass for stored.
            QVERIFY(lines.filter(FormatEntry(txtBatchNotStored, { 40 })).size() >= 4);

            // With the ballast gone there is room again.
            QVERIFY(QFile::remove(ballast.fileName()));
            log.clear();
            // The count before the one-ping batch that follows.
            const int before = scalar(&dm, QStringLiteral("SELECT COUNT(*) FROM Details")).toInt();
            dm.BeginBatch();
            ping(&dm, QStringLiteral("127.0.0.2"), 32);
            dm.EndBatch();
            dm.CheckDatabaseFile();
            QVERIFY(takeErrors().isEmpty());
            QCOMPARE(scalar(&dm, QStringLiteral("SELECT COUNT(*) FROM Details")).toInt(), before + 1);
            QCOMPARE(log.count(), 1);
            QCOMPARE(log.first().first().toString(), FormatEntry(txtPingsStoredAgain, { path }));
            // The ping is stored without a box, the log says once that storing resumed, and the
            // main file alone holds the new count.
            QCOMPARE(pingsInFileAlone(path), before + 1);
        }
    }

    // ---- SQL text helpers ---------------------------------------------------------------------------------------

    void quotedStr_data()
    {
        // QuotedStr wraps the text in single quotes and doubles each single quote inside; double
        // quotes pass as they are.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        QTest::addRow("empty") << ""
                               << "''";
        QTest::addRow("plain") << "Success"
                               << "'Success'";
        QTest::addRow("one quote") << "it's"
                                   << "'it''s'";
        // Two quotes become six: each one doubled, giving four, plus the two around them.
        QTest::addRow("only quotes") << "''"
                                     << "''''''";
        QTest::addRow("double quotes untouched") << "say \"hi\""
                                                 << "'say \"hi\"'";
        QTest::addRow("non-ASCII") << "Relatório d'água"
                                   << "'Relatório d''água'";
    }

    void quotedStr()
    {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        QCOMPARE(QuotedStr(value), literal);
        // And the engine reads the literal back as the value.
        TempDatabase db;
        // The literal pasted into a SELECT comes back as the original text.
        QCOMPARE(scalar(db.dm(), "SELECT " + QuotedStr(value)).toString(), value);
    }

    void boundValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addRow("quote") << QVariant(QStringLiteral("o'brien"));
        QTest::addRow("placeholder and comment") << QVariant(QStringLiteral("? -- ?1 :a"));
        QTest::addRow("statement") << QVariant(QStringLiteral("x'); DROP TABLE Hosts; --"));
        QTest::addRow("non-ASCII") << QVariant(QStringLiteral("Relatório d'água"));
        // Bound values: each ? takes the next value, so quotes, placeholders and statements inside
        // a value stay text.
        QTest::addRow("empty") << QVariant(QStringLiteral(""));
        // A null QString is stored as an empty text, not as NULL.
        QTest::addRow("null text is empty text, as its literal was") << QVariant(QString());
        // An invalid QVariant is stored as SQL NULL, so Value IS NULL gives true.
        QTest::addRow("null") << QVariant();
    }

    // Values travel beside the statement: whatever they hold is stored and matched as it is.
    void boundValues()
    {
        QFETCH(QVariant, value);
        TempDatabase db;
        const QSqlDatabase& c = db.dm()->SQLConnection;
        // The name and value are bound, not pasted into the statement.
        ExecSQL(c, QStringLiteral("INSERT INTO Options ( Name, Value ) VALUES ( ?, ? )"),
                { QStringLiteral("n"), value });
        QSqlQuery query(c);
        // ExecBound binds the values to the given query and leaves it ready to read.
        QVERIFY(ExecBound(query, QStringLiteral("SELECT Value, Value IS NULL FROM Options WHERE Name = ?"),
                          { QStringLiteral("n") }));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toBool(), value.isNull());
        QCOMPARE(query.value(0).toString(), value.toString());
        // The statement-like value dropped nothing: Hosts is still there and empty.
        QCOMPARE(scalar(db.dm(), QStringLiteral("SELECT COUNT( * ) FROM Hosts")).toInt(), 0);
        // A wrong count of values is an error, not a statement run with what was given.
        QVERIFY_THROWS_EXCEPTION(EMonitorError, ExecSQL(c, QStringLiteral("DELETE FROM Options WHERE Name = ?"), {}));
    }

    void isDottedIPv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Valid means exactly four parts of ASCII digits, each from 0 to 255 with no leading zero,
        // and nothing else.
        QTest::addRow("loopback") << "127.0.0.1" << true;
        QTest::addRow("zeros") << "0.0.0.0" << true;
        QTest::addRow("broadcast") << "255.255.255.255" << true;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("empty part") << "127..0.1" << false;
        QTest::addRow("trailing point") << "127.0.0.1." << false;
        QTest::addRow("256") << "256.0.0.1" << false;
        // Four digits are refused even though 0127 is 127 in value.
        QTest::addRow("four digits") << "0127.0.0.1" << false;
        QTest::addRow("leading zero") << "127.0.0.010" << false;
        QTest::addRow("hex") << "0x7f.0.0.1" << false;
        QTest::addRow("negative") << "-1.0.0.1" << false;
        QTest::addRow("inner blank") << "127.0. 0.1" << false;
        // Digits of another script are refused: only ASCII 0 to 9 count.
        QTest::addRow("other digits") << "١٢٧.0.0.1" << false;
        QTest::addRow("IPv6") << "::1" << false;
    }

    void isDottedIPv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(IsDottedIPv4(text), valid);
    }

    // ---- Ping records -------------------------------------------------------------------------------------------

    void ratesAreStoredUnrounded_data()
    {
        QTest::addColumn<QList<int>>("dataSizes");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("type");
        // 2 of 3 is 66.666…, stored as a real in full even though the column is DECIMAL(38,2).
        QTest::addRow("2 of 3") << QList<int>{ 32, 0, 32 } << 200.0 / 3 << "real";
        QTest::addRow("1 of 3") << QList<int>{ 0, 32, 0 } << 100.0 / 3 << "real";
        // Whole rates such as 100.0 are stored as integers: a DECIMAL column has numeric affinity,
        // which turns a real with no fraction into an integer.
        QTest::addRow("3 of 3") << QList<int>{ 32, 32, 32 } << 100.0 << "integer";
        QTest::addRow("1 of 2") << QList<int>{ 0, 32 } << 50.0 << "integer";
        QTest::addRow("0 of 2") << QList<int>{ 0, 0 } << 0.0 << "integer";
        QTest::addRow("1 of 1") << QList<int>{ 1 } << 100.0 << "integer";
    }

    void ratesAreStoredUnrounded()
    {
        QFETCH(QList<int>, dataSizes);
        QFETCH(double, rate);
        QFETCH(QString, type);

        TempDatabase db;
        TfDM* dm = db.dm();
        const QString ip = QStringLiteral("127.0.0.2");
        addHost(dm, ip);
        int successes = 0;
        // Pings are stored one after another for one host.
        for (int size : dataSizes) {
            ping(dm, ip, size);
            // Successes are the data sizes above zero, the rule the figures use.
            successes += size > 0 ? 1 : 0;
        }
        for (const char* window : { "24", "Week", "Month" }) {
            const QString w = QString::fromLatin1(window);
            QCOMPARE(hostValue(dm, ip, "TotalPings" + w).toInt(), dataSizes.size());
            QCOMPARE(hostValue(dm, ip, "SuccessPings" + w).toInt(), successes);
            // The rate is compared as a double with a tolerance of 1e-9, not as text.
            const double stored = hostValue(dm, ip, "SuccessRate" + w).toDouble();
            QVERIFY2(std::fabs(stored - rate) < 1e-9, qPrintable(QString::number(stored, 'g', 17)));
            // The storage class must be real for the fractional rates and integer for the whole
            // ones.
            QCOMPARE(hostType(dm, ip, "SuccessRate" + w), type);
        }
    }

    void lastResponseComesFromTheLatestSuccess()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        const QString ip = QStringLiteral("127.0.0.2");
        addHost(dm, ip);
        // Reads LastPingResponse straight from the host's row.
        const auto last = [&] { return hostValue(dm, ip, QStringLiteral("LastPingResponse")); };

        // A failure with RTT 0 sets no last response.
        ping(dm, ip, 0, 0);
        QVERIFY(last().isNull()); // no success yet: no value, not the default 0
        nextMillisecond();
        // The first success, RTT 5, sets it.
        ping(dm, ip, 32, 5);
        QCOMPARE(last().toString(), QStringLiteral("5"));
        // The response is stored as the text 5.
        QCOMPARE(hostType(dm, ip, QStringLiteral("LastPingResponse")), QStringLiteral("text"));
        nextMillisecond();
        ping(dm, ip, 0, 9); // a failure
        // A failure leaves the last response at 5.
        QCOMPARE(last().toString(), QStringLiteral("5"));
        nextMillisecond();
        ping(dm, ip, 32, 9, QString()); // a success without an answering address
        // A success without a reply address also leaves it at 5; only the next full success, RTT
        // 7, moves it.
        QCOMPARE(last().toString(), QStringLiteral("5"));
        nextMillisecond();
        ping(dm, ip, 32, 7);
        QCOMPARE(last().toString(), QStringLiteral("7"));

        // Five pings, three of them successes.
        QCOMPARE(hostValue(dm, ip, QStringLiteral("TotalPings24")).toInt(), 5);
        QCOMPARE(hostValue(dm, ip, QStringLiteral("SuccessPings24")).toInt(), 3);
        // The newest PingDatetime must have the local millisecond form.
        const QString latest = scalar(dm, QStringLiteral("SELECT MAX(PingDatetime) FROM Details")).toString();
        QVERIFY2(QRegularExpression(localTimePattern).match(latest).hasMatch(), qPrintable(latest));
        // LastPingDate is the newest PingDatetime, here the last ping's.
        QCOMPARE(hostValue(dm, ip, QStringLiteral("LastPingDate")).toString(), latest);
    }

    void windowsCountBackFromNow()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        const QString ip = QStringLiteral("127.0.0.2");
        addHost(dm, ip);
        const QDateTime now = QDateTime::currentDateTime();
        // Day offsets with data sizes: successes at −2, −10 and −40, failures at −3, −29 and −400,
        // each with RTT 3.
        const QList<QPair<int, int>> older
            = { { -2, 32 }, { -3, 0 }, { -10, 32 }, { -29, 0 }, { -40, 32 }, { -400, 0 } };
        // Pings of earlier runs: stored now, then moved back (the trigger refuses a row outside its own window).
        for (const auto& [days, size] : older) {
            // Each ping is stored now, so the figures count it at once.
            ping(dm, ip, size, 3);
            // The newest row is then moved back; the figures are not recomputed by the move.
            ExecSQL(dm->SQLConnection,
                    QStringLiteral("UPDATE Details SET PingDatetime = %1 WHERE ID = (SELECT MAX(ID) FROM Details)")
                        .arg(QuotedStr(now.addDays(days).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))));
        }
        // A fresh failure makes the figures count again from its own time.
        ping(dm, ip, 0);
        // The last 24 hours hold only the fresh failure: 1 ping and 0 successes.
        QCOMPARE(hostValue(dm, ip, QStringLiteral("TotalPings24")).toInt(), 1);
        QCOMPARE(hostValue(dm, ip, QStringLiteral("SuccessPings24")).toInt(), 0);
        // The week adds −2 (a success) and −3 (a failure): 3 pings, 1 success and a rate of
        // 33.33….
        QCOMPARE(hostValue(dm, ip, QStringLiteral("TotalPingsWeek")).toInt(), 3);
        QCOMPARE(hostValue(dm, ip, QStringLiteral("SuccessPingsWeek")).toInt(), 1);
        // The month adds −10 (a success) and −29 (a failure): 5 pings, 2 successes and a rate of
        // 40. The −40 and −400 pings count in no window.
        QCOMPARE(hostValue(dm, ip, QStringLiteral("TotalPingsMonth")).toInt(), 5);
        QCOMPARE(hostValue(dm, ip, QStringLiteral("SuccessPingsMonth")).toInt(), 2);
        QCOMPARE(hostValue(dm, ip, QStringLiteral("SuccessRate24")).toDouble(), 0.0);
        QVERIFY(std::fabs(hostValue(dm, ip, QStringLiteral("SuccessRateWeek")).toDouble() - 100.0 / 3) < 1e-9);
        // The −2-day success, RTT 3, is the newest success, since the fresh ping failed.
        QCOMPARE(hostValue(dm, ip, QStringLiteral("SuccessRateMonth")).toDouble(), 40.0);
        // The last response is the latest success of any age.
        QCOMPARE(hostValue(dm, ip, QStringLiteral("LastPingResponse")).toString(), QStringLiteral("3"));
    }

    void otherHostsAreUntouched()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        addHost(dm, QStringLiteral("127.0.0.2"));
        // .3 gets figures that fit no window and a ping date in 2000.
        addHost(dm, QStringLiteral("127.0.0.3"), QStringLiteral("old"));
        // Figures of a ping long ago, outside every window.
        ExecSQL(dm->SQLConnection,
                QStringLiteral("UPDATE Hosts SET LastPingDate = '2000-01-01 10:00:00.000', LastPingResponse = '4', "
                               "TotalPings24 = 9, SuccessPings24 = 3, SuccessRate24 = 33.3, TotalPingsWeek = 8, "
                               "TotalPingsMonth = 7, SuccessRateMonth = 100 WHERE IP = '127.0.0.3'"));
        // .3's row is kept to compare after .2's pings.
        const QStringList before = hostRow(dm, QStringLiteral("127.0.0.3"));
        // Two pings on .2, a success and a failure.
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        ping(dm, QStringLiteral("127.0.0.2"), 0);
        // .3's row is unchanged column for column, while .2 counts its two pings.
        QCOMPARE(hostRow(dm, QStringLiteral("127.0.0.3")), before);
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("TotalPings24")).toInt(), 2);
    }

    void unknownHostIsRejectedWithTheDatabaseMessage()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        addHost(dm, QStringLiteral("127.0.0.2"));
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        const QStringList before = hostRow(dm, QStringLiteral("127.0.0.2"));

        // A ping for a host not in Hosts breaks the foreign key.
        ping(dm, QStringLiteral("127.0.0.9"), 32);
        // The box carries SQLite's own text.
        QCOMPARE(takeErrors(), QStringList{ "FOREIGN KEY constraint failed" });
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Details")).toInt(), 1);
        // Neither Details nor the known host's row changed.
        QCOMPARE(hostRow(dm, QStringLiteral("127.0.0.2")), before);
        // The next result goes on as usual.
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        // The next ping is stored as usual.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Details")).toInt(), 2);
    }

    void deletingAHostDeletesItsPings()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        addHost(dm, QStringLiteral("127.0.0.2"));
        addHost(dm, QStringLiteral("127.0.0.3"));
        // The host query loads both rows before one is deleted through it.
        QVERIFY(dm->qryHosts->Refresh());
        for (int i = 0; i < 3; ++i) {
            ping(dm, QStringLiteral("127.0.0.2"), 32);
            ping(dm, QStringLiteral("127.0.0.3"), 0);
        }
        // Deleting through the query removes the host row, and the cascade removes its three
        // pings.
        QVERIFY(dm->qryHosts->Delete(dm->qryHosts->RowOfIP(QStringLiteral("127.0.0.2"))));
        // Only .3's three pings are left.
        QCOMPARE(column(dm, QStringLiteral("SELECT DISTINCT Host FROM Details")), QStringList{ "127.0.0.3" });
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Details")).toInt(), 3);
        // HostsList follows the delete.
        QCOMPARE(dm->HostsList, QStringList{ "127.0.0.3" });
    }

    void insertDetailsStoresEveryValue_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("pingId");
        QTest::addColumn<QString>("threadNum");
        QTest::addColumn<QString>("replyIP");
        QTest::addColumn<QString>("errMsg");
        // Each row gives the texts InsertDetails receives: host, ping id, thread number, reply
        // address and message.
        QTest::addRow("plain") << "127.0.0.2"
                               << "7"
                               << "12"
                               << "127.0.0.2"
                               << "Success";
        // A host with a quote can exist here because addHost writes straight to the table; quotes
        // must survive in every text.
        QTest::addRow("quotes in every text") << "127.0.0.2'"
                                              << "'7"
                                              << "1'2"
                                              << "127.0.0.2''"
                                              << "it's 'quoted'";
        // Empty texts must be stored as empty texts.
        QTest::addRow("empty texts") << "127.0.0.2"
                                     << ""
                                     << ""
                                     << ""
                                     << "";
        // SQL syntax, format placeholders and a line break, stored as plain text.
        QTest::addRow("SQL in the texts") << "x'); DROP TABLE Hosts; --"
                                          << "%1"
                                          << "%s"
                                          << "\"\""
                                          << "a\nb, c";
    }

    void insertDetailsStoresEveryValue()
    {
        QFETCH(QString, host);
        QFETCH(QString, pingId);
        QFETCH(QString, threadNum);
        QFETCH(QString, replyIP);
        QFETCH(QString, errMsg);

        TempDatabase db;
        TfDM* dm = db.dm();
        // addHost bypasses the entry rules, so even the odd hosts of the rows are accepted.
        addHost(dm, host);
        // Argument order as read back: host, PingSize 32, PingTimeout 1000, PingTTL 0, PingId,
        // PingThreadNum, ReplyIPAddr, ReplyStatus 11010, ReplyRTT 0.5, ReplyDataSize 64,
        // ReplyTotal 2, ErrCode 3 and ErrMsg.
        dm->InsertDetails(host, 32, 1000, 0, pingId, threadNum, replyIP, 11010, 0.5, 64, 2, 3, errMsg);
        // Each value is read together with its storage class.
        QSqlQuery row = run(
            dm,
            QStringLiteral("SELECT Host, PingId, PingThreadNum, ReplyIPAddr, ErrMsg, typeof(Host), typeof(PingId), "
                           "typeof(PingThreadNum), typeof(ReplyIPAddr), typeof(ErrMsg), PingSize, typeof(PingSize), "
                           "PingTimeout, PingTTL, ReplyStatus, ReplyRTT, typeof(ReplyRTT), ReplyDataSize, ReplyTotal, "
                           "ErrCode, typeof(ErrCode), ID FROM Details"));
        QVERIFY(row.next());
        // Each text is read back unchanged.
        QCOMPARE(row.value(0).toString(), host);
        QCOMPARE(row.value(1).toString(), pingId);
        QCOMPARE(row.value(2).toString(), threadNum);
        QCOMPARE(row.value(3).toString(), replyIP);
        QCOMPARE(row.value(4).toString(), errMsg);
        // Texts stay texts, empty ones too: never a missing value, never a number.
        for (int i = 5; i < 10; ++i)
            QCOMPARE(row.value(i).toString(), QStringLiteral("text"));
        // Whole numbers are stored as integers.
        QCOMPARE(row.value(10).toInt(), 32);
        QCOMPARE(row.value(11).toString(), QStringLiteral("integer"));
        QCOMPARE(row.value(12).toInt(), 1000);
        QCOMPARE(row.value(13).toInt(), 0);
        QCOMPARE(row.value(14).toInt(), 11010);
        QCOMPARE(row.value(15).toDouble(), 0.5);
        QCOMPARE(row.value(16).toString(), QStringLiteral("real"));
        QCOMPARE(row.value(17).toInt(), 64);
        QCOMPARE(row.value(18).toInt(), 2);
        QCOMPARE(row.value(19).toInt(), 3);
        QCOMPARE(row.value(20).toString(), QStringLiteral("integer"));
        // The first ping of a new file gets ID 1.
        QCOMPARE(row.value(21).toInt(), 1);
        QVERIFY(!row.next());
        // Storing the ping added no host row.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Hosts")).toInt(), 1);
        // A result without an answering address is a ping, but gives no last response.
        QCOMPARE(hostValue(dm, host, QStringLiteral("SuccessPings24")).toInt(), 1);
        // With a data size of 64 the ping is a success, but an empty reply address leaves the last
        // response NULL.
        QCOMPARE(hostValue(dm, host, QStringLiteral("LastPingResponse")).isNull(), replyIP.isEmpty());
    }

    // ---- Host list through the host query -----------------------------------------------------------------------

    void hostsListFollowsTheHostQuery()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        const int ipColumn = q->FieldIndex(QStringLiteral("IP"));
        const int aliasColumn = q->FieldIndex(QStringLiteral("Alias"));
        // Inserts one host the way the grid does: Insert, set IP and Alias, then Post. The state
        // and IPReadOnly are checked before and after.
        const auto add = [&](const QString& ip, const QString& alias) {
            const int row = q->Insert();
            QCOMPARE(q->State(), TDataSetState::Insert);
            QVERIFY(!q->IPReadOnly);
            QVERIFY(q->setData(q->index(row, ipColumn), ip));
            QVERIFY(q->setData(q->index(row, aliasColumn), alias));
            QVERIFY(q->Post());
            QCOMPARE(q->State(), TDataSetState::Browse);
        };

        // Two hosts are added through the query.
        add(QStringLiteral("127.0.0.2"), QStringLiteral("a"));
        add(QStringLiteral("127.0.0.3"), QStringLiteral("b"));
        // HostsList follows each post.
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3" }));
        // Both rows are in the table with their aliases.
        QCOMPARE(column(dm, QStringLiteral("SELECT IP || '=' || Alias FROM Hosts")),
                 (QStringList{ "127.0.0.2=a", "127.0.0.3=b" }));

        // A new row keeps the figure columns at their defaults.
        QCOMPARE(hostRow(dm, QStringLiteral("127.0.0.3")),
                 (QStringList{ "127.0.0.3", "b", "<null>", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0" }));

        // An abandoned insert leaves the list and the table alone.
        int row = q->Insert();
        QVERIFY(q->setData(q->index(row, ipColumn), QStringLiteral("127.0.0.4")));
        // Cancelling a row that was never posted drops it.
        q->Cancel();
        QCOMPARE(q->State(), TDataSetState::Browse);
        // Cancelling an insert leaves two rows and an unchanged list.
        QCOMPARE(q->rowCount(), 2);
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3" }));

        // The alias of an existing host is editable, its IP is not.
        row = q->RowOfIP(QStringLiteral("127.0.0.2"));
        // The IP of an existing row is refused before any edit begins.
        QVERIFY(!q->setData(q->index(row, ipColumn), QStringLiteral("127.0.0.9")));
        // Setting the alias starts an edit of that row.
        QVERIFY(q->setData(q->index(row, aliasColumn), QStringLiteral("renamed")));
        QCOMPARE(q->State(), TDataSetState::Edit);
        // While the edit runs the IP stays read-only, and setting it is refused again.
        QVERIFY(q->IPReadOnly);
        QVERIFY(!q->setData(q->index(row, ipColumn), QStringLiteral("127.0.0.9")));
        QVERIFY(q->Post());
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("Alias")).toString(),
                 QStringLiteral("renamed"));
        // Posting the alias leaves the list unchanged.
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3" }));

        // An abandoned edit restores the alias.
        QVERIFY(q->setData(q->index(row, aliasColumn), QStringLiteral("typed")));
        // Cancelling the edit throws away the typed alias.
        q->Cancel();
        // The row and the table both keep the last posted alias.
        QCOMPARE(q->data(q->index(q->RowOfIP(QStringLiteral("127.0.0.2")), aliasColumn)).toString(),
                 QStringLiteral("renamed"));
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("Alias")).toString(),
                 QStringLiteral("renamed"));

        // Hosts added elsewhere come in with a refresh; a refresh waits while a row is being typed.
        addHost(dm, QStringLiteral("127.0.0.5"));
        // A host written straight to the table is not in the list yet.
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3" }));
        row = q->Insert();
        QVERIFY(q->setData(q->index(row, ipColumn), QStringLiteral("127.0.0.6")));
        // A refresh is refused while a row is being inserted, and the typed IP stays.
        QVERIFY(!q->Refresh());
        QCOMPARE(q->State(), TDataSetState::Insert);
        QCOMPARE(q->data(q->index(row, ipColumn)).toString(), QStringLiteral("127.0.0.6"));
        QVERIFY(q->Post());
        // Posting reloads the list from the table, so .5 comes in together with .6.
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3", "127.0.0.5", "127.0.0.6" }));
        // The grid itself shows four rows only after a refresh.
        QVERIFY(q->Refresh());
        QCOMPARE(q->rowCount(), 4);

        // A delete through the query updates both the list and the grid's rows.
        QVERIFY(q->Delete(q->RowOfIP(QStringLiteral("127.0.0.3"))));
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.5", "127.0.0.6" }));
        QCOMPARE(q->rowCount(), 3);
        // A deleted IP is no longer found: RowOfIP gives -1.
        QCOMPARE(q->RowOfIP(QStringLiteral("127.0.0.3")), -1);
    }

    // The full table of entry rules is the address unit's; here, that the grid's post applies them.
    void badHostIPIsRefused_data()
    {
        QTest::addColumn<QString>("ip");
        // Holds the address of the expected text, which is read only after the test has loaded
        // English texts, not when the rows are made.
        QTest::addColumn<QString*>("error");
        QTest::addRow("empty") << "" << &txtHostInvalid;
        QTest::addRow("three parts") << "127.0.0" << &txtInvalidHostIP;
        QTest::addRow("over 255") << "127.0.0.256" << &txtInvalidHostIP;
        QTest::addRow("leading zero") << "127.0.0.01" << &txtInvalidHostIP;
        QTest::addRow("inner blank") << "127.0 .0.1" << &txtHostSpaces;
        QTest::addRow("sign") << "127.0.0.+1" << &txtHostLabelInvalid;
        QTest::addRow("port") << "127.0.0.1:80" << &txtHostWithPort;
        // A name of 1000 letters is refused for its length.
        QTest::addRow("over-long name") << QString(1000, QLatin1Char('a')) << &txtHostNameTooLong;
        QTest::addRow("trailing dot") << "router.lan." << &txtHostTrailingDot;
    }

    void badHostIPIsRefused()
    {
        QFETCH(QString, ip);
        QFETCH(QString*, error);
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        // English texts are loaded so that each expected text is the one the box shows.
        LoadEnglishTexts();
        const int row = q->Insert();
        QVERIFY(q->setData(q->index(row, q->FieldIndex(QStringLiteral("IP"))), ip));
        // Post refuses the IP with one box.
        QVERIFY(!q->Post());
        QCOMPARE(takeErrors(), QStringList{ *error });
        // The row stays in insert mode, and nothing is stored.
        QCOMPARE(q->State(), TDataSetState::Insert);
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Hosts")).toInt(), 0);
        // The row waits for its correction.
        QVERIFY(q->setData(q->index(row, q->FieldIndex(QStringLiteral("IP"))), QStringLiteral("127.0.0.2")));
        // The corrected row posts.
        QVERIFY(q->Post());
        QCOMPARE(dm->HostsList, QStringList{ "127.0.0.2" });
    }

    // Two spellings of one host are one host: the canonical form is stored and the second spelling is refused.
    void hostIsStoredInItsCanonicalForm_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("again");
        // IPv6 is stored in lower case with zero runs compressed.
        QTest::addRow("IPv6") << "FD00:1B:0:0:0:0:0:2"
                              << "fd00:1b::2"
                              << "fd00:1b::2";
        // An IPv4-mapped IPv6 address is stored as its dotted IPv4.
        QTest::addRow("IPv4-mapped") << "::ffff:127.0.0.9"
                                     << "127.0.0.9"
                                     << "127.0.0.9";
        // Names are stored in lower case, so another casing counts as the same host.
        QTest::addRow("name case") << "Router.LAN"
                                   << "router.lan"
                                   << "ROUTER.lan";
        // A name with non-ASCII letters is stored in its ASCII xn-- form.
        QTest::addRow("internationalised") << "Bücher.example"
                                           << "xn--bcher-kva.example"
                                           << "xn--bcher-kva.example";
    }

    void hostIsStoredInItsCanonicalForm()
    {
        QFETCH(QString, first);
        QFETCH(QString, stored);
        QFETCH(QString, again);
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        LoadEnglishTexts();
        const int ipColumn = q->FieldIndex(QStringLiteral("IP"));
        // The first spelling is inserted and posted through the query.
        QVERIFY(q->setData(q->index(q->Insert(), ipColumn), first));
        QVERIFY(q->Post());
        // The canonical form, not the typed one, goes into both the list and the table.
        QCOMPARE(dm->HostsList, QStringList{ stored });
        QCOMPARE(scalar(dm, QStringLiteral("SELECT IP FROM Hosts")).toString(), stored);

        // A second spelling of the same host is refused.
        QVERIFY(q->setData(q->index(q->Insert(), ipColumn), again));
        QVERIFY(!q->Post());
        // The box names the stored form.
        QCOMPARE(takeErrors(), QStringList{ FormatEntry(txtHostAlreadyListed, { stored }) });
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM Hosts")).toInt(), 1);
    }

    void duplicateHostIPIsNamedInTheOperatorsLanguage()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        const int ipColumn = q->FieldIndex(QStringLiteral("IP"));
        // The host already exists, with the alias "there".
        addHost(dm, QStringLiteral("127.0.0.2"), QStringLiteral("there"));
        QVERIFY(q->Refresh());
        const int row = q->Insert();
        QVERIFY(q->setData(q->index(row, ipColumn), QStringLiteral("127.0.0.2")));
        QVERIFY(q->setData(q->index(row, q->FieldIndex(QStringLiteral("Alias"))), QStringLiteral("again")));
        // The second insert of the same IP is refused.
        QVERIFY(!q->Post());
        const QStringList errors = takeErrors();
        // The box names the IP.
        QCOMPARE(errors, QStringList{ FormatEntry(txtHostAlreadyListed, { QStringLiteral("127.0.0.2") }) });
        // The refused row stays in insert mode, and the stored alias is untouched.
        QCOMPARE(q->State(), TDataSetState::Insert);
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("Alias")).toString(),
                 QStringLiteral("there"));

        // EditRow is the row still being inserted; changing only its IP lets the post go through.
        QVERIFY(q->setData(q->index(q->EditRow(), ipColumn), QStringLiteral("127.0.0.3")));
        QVERIFY(q->Post());
        QCOMPARE(dm->HostsList, (QStringList{ "127.0.0.2", "127.0.0.3" }));
        // The alias typed with the refused IP is kept.
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.3"), QStringLiteral("Alias")).toString(),
                 QStringLiteral("again"));
    }

    void onlyIPAndAliasAreEditable()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        addHost(dm, QStringLiteral("127.0.0.2"));
        QVERIFY(q->Refresh());
        const int ipColumn = q->FieldIndex(QStringLiteral("IP"));
        const int aliasColumn = q->FieldIndex(QStringLiteral("Alias"));
        // Reads the editable flag the query gives a cell.
        const auto editable = [&](int row, int col) { return bool(q->flags(q->index(row, col)) & Qt::ItemIsEditable); };

        // An existing row's IP is not editable, but its alias is.
        QVERIFY(!editable(0, ipColumn));
        QVERIFY(editable(0, aliasColumn));
        // While inserting, the new row's IP and alias are both editable.
        const int newRow = q->Insert();
        QVERIFY(editable(newRow, ipColumn));
        QVERIFY(editable(newRow, aliasColumn));
        QVERIFY(!editable(0, ipColumn));
        QVERIFY(!editable(0, aliasColumn)); // only the row being inserted
        // Every other column is never editable, and writes to it on the new row are refused.
        for (int col = 0; col < q->columnCount(); ++col) {
            if (col == ipColumn || col == aliasColumn)
                continue;
            QVERIFY(!editable(0, col));
            QVERIFY(!editable(newRow, col));
            QVERIFY(!q->setData(q->index(newRow, col), 5));
        }
        QVERIFY(q->setData(q->index(newRow, ipColumn), QStringLiteral("127.0.0.3")));
        QVERIFY(q->Post());
        // After the post, row 0 refuses a write to any column but its alias.
        for (int col = 0; col < q->columnCount(); ++col) {
            if (col == aliasColumn)
                continue;
            QVERIFY(!q->setData(q->index(0, col), 5));
        }
        // The refused writes start no edit.
        QCOMPARE(q->State(), TDataSetState::Browse);
        // The figures stay at 0 for both hosts.
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.2"), QStringLiteral("TotalPings24")).toInt(), 0);
        QCOMPARE(hostValue(dm, QStringLiteral("127.0.0.3"), QStringLiteral("TotalPings24")).toInt(), 0);
    }

    void beforeInsertAndBeforeEditSetIPReadOnly()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        addHost(dm, QStringLiteral("127.0.0.2"));
        QVERIFY(q->Refresh());
        // After a refresh the IP is read-only.
        QVERIFY(q->IPReadOnly);
        q->Insert();
        QVERIFY(!q->IPReadOnly);
        q->Cancel();
        QVERIFY(q->Edit(0));
        QVERIFY(q->IPReadOnly);
        q->Cancel();
        // The handlers set IPReadOnly when called directly, just as Insert and Edit do through
        // them.
        dm->qryHostsBeforeInsert();
        QVERIFY(!q->IPReadOnly);
        dm->qryHostsBeforeEdit();
        QVERIFY(q->IPReadOnly);
    }

    void refreshHostShowsNewFigures()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        THostsQuery* q = dm->qryHosts;
        addHost(dm, QStringLiteral("127.0.0.2"));
        addHost(dm, QStringLiteral("127.0.0.3"));
        QVERIFY(q->Refresh());
        // Column of the 24-hour total.
        const int total = q->FieldIndex(QStringLiteral("TotalPings24"));
        ping(dm, QStringLiteral("127.0.0.3"), 32);
        // RefreshHost reloads one host's row from the table; the other host's row keeps its 0.
        QVERIFY(q->RefreshHost(QStringLiteral("127.0.0.3")));
        QCOMPARE(q->data(q->index(q->RowOfIP(QStringLiteral("127.0.0.3")), total)).toInt(), 1);
        QCOMPARE(q->data(q->index(q->RowOfIP(QStringLiteral("127.0.0.2")), total)).toInt(), 0);

        // A row being typed is not overwritten.
        QVERIFY(q->setData(q->index(0, q->FieldIndex(QStringLiteral("Alias"))), QStringLiteral("typing")));
        // Row 0 is in edit with a typed alias when .2 gets a ping.
        ping(dm, QStringLiteral("127.0.0.2"), 32);
        // The refresh is refused while a row is being edited, and the typed alias stays.
        QVERIFY(!q->RefreshHost(QStringLiteral("127.0.0.2")));
        QCOMPARE(q->data(q->index(0, q->FieldIndex(QStringLiteral("Alias")))).toString(), QStringLiteral("typing"));
        QVERIFY(q->Post());
        // After the post the refresh goes through and shows the new total.
        QVERIFY(q->RefreshHost(QStringLiteral("127.0.0.2")));
        QCOMPARE(q->data(q->index(q->RowOfIP(QStringLiteral("127.0.0.2")), total)).toInt(), 1);
        // The refreshed row keeps the operator's own columns as last posted, and a later edit shows.
        QCOMPARE(q->data(q->index(0, q->FieldIndex(QStringLiteral("Alias")))).toString(), QStringLiteral("typing"));
        // A later edit of the refreshed row shows, and its figures stay.
        QVERIFY(q->setData(q->index(0, q->FieldIndex(QStringLiteral("Alias"))), QStringLiteral("edited")));
        QVERIFY(q->Post());
        QCOMPARE(q->data(q->index(0, q->FieldIndex(QStringLiteral("Alias")))).toString(), QStringLiteral("edited"));
        QCOMPARE(q->data(q->index(0, total)).toInt(), 1);
        // Rows that move up after a delete show their own figures, not those refreshed for the row they replace.
        ping(dm, QStringLiteral("127.0.0.3"), 32);
        // .3 is refreshed before row 0 is deleted.
        QVERIFY(q->RefreshHost(QStringLiteral("127.0.0.3")));
        // Deleting row 0 moves .3 up to row 0.
        QVERIFY(q->Delete(0));
        QCOMPARE(q->RowOfIP(QStringLiteral("127.0.0.3")), 0);
        // Row 0 then shows .3's own total of 2.
        QCOMPARE(q->data(q->index(0, total)).toInt(), 2);
        QCOMPARE(q->data(q->index(0, q->FieldIndex(QStringLiteral("IP")))).toString(), QStringLiteral("127.0.0.3"));
    }

    // ---- Settings row -------------------------------------------------------------------------------------------

    void settingsEditFlags()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        TSettingsQuery* s = dm->qrySettings;
        // No edit is under way after opening.
        QVERIFY(!dm->dsSettingsEdit);
        // Edit raises dsSettingsEdit alone, and Post lowers it.
        s->Edit();
        QVERIFY(dm->dsSettingsEdit);
        QVERIFY(!dm->dsSettingsInsert);
        s->Post();
        QVERIFY(!dm->dsSettingsEdit);

        // Setting a field starts an edit by itself.
        s->SetField(QStringLiteral("PingTimeout"), 250);
        QVERIFY(dm->dsSettingsEdit);
        // The details window opening and closing meanwhile leaves the flags alone.
        dm->qryDetails->Open();
        dm->qryDetails->Close();
        // Opening and closing the details query leaves the flags alone.
        QVERIFY(dm->dsSettingsEdit);
        s->Cancel();
        QVERIFY(!dm->dsSettingsEdit);
        // Cancel brings back the stored 1000.
        QCOMPARE(s->AsInteger(QStringLiteral("PingTimeout")), 1000);
        dm->qryDetails->Open();
        QVERIFY(!dm->dsSettingsEdit);
        // Opening details again keeps the flag down, and the table still holds 1000.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT PingTimeout FROM Settings")).toInt(), 1000);
    }

    void postStoresZeroForMissingNumbers()
    {
        TempDatabase db;
        TfDM* dm = db.dm();
        TSettingsQuery* s = dm->qrySettings;
        // These five numbers are stored as 0 when left empty.
        const QStringList numbers
            = { "PingTimeout", "PingPacketSize", "PingAttemts", "PingInterval", "SendEmailinterval" };
        // Every number is cleared.
        for (const QString& name : numbers)
            s->SetField(name, QVariant());
        // ServerPort is cleared too but stays NULL.
        s->SetField(QStringLiteral("ServerPort"), QVariant());
        s->SetField(QStringLiteral("EmailRecipients"), QStringLiteral("a@example.org"));
        // The post stores the cleared values and lowers the flag.
        s->Post();
        QVERIFY(!dm->dsSettingsEdit);
        for (const QString& name : numbers) {
            QCOMPARE(s->AsInteger(name), 0);
            QVERIFY(!s->IsNull(name));
            // Each cleared number is stored as the integer 0.
            QCOMPARE(scalar(dm, QStringLiteral("SELECT typeof(%1) || '=' || %1 FROM Settings").arg(name)).toString(),
                     QStringLiteral("integer=0"));
        }
        // ServerPort and ProxyPort stay NULL.
        QVERIFY(s->IsNull(QStringLiteral("ServerPort")));
        QVERIFY(scalar(dm, QStringLiteral("SELECT ServerPort FROM Settings")).isNull());
        QVERIFY(scalar(dm, QStringLiteral("SELECT ProxyPort FROM Settings")).isNull());
        QCOMPARE(scalar(dm, QStringLiteral("SELECT EmailRecipients FROM Settings")).toString(),
                 QStringLiteral("a@example.org"));

        // A post the database refuses leaves the row in edit with the operator's values.
        s->SetField(QStringLiteral("PingInterval"), 600);
        // A NULL language makes the post fail.
        s->SetField(QStringLiteral("Language"), QVariant());
        // The failed post throws EMonitorError and leaves the edit open.
        QVERIFY_THROWS_EXCEPTION(EMonitorError, s->Post());
        QVERIFY(dm->dsSettingsEdit);
        QCOMPARE(s->AsInteger(QStringLiteral("PingInterval")), 600);
        // The table keeps its old value, 0, while the row shows the typed 600.
        QCOMPARE(scalar(dm, QStringLiteral("SELECT PingInterval FROM Settings")).toInt(), 0);
        s->Cancel();
        // Cancel shows the stored 0 again.
        QCOMPARE(s->AsInteger(QStringLiteral("PingInterval")), 0);
    }

    void settingsSurviveARestart()
    {
        TempDatabase db;
        TSettingsQuery* s = db.dm()->qrySettings;
        // New values for the interval, auto start, password and language.
        s->SetField(QStringLiteral("PingInterval"), 3600);
        s->SetField(QStringLiteral("AutoStartAgent"), false);
        s->SetField(QStringLiteral("Password"), QStringLiteral("pa'ss"));
        s->SetField(QStringLiteral("Language"), 1);
        // The post stores them all.
        s->Post();

        // The fixed clock is set before the next opening.
        SetNowFunction(fixedNow);
        TfDM* dm = db.Open();
        QVERIFY(dm->Opened());
        QCOMPARE(txtReady, QStringLiteral("Ready"));
        // An interval of 3600 s from 10:37:25.4 lands on the next full hour, 11:00.
        QVERIFY(std::fabs(dm->NextRunAt - (at(11, 0, 0) + 1e-7)) < 1e-10);
        QVERIFY(!dm->qrySettings->AsBoolean(QStringLiteral("AutoStartAgent")));
        // The password with its quote comes back unchanged.
        QCOMPARE(dm->qrySettings->AsString(QStringLiteral("Password")), QStringLiteral("pa'ss"));
    }

    void autoStartAgentReadsEveryStoredForm_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("value");
        // Each row stores a raw SQL value: the integers 1 and 0, or the texts 'true' and 'false'.
        QTest::addRow("1") << "1" << true;
        QTest::addRow("0") << "0" << false;
        QTest::addRow("'true'") << "'true'" << true;
        QTest::addRow("'false'") << "'false'" << false;
    }

    void autoStartAgentReadsEveryStoredForm()
    {
        QFETCH(QString, stored);
        QFETCH(bool, value);
        TempDatabase db;
        // The stored value is pasted in as SQL, quotes included.
        ExecSQL(db.dm()->SQLConnection, "UPDATE Settings SET AutoStartAgent = " + stored);
        // The value is read after a new opening.
        QCOMPARE(db.Open()->qrySettings->AsBoolean(QStringLiteral("AutoStartAgent")), value);
    }
};

// No GUI is needed, so the tests run with a core application.
QTEST_GUILESS_MAIN(TestDM)
#include "tst_uDM.moc"
