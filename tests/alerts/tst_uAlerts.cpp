/*
 * Tests the alert logic against a temporary database, without any window. The fixture opens the
 * file, loads the English texts and builds a TAlerts over the connection and options. Its LogLine
 * and DesktopAlert signals and its SendEmail callback are wired into plain lists, so each test can
 * read what the operator would be told. A result is fed the way the ping cycle feeds it: first a
 * Details row is stored, then HandleResult is called, and Flush hands out the mails and desktop
 * alerts that have gathered. restart() builds everything again over the same file, which shows
 * what state survives a new start of the program.
 */
#include "alerts/uAlerts.h"
#include "common/uNotify.h"
#include "i18n/uLanguage.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

// A data module with alerts over it, recording what the operator would be told.
struct TAlertsFixture
{
    // The database file; dm() reaches its data module.
    TempDatabase db;
    // Rebuilt by restart(); the destructor resets it before clearing the error handler, so a box
    // raised while it is torn down still reaches this fixture.
    std::unique_ptr<TAlerts> alerts;
    // Lines from LogLine, plus error boxes prefixed "box: ", in the order they came.
    QStringList log;
    // Each DesktopAlert as a title/body pair; mails holds the same pairs from SendEmail.
    QList<QPair<QString, QString>> desktop;
    QList<QPair<QString, QString>> mails;

    TAlertsFixture()
    {
        // The handler captures this, so the destructor has to reset it before the fixture is gone.
        Notify::SetErrorHandler([this](const QString& m) { log << QStringLiteral("box: ") + m; });
        restart();
    }
    ~TAlertsFixture()
    {
        alerts.reset();
        Notify::SetErrorHandler(nullptr);
    }

    // As at a new start of the program: the file opened afresh and the states read back from it.
    void restart()
    {
        // The old alerts object goes first, before the file is opened again under it.
        alerts.reset();
        db.Open();
        LoadEnglishTexts();
        // The log is cleared before Load, so anything that Load itself reports still shows up; the
        // restart tests rely on this when they expect an empty log.
        log.clear();
        alerts = std::make_unique<TAlerts>(dm()->SQLConnection, dm()->Options);
        QObject::connect(alerts.get(), &TAlerts::LogLine, [this](const QString& line) { log << line; });
        QObject::connect(alerts.get(), &TAlerts::DesktopAlert, [this](const QString& title, const QString& body) {
            desktop.append({ title, body });
        });
        // Mail is recorded rather than sent, so no mail server is needed.
        alerts->SendEmail = [this](const QString& subject, const QString& body) { mails.append({ subject, body }); };
        // Called last, once every connection is in place, so that what it reads back and reports
        // is caught.
        alerts->Load();
    }

    TfDM* dm() const { return db.dm(); }
    void exec(const QString& sql) { ExecSQL(dm()->SQLConnection, sql); }
    void addHost(const QString& ip, const QString& alias = QString())
    {
        exec(QStringLiteral("INSERT INTO Hosts ( IP, Alias ) VALUES ( %1, %2 )").arg(QuotedStr(ip), QuotedStr(alias)));
    }
    // Run lengths for the state change: with setOptions(2, 1), two failures in a row mark a host
    // down and one success brings it back up; email defaults to on.
    void setOptions(int downAfter, int upAfter, int email = 1)
    {
        dm()->Options->SetValue(Option::AlertDownAfter, downAfter);
        dm()->Options->SetValue(Option::AlertUpAfter, upAfter);
        dm()->Options->SetValue(Option::AlertEmail, email);
    }
    // One result as the ping cycle hands it over: stored, then fed.
    void result(const QString& host, bool ok)
    {
        // A failing row has an empty reply address, an error status and zero data size; a good one
        // echoes the host.
        QVERIFY(dm()->InsertDetails(host, 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"), ok ? host : QString(),
                                    ok ? 0 : 11010, ok ? 1 : 0, ok ? 32 : 0, 0, 0,
                                    ok ? QStringLiteral("Success") : QStringLiteral("Request Timed Out")));
        // Fed only after the row is stored, since the outage times compared below equal the stored
        // PingDatetime values.
        alerts->HandleResult(host, ok);
    }
    QStringList column(const QString& sql)
    {
        // Only the first column is read. NULL becomes the text "NULL", so an open outage can be
        // compared like any other value.
        QStringList values;
        QSqlQuery query(sql, dm()->SQLConnection);
        while (query.next())
            values << (query.value(0).isNull() ? QStringLiteral("NULL") : query.value(0).toString());
        return values;
    }
    QStringList pingTimes(const QString& host)
    {
        return column(
            QStringLiteral("SELECT PingDatetime FROM Details WHERE Host = %1 ORDER BY ID").arg(QuotedStr(host)));
    }
};

