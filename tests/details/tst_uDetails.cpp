/*
 * Qt Test suite for the ping-details dialog TfDetails. Each test gets a fresh TempDatabase from
 * init, holding two hosts. init also routes Notify errors and confirmations into m_errors and
 * m_questions, and answers every confirmation with m_answer, so no real box blocks a test. A test
 * stores Details rows, opens a TfDetails on a SELECT for one host, then checks the grid's model,
 * the data module's shared qryDetails, counts read back with SQL, and the captured messages. main
 * forces an en_US locale before QApplication exists, so dates in the grid have one fixed format.
 */
#include "TempDatabase.h"

#include "alerts/uAlertsView.h"
#include "app/uMessageBox.h"

#include "common/uNotify.h"
#include "details/uDetails.h"
#include "i18n/uLanguage.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Builds the query the dialog is given for one host. quoteInAddress passes a host that contains a
// quote and still expects exactly that host's rows, so the quoting is left to QuotedStr rather
// than done here.
QString selectOf(const QString& host)
{
    return QStringLiteral("SELECT * FROM Details WHERE Details.Host = ") + QuotedStr(host);
}

// Returns a grid cell as text, read through the view's own model, so it is what the window shows;
// row and column are 0-based.
QString cell(const TfDetails& window, int row, int column)
{
    const QAbstractItemModel* model = window.dbgDetails->model();
    return model->data(model->index(row, column)).toString();
}

} // namespace

// The tests share the captured-message fields below. The private helpers read and write the
// per-test database through the data module's connection.
class TstDetails : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostWithoutPings();
    void captionsFit_data();
    void captionsFit();
    void rowsOfThisHostAsText();
    void quoteInAddress();
    void rowsOfANameTellTheAddressUsed();
    void deleteAll_data();
    void deleteAll();
    void deleteAllTwiceAndRefresh();
    void databaseErrorsAreShown();
    void focusAndEnterNeverDelete();
    void deleteAllIsLastTabStopAndAsksNoFirst();
    void closingReleasesTheQuery();
    void screenshots();

private:
    TfDM* dm() const { return m_db->dm(); }
    void exec(const QString& sql) const { ExecSQL(dm()->SQLConnection, sql); }
    // Reads a single number from the database; see the definition for how a failed query is told
    // apart from zero.
    int count(const QString& sql) const;
    // Stores one ping for a host and then sets its date; an rtt of 0 stands for a failed ping.
    void addPing(const QString& host, const QString& when, int rtt, const QString& error);

    // Owns the per-test database. cleanup resets it, so every test starts from the two hosts init
    // inserts.
    std::unique_ptr<TempDatabase> m_db;
    // Messages Notify would have shown as errors, in order. A test with an error path compares
    // their count and content.
    QStringList m_errors;
    // Every confirmation question asked, in order. A test checks that Delete all asked exactly
    // once, or never.
    QStringList m_questions;
    // The answer the confirm handler gives. init resets it to yes, and deleteAll sets it per data
    // row.
    bool m_answer = true;
};

