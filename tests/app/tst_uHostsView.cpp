/*
 * Drives the main window's hosts grid over a temporary database. It checks sorting by column
 * titles, the host column's ordering, how results and typed rows move in a sorted grid, layout
 * restored after a restart, and CSV export. init builds a fresh database with four hosts whose
 * figures sort differently as numbers than as text, then opens the window. cleanup closes the
 * window before the database and fails the test if any error came through Notify. The private
 * helpers read the grid's order and current host, select by address and click column titles.
 */
#include "app/uHostsView.h"
#include "app/uMain.h"
#include "common/uNotify.h"
#include "i18n/uLanguage.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Four hosts whose figures sort differently as numbers than as text, one with empty cells.
void addHosts(const QSqlDatabase& db)
{
    // Responses are stored as text ('9', '10', '100'), so a text sort would give 10, 100, 9. One
    // host has no alias and one has no response.
    ExecSQL(db,
            QStringLiteral("INSERT INTO Hosts (IP, Alias, LastPingResponse, TotalPings24) VALUES "
                           "('127.0.0.10', 'beta', '9', 100), ('127.0.0.9', 'Alpha', '10', 20), "
                           "('127.0.0.100', 'gamma', NULL, 3), ('127.0.0.2', NULL, '100', 1000)"));
}

} // namespace