const QString host1 = QStringLiteral("10.0.0.1");

} // namespace

class tst_uAlerts : public QObject
{
    Q_OBJECT

private slots:
    // With downAfter 2, the run up, down, down, down goes down on the second failure. DownAt is
    // the time of the first failure (times.at(1)), not of the failure that tipped it.
    void outageKeepsTheRunTimesAndARestartAlertsNothingAgain()
    {
        TAlertsFixture f;
        f.addHost(host1, QStringLiteral("router"));
        f.setOptions(2, 1);
        for (bool ok : { true, false, false, false })
            f.result(host1, ok);
        QCOMPARE(f.alerts->Status(host1).State, THostState::Down);
        QCOMPARE(f.log.size(), 1);
        QVERIFY2(f.log.at(0).contains(QLatin1String("10.0.0.1 (router) is down since")), qPrintable(f.log.at(0)));
        // Mail and desktop alerts leave only on Flush; the log line came straight from
        // HandleResult.
        f.alerts->Flush();
        QCOMPARE(f.mails.size(), 1);
        QCOMPARE(f.mails.at(0).first, QStringLiteral("Tarquel MONITOR: 10.0.0.1 (router) is down"));
        QCOMPARE(f.desktop.size(), 1);
        const QStringList times = f.pingTimes(host1);
        QCOMPARE(f.column(QStringLiteral("SELECT DownAt FROM Outages")), QStringList{ times.at(1) });
        QCOMPARE(f.column(QStringLiteral("SELECT UpAt FROM Outages")), QStringList{ QStringLiteral("NULL") });

        // After the restart the Down state and its Since are read back from the open Outages row,
        // so one more failure adds no line, no mail and no new row.
        f.restart();
        QCOMPARE(f.alerts->Status(host1).State, THostState::Down);
        QCOMPARE(f.alerts->Status(host1).Since, times.at(1));
        f.result(host1, false);
        f.alerts->Flush();
        QVERIFY2(f.log.isEmpty(), qPrintable(f.log.join(QLatin1Char('\n'))));
        QCOMPARE(f.mails.size(), 1);
        QCOMPARE(f.column(QStringLiteral("SELECT COUNT(*) FROM Outages")), QStringList{ QStringLiteral("1") });

        QTest::qWait(5); // a later stored time than the failures
        f.result(host1, true);
        QCOMPARE(f.alerts->Status(host1).State, THostState::Up);
        // upAfter is 1, so a single success closes the outage, stamped with that success's stored
        // time.
        QCOMPARE(f.column(QStringLiteral("SELECT UpAt FROM Outages")), QStringList{ f.pingTimes(host1).last() });
        QCOMPARE(f.log.size(), 1);
        QVERIFY2(f.log.at(0).contains(QLatin1String("10.0.0.1 (router) is up again since")), qPrintable(f.log.at(0)));
        f.alerts->Flush();
        QCOMPARE(f.mails.size(), 2);
        QCOMPARE(f.mails.at(1).first, QStringLiteral("Tarquel MONITOR: 10.0.0.1 (router) is up again"));
        QCOMPARE(f.desktop.size(), 2);
    }