void TstDetails::init()
{
    m_errors.clear();
    m_questions.clear();
    m_answer = true;
    // Both handlers capture this, so they are replaced on every init and must not outlive the test
    // object.
    Notify::SetErrorHandler([this](const QString& message) { m_errors << message; });
    Notify::SetConfirmHandler([this](const QString& message) {
        m_questions << message;
        return m_answer;
    });
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(dm()->Opened());
    // Some tests switch to Portuguese texts, so each test starts again from English captions.
    LoadEnglishTexts();
    exec(QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES ('10.0.0.1', 'a'), ('10.0.0.2', 'b')"));
}

void TstDetails::cleanup()
{
    // Only the confirm handler is cleared. The error handler stays in place until the next init
    // installs a new one.
    m_db.reset();
    Notify::SetConfirmHandler(nullptr);
}

int TstDetails::count(const QString& sql) const
{
    QSqlQuery query(dm()->SQLConnection);
    // Returns -1 when the query fails or yields no row, so a broken query can never pass as a
    // count of 0. A TOTAL() sum comes back as a real, and toInt turns 3.0 into 3.
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

// A failed ping (rtt 0) stores data size 0 and an empty reply address. A reply stores size 32 and
// the host itself as its reply address.
void TstDetails::addPing(const QString& host, const QString& when, int rtt, const QString& error)
{
    // Stored now, as every ping is (the trigger counts it in the last 24 hours), then dated for the test.
    exec(QStringLiteral("INSERT INTO Details (Host, ReplyRTT, ReplyDataSize, ReplyIPAddr, ErrMsg) "
                        "VALUES (%1, %2, %3, %4, %5)")
             .arg(QuotedStr(host), QString::number(rtt), rtt > 0 ? QStringLiteral("32") : QStringLiteral("0"),
                  QuotedStr(rtt > 0 ? host : QString()), QuotedStr(error)));
    // last_insert_rowid() only names the row just added because both statements run on the same
    // connection, dm()->SQLConnection.
    exec(QStringLiteral("UPDATE Details SET PingDatetime = %1 WHERE ID = last_insert_rowid()").arg(QuotedStr(when)));
}

// A host with no pings still gets its captions, three titled columns, fixed widths for the last
// two and a read-only grid. The dialog also leaves the data module's qryDetails open on exactly
// the SQL it was given.
void TstDetails::hostWithoutPings()
{
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Ping details: 10.0.0.1"));
    QCOMPARE(window.btnDeleteALL->text(), QStringLiteral("Delete &all"));
    QCOMPARE(window.btnRefresh->text(), QStringLiteral("&Refresh"));
    QCOMPARE(window.btnOk->text(), QStringLiteral("&OK"));
    QCOMPARE(window.dbgDetails->model()->rowCount(), 0);
    QCOMPARE(window.dbgDetails->model()->columnCount(), 3);
    const QAbstractItemModel* model = window.dbgDetails->model();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ping date/time"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Response time (ms)"));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Error message"));
    QCOMPARE(window.dbgDetails->columnWidth(1), 150);
    QCOMPARE(window.dbgDetails->columnWidth(2), 300);
    QCOMPARE(window.dbgDetails->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The window shows its rows through the shared data-module query rather than a query of its
    // own.
    QVERIFY(dm()->qryDetails->Active());
    QCOMPARE(dm()->qryDetails->SQL, selectOf(QStringLiteral("10.0.0.1")));
    QVERIFY(m_errors.isEmpty());

    // Captions are read from the texts current when the window is built, so a window made after
    // the switch is in Portuguese.
    LoadPortugueseTexts();
    TfDetails portuguese(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    QCOMPARE(portuguese.windowTitle(), QStringLiteral("Detalhes: 10.0.0.1"));
    QCOMPARE(portuguese.btnDeleteALL->text(), QStringLiteral("&Apagar tudo"));
    QCOMPARE(portuguese.dbgDetails->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Data e hora"));
}

// 0 and 1 are the language values ApplyLanguageRule takes, as the row names say.
void TstDetails::captionsFit_data()
{
    QTest::addColumn<int>("language");
    QTest::addRow("Portuguese") << 0;
    QTest::addRow("English") << 1;
}

void TstDetails::captionsFit()
{
    QFETCH(int, language);
    ApplyLanguageRule(language);
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    window.show();
    // Against the room the style leaves inside the button: Fusion's size hint never goes below 80 pixels.
    for (const QPushButton* b : { window.btnDeleteALL, window.btnRefresh, window.btnOk }) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        // '&' only marks the mnemonic and is not drawn, so it is removed before measuring the
        // caption.
        const QString caption = QString(b->text()).remove(QLatin1Char('&'));
        QVERIFY2(b->fontMetrics().horizontalAdvance(caption) <= room.width(), qPrintable(caption));
    }
    const QHeaderView* header = window.dbgDetails->horizontalHeader();
    // A header title must fit with the style's header margin on both sides of it.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < 3; ++c) {
        const QString title = window.dbgDetails->model()->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(header->fontMetrics().horizontalAdvance(title) + 2 * margin <= header->sectionSize(c),
                 qPrintable(title));
    }
}

void TstDetails::rowsOfThisHostAsText()
{
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 12, QString());
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 21:00:00.000"), 0,
            QStringLiteral("Request timed out"));
    addPing(QStringLiteral("10.0.0.2"), QStringLiteral("2014-06-12 09:05:04.000"), 7, QString());
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    QCOMPARE(window.dbgDetails->model()->rowCount(), 2);
    // Some locale data puts a narrow no-break space (U+202F) before AM/PM, so it is turned into a
    // plain blank first. With the en_US locale set in main, the short format drops the year's
    // century and the milliseconds.
    QCOMPARE(cell(window, 0, 0).replace(QChar(0x202F), QLatin1Char(' ')), QStringLiteral("6/12/14 9:05:03 AM"));
    QCOMPARE(cell(window, 0, 1), QStringLiteral("12"));
    // A successful ping's empty error message shows as an empty cell.
    QCOMPARE(cell(window, 0, 2), QString());
    QCOMPARE(cell(window, 1, 1), QStringLiteral("0"));
    QCOMPARE(cell(window, 1, 2), QStringLiteral("Request timed out"));
    const QModelIndex first = window.dbgDetails->model()->index(0, 2);
    // Edits are refused both through the flags and through setData itself.
    QVERIFY(!(window.dbgDetails->model()->flags(first) & Qt::ItemIsEditable));
    QVERIFY(!window.dbgDetails->model()->setData(first, QStringLiteral("x")));
}