class tst_uHostsView : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_errors.clear();
        // Errors are collected rather than shown, so cleanup can fail the test with their text.
        Notify::SetErrorHandler([this](const QString& m) { m_errors << m; });
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(m_db->dm()->Opened());
        // The grid alone is under test: no agent, and only loopback hosts should one start.
        m_db->dm()->qrySettings->SetField(QStringLiteral("AutoStartAgent"), 0);
        // Posted before the window opens, so it starts without the agent.
        m_db->dm()->qrySettings->Post();
        addHosts(m_db->dm()->SQLConnection);
        QVERIFY(m_db->dm()->qryHosts->Refresh());
        startWindow();
    }
    void cleanup()
    {
        // The window goes before the database it reads from.
        m_window.reset();
        m_db.reset();
        Notify::SetErrorHandler(nullptr);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }

    void titleClickSortsKeepingTheCurrentHost_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::addRow("address by value") << 0 << QStringList{ "127.0.0.2", "127.0.0.9", "127.0.0.10", "127.0.0.100" };
        // The missing alias sorts first, and Alpha lands before beta, so case is ignored.
        QTest::addRow("alias, empty first, any case")
            << 1 << QStringList{ "127.0.0.2", "127.0.0.9", "127.0.0.10", "127.0.0.100" };
        // Ascending by value: the missing response first, then 9, 10, 100.
        QTest::addRow("response stored as text")
            << 3 << QStringList{ "127.0.0.100", "127.0.0.10", "127.0.0.9", "127.0.0.2" };
        QTest::addRow("count") << 4 << QStringList{ "127.0.0.100", "127.0.0.9", "127.0.0.10", "127.0.0.2" };
    }
    void titleClickSortsKeepingTheCurrentHost()
    {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        // Before any click the grid shows the insertion order.
        QCOMPARE(order(), QStringList({ "127.0.0.10", "127.0.0.9", "127.0.0.100", "127.0.0.2" }));
        select(QStringLiteral("127.0.0.10"));
        clickTitle(column);
        QCOMPARE(order(), ascending);
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.10"));
        clickTitle(column);
        // A second click on the same title reverses the order, and the current host still follows.
        std::reverse(ascending.begin(), ascending.end());
        QCOMPARE(order(), ascending);
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.10"));
    }

    // IPv4 addresses by value, then IPv6 addresses by value, then names alphabetically.
    void hostColumnOrdersFamiliesThenNames()
    {
        // The scoped address with %lo sorts among the IPv6 addresses by its value, after the fd00
        // ones.
        ExecSQL(m_db->dm()->SQLConnection,
                QStringLiteral("INSERT INTO Hosts (IP) VALUES ('router.lan'), ('fd00::10'), ('alpha.lan'), "
                               "('fe80::1%lo'), ('fd00::9'), ('::1')"));
        QVERIFY(m_db->dm()->qryHosts->Refresh());
        clickTitle(0);
        QCOMPARE(order(),
                 QStringList({ "127.0.0.2", "127.0.0.9", "127.0.0.10", "127.0.0.100", "::1", "fd00::9", "fd00::10",
                               "fe80::1%lo", "alpha.lan", "router.lan" }));
    }

    // Results move their hosts to their new places and the current host goes with it; prior and next follow the
    // grid's order.
    void resultsAndNavigatorFollowTheOrder()
    {
        // Count ascending gives 3, 20, 100, 1000, so the host with 3 comes first.
        clickTitle(4);
        select(QStringLiteral("127.0.0.100"));
        // Raising its count to 5000 must move it from first to last.
        ExecSQL(m_db->dm()->SQLConnection,
                QStringLiteral("UPDATE Hosts SET TotalPings24 = 5000 WHERE IP = '127.0.0.100'"));
        QVERIFY(m_db->dm()->qryHosts->RefreshHost(QStringLiteral("127.0.0.100")));
        // In place at once, in order when the results settle.
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.100"));
        QTRY_COMPARE(order(), QStringList({ "127.0.0.9", "127.0.0.10", "127.0.0.2", "127.0.0.100" }));
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.100"));
        // Prior moves to the host above it in the grid's order, the one with 1000, not to its
        // neighbour in the stored order.
        QTest::mouseClick(m_window->NavigatorButton(TfMain::nbPrior), Qt::LeftButton);
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.2"));
        QTest::mouseClick(m_window->NavigatorButton(TfMain::nbNext), Qt::LeftButton);
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.100"));
    }

    // The row being typed stays under the operator's cursor; the post puts it in its place, still current.
    void typedRowsStayPutUntilPosted()
    {
        // Aliases ascending. The new row's alias aaa will place it right after the host with no
        // alias.
        clickTitle(1);
        QAbstractItemModel* view = m_window->DBGHosts->model();
        QTest::mouseClick(m_window->NavigatorButton(TfMain::nbInsert), Qt::LeftButton);
        const int typedRow = m_window->DBGHosts->currentIndex().row();
        QVERIFY(view->setData(view->index(typedRow, 0), QStringLiteral("127.0.0.50")));
        QVERIFY(view->setData(view->index(typedRow, 1), QStringLiteral("aaa")));
        // Twice the settle time passes with no move, so a row not yet posted is never re-sorted
        // under the cursor.
        QTest::qWait(THostsSortModel::SettleMs * 2);
        QCOMPARE(m_window->DBGHosts->currentIndex().row(), typedRow);
        QCOMPARE(view->index(typedRow, 0).data().toString(), QStringLiteral("127.0.0.50"));
        QTest::mouseClick(m_window->NavigatorButton(TfMain::nbPost), Qt::LeftButton);
        // After the post the order is: no alias, aaa, Alpha, beta, gamma.
        QCOMPARE(order(), QStringList({ "127.0.0.2", "127.0.0.50", "127.0.0.9", "127.0.0.10", "127.0.0.100" }));
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.50"));

        select(QStringLiteral("127.0.0.9"));
        const int editedRow = m_window->DBGHosts->currentIndex().row();
        // zzz would put the host last, but until the post the row keeps its place.
        QVERIFY(view->setData(view->index(editedRow, 1), QStringLiteral("zzz")));
        QTest::qWait(THostsSortModel::SettleMs * 2);
        QCOMPARE(view->index(editedRow, 0).data().toString(), QStringLiteral("127.0.0.9"));
        QTest::mouseClick(m_window->NavigatorButton(TfMain::nbPost), Qt::LeftButton);
        QCOMPARE(order().last(), QStringLiteral("127.0.0.9"));
        QCOMPARE(currentIP(), QStringLiteral("127.0.0.9"));
    }

    // Size, place, panel height, column widths, sort order and "down hosts first" come back at the next start.
    void layoutRestoredAfterRestart()
    {
        m_window->resize(900, 620);
        m_window->spMain->setSizes({ 140, 400 });
        m_window->DBGHosts->setColumnWidth(1, 222);
        // Two clicks leave the count column sorted descending, so the restored order must be the
        // reversed one.
        clickTitle(4);
        clickTitle(4);
        const QStringList sorted = order();
        m_window->HostsOrder->SetDownFirst(true);
        const QByteArray geometry = m_window->saveGeometry();
        m_window->close();
        m_window.reset();
        // Reopens the same database file, so the new window reads what the old one saved.
        m_db->Open();
        startWindow();
        QCOMPARE(m_window->saveGeometry(), geometry);
        QCOMPARE(m_window->spMain->sizes().first(), 140);
        QCOMPARE(m_window->DBGHosts->columnWidth(1), 222);
        // Column 0 was not touched and keeps its default width of 75.
        QCOMPARE(m_window->DBGHosts->columnWidth(0), 75);
        QCOMPARE(m_window->DBGHosts->horizontalHeader()->sortIndicatorSection(), 4);
        QCOMPARE(order(), sorted);
        QVERIFY(m_window->HostsOrder->DownFirst());
    }

    // The button beside the HTML export writes the hosts' figures under the chosen name with ".csv"; Yes opens it.
    void hostsExportedAsCsv()
    {
        // The button sits at a fixed place beside the HTML export button.
        QCOMPARE(m_window->btnCSVExport->geometry(), QRect(118, 69, 106, 25));
        QCOMPARE(m_window->btnCSVExport->text(), txtExportCsvButton);
        QStringList opened;
        // The chosen name ends in .html, and the export must write hosts.csv in its place.
        m_window->AskSaveFileName = [this](const QString&) { return m_db->filePath(QStringLiteral("hosts.html")); };
        m_window->OpenDocument = [&opened](const QString& path) {
            opened << path;
            return true;
        };
        // Only the question offering to open the written CSV is answered yes.
        Notify::SetConfirmHandler([](const QString& question) { return question == txtCsvWrittenOpen; });
        QTest::mouseClick(m_window->btnCSVExport, Qt::LeftButton);
        Notify::SetConfirmHandler(nullptr);
        const QString path = m_db->filePath(QStringLiteral("hosts.csv"));
        QCOMPARE(opened, QStringList{ path });
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Five line ends for four hosts: one per host and one more, each ended by CRLF.
        QCOMPARE(file.readAll().count("\r\n"), 5);
    }