    // The failures counted before a restart still count after it.
    void restartKeepsTheRunsOfTheLatestRows()
    {
        TAlertsFixture f;
        f.addHost(host1);
        f.setOptions(3, 1);
        for (bool ok : { true, false, false })
            f.result(host1, ok);
        // Only two failures came before the restart, fewer than the three needed, so the host is
        // still up; the next failure makes three and DownAt goes back to the first of them.
        f.restart();
        QCOMPARE(f.alerts->Status(host1).State, THostState::Up);
        f.result(host1, false);
        QCOMPARE(f.alerts->Status(host1).State, THostState::Down);
        QCOMPARE(f.column(QStringLiteral("SELECT DownAt FROM Outages")), QStringList{ f.pingTimes(host1).at(1) });
    }

    // Without the index the runs start afresh rather than scan Details; the open outage still counts.
    void fileWithoutTheIndexStillKnowsItsOutages()
    {
        TAlertsFixture f;
        f.addHost(host1);
        f.setOptions(1, 1);
        f.result(host1, false);
        // With the index gone the runs are not rebuilt, yet the open Outages row keeps the host
        // down and nothing is announced again.
        f.exec(QStringLiteral("DROP INDEX IX_Details_Host_PingDatetime"));
        f.restart();
        QCOMPARE(f.alerts->Status(host1).State, THostState::Down);
        QVERIFY2(f.log.isEmpty(), qPrintable(f.log.join(QLatin1Char('\n'))));
    }

