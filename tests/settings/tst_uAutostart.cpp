/*
 * Checks the autostart helpers against a throwaway XDG config folder. DesktopExecLine turns a
 * command into a desktop-entry Exec value. SetAutostart writes and removes the entry that
 * AutostartEnabled and AutostartPath report, and a folder that cannot be created is reported as a
 * failure that names it. initTestCase points XDG_CONFIG_HOME at the temporary folder before any
 * test runs, so every path resolves under it. The failure test swaps in its own folder and puts
 * the shared one back at its end.
 */
#include "settings/uAutostart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_uAutostart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // The helpers resolve the entry under this variable, which is why AutostartPath is
        // expected inside m_config later.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    void execLineQuotesWhatTheLauncherWouldSplit_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("exec");
        QTest::addRow("plain") << QStringList{ "/usr/bin/TarquelMONITOR", "--user-data" }
                               << "/usr/bin/TarquelMONITOR --user-data";
        QTest::addRow("blank in a path") << QStringList{ "/opt/my tools/TarquelMONITOR", "--database",
                                                         "/home/a b/x.db" }
                                         << "\"/opt/my tools/TarquelMONITOR\" --database \"/home/a b/x.db\"";
        // Inside quotes $ and " are escaped with a backslash, which the key file format doubles in turn.
        QTest::addRow("dollar and quote") << QStringList{ "/p", "/d/$x\"y.db" } << "/p \"/d/\\\\$x\\\\\"y.db\"";
        // Exec field codes begin with %, so a literal % is doubled; "/d/100%.db" has no blank or
        // quote, so it gets no quotes either.
        QTest::addRow("percent is no field code") << QStringList{ "/p", "/d/100%.db" } << "/p /d/100%%.db";
    }

    void execLineQuotesWhatTheLauncherWouldSplit()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, exec);
        QCOMPARE(DesktopExecLine(command), exec);
    }

    void entryIsWrittenAndRemoved()
    {
        QString error;
        // The folder starts empty, so no entry exists before the first write.
        QVERIFY(!AutostartEnabled());
        QCOMPARE(AutostartPath(), m_config.filePath("autostart/io.github.tarquel.TarquelMONITOR.desktop"));
        QVERIFY2(SetAutostart(true, { "/usr/bin/TarquelMONITOR", "--user-data" }, &error), qPrintable(error));
        QVERIFY(AutostartEnabled());
        QFile file(AutostartPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray entry = file.readAll();
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=/usr/bin/TarquelMONITOR --user-data\n"));
        // Disabling needs no command, hence the empty list.
        QVERIFY2(SetAutostart(false, {}, &error), qPrintable(error));
        QVERIFY(!AutostartEnabled());
        // Removing what is not there is no failure.
        QVERIFY2(SetAutostart(false, {}, &error), qPrintable(error));
    }

    void unwritableFolderIsAFailureWithItsPath()
    {
        // A file where the folder should be stops root as well as anyone.
        QTemporaryDir config;
        // An empty file named autostart takes the folder's name, so creating the folder fails.
        QFile blocker(config.filePath("autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QString error;
        QVERIFY(!SetAutostart(true, { "/p" }, &error));
        // The message must carry the folder's path so the operator can find it.
        QVERIFY2(error.contains(config.filePath("autostart")), qPrintable(error));
        QVERIFY(!AutostartEnabled());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
};

QTEST_GUILESS_MAIN(tst_uAutostart)
#include "tst_uAutostart.moc"