// A host watched by name answers from wherever its name pointed at each cycle.
void TstDetails::rowsOfANameTellTheAddressUsed()
{
    const QString host = QStringLiteral("router.lan");
    exec(QStringLiteral("INSERT INTO Hosts (IP) VALUES ('router.lan')"));
    // Three replies from the same name: one from an IPv6 address, one from an IPv4 address, and
    // one with no reply address and data size 0.
    for (const char* addr : { "fd00::5", "10.0.0.7", "" })
        exec(QStringLiteral("INSERT INTO Details (Host, ReplyRTT, ReplyDataSize, ReplyIPAddr, ErrMsg) "
                            "VALUES ('router.lan', 3, %1, %2, '')")
                 .arg(QString::number(*addr ? 32 : 0), QuotedStr(QLatin1String(addr))));
    TfDetails window(nullptr, selectOf(host), host);
    const QAbstractItemModel* model = window.dbgDetails->model();
    QCOMPARE(model->rowCount(), 3);
    // The tooltip sits on the error column (column 2) and carries the address the reply came from.
    QStringList tips;
    for (int row = 0; row < 3; ++row)
        tips << model->index(row, 2).data(Qt::ToolTipRole).toString();
    // Sorted so the check does not depend on the order the query returns rows in. The row with no
    // reply address has an empty tooltip.
    tips.sort();
    QCOMPARE(tips, QStringList({ QString(), "Address: 10.0.0.7", "Address: fd00::5" }));
}

void TstDetails::quoteInAddress()
{
    const QString host = QStringLiteral("10.0.0.'1");
    // The literal doubles the quote so that SQLite stores the single quote itself.
    exec(QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.''1')"));
    addPing(host, QStringLiteral("2014-06-12 09:05:03.042"), 3, QString());
    // A same-time ping of the plain address must survive Delete all.
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 3, QString());
    TfDetails window(nullptr, selectOf(host), host);
    QCOMPARE(window.windowTitle(), QStringLiteral("Ping details: 10.0.0.'1"));
    QCOMPARE(window.dbgDetails->model()->rowCount(), 1);
    // The confirm handler answers yes, so the delete runs. Any SQL it builds from the quoted host
    // must not fail.
    window.acDeleteALL->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Details WHERE Host = '10.0.0.''1'")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Details")), 1);
}

void TstDetails::deleteAll_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addRow("Yes") << true;
    QTest::addRow("No") << false;
}

