/*
 * Tests the options store of the data module against a temporary database, using two test options:
 * an integer with default 3 and a text with default "none". Values are written either as raw rows
 * in the Options table or through SetValue, then read back with Value after TempDatabase::Open
 * reopens the file. A stored text that fails the option's checks must read as the default. A
 * second case builds a file with the original schema and checks that the Options table appears
 * only when the confirm handler accepts the upgrade. A last case checks that every option defined
 * in the header is listed by IntOptions or TextOptions.
 */
#include "common/uNotify.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSchema.h"

#include "TempDatabase.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>

namespace {
// The rows below pin the range: "0" reads as 0, while "-1" and "101" fall back to the default 3.
const TIntOption count{ "TestCount", 3, 0, 100 };
// Only these two texts are accepted, and matching is case-sensitive: the "other case" row expects
// "TLS" to read as "none".
const TTextOption mode{ "TestMode", "none", { QStringLiteral("none"), QStringLiteral("tls") } };

// Sorted table names from sqlite_master, used to see whether opening an older file created the
// Options table.
QStringList tableNames(const QSqlDatabase& db)
{
    QStringList names;
    QSqlQuery query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), db);
    while (query.next())
        names << query.value(0).toString();
    return names;
}
} // namespace

class tst_uOptions : public QObject
{
    Q_OBJECT

private slots:
    void storedTextReadsAsDefaultUnlessValid_data()
    {
        QTest::addColumn<QString>("stored"); // "<none>": no row
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::addRow("missing") << "<none>" << 3 << "none";
        QTest::addRow("valid") << "tls" << 3 << "tls";
        // Both options receive the same stored text, so every row states the result for each of
        // them: "42" is a valid count but not an allowed mode.
        QTest::addRow("number") << "42" << 42 << "none";
        // Blanks around a number are accepted, while a fraction, an empty text or a value beyond
        // the int range falls back to the default.
        QTest::addRow("blanks around") << " 7 " << 7 << "none";
        QTest::addRow("bounds") << "0" << 0 << "none";
        QTest::addRow("below range") << "-1" << 3 << "none";
        QTest::addRow("above range") << "101" << 3 << "none";
        QTest::addRow("huge") << "99999999999999999999" << 3 << "none";
        QTest::addRow("fraction") << "2.5" << 3 << "none";
        QTest::addRow("empty") << "" << 3 << "none";
        QTest::addRow("other case") << "TLS" << 3 << "none";
    }
    void storedTextReadsAsDefaultUnlessValid()
    {
        QFETCH(QString, stored);
        QFETCH(int, number);
        QFETCH(QString, text);
        TempDatabase db;
        QVERIFY(db.dm()->Opened());
        if (stored != QLatin1String("<none>")) {
            QSqlQuery insert(db.dm()->SQLConnection);
            // The one %1 placeholder fills both rows with the same text; none of the stored texts
            // in the data contains a quote.
            QVERIFY(insert.exec(
                QStringLiteral("INSERT INTO Options VALUES ('TestCount', '%1'), ('TestMode', '%1')").arg(stored)));
        }
        db.Open(); // read back at the next opening, as after a restart
        QCOMPARE(db.dm()->Options->Value(count), number);
        QCOMPARE(db.dm()->Options->Value(mode), text);
    }

    void writesSurviveReopeningAndResetRemovesTheRow()
    {
        TempDatabase db;
        db.dm()->Options->SetValue(count, 9);
        db.dm()->Options->SetValue(mode, QStringLiteral("tls"));
        // The second write replaces "tls". The apostrophe checks that SetValue stores the text as
        // given, which the raw query at the end reads back.
        db.dm()->Options->SetValue(mode, QStringLiteral("it's quoted"));
        db.Open();
        QCOMPARE(db.dm()->Options->Value(count), 9);
        QCOMPARE(db.dm()->Options->Value(mode), QStringLiteral("none")); // stored, but not an allowed value
        // Reset removes the TestCount row, so after reopening the count falls back to 3, while the
        // TestMode row stays.
        db.dm()->Options->Reset("TestCount");
        db.Open();
        QCOMPARE(db.dm()->Options->Value(count), 3);
        // Read the table directly, because Value hides the stored text behind the default.
        QSqlQuery rows(QStringLiteral("SELECT Value FROM Options WHERE Name = 'TestMode'"), db.dm()->SQLConnection);
        QVERIFY(rows.next());
        QCOMPARE(rows.value(0).toString(), QStringLiteral("it's quoted"));
    }