private:
    void startWindow()
    {
        m_window = std::make_unique<TfMain>();
        // The global window pointer is set before BindData runs.
        fMain = m_window.get();
        m_window->BindData();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QStringList order() const
    {
        QStringList ips;
        const QAbstractItemModel* view = m_window->DBGHosts->model();
        for (int row = 0; row < view->rowCount(); ++row)
            ips << view->index(row, 0).data().toString();
        return ips;
    }
    QString currentIP() const
    {
        const QModelIndex current = m_window->DBGHosts->currentIndex();
        return current.siblingAtColumn(0).data().toString();
    }
    void select(const QString& ip)
    {
        const int row = int(order().indexOf(ip));
        QVERIFY(row >= 0);
        // Any column of the row makes it current, and currentIP reads column 0 of that row.
        m_window->DBGHosts->setCurrentIndex(m_window->DBGHosts->model()->index(row, 1));
    }
    void clickTitle(int column)
    {
        QHeaderView* header = m_window->DBGHosts->horizontalHeader();
        // Scrolls first so the section is on screen, then clicks the middle of its title.
        m_window->DBGHosts->scrollTo(m_window->DBGHosts->model()->index(0, column));
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    }

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<TfMain> m_window;
    QStringList m_errors;
};

QTEST_MAIN(tst_uHostsView)
#include "tst_uHostsView.moc"