// The Yes row deletes the host's three pings; the No row keeps them. Either way the question is
// asked once.
void TstDetails::deleteAll()
{
    QFETCH(bool, answer);
    m_answer = answer;
    // Stored through the data module, so the trigger fills the host's figures.
    for (int i = 0; i < 3; ++i)
        dm()->InsertDetails(QStringLiteral("10.0.0.1"), 32, 1000, 0, QStringLiteral("1"), QStringLiteral("1"),
                            QStringLiteral("10.0.0.1"), 0, 5, 32, 0, 0, QString());
    dm()->InsertDetails(QStringLiteral("10.0.0.2"), 32, 1000, 0, QStringLiteral("1"), QStringLiteral("1"),
                        QStringLiteral("10.0.0.2"), 0, 5, 32, 0, 0, QString());
    const QString figures = QStringLiteral("SELECT TotalPings24 FROM Hosts WHERE IP = '10.0.0.1'");
    QCOMPARE(count(figures), 3);

    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    QCOMPARE(window.dbgDetails->model()->rowCount(), 3);
    // A mouse click on the button, rather than triggering the action, shows the button is wired to
    // the delete path.
    QTest::mouseClick(window.btnDeleteALL, Qt::LeftButton);
    QCOMPARE(m_questions, QStringList{ QStringLiteral("Delete all stored pings of 10.0.0.1?") });
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    // 0 rows are left after a Yes and 3 after a No.
    const int left = answer ? 0 : 3;
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Details WHERE Host = '10.0.0.1'")), left);
    QCOMPARE(window.dbgDetails->model()->rowCount(), left);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Details WHERE Host = '10.0.0.2'")), 1);
    // The rollup follows: the host's hours go with its pings, the other host's stay.
    QCOMPARE(count(QStringLiteral("SELECT TOTAL( Pings ) FROM HourlyRollup WHERE Host = '10.0.0.1'")), left);
    QCOMPARE(count(QStringLiteral("SELECT TOTAL( Count ) FROM HourlyHistogram WHERE Host = '10.0.0.1'")), left);
    QCOMPARE(count(QStringLiteral("SELECT TOTAL( Pings ) FROM HourlyRollup WHERE Host = '10.0.0.2'")), 1);
    // The figures stay until the host's next stored ping.
    QCOMPARE(count(figures), 3);
    // After deleting, the grid is reopened on the same host query.
    QCOMPARE(dm()->qryDetails->SQL, selectOf(QStringLiteral("10.0.0.1")));
    QVERIFY(dm()->qryDetails->Active());
}

// A second Delete all on a host with nothing left must not raise an error.
void TstDetails::deleteAllTwiceAndRefresh()
{
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 3, QString());
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    window.acDeleteALL->trigger();
    window.acDeleteALL->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(window.dbgDetails->model()->rowCount(), 0);
    // Rows stored while the window is open appear on Refresh.
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:06:03.042"), 4, QString());
    // The window does not requery by itself when rows are added.
    QCOMPARE(window.dbgDetails->model()->rowCount(), 0);
    // ... and so does an outage that began meanwhile.
    auto* outages = window.findChild<TOutagesPane*>();
    QVERIFY(outages);
    QCOMPARE(outages->Grid()->rowCount(), 0);
    ExecSQL(dm()->SQLConnection,
            QStringLiteral("INSERT INTO Outages (Host, DownAt) VALUES ('10.0.0.1', '2014-06-12 09:06:03.042')"));
    // Refresh requeries both the ping grid and the outages pane.
    QTest::mouseClick(window.btnRefresh, Qt::LeftButton);
    QCOMPARE(window.dbgDetails->model()->rowCount(), 1);
    QCOMPARE(cell(window, 0, 1), QStringLiteral("4"));
    QCOMPARE(outages->Grid()->rowCount(), 1);
}

void TstDetails::databaseErrorsAreShown()
{
    // An unknown table is reported once while the window is built, and the window still gets its
    // title.
    TfDetails broken(nullptr, QStringLiteral("SELECT * FROM Nowhere"), QStringLiteral("10.0.0.1"));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QLatin1String("no such table")), qPrintable(m_errors[0]));
    QCOMPARE(broken.windowTitle(), QStringLiteral("Ping details: 10.0.0.1"));
    // Each Refresh tries the query again, so it reports the error again.
    broken.acRefresh->trigger();
    QCOMPARE(m_errors.size(), 2);

    m_errors.clear();
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 3, QString());
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    // query_only makes SQLite refuse every write with a read-only error. It is switched off again
    // right away so the database can be written later.
    exec(QStringLiteral("PRAGMA query_only = ON"));
    window.acDeleteALL->trigger();
    exec(QStringLiteral("PRAGMA query_only = OFF"));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QLatin1String("readonly")), qPrintable(m_errors[0]));
    // The grid is back on the host's rows, which are all still there.
    QCOMPARE(dm()->qryDetails->SQL, selectOf(QStringLiteral("10.0.0.1")));
    QCOMPARE(window.dbgDetails->model()->rowCount(), 1);
}

