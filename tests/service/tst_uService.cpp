/*
 * Tests the service front end. Command lines are parsed into an action with its command, values
 * and database. CSV text is parsed with its line numbers. Host and settings commands run directly
 * on a temporary database through RunHostCommand. Commands also reach the process holding a
 * database over its control socket through SendToRunningCopy. cleanup clears both Notify handlers
 * after every test function, so each test starts without one. The socket test runs its clients on
 * separate threads, because SendToRunningCopy blocks while the server here answers only when the
 * main thread's event loop runs.
 */
#include "service/uCommandLine.h"
#include "service/uControl.h"
#include "service/uHostCommands.h"

#include "TempDatabase.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "store/uDM.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSqlQuery>
#include <QTest>

#include <thread>

class tst_uService : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        Notify::SetErrorHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("database");
        using C = TCommandLine;
        // Prepends the program name as the first argument and leaves command, values and database
        // empty unless a row gives them.
        const auto row = [](const char* name, QStringList args, int action, QString command = {},
                            QStringList values = {}, QString database = {}) {
            args.prepend(QStringLiteral("TarquelMONITOR"));
            QTest::addRow("%s", name) << args << action << command << values << database;
        };
        row("nothing: the window", {}, C::Window);
        row("headless", { "--headless" }, C::Headless);
        // The database path may follow as a separate argument or be joined with '='.
        row("headless on a file", { "--headless", "--database", "/tmp/x.db" }, C::Headless, {}, {}, "/tmp/x.db");
        row("database with =", { "--database=/tmp/y.db" }, C::Window, {}, {}, "/tmp/y.db");
        row("help", { "--help" }, C::Help);
        row("version", { "--version" }, C::Version);
        // The alias is one argument even with a space and becomes the second value after the
        // address.
        row("add with alias", { "--add-host", "127.0.0.9", "loop nine" }, C::HostCommand, "add-host",
            { "127.0.0.9", "loop nine" });
        row("add without alias", { "--add-host", "127.0.0.9" }, C::HostCommand, "add-host", { "127.0.0.9" });
        row("list", { "--list-hosts" }, C::HostCommand, "list-hosts");
        row("set", { "--set", "PingTimeout=500" }, C::HostCommand, "set", { "PingTimeout=500" });
        row("unknown option", { "--frobnicate" }, C::Invalid);
        row("missing value", { "--add-host" }, C::Invalid);
        row("two commands", { "--list-hosts", "--remove-host", "1.2.3.4" }, C::Invalid);
        // A host command is refused alongside --headless, as it is alongside another command.
        row("command with headless", { "--headless", "--list-hosts" }, C::Invalid);
        row("stray argument", { "--headless", "extra" }, C::Invalid);
        // A second positional value is taken only by add-host; after remove-host it makes the line
        // invalid.
        row("alias without add", { "--remove-host", "1.2.3.4", "extra" }, C::Invalid);
        row("empty database", { "--database", "" }, C::Invalid);
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        const TCommandLine parsed = ParseCommandLine(arguments);
        QTEST(int(parsed.Action), "action");
        // An invalid result only promises a non-empty Text; its other fields are not checked.
        if (parsed.Action == TCommandLine::Invalid) {
            QVERIFY(!parsed.Text.isEmpty());
            return;
        }
        QTEST(parsed.Command, "command");
        QTEST(parsed.Values, "values");
        QTEST(parsed.Database, "database");
    }

    void csv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QList<int>>("lines");
        QTest::addRow("plain, LF") << "a,b\nc,d\n"
                                   << QList<QStringList>{ { "a", "b" }, { "c", "d" } } << QList<int>{ 1, 2 };
        QTest::addRow("CR LF, no last end")
            << "a,b\r\nc" << QList<QStringList>{ { "a", "b" }, { "c" } } << QList<int>{ 1, 2 };
        QTest::addRow("quotes, comma, line break")
            << "\"1.2.3.4\",\"x, \"\"y\"\"\nz\"\n5.6.7.8,w\n"
            << QList<QStringList>{ { "1.2.3.4", "x, \"y\"\nz" }, { "5.6.7.8", "w" } } << QList<int>{ 1, 3 };
        QTest::addRow("blank lines skipped") << "\n\na\n\nb\n"
                                             << QList<QStringList>{ { "a" }, { "b" } } << QList<int>{ 3, 5 };
        // A trailing comma yields an empty second field rather than dropping it.
        QTest::addRow("empty alias kept") << "a,\n" << QList<QStringList>{ { "a", "" } } << QList<int>{ 1 };
    }

    void csv()
    {
        QFETCH(QString, text);
        QList<QStringList> rows;
        QList<int> lines;
        QString error;
        QVERIFY(ParseCsv(text, &rows, &lines, &error));
        QTEST(rows, "rows");
        QTEST(lines, "lines");
        QVERIFY(!ParseCsv(QStringLiteral("a,\"open\n"), &rows, &lines, &error));
        QVERIFY(error.contains(QLatin1String("line 1")));
    }

    void hostCommandsOnTheFile()
    {
        TempDatabase db;
        TfDM& dm = *db.dm();
        QVERIFY(dm.Opened());
        const auto run = [&dm](const char* command, QStringList values = {}, QByteArray input = {}) {
            return RunHostCommand(dm, QLatin1String(command), values, input);
        };
        // Status 0 on success; HostsList holds only the address, not the alias.
        QCOMPARE(run("add-host", { "127.0.0.2", "two" }).Status, 0);
        QCOMPARE(dm.HostsList, QStringList{ "127.0.0.2" });
        QCOMPARE(run("add-host", { "127.0.0.2" }).Err,
                 FormatEntry(txtHostAlreadyListed, { QStringLiteral("127.0.0.2") }));
        QCOMPARE(run("add-host", { "300.1.1.1" }).Err, txtInvalidHostIP);
        // Stored as the grid stores it: the same IPv6 host written another way is a duplicate.
        QCOMPARE(run("add-host", { "FD00:1B:0:0:0:0:0:2" }).Status, 0);
        // The compressed lowercase spelling of the stored address is refused with status 1, and
        // the removal below finds it under yet another spelling.
        QCOMPARE(run("add-host", { "fd00:1b::2" }).Status, 1);
        QCOMPARE(run("remove-host", { "FD00:1b::2" }).Status, 0);

        // One bad line refuses the whole file, naming the line.
        const TCommandOutcome bad
            = run("import-hosts", { "hosts.csv" }, "IP,Alias\r\n127.0.0.3,three\r\nnot a host,x\r\n");
        QCOMPARE(bad.Status, 1);
        QVERIFY2(bad.Err.startsWith(QLatin1String("hosts.csv:3: ")), qPrintable(bad.Err));
        QCOMPARE(run("list-hosts").Out, QStringLiteral("127.0.0.2\ttwo\n"));

        // The program's own export goes back in: header skipped, quoted alias kept.
        QCOMPARE(run("add-host", { "127.0.0.4", "a, \"quoted\"\nalias" }).Status, 0);
        const TCommandOutcome exported = run("export-hosts");
        QCOMPARE(exported.Status, 0);
        QCOMPARE(run("remove-host", { "127.0.0.4" }).Status, 0);
        // Removing a host that is no longer listed returns status 1.
        QCOMPARE(run("remove-host", { "127.0.0.4" }).Status, 1);
        QCOMPARE(run("remove-host", { "127.0.0.2" }).Status, 0);
        // The export's text is fed back as the import file; the list shows both hosts in address
        // order with the quoted alias intact.
        const TCommandOutcome imported = run("import-hosts", { "hosts.csv" }, exported.Out.toUtf8());
        QCOMPARE(imported.Status, 0);
        QCOMPARE(run("list-hosts").Out, QStringLiteral("127.0.0.2\ttwo\n127.0.0.4\ta, \"quoted\"\nalias\n"));
        QCOMPARE(dm.HostsList.size(), 2);
    }

    void settingsCommands_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");
        // For a refused row, shown is the value left from before the set, e.g. PingTimeout stays
        // 1000 after PingTimeout=0 is refused.
        QTest::addRow("timeout in range") << "PingTimeout=500" << QByteArray() << true << "PingTimeout=500";
        QTest::addRow("timeout 0") << "PingTimeout=0" << QByteArray() << false << "PingTimeout=1000";
        QTest::addRow("packet too big") << "PingPacketSize=70000" << QByteArray() << false << "PingPacketSize=32";
        QTest::addRow("interval of the list") << "PingInterval=600" << QByteArray() << true << "PingInterval=600";
        QTest::addRow("interval not in the list") << "PingInterval=7" << QByteArray() << false << "PingInterval=100";
        QTest::addRow("option") << "KeepDays=40" << QByteArray() << true << "KeepDays=40";
        QTest::addRow("option out of range") << "AlertUpAfter=0" << QByteArray() << false << "AlertUpAfter=1";
        QTest::addRow("text option") << "SmtpSecurity=tls" << QByteArray() << true << "SmtpSecurity=tls";
        // An empty shown means the settings output is not checked for that row.
        QTest::addRow("text option not allowed") << "SmtpSecurity=ssl" << QByteArray() << false << "";
        // A password on the command line is refused; show-settings prints it empty when none is
        // set and as *** once one is.
        QTest::addRow("password on the line") << "Password=secret" << QByteArray() << false << "Password=";
        // "-" reads the password from input; the trailing newline is dropped, as the stored
        // "s3cret" checked below shows.
        QTest::addRow("password from input") << "Password=-" << QByteArray("s3cret\n") << true << "Password=***";
        QTest::addRow("unknown") << "Nothing=1" << QByteArray() << false << "";
    }

    void settingsCommands()
    {
        QFETCH(QString, assignment);
        QFETCH(QByteArray, input);
        TempDatabase db;
        TfDM& dm = *db.dm();
        const TCommandOutcome outcome = RunHostCommand(dm, QStringLiteral("set"), { assignment }, input);
        QFETCH(bool, accepted);
        QCOMPARE(outcome.Status == 0, accepted);
        // Accepted means both status 0 and no error text; refused means both a nonzero status and
        // a message.
        QCOMPARE(outcome.Err.isEmpty(), accepted);
        QFETCH(QString, shown);
        const QString settings = RunHostCommand(dm, QStringLiteral("show-settings"), {}, {}).Out;
        if (!shown.isEmpty())
            QVERIFY2(settings.split(QLatin1Char('\n')).contains(shown), qPrintable(settings));
        // For every row, the password's text never appears in show-settings output.
        QVERIFY(!settings.contains(QLatin1String("s3cret")));
        if (assignment == QLatin1String("Password=-"))
            QCOMPARE(dm.Settings().AsString(QStringLiteral("Password")), QStringLiteral("s3cret"));
    }

    // A command reaches the copy that holds the database through its socket, and only that copy.
    void commandsReachTheRunningCopy()
    {
        TempDatabase db;
        TfDM& dm = *db.dm();
        TControlServer server;
        QString error;
        // The socket is derived from the database path, so only a process holding that same path
        // is reached.
        QVERIFY2(server.Listen(dm.Path(), &error), qPrintable(error));
        server.OnCommand = [&dm](const QString& command, const QStringList& values, const QByteArray& input) {
            return RunHostCommand(dm, command, values, input);
        };
        const QFileInfo socket(ControlSocketPath(dm.Path()));
        QVERIFY(socket.exists());
        // The socket must grant no read to group or others and no write to others.
        QCOMPARE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        TCommandOutcome outcome;
        bool answered = false;
        // On its own thread because SendToRunningCopy blocks, while the server answers only as
        // QTRY_VERIFY spins the main thread's event loop.
        std::thread client([&] {
            answered = SendToRunningCopy(dm.Path(), QStringLiteral("add-host"), { "127.0.0.5", "five" }, {}, &outcome);
        });
        QTRY_VERIFY(answered);
        client.join();
        QCOMPARE(outcome.Status, 0);
        QCOMPARE(dm.HostsList, QStringList{ "127.0.0.5" });

        // A copy without a window says why a second start gets none.
        server.RaiseRefused = QStringLiteral("held by the service");
        TCommandOutcome raise;
        std::thread raiser([&] { SendToRunningCopy(dm.Path(), QStringLiteral("raise"), {}, {}, &raise); });
        QTRY_COMPARE(raise.Status, 2);
        raiser.join();
        QCOMPARE(raise.Err, QStringLiteral("held by the service"));

        TCommandOutcome none;
        // Returns false because no server listens on the socket for another database path.
        QVERIFY(!SendToRunningCopy(db.filePath(QStringLiteral("other.db")), QStringLiteral("list-hosts"), {}, {}, &none,
                                   1000));

        // A client that sends half a request holds nothing up.
        QLocalSocket idle;
        // This connection sends half a JSON request and stays open; the list request below must
        // still be answered.
        idle.connectToServer(socket.filePath());
        QVERIFY(idle.waitForConnected(1000));
        idle.write("{\"command\":");
        idle.flush();
        bool listed = false;
        std::thread second(
            [&] { listed = SendToRunningCopy(dm.Path(), QStringLiteral("list-hosts"), {}, {}, &outcome); });
        QTRY_VERIFY(listed);
        second.join();
        // outcome is reused from the first client; the list shows the host that client added.
        QCOMPARE(outcome.Out, QStringLiteral("127.0.0.5\tfive\n"));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the socket server's event loop runs without a
// GUI.
QTEST_GUILESS_MAIN(tst_uService)
#include "tst_uService.moc"
