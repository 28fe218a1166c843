/*
 * Tests GenerateReport, which writes the Hosts table to an HTML file. The cases cover a
 * byte-for-byte golden comparison, translated headers, an empty table, escaping, line breaks in
 * cells, file permissions, overwriting, and failing paths or queries, plus the cell formatters
 * NumberFieldText and DateTimeFieldText. init installs an error handler that collects messages,
 * fixes the clock through SetNowFunction, opens a fresh TempDatabase and loads the English texts.
 * cleanup drops the database, restores the clock and fails the test if any error message arrived,
 * so even the failure cases pass only when nothing was reported through that handler. main sets
 * the locale environment before the application exists, so dates and numbers match the golden
 * file.
 */
#include "TempDatabase.h"

#include "common/uNotify.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Returns an empty array when the file can't be opened; the golden check treats that as a failure
// through isEmpty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The opening lines every report must start with, each ended by CR LF. Tests use it to show that a
// report was written from its start.
const QByteArray head = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
                        "<html><head>\r\n"
                        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                        "<meta name=Generator content=\"Tarquel MONITOR\">\r\n";

} // namespace

class TstReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void goldenTwoHosts();
    void portugueseTitlesInUtf8();
    void noHosts();
    void storedTextIsEscaped();
    void lineBreaksInCellsAreBlanks();
    void newFileReadableByOwnerOnly();
    void existingFileOverwritten();
    void failures_data();
    void failures();
    void failedQueryLeavesNoFile();
    void numberText_data();
    void numberText();
    void dateTimeText_data();
    void dateTimeText();

private:
    // Runs SQL on the data module's own connection, so the report sees the rows at once.
    void exec(const QString& sql) { ExecSQL(m_db->dm()->SQLConnection, sql); }

    // Recreated in each init, so every test starts from an empty database.
    std::unique_ptr<TempDatabase> m_db;
    // Error messages collected by the handler during one test; cleanup fails the test if any
    // arrived.
    QStringList m_errors;
};

void TstReport::init()
{
    m_errors.clear();
    Notify::SetErrorHandler([this](const QString& message) { m_errors << message; });
    // A fixed clock makes the date in the report's title the same on every run.
    SetNowFunction([] { return QDateTime(QDate(2014, 6, 14), QTime(10, 0)); });
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(m_db->dm()->Opened());
    // Loaded at every init, because some tests load other texts or overwrite a column title.
    LoadEnglishTexts();
}