// Return on a focused Delete all closes the dialog as Accepted and never asks or deletes.
void TstDetails::focusAndEnterNeverDelete()
{
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 3, QString());
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The grid has the first focus, so an Enter typed at once does not reach a button.
    QCOMPARE(window.focusWidget(), window.dbgDetails);
    // Delete all is neither default nor auto-default, so Return goes to the dialog's default
    // action instead of clicking it.
    QVERIFY(!window.btnDeleteALL->autoDefault() && !window.btnDeleteALL->isDefault());
    window.btnDeleteALL->setFocus();
    QTest::keyClick(window.btnDeleteALL, Qt::Key_Return);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QVERIFY(m_questions.isEmpty());
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Details")), 1);
}

void TstDetails::deleteAllIsLastTabStopAndAsksNoFirst()
{
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 3, QString());
    TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QList<QWidget*> stops;
    // Walks the focus chain once around, from the widget after the grid back to the grid, keeping
    // the visible tab stops of this window in Tab order.
    for (QWidget* w = window.dbgDetails->nextInFocusChain(); w != window.dbgDetails; w = w->nextInFocusChain()) {
        if (w->window() == &window && (w->focusPolicy() & Qt::TabFocus) && w->isVisible())
            stops << w;
    }
    // Tab from the grid never lands on Delete all; it comes after the other buttons.
    QVERIFY(!stops.isEmpty() && stops.first() != window.btnDeleteALL);
    QVERIFY(stops.indexOf(window.btnDeleteALL) > stops.indexOf(window.btnRefresh));
    QVERIFY(stops.indexOf(window.btnDeleteALL) > stops.indexOf(window.btnOk));
    QVERIFY(stops.indexOf(window.btnRefresh) >= 0);

    // The real question box: Enter, as typed by mistake, takes its default answer.
    InstallMessageBoxes(&window);
    // Filled by the timer callback while the real message box is open.
    QString question;
    bool defaultIsNo = false;
    // The timer fires inside the box's modal loop, which trigger() enters and does not leave until
    // the box closes. The callback reads the box's question and whether No is its default, then
    // presses Return.
    QTimer::singleShot(100, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        question = box->text();
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        QTest::keyClick(box, Qt::Key_Return);
    });
    window.acDeleteALL->trigger();
    // InstallMessageBoxes replaced the test handlers, so the capturing error handler is put back
    // and the confirm handlers are cleared.
    Notify::SetErrorHandler([this](const QString& message) { m_errors << message; });
    Notify::SetConfirmHandler(nullptr);
    Notify::SetDestructiveConfirmHandler(nullptr);
    QCOMPARE(question, QStringLiteral("Delete all stored pings of 10.0.0.1?"));
    QVERIFY(defaultIsNo);
    // Return took the default No, so the ping is still stored.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Details")), 1);
}

// Destroying the window closes the shared query but keeps its SQL, and leaves dsSettingsEdit null.
void TstDetails::closingReleasesTheQuery()
{
    {
        TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.2")), QStringLiteral("10.0.0.2"));
        QVERIFY(dm()->qryDetails->Active());
    }
    QVERIFY(!dm()->qryDetails->Active());
    QCOMPARE(dm()->qryDetails->SQL, selectOf(QStringLiteral("10.0.0.2")));
    QVERIFY(!dm()->dsSettingsEdit);
}

void TstDetails::screenshots()
{
    // TM_SCREENSHOT_DIR=<folder> under a real X server writes the pictures (the README's come from
    // scripts/screenshots).
    const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("TM_SCREENSHOT_DIR is not set");
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:05:03.042"), 12, QString());
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:06:03.017"), 0,
            QStringLiteral("Request timed out"));
    addPing(QStringLiteral("10.0.0.1"), QStringLiteral("2014-06-12 09:07:03.101"), 9, QString());
    // Portuguese first, then English. Texts are loaded before each window is built, since captions
    // are read at construction.
    for (bool english : { false, true }) {
        english ? LoadEnglishTexts() : LoadPortugueseTexts();
        TfDetails window(nullptr, selectOf(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits a further 200 ms after the window is exposed before grabbing its picture.
        QTest::qWait(200);
        const QString name = english ? QStringLiteral("details-en.png") : QStringLiteral("details-pt.png");
        QVERIFY(window.grab().save(QDir(dir).filePath(name)));
    }
}

// The locale variables are set before QApplication is created, so the system locale is en_US and
// the grid's date format is fixed.
int main(int argc, char** argv)
{
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    QApplication app(argc, argv);
    TstDetails test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uDetails.moc"