    void manyHostsDownInOneCycleGiveOneNotificationAndOneEmail()
    {
        TAlertsFixture f;
        f.setOptions(1, 1);
        QStringList hosts;
        // One transaction around the 500 inserts instead of one commit per host.
        f.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < 500; ++i) {
            hosts << QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
            f.addHost(hosts.last());
        }
        f.exec(QStringLiteral("COMMIT"));
        for (const QString& host : std::as_const(hosts))
            f.result(host, false);
        f.alerts->Flush();
        // The second Flush finds nothing queued; the counts below stay at one.
        f.alerts->Flush();
        QCOMPARE(f.desktop.size(), 1);
        QCOMPARE(f.mails.size(), 1);
        QCOMPARE(f.mails.at(0).first, QStringLiteral("Tarquel MONITOR: 500 hosts changed state, first 10.1.0.1"));
        QCOMPARE(f.mails.at(0).second.count(QLatin1String(" is down since ")), 500);
        // Ten newlines means eleven lines, ten hosts and then the "and 490 more" tail.
        QCOMPARE(f.desktop.at(0).second.count(QLatin1Char('\n')), 10);
        QVERIFY(f.desktop.at(0).second.endsWith(QLatin1String("and 490 more")));
        QCOMPARE(f.alerts->DownHosts().size(), 500);
    }

    void aliasLineBreakBecomesABlankAndChangesAreQueuedTogether()
    {
        TAlertsFixture f;
        QList<std::tuple<QString, QString, bool, QList<TWebhookEvent>>> queued;
        // When QueueAlerts is set, Flush gives the batch to it and does not call SendEmail; mails
        // stays empty.
        f.alerts->QueueAlerts
            = [&](const QString& subject, const QString& body, bool email, const QList<TWebhookEvent>& changes) {
                  queued.append({ subject, body, email, changes });
              };
        f.setOptions(1, 1);
        f.addHost(host1, QStringLiteral("core\r\nrouter"));
        f.result(host1, false);
        f.alerts->Flush();
        QCOMPARE(queued.size(), 1);
        QVERIFY(f.mails.isEmpty());
        const auto& [subject, body, email, changes] = queued.first();
        QCOMPARE(subject, QStringLiteral("Tarquel MONITOR: 10.0.0.1 (core router) is down"));
        QVERIFY(email);
        // The subject shows the alias's CRLF turned into a blank; the body holds only one CRLF.
        QCOMPARE(body.count(QStringLiteral("\r\n")), 1);
        QCOMPARE(f.desktop.size(), 1);
        QVERIFY(!f.desktop.first().first.contains(QLatin1Char('\n')) && !f.desktop.first().second.contains('\r'));
        QCOMPARE(changes.size(), 1);
        const TWebhookEvent& down = changes.first();
        QCOMPARE(down.Event, QStringLiteral("down"));
        // No result came before this one, so the previous state is unknown.
        QCOMPARE(down.Previous, QStringLiteral("unknown"));
        QCOMPARE(down.Alias, QStringLiteral("core router"));
        QCOMPARE(down.Title, subject);
        QVERIFY2(QDateTime::fromString(down.Since, Qt::ISODateWithMs).isValid(), qPrintable(down.Since));
        // One row and it failed: 1 of 1 lost, 100%.
        QCOMPARE(down.LossPercent, 100.0);

        // The slot where the fixture stores 1 or 0 holds 14 here. The same 14 goes to
        // HandleResult, and it comes back as RttMs.
        QVERIFY(f.dm()->InsertDetails(host1, 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"), host1, 0, 14, 32, 0,
                                      0, QStringLiteral("Success")));
        f.alerts->HandleResult(host1, true, 14);
        f.alerts->Flush();
        QCOMPARE(queued.size(), 2);
        const TWebhookEvent& up = std::get<3>(queued.last()).first();
        QCOMPARE(up.State, QStringLiteral("up"));
        QCOMPARE(up.Previous, QStringLiteral("down"));
        QCOMPARE(up.RttMs, 14);
        // Two rows, one failed and one answered: 1 of 2 lost, 50%.
        QCOMPARE(up.LossPercent, 50.0);
    }

    void optionsOffRaiseNothing()
    {
        TAlertsFixture f;
        f.addHost(host1);
        f.setOptions(1, 1, 0);
        f.dm()->Options->SetValue(Option::AlertDesktop, 0);
        f.result(host1, false);
        f.alerts->Flush();
        // With email and desktop both off, the log line is still written.
        QCOMPARE(f.log.size(), 1);
        QVERIFY(f.desktop.isEmpty() && f.mails.isEmpty());
    }

    void deletedHostTakesItsOutagesAndState()
    {
        TAlertsFixture f;
        f.addHost(host1);
        f.addHost(QStringLiteral("10.0.0.2"));
        f.setOptions(1, 1);
        f.result(host1, false);
        f.result(QStringLiteral("10.0.0.2"), false);
        // The Outages row goes with the Hosts row in the database itself, before KeepHosts is
        // called.
        f.exec(QStringLiteral("DELETE FROM Hosts WHERE IP = '10.0.0.1'"));
        QCOMPARE(f.column(QStringLiteral("SELECT Host FROM Outages")), QStringList{ QStringLiteral("10.0.0.2") });
        f.dm()->LoadHostsArr();
        // KeepHosts, given the reloaded host list, drops the in-memory state of hosts no longer in
        // it.
        f.alerts->KeepHosts(f.dm()->HostsList);
        QCOMPARE(f.alerts->DownHosts(), QStringList{ QStringLiteral("10.0.0.2") });
    }

    void failedOutageWriteIsLoggedOnceAndPingsGoOn()
    {
        TAlertsFixture f;
        f.addHost(host1);
        f.addHost(QStringLiteral("10.0.0.2"));
        f.setOptions(1, 1);
        // Every outage write now fails. Both hosts still go down and their Details rows are still
        // stored, while the failure is logged only once.
        f.exec(QStringLiteral("DROP TABLE Outages"));
        f.result(host1, false);
        f.result(QStringLiteral("10.0.0.2"), false);
        const QStringList failures = f.log.filter(QStringLiteral("Outages could not be stored: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.at(0).contains(QLatin1String("no such table")), qPrintable(failures.at(0)));
        QCOMPARE(f.log.filter(QStringLiteral(" is down since ")).size(), 2);
        QCOMPARE(f.alerts->DownHosts().size(), 2);
        QCOMPARE(f.column(QStringLiteral("SELECT COUNT(*) FROM Details")), QStringList{ QStringLiteral("2") });
    }
};

QTEST_GUILESS_MAIN(tst_uAlerts)
#include "tst_uAlerts.moc"