void TstReport::cleanup()
{
    m_db.reset();
    SetNowFunction(nullptr);
    // Checked after the database is gone, so errors raised while closing are caught too.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstReport::goldenTwoHosts()
{
    // The second host gets no ping figures, so the golden file also covers a row of empty cells.
    exec(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES ('10.0.0.1', 'Router'), ('10.0.0.2', 'Never pinged')"));
    // The rates use the same form of expression for each window, so the golden file shows how a
    // fraction such as two out of three comes out.
    exec(QStringLiteral("UPDATE Hosts SET LastPingDate = '2014-06-12 09:05:03.042', LastPingResponse = '12',"
                        " TotalPings24 = 3, SuccessPings24 = 2,"
                        " SuccessRate24 = CAST ( ( ( 2 * 1.0 ) / 3 ) * 100 AS Decimal( 38, 2 ) ),"
                        " TotalPingsWeek = 4, SuccessPingsWeek = 2,"
                        " SuccessRateWeek = CAST ( ( ( 2 * 1.0 ) / 4 ) * 100 AS Decimal( 38, 2 ) ),"
                        " TotalPingsMonth = 5, SuccessPingsMonth = 5,"
                        " SuccessRateMonth = CAST ( ( ( 5 * 1.0 ) / 5 ) * 100 AS Decimal( 38, 2 ) )"
                        " WHERE IP = '10.0.0.1'"));
    const QString path = m_db->filePath(QStringLiteral("report.html"));
    QVERIFY(m_db->dm()->GenerateReport(path));
    const QString goldenPath = QStringLiteral(REPORT_GOLDEN_DIR "/report_two_hosts_en_US.html");
    // TM_UPDATE_GOLDEN=1 rewrites the golden file after a deliberate change of the document; review its diff.
    if (qEnvironmentVariableIsSet("TM_UPDATE_GOLDEN")) {
        // QFile::copy does not overwrite an existing file, so the old golden copy is removed
        // first.
        QFile::remove(goldenPath);
        QVERIFY(QFile::copy(path, goldenPath));
    }
    const QByteArray golden = readAll(goldenPath);
    QVERIFY(!golden.isEmpty());
    QCOMPARE(readAll(path), golden);
}

void TstReport::portugueseTitlesInUtf8()
{
    LoadPortugueseTexts();
    const QString path = m_db->filePath(QStringLiteral("relatorio.html"));
    QVERIFY(m_db->dm()->GenerateReport(path));
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith("<!DOCTYPE")); // no byte-order mark
    // Checks the UTF-8 bytes of two translated headers, so the file must be written as UTF-8.
    QVERIFY(bytes.contains("<th>\xC3\x9Altimo ping</th>"));
    QVERIFY(bytes.contains("<th>Qtd total de pings - m\xC3\xAAs</th>"));
}

void TstReport::noHosts()
{
    const QString path = m_db->filePath(QStringLiteral("empty.html"));
    QVERIFY(m_db->dm()->GenerateReport(path));
    const QList<QByteArray> lines = readAll(path).split('\n');
    QCOMPARE(lines.size(), 13); // twelve lines, each ended by CR LF
    QVERIFY(lines.last().isEmpty());
    // The title's date is the fixed clock's day in the en_US short format set in main.
    QCOMPARE(lines[4], QByteArray("<title>Tarquel MONITOR: 6/14/14</title>\r"));
    // The header row is followed directly by the end of the table: no host, no data row.
    QVERIFY(lines[9].startsWith("<tr><th>IP</th><th>Alias</th>"));
    QCOMPARE(lines[10], QByteArray("</table>\r"));
    QCOMPARE(lines[11], QByteArray("</body></html>\r"));
    // Every line ends in exactly one CR before its LF, with no stray CR inside it.
    for (int i = 0; i < 12; ++i)
        QVERIFY2(lines[i].endsWith('\r') && !lines[i].chopped(1).contains('\r'), lines[i].constData());
}

void TstReport::storedTextIsEscaped()
{
    // A column title with markup checks that headers are escaped as well as stored data.
    txtColAlias = QStringLiteral("Alias <\"name\">");
    exec(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES ('10.0.0.9', 'R&D <lab> \"x\"')"));
    const QString path = m_db->filePath(QStringLiteral("escaped.html"));
    QVERIFY(m_db->dm()->GenerateReport(path));
    const QByteArray bytes = readAll(path);
    // The third cell is empty because the host has no last ping.
    QVERIFY(bytes.contains("<tr><td>10.0.0.9</td><td>R&amp;D &lt;lab&gt; &quot;x&quot;</td><td></td>"));
    QVERIFY(bytes.contains("<th>Alias &lt;&quot;name&quot;&gt;</th>"));
    QVERIFY(!bytes.contains("<lab>"));
}

void TstReport::lineBreaksInCellsAreBlanks()
{
    // Builds an alias with CR LF, a lone LF, a lone CR and U+2028 through SQLite's char().
    exec(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES ('10.0.0.9', 'first' || char(13, 10) || 'second' || "
                        "char(10) || 'third' || char(13) || 'fourth' || char(8232) || 'fifth')"));
    const QString path = m_db->filePath(QStringLiteral("breaks.html"));
    QVERIFY(m_db->dm()->GenerateReport(path));
    const QList<QByteArray> lines = readAll(path).split('\n');
    // One line more than noHosts: the single host's row, which must stay on one line with each
    // break turned into a blank.
    QCOMPARE(lines.size(), 14); // thirteen lines, each ended by CR LF
    QVERIFY2(lines[10].startsWith("<tr><td>10.0.0.9</td><td>first second third fourth fifth</td>"),
             lines[10].constData());
    for (int i = 0; i < 13; ++i)
        QVERIFY2(lines[i].endsWith('\r') && !lines[i].chopped(1).contains('\r'), lines[i].constData());
}

void TstReport::newFileReadableByOwnerOnly()
{
    // A umask of 022 would let group and others read a file created with default modes, so
    // owner-only access must come from GenerateReport itself. The old mask is restored before any
    // check can return early.
    const mode_t old = umask(022);
    const QString path = m_db->filePath(QStringLiteral("private.html"));
    const bool written = m_db->dm()->GenerateReport(path);
    umask(old);
    QVERIFY(written);
    // The user bits are masked out, and exactly owner read and write must remain, with no bits for
    // group, others or execute.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

void TstReport::existingFileOverwritten()
{
    const QString path = m_db->filePath(QStringLiteral("old.html"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is longer than the report, so any leftover run of x shows that the file
        // was not truncated.
        old.write(QByteArray(100000, 'x'));
    }
    QVERIFY(m_db->dm()->GenerateReport(path));
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith(head));
    QVERIFY(bytes.endsWith("</table>\r\n</body></html>\r\n"));
    // Looks for eleven x in a row.
    QVERIFY(!bytes.contains('x' + QByteArray(10, 'x')));
}

void TstReport::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("leavesFile");
    QTest::addRow("missing directory") << QStringLiteral("no/such/dir/report.html") << false;
    // An existing directory can't be written as a file, but it stays, hence leavesFile is true.
    QTest::addRow("a directory") << QStringLiteral(".") << true;
    QTest::addRow("empty name") << QString() << false;
    // Every write is taken into the buffer; the full disk shows only at the flush.
    QTest::addRow("short write") << QStringLiteral("/dev/full") << true;
}

void TstReport::failures()
{
    QFETCH(QString, name);
    QFETCH(bool, leavesFile);
    // Absolute names and the empty name are used as given; other names are placed in the test's
    // temporary directory.
    const QString path = name.startsWith(QLatin1Char('/')) || name.isEmpty() ? name : m_db->filePath(name);
    QVERIFY(!m_db->dm()->GenerateReport(path));
    // The directory and the device were there before: they stay.
    QCOMPARE(QFileInfo::exists(path), leavesFile);
    // Even after a failure, the report query must not be left active.
    QVERIFY(!m_db->dm()->qryReport->Active());
    // A later report to a good name still works: nothing stayed open or locked.
    QVERIFY(m_db->dm()->GenerateReport(m_db->filePath(QStringLiteral("after.html"))));
}

void TstReport::failedQueryLeavesNoFile()
{
    const QString path = m_db->filePath(QStringLiteral("broken.html"));
    // Renaming the table makes the report's query fail; the target file must not be left behind.
    exec(QStringLiteral("ALTER TABLE Hosts RENAME TO HostsAway"));
    QVERIFY(!m_db->dm()->GenerateReport(path));
    QVERIFY(!QFileInfo::exists(path));
    // After the rename is undone, the same path works again, so the failure left no state behind.
    exec(QStringLiteral("ALTER TABLE HostsAway RENAME TO Hosts"));
    QVERIFY(m_db->dm()->GenerateReport(path));
    QVERIFY(readAll(path).startsWith(head));
}

void TstReport::numberText_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("text");
    QTest::addRow("whole") << QVariant(100.0) << QStringLiteral("100");
    QTest::addRow("integer") << QVariant(qlonglong(50)) << QStringLiteral("50");
    // Fifteen significant digits: two thirds of 200 prints as 66.6666666666667.
    QTest::addRow("two thirds") << QVariant(200.0 / 3) << QStringLiteral("66.6666666666667");
    QTest::addRow("one third") << QVariant(100.0 / 3) << QStringLiteral("33.3333333333333");
    QTest::addRow("half") << QVariant(0.5) << QStringLiteral("0.5");
    // Small and large values are printed in full digits, never with an exponent.
    QTest::addRow("small") << QVariant(1e-7) << QStringLiteral("0.0000001");
    QTest::addRow("large") << QVariant(1e20) << QStringLiteral("100000000000000000000");
    // This literal is already exactly 100.0 as a double, so it prints as "100".
    QTest::addRow("rounds up") << QVariant(99.999999999999999) << QStringLiteral("100");
    QTest::addRow("negative") << QVariant(-2.25) << QStringLiteral("-2.25");
    QTest::addRow("zero") << QVariant(0.0) << QStringLiteral("0");
    // Text that parses as a number is reformatted, text that doesn't is passed through, and a null
    // value gives an empty string.
    QTest::addRow("text number") << QVariant(QStringLiteral("12.50")) << QStringLiteral("12.5");
    QTest::addRow("no number") << QVariant(QStringLiteral("n/a")) << QStringLiteral("n/a");
    QTest::addRow("no value") << QVariant() << QString();
}

void TstReport::numberText()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, text);
    QCOMPARE(NumberFieldText(stored), text);
}