    void fileOfAnEarlierVersionGetsTheTableOnlyWhenUpgraded_data()
    {
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("upgraded") << true;
        QTest::newRow("kept as it is") << false;
    }

    void fileOfAnEarlierVersionGetsTheTableOnlyWhenUpgraded()
    {
        QFETCH(bool, upgrade);
        // The upgrade question is answered with the row's flag, and information messages are
        // dropped, so the test runs without a user.
        Notify::SetConfirmHandler([upgrade](const QString&) { return upgrade; });
        Notify::SetInformationHandler([](const QString&) {});
        // The guard clears both handlers even when a QVERIFY returns early, so later tests do not
        // inherit them.
        const auto handlers = qScopeGuard([] {
            Notify::SetConfirmHandler(nullptr);
            Notify::SetInformationHandler(nullptr);
        });
        TempDatabase db(false);
        {
            // The old-schema file is written through a separate connection named "old" at the same
            // path, with one host, before the data module opens it.
            auto old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            old.setDatabaseName(db.databasePath());
            QVERIFY(old.open());
            for (const QString& statement : SchemaStatements(TSchemaVersion::Original))
                QVERIFY2(QSqlQuery(old).exec(statement), qPrintable(statement));
            QVERIFY(QSqlQuery(old).exec(QStringLiteral("INSERT INTO Hosts (IP) VALUES ('127.0.0.1')")));
            old.close();
        }
        // The connection must be out of scope, which it is after the block, before removeDatabase,
        // or Qt warns that it is still in use.
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        db.Open();
        QVERIFY(db.dm()->Opened());
        QCOMPARE(tableNames(db.dm()->SQLConnection).contains(QStringLiteral("Options")), upgrade);
        // The host written under the original schema is kept whether or not the file was upgraded.
        QCOMPARE(db.dm()->HostsList, QStringList{ QStringLiteral("127.0.0.1") });
        // Without the Options table, the count reads as its default either way.
        QCOMPARE(db.dm()->Options->Value(count), 3);
        // Without the table of outages there are no alerts.
        QCOMPARE(db.dm()->Options->Value(Option::AlertDownAfter), upgrade ? Option::AlertDownAfter.Default : 0);
    }

    // The settings commands list every option: one defined without its entry could not be shown or set.
    void everyOptionIsListed()
    {
        // TM_SOURCE_DIR is joined to the literal at compile time, so the test reads the header
        // from the source tree.
        QFile header(QStringLiteral(TM_SOURCE_DIR "/src/store/uOptions.h"));
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(header.readAll());
        QStringList declared;
        // Captures the quoted name of each inline const TIntOption or TTextOption defined with
        // braces. A definition in any other form would not be counted.
        const QRegularExpression definition(QStringLiteral(R"re(inline const T(?:Int|Text)Option \w+\{ "(\w+)")re"));
        for (auto it = definition.globalMatch(text); it.hasNext();)
            declared << it.next().captured(1);
        QStringList listed;
        for (const TIntOption* option : IntOptions())
            listed << QLatin1String(option->Name);
        for (const TTextOption* option : TextOptions())
            listed << QLatin1String(option->Name);
        declared.sort();
        listed.sort();
        // Guards against the pattern matching nothing, in which case two empty lists would compare
        // equal.
        QVERIFY(declared.size() > 10);
        QCOMPARE(listed, declared);
    }
};

// Generates a main that runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_uOptions)
#include "tst_uOptions.moc"
