/*
 * Tests the alerts as the main window shows them: the grid mark, the tray, desktop notifications,
 * mail, the settings page and the details pane. The fixture first writes settings, hosts and
 * thresholds into a fresh database through a short-lived data module. It then builds the main
 * window and a second data module, sets the fMain and fDM globals to them, binds the data and
 * shows the window. Notifications reach a notification service of the test's own, on a private
 * session bus that initTestCase starts. One test pings for real across a pair of linked network
 * namespaces, with a test SMTP server; the others feed results directly, without workers.
 */
#include "NetnsHost.h"
#include "SessionBus.h"
#include "SmtpTestServer.h"
#include "TempDatabase.h"

#include "alerts/uAlerts.h"
#include "alerts/uAlertsView.h"
#include "app/uMain.h"
#include "common/uNotify.h"
#include "details/uDetails.h"
#include "i18n/uDateText.h"
#include "i18n/uLanguage.h"
#include "ping/PingThrd.h"
#include "settings/uSettings.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

// The main window over a fresh database in a temporary working directory, in English, agent stopped.
struct TWindowFixture
{
    // Declared first so it is destroyed last, after the window and the data module that use files
    // in it.
    TempWorkDir dir;
    // Every error box the program raises; most tests require it to stay empty.
    QStringList errors;
    std::unique_ptr<TfMain> window;
    std::unique_ptr<TfDM> dm;

    explicit TWindowFixture(const QList<QPair<QString, QString>>& hosts, int downAfter, int upAfter)
    {
        Notify::SetErrorHandler([this](const QString& m) { errors << m; });
        // Every confirmation is answered yes without a dialog.
        Notify::SetConfirmHandler([](const QString&) { return true; });
        {
            // Scoped so that this first data module writes the settings and is gone before the
            // window and its own data module open the same file.
            TfDM prepare;
            ExecSQL(prepare.SQLConnection,
                    QStringLiteral("UPDATE Settings SET Language = 1, AutoStartAgent = 0, PingTimeout = 300"));
            for (const auto& [ip, alias] : hosts)
                ExecSQL(prepare.SQLConnection,
                        QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, %2)")
                            .arg(QuotedStr(ip), QuotedStr(alias)));
            prepare.Options->SetValue(Option::AlertDownAfter, downAfter);
            prepare.Options->SetValue(Option::AlertUpAfter, upAfter);
        }
        window = std::make_unique<TfMain>();
        // The globals are set before BindData, so that code reaching them during binding finds
        // these objects.
        fMain = window.get();
        dm = std::make_unique<TfDM>();
        fDM = dm.get();
        window->BindData();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    ~TWindowFixture()
    {
        // Closed and freed in reverse order of creation; fDM is cleared so that nothing afterwards
        // reaches the freed module.
        window->FormClose();
        window.reset();
        dm.reset();
        fDM = nullptr;
        Notify::SetErrorHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
    }

    // Points the mailer at the test server and stores it with Post, then turns email alerts on.
    void useMailServer(quint16 port)
    {
        for (const auto& [column, value] : std::initializer_list<std::pair<const char*, QVariant>>{
                 { "ServerAdd", QStringLiteral("127.0.0.1") },
                 { "ServerPort", port },
                 { "User", QStringLiteral("monitor@example.test") },
                 { "Password", QStringLiteral("secret") },
                 { "EmailRecipients", QStringLiteral("noc@example.test") } })
            dm->qrySettings->SetField(QString::fromLatin1(column), value);
        dm->qrySettings->Post();
        dm->Options->SetValue(Option::AlertEmail, 1);
    }

    void cycle()
    {
        // A full ping cycle: it waits up to 10 s for no worker threads to remain and for the
        // status panel to read ready.
        window->acPingHosts->Execute();
        QTRY_VERIFY_WITH_TIMEOUT(window->ThreadNum == 0 && window->PanelText(0) == txtReady, 10000);
    }
    // One result stored and fed as the ping cycle does, without a worker.
    void result(const QString& host, bool ok)
    {
        QVERIFY(dm->InsertDetails(host, 32, 300, 0, QStringLiteral("1"), QStringLiteral("0"), ok ? host : QString(), 0,
                                  1, ok ? 32 : 0, 0, 0, QStringLiteral("x")));
        window->Alerts->HandleResult(host, ok);
    }
    QStringList column(const QString& sql) const
    {
        QStringList values;
        QSqlQuery query(sql, dm->SQLConnection);
        while (query.next())
            values << (query.value(0).isNull() ? QStringLiteral("NULL") : query.value(0).toString());
        return values;
    }
    QStringList logLines(const QString& part) const
    {
        // Splits the log window into lines and keeps those that contain part.
        return window->LogWindow->toPlainText().split(QLatin1Char('\n')).filter(part);
    }
};