void TstReport::dateTimeText_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("text");
    // The milliseconds are dropped, and the date and time use the en_US short date with seconds
    // and AM or PM.
    QTest::addRow("stored form") << QVariant(QStringLiteral("2014-06-12 09:05:03.042"))
                                 << QStringLiteral("6/12/14 9:05:03 AM");
    QTest::addRow("afternoon") << QVariant(QStringLiteral("2014-06-12 21:05:03.999"))
                               << QStringLiteral("6/12/14 9:05:03 PM");
    // A time of exactly midnight shows the date alone.
    QTest::addRow("midnight") << QVariant(QStringLiteral("2014-06-12 00:00:00.000")) << QStringLiteral("6/12/14");
    QTest::addRow("no milliseconds") << QVariant(QStringLiteral("2014-06-12 09:05:03"))
                                     << QStringLiteral("6/12/14 9:05:03 AM");
    QTest::addRow("foreign text") << QVariant(QStringLiteral("yesterday")) << QStringLiteral("yesterday");
    QTest::addRow("no value") << QVariant() << QString();
}

void TstReport::dateTimeText()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, text);
    // Some locale data separates the time from AM or PM with a narrow no-break space. Replacing it
    // with a blank keeps the expected texts plain.
    QCOMPARE(DateTimeFieldText(stored).replace(QChar(0x202F), QLatin1Char(' ')), text);
}

int main(int argc, char** argv)
{
    // A fixed regional format for the golden file, whatever the machine's locale.
    qputenv("LC_ALL", "en_US.UTF-8");
    // Set before QCoreApplication is created, so the system locale is read from these values.
    qputenv("LANG", "en_US.UTF-8");
    QCoreApplication app(argc, argv);
    TstReport test;
    // A hand-written main, rather than QTEST_GUILESS_MAIN, lets the environment be set before the
    // application object exists.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uReport.moc"