// The colour at the middle of the mark of a host's IP cell as the grid paints it.
QColor markColour(QTableView* grid, int row)
{
    const QModelIndex index = grid->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(grid->viewport());
    // The rectangle starts at the origin, so the delegate paints the cell straight into the image.
    option.rect = QRect(0, 0, grid->columnWidth(0), grid->rowHeight(row));
    option.widget = grid;
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    grid->itemDelegateForColumn(0)->paint(&painter, option, index);
    painter.end();
    // x = 5 at mid height falls inside the mark at the cell's left edge.
    return image.pixelColor(5, option.rect.center().y());
}

} // namespace

class tst_uAlertsView : public QObject
{
    Q_OBJECT

    SessionBus m_bus;
    // Registered on the test's bus; it records every notification it receives and answers with
    // Capabilities.
    NotificationService m_notifications;

private slots:
    void initTestCase()
    {
        // Before anything touches the session bus: the program's notifications go to the test's own service.
        QVERIFY2(m_bus.Start(), qPrintable(m_bus.ErrorText()));
        QVERIFY(m_notifications.Register(m_bus.Address()));
        // Stale namespaces are cleared only where namespaces can be used at all.
        if (TmNetns::Unavailable().isEmpty())
            TmNetns::RemoveStale();
    }

    void hostThatStopsAnsweringGoesDownAndComesBack()
    {
        if (const QString why = TmNetns::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TmNetns host(QStringLiteral("alhost"));
        TmNetns client(QStringLiteral("alcli"));
        QVERIFY2(host.Ok() && client.Ok()
                     && client.Link(host, QStringLiteral("10.231.0.1/24"), QStringLiteral("10.231.0.2/24")),
                 qPrintable(host.Error() + client.Error()));
        // The workers are created by this thread, so they ping from the client's namespace; the mail server and
        // the mailer's thread start there too, on its loopback.
        TmNetnsEnter inside(client);
        QVERIFY(inside.Ok());
        if (!SmtpTestServer::Unavailable().isEmpty())
            QSKIP(qPrintable(SmtpTestServer::Unavailable()));
        SmtpTestServer server;
        QVERIFY2(
            server.Start(QStringLiteral("normal"), QStringLiteral("monitor@example.test"), QStringLiteral("secret")),
            qPrintable(server.ErrorText()));
        const QString ip = QStringLiteral("10.231.0.2");
        // downAfter 2 and upAfter 1: two failed cycles to go down, one good cycle to come back.
        TWindowFixture f({ { ip, QStringLiteral("gateway") } }, 2, 1);
        f.useMailServer(server.Port());
        m_notifications.Received.clear();
        // The subjects of the messages that the test server actually received.
        const auto subjects = [&server] {
            QStringList list;
            for (const QJsonObject& event : server.Events()) {
                if (event.value(QStringLiteral("event")).toString() == QLatin1String("message"))
                    list << event.value(QStringLiteral("subject")).toString();
            }
            return list;
        };

        // On the pinged side, "1" makes it ignore echo requests and "0" makes it answer again.
        const auto answering
            = [&](bool on) { QVERIFY(host.Sysctl(QStringLiteral("net.ipv4.icmp_echo_ignore_all"), on ? "0" : "1")); };
        f.cycle();
        QCOMPARE(f.window->Alerts->Status(ip).State, THostState::Up);
        answering(false);
        f.cycle();
        // One failure is below the threshold of two, so the host is still up.
        QCOMPARE(f.window->Alerts->Status(ip).State, THostState::Up);
        f.cycle();
        QCOMPARE(f.window->Alerts->Status(ip).State, THostState::Down);
        QTRY_COMPARE(m_notifications.Received.size(), 1);
        QCOMPARE(m_notifications.Received.at(0).Summary,
                 QStringLiteral("Tarquel MONITOR: 10.231.0.2 (gateway) is down"));
        QTRY_COMPARE(subjects(), QStringList{ QStringLiteral("Tarquel MONITOR: 10.231.0.2 (gateway) is down") });
        QCOMPARE(f.window->AlertsView->TrayState(), THostState::Down);
        QVERIFY(f.window->AlertsView->TrayToolTip().contains(ip));
        // A third failed cycle, while already down, must send nothing new.
        f.cycle();
        answering(true);
        f.cycle();
        QCOMPARE(f.window->Alerts->Status(ip).State, THostState::Up);
        QTRY_COMPARE(m_notifications.Received.size(), 2);
        QCOMPARE(m_notifications.Received.at(1).Summary,
                 QStringLiteral("Tarquel MONITOR: 10.231.0.2 (gateway) is up again"));
        QTRY_COMPARE(subjects().size(), 2);
        QTest::qWait(200); // and nothing more comes
        QCOMPARE(subjects(),
                 QStringList({ QStringLiteral("Tarquel MONITOR: 10.231.0.2 (gateway) is down"),
                               QStringLiteral("Tarquel MONITOR: 10.231.0.2 (gateway) is up again") }));

        const QStringList times = f.column(QStringLiteral("SELECT PingDatetime FROM Details ORDER BY ID"));
        // Five cycles: one answered, three failed, one answered again.
        QCOMPARE(f.column(QStringLiteral("SELECT ReplyDataSize > 0 FROM Details ORDER BY ID")),
                 QStringList({ "1", "0", "0", "0", "1" }));
        // The outage runs from the first failure (row 1) to the answer in row 4.
        QCOMPARE(f.column(QStringLiteral("SELECT DownAt || ' ' || UpAt FROM Outages")),
                 QStringList{ times.at(1) + QLatin1Char(' ') + times.at(4) });
        QCOMPARE(f.logLines(QStringLiteral("10.231.0.2 (gateway) is down since")).size(), 1);
        const QStringList up = f.logLines(QStringLiteral("10.231.0.2 (gateway) is up again since"));
        QCOMPARE(up.size(), 1);
        // Down and up came within a few seconds, so the duration reads 00:00:0x.
        QVERIFY2(up.at(0).contains(QLatin1String(", after 00:00:0")), qPrintable(up.at(0)));
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    }

    void gridMarkAndTrayFollowTheState()
    {
        TWindowFixture f({ { QStringLiteral("127.0.0.2"), QString() },
                           { QStringLiteral("127.0.0.3"), QString() },
                           { QStringLiteral("127.0.0.4"), QString() } },
                         1, 1);
        QCOMPARE(f.window->AlertsView->TrayState(), THostState::Unknown);
        QCOMPARE(f.window->AlertsView->TrayToolTip(), txtTrayNoResult);
        f.result(QStringLiteral("127.0.0.2"), true);
        QCOMPARE(f.window->AlertsView->TrayState(), THostState::Up);
        f.result(QStringLiteral("127.0.0.3"), false);
        // One host down is enough to turn the tray down, even though another is up.
        QCOMPARE(f.window->AlertsView->TrayState(), THostState::Down);
        QCOMPARE(f.window->AlertsView->TrayToolTip(),
                 txtTrayDown + QStringLiteral("\n127.0.0.3: down since ")
                     + DateTimeFieldText(f.window->Alerts->Status(QStringLiteral("127.0.0.3")).Since));

        QTableView* grid = f.window->DBGHosts;
        const QColor base = grid->palette().color(QPalette::Active, QPalette::Base);
        QCOMPARE(markColour(grid, 0), HostStateMarkColour(THostState::Up, base));
        QCOMPARE(markColour(grid, 1), HostStateMarkColour(THostState::Down, base));
        // The unknown mark is a ring: its middle shows the row.
        QCOMPARE(markColour(grid, 2), base);
        // The specified width of the IP column stays.
        QCOMPARE(f.window->DBGHosts->columnWidth(0), 75);
    }

    void notificationsCarryUrgencyIconAndAction_data()
    {
        QTest::addColumn<bool>("actionsShown");
        QTest::addRow("service shows actions") << true;
        QTest::addRow("service without actions") << false;
    }

    void notificationsCarryUrgencyIconAndAction()
    {
        QFETCH(bool, actionsShown);
        // Set before the fixture, because the window asks for the capabilities when it binds its
        // data.
        m_notifications.Capabilities = actionsShown ? QStringList{ QStringLiteral("body"), QStringLiteral("actions") }
                                                    : QStringList{ QStringLiteral("body") };
        // Puts back the default capabilities for the tests that follow.
        const auto restore = qScopeGuard([this] { m_notifications.Capabilities = { QStringLiteral("body") }; });
        TWindowFixture f(
            { { QStringLiteral("127.0.0.2"), QStringLiteral("gateway") }, { QStringLiteral("127.0.0.3"), QString() } },
            1, 1);
        m_notifications.Received.clear();
        // The capabilities are asked when the window binds its data; the answer comes before the first cycle ends.
        QTRY_COMPARE(f.window->AlertsView->Notifier()->ShowsActions(), actionsShown);
        f.result(QStringLiteral("127.0.0.2"), true);
        // With downAfter 1, this one failure after a success takes the host down.
        f.result(QStringLiteral("127.0.0.2"), false);
        f.window->Alerts->Flush();
        QTRY_COMPARE(m_notifications.Received.size(), 1);
        const auto down = m_notifications.Received.at(0);
        QCOMPARE(down.Summary, QStringLiteral("Tarquel MONITOR: 127.0.0.2 (gateway) is down"));
        // One time only: when it went down; the notification itself shows when it came.
        QCOMPARE(down.Body,
                 QStringLiteral("127.0.0.2 (gateway) is down since ")
                     + DateTimeFieldText(f.column(QStringLiteral("SELECT DownAt FROM Outages")).value(0)));
        QCOMPARE(down.AppIcon, QStringLiteral("io.github.tarquel.TarquelMONITOR"));
        // Critical urgency for a host that goes down; the up notice below has normal urgency (1).
        QCOMPARE(down.Hints.value(QStringLiteral("urgency")).toInt(), 2);
        QCOMPARE(down.Hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("io.github.tarquel.TarquelMONITOR"));
        QCOMPARE(down.Actions, actionsShown ? QStringList({ QStringLiteral("open"), txtNotifyOpen }) : QStringList());

        f.result(QStringLiteral("127.0.0.2"), true);
        f.window->Alerts->Flush();
        QTRY_COMPARE(m_notifications.Received.size(), 2);
        QCOMPARE(m_notifications.Received.at(1).Hints.value(QStringLiteral("urgency")).toInt(), 1);
        QCOMPARE(m_notifications.Received.at(1).Summary,
                 QStringLiteral("Tarquel MONITOR: 127.0.0.2 (gateway) is up again"));

        // "Open" on the first: the hidden window comes back on that host. Another program's id does nothing.
        QTableView* grid = f.window->DBGHosts;
        // The selection is moved to the other host, so the action has to bring the row back to
        // 127.0.0.2.
        grid->setCurrentIndex(grid->model()->index(1, 1));
        f.window->hide();
        m_notifications.InvokeAction(7, QStringLiteral("open"));
        m_notifications.InvokeAction(1, QStringLiteral("open"));
        if (actionsShown) {
            QTRY_VERIFY(f.window->isVisible());
            QCOMPARE(grid->currentIndex().siblingAtColumn(0).data(Qt::EditRole).toString(),
                     QStringLiteral("127.0.0.2"));
        } else {
            // A service without actions leaves the window hidden; 300 ms gives it time to go
            // wrong.
            QTest::qWait(300);
            QVERIFY(!f.window->isVisible());
        }
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    }

    void withoutNotificationServiceAlertsStayQuiet()
    {
        TWindowFixture f({ { QStringLiteral("127.0.0.2"), QString() } }, 1, 1);
        // The service leaves after the window is built; the guard registers it again for later
        // tests.
        m_notifications.Unregister();
        const auto back = qScopeGuard([this] { QVERIFY(m_notifications.Register(m_bus.Address())); });
        QSignalSpy refused(f.window->AlertsView->Notifier(), &TDesktopNotifier::Refused);
        f.result(QStringLiteral("127.0.0.2"), false);
        f.window->Alerts->Flush();
        // Refused at once by the bus; without a tray the log line is all there is, and no box.
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(f.logLines(QStringLiteral("127.0.0.2 is down since")).size(), 1);
        QVERIFY(f.errors.isEmpty());
    }

    void screenshots()
    {
        // TM_SCREENSHOT_DIR=docs under a real X server writes the picture.
        const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TM_SCREENSHOT_DIR is not set");
        TWindowFixture f({ { QStringLiteral("127.0.0.2"), QStringLiteral("web server") },
                           { QStringLiteral("127.0.0.3"), QStringLiteral("router") },
                           { QStringLiteral("127.0.0.4"), QStringLiteral("new printer") } },
                         2, 1);
        for (int i = 0; i < 3; ++i) {
            f.result(QStringLiteral("127.0.0.2"), true);
            f.result(QStringLiteral("127.0.0.3"), i == 0);
        }
        // The host query is refreshed and given 200 ms so that the grab shows the new marks.
        f.dm->qryHosts->Refresh();
        QTest::qWait(200);
        QVERIFY(f.window->grab().save(QDir(dir).filePath(QStringLiteral("hosts-state.png"))));
    }

    void resetOfAllPingsEmptiesOutages()
    {
        TWindowFixture f({ { QStringLiteral("127.0.0.2"), QString() } }, 1, 1);
        f.result(QStringLiteral("127.0.0.2"), false);
        QCOMPARE(f.column(QStringLiteral("SELECT COUNT(*) FROM Outages")), QStringList{ QStringLiteral("1") });
        // Deleting all pings also empties Outages, and the tray goes back to unknown.
        f.window->acDeleteAllPings->Execute();
        QCOMPARE(f.column(QStringLiteral("SELECT COUNT(*) FROM Outages")), QStringList{ QStringLiteral("0") });
        QCOMPARE(f.window->AlertsView->TrayState(), THostState::Unknown);
    }

    void settingsPageEditsTheAlertOptions()
    {
        TWindowFixture f({}, 1, 1);
        // An unreadable value is stored for the option, to see what the page shows for it.
        ExecSQL(f.dm->SQLConnection, QStringLiteral("UPDATE Options SET Value = 'many' WHERE Name = 'AlertDownAfter'"));
        f.dm->Options->Load();
        {
            TfSettings dialog(f.window.get());
            auto* downAfter = dialog.findChild<QSpinBox*>(QStringLiteral("seAlertDownAfter"));
            auto* email = dialog.findChild<QCheckBox*>(QStringLiteral("cbxAlertEmail"));
            QVERIFY(downAfter && email && dialog.gbAlerts->isAncestorOf(downAfter));
            QCOMPARE(downAfter->value(), 3); // the unreadable row shows its default
            QCOMPARE(email->text(), txtOptAlertEmail);
            QCOMPARE(qobject_cast<QLabel*>(dialog.flAlerts->labelForField(downAfter))->text(), txtOptAlertDownAfter);
            downAfter->setValue(5);
            email->setChecked(true);
            // Cancel stores nothing, so AlertEmail stays off.
            dialog.btnCancel->click();
        }
        QCOMPARE(f.dm->Options->Value(Option::AlertEmail), 0);
        {
            TfSettings dialog(f.window.get());
            dialog.findChild<QSpinBox*>(QStringLiteral("seAlertDownAfter"))->setValue(5);
            dialog.findChild<QCheckBox*>(QStringLiteral("cbxAlertEmail"))->setChecked(true);
            // Ok stores both edits in the options.
            dialog.btnOk->click();
        }
        QCOMPARE(f.dm->Options->Value(Option::AlertDownAfter), 5);
        QCOMPARE(f.dm->Options->Value(Option::AlertEmail), 1);
    }

    void detailsListTheHostsOutagesNewestFirst()
    {
        TWindowFixture f({ { QStringLiteral("127.0.0.2"), QString() }, { QStringLiteral("127.0.0.3"), QString() } }, 1,
                         1);
        // One closed outage and one still open, both for 127.0.0.2.
        ExecSQL(f.dm->SQLConnection,
                QStringLiteral("INSERT INTO Outages (Host, DownAt, UpAt) VALUES "
                               "('127.0.0.2', '2024-03-01 10:00:00.000', '2024-03-02 11:30:05.000'), "
                               "('127.0.0.2', '2024-03-05 08:00:00.000', NULL)"));
        {
            TfDetails details(f.window.get(), QStringLiteral("SELECT * FROM Details WHERE Details.Host = '127.0.0.2'"),
                              QStringLiteral("127.0.0.2"));
            auto* pane = details.findChild<TOutagesPane*>();
            // The outages pane is a page of pcDetails other than the first.
            QVERIFY(pane && details.pcDetails->indexOf(pane) > 0);
            QTableWidget* grid = pane->Grid();
            QCOMPARE(grid->rowCount(), 2);
            // Newest first, so the open outage is in row 0 and its end column shows the ongoing
            // text.
            QCOMPARE(grid->item(0, 1)->text(), txtOutageOngoing);
            QCOMPARE(grid->item(1, 0)->text(), DateTimeFieldText(QStringLiteral("2024-03-01 10:00:00.000")));
            // 10:00:00 one day to 11:30:05 the next is 1 day, 1 h 30 min 5 s.
            QCOMPARE(grid->item(1, 2)->text(), QStringLiteral("1 d 01:30:05"));
        }
        TfDetails other(f.window.get(), QStringLiteral("SELECT * FROM Details WHERE Details.Host = '127.0.0.3'"),
                        QStringLiteral("127.0.0.3"));
        // A host with no outages gets an empty pane.
        QCOMPARE(other.findChild<TOutagesPane*>()->Grid()->rowCount(), 0);
    }
};

QTEST_MAIN(tst_uAlertsView)
#include "tst_uAlertsView.moc"
