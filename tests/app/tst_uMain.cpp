/*
 * Exercises the main window TfMain end to end. It covers captions and column layout in Portuguese
 * and English, editing hosts through the grid and its navigator, and ping cycles against loopback
 * hosts. It also covers the agent's timers, report export, e-mail through a local SMTP test server
 * and the outbox, keyboard handling and accessible names. TMainFixture gives each test a fresh
 * database in a temporary working directory, records error, information and confirmation messages
 * in place of boxes, and sets the global fMain and fDM before BindData. Cases that need real echo
 * replies skip when no ICMP socket can be opened, and mail cases skip when the test server is
 * unavailable.
 */
#include "SmtpTestServer.h"
#include "UnprivilegedRun.h"
#include "agent/uMonitor.h"
#include "alerts/uAlerts.h"
#include "alerts/uAlertsView.h"
#include "app/uMain.h"
#include "app/uMessageBox.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uMailer.h"
#include "mail/uOutbox.h"
#include "ping/IcmpEcho.h"
#include "ping/PingThrd.h"
#include "settings/uSettings.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// Why this user may open no ICMP socket (cases that need echo replies skip with it), or empty.
QString icmpUnavailable()
{
    // Opening a probe is the test itself: construction throws EPingProbeError with a readable
    // reason when no socket can be had.
    try {
        TIcmpEcho probe;
        return QString();
    } catch (const EPingProbeError& e) {
        return e.Message();
    }
}

// Wrapped in do/while so the macro acts as one statement. QSKIP ends the calling test.
#define REQUIRE_ICMP()                                                                                                 \
    do {                                                                                                               \
        if (const QString why = icmpUnavailable(); !why.isEmpty())                                                     \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

// A main window over a fresh database in a temporary working directory, with recording message boxes.
struct TMainFixture
{
    QTemporaryDir dir;
    QString oldDir = QDir::currentPath();
    QStringList errors;
    QStringList infos;
    QStringList questions;
    bool answer = true;
    std::unique_ptr<TfMain> window;
    std::unique_ptr<TfDM> dm;
    // The window's own question, kept aside from the recording one the tests answer.
    std::function<bool()> windowConfirmDeleteRecord;

    // language 1 is English and 0 Portuguese, as stored in Settings. autoStart sets
    // AutoStartAgent, and hosts are inserted before the window opens.
    explicit TMainFixture(int language = 1, bool autoStart = false, const QStringList& hosts = {})
    {
        // The program opens its database file from the working directory, so each fixture gets its
        // own empty one.
        QDir::setCurrent(dir.path());
        Notify::SetErrorHandler([this](const QString& m) { errors << m; });
        Notify::SetInformationHandler([this](const QString& m) { infos << m; });
        Notify::SetConfirmHandler([this](const QString& m) {
            questions << m;
            return answer;
        });
        {
            // Prepare the file before the program opens it.
            TfDM prepare;
            ExecSQL(prepare.SQLConnection,
                    QStringLiteral("UPDATE Settings SET Language = %1, AutoStartAgent = %2")
                        .arg(language)
                        .arg(autoStart ? 1 : 0));
            for (const QString& ip : hosts)
                ExecSQL(prepare.SQLConnection,
                        QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES (%1, 'h')").arg(QuotedStr(ip)));
        }
        window = std::make_unique<TfMain>();
        fMain = window.get();
        dm = std::make_unique<TfDM>();
        fDM = dm.get();
        windowConfirmDeleteRecord = window->ConfirmDeleteRecord;
        // Tests answer deletes through answer and see the question in questions. The window's own
        // confirmation stays callable through windowConfirmDeleteRecord.
        window->ConfirmDeleteRecord = [this] {
            questions << QStringLiteral("Delete record?");
            return answer;
        };
        window->BindData();
    }

    ~TMainFixture()
    {
        // FormClose runs the window's shutdown before it is destroyed. dm goes after the window,
        // and fDM is cleared so nothing reaches a deleted TfDM.
        window->FormClose();
        window.reset();
        dm.reset();
        fDM = nullptr;
        Notify::SetErrorHandler(nullptr);
        Notify::SetInformationHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
        SetNowFunction(nullptr);
        QDir::setCurrent(oldDir);
    }

    void show()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void setSetting(const QString& column, const QVariant& value)
    {
        dm->qrySettings->SetField(column, value);
        dm->qrySettings->Post();
    }

    QStringList logLines() const
    {
        const QString text = window->LogWindow->toPlainText();
        // An empty log gives an empty list, where split would return one empty line.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    QVariant hostValue(const QString& ip, const QString& column)
    {
        QSqlQuery q(dm->SQLConnection);
        q.exec(QStringLiteral("SELECT %1 FROM Hosts WHERE IP = %2").arg(column, QuotedStr(ip)));
        // Gives an invalid QVariant when the host has no row, which the delete tests check with
        // isValid.
        return q.next() ? q.value(0) : QVariant();
    }

    QList<QStringList> details(const QString& columns)
    {
        QList<QStringList> rows;
        QSqlQuery q(dm->SQLConnection);
        // Ordered by ID, which is the order the rows were stored in.
        q.exec(QStringLiteral("SELECT %1 FROM Details ORDER BY ID").arg(columns));
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            rows << row;
        }
        return rows;
    }

    void waitForCycleEnd(int timeoutMs = 15000)
    {
        // Panel 0 must be back at Ready as well as no workers left, so a cycle that has not
        // started yet cannot pass, since its panel is still empty.
        QTRY_VERIFY_WITH_TIMEOUT(window->ThreadNum == 0 && window->PanelText(0) == txtReady, timeoutMs);
    }
};

// Drops CAP_NET_RAW from the effective set of this thread (and so of the workers it creates) for its lifetime.
struct TNoRawSockets
{
    __user_cap_header_struct header{ _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2]{};
    bool dropped = false;

    TNoRawSockets()
    {
        // If the capabilities cannot be read, nothing changes and dropped stays false.
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        // Version 3 uses two 32-bit words per set: CAP_NET_RAW / 32 picks the word and CAP_NET_RAW
        // % 32 the bit. Only the effective bit is cleared, so the permitted set still allows
        // restoring it.
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        reduced[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        dropped = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~TNoRawSockets()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
};

// Ping sockets are open to this process's group: the permission error cannot be produced here.
bool pingSocketsAllowed()
{
    // Returns false when the file cannot be read, so the permission test then runs.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    if (!range.open(QIODevice::ReadOnly))
        return false;
    const QStringList bounds = QString::fromLatin1(range.readAll()).simplified().split(QLatin1Char(' '));
    const long gid = long(getgid());
    // The file holds the lowest and highest group allowed. For a range of "1 0", which admits no
    // one, no gid fits and the result is false.
    return bounds.size() == 2 && bounds[0].toLong() <= gid && gid <= bounds[1].toLong();
}

} // namespace

class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void captionsAndColumnsInBothLanguages_data();
    void captionsAndColumnsInBothLanguages();
    void captionsFitTheirControls_data();
    void captionsFitTheirControls();
    void windowOpensQuietWithoutAutoStart();
    void autoStartShowsStopAtOnce();
    void hostGridAddEditDelete();
    void hostGridRefusesBadAddress();
    void pingCycleStoresEveryAttempt();
    void pingCycleRefusedOnIncompleteSettings_data();
    void pingCycleRefusedOnIncompleteSettings();
    void emptyHostListCreatesNoWorker();
    void secondPingRestartsNumbering();
    void formatsAreFilledOnce();
    void agentWaitsForAlignedFirstRun();
    void agentHaltsOnZeroInterval();
    void agentStopsEvenWithIncompleteSettings();
    void stopDuringCycleSetsPanelsBack();
    void unopenedDatabaseShowsOneBox();
    void workerThreadLimitPingsWhatItCould();
    void emailTickWaitsForCycle();
    void resetAllPings();
    void exportForcesHtmlExtension_data();
    void exportForcesHtmlExtension();
    void fileDialogFilter_data();
    void fileDialogFilter();
    void summaryText_data();
    void summaryText();
    void settingsRefusedWhileWorkersOutstanding();
    void logKeepsBoundedLines();
    void unpingableAddressIsStoredAsFailure();
    void unstorableHostIsSkippedWithOneLogLine();
    void probeErrorStoresNothing_data();
    void probeErrorStoresNothing();
    void hostDeletedDuringCycle();
    void closingDuringCycleStoresNothing();
    void errorBoxesDoNotPileUp();
    void emailTickSendsTheReportOnce();
    void slowMailServerLeavesTheWindowWorking();
    void reportDueWhileSettingsOpenIsSentOnce();
    void closingDuringASendingEndsItAtOnce();
    void alertEmailsGoThroughTheOutbox();
    void detailsAndSettingsOpenFromTheirCommands();
    void everyHostRowShowsItsFigures();
    void failedReportIsLoggedWithoutSending();
    void gridKeys_data();
    void gridKeys();
    void keysLeaveAnOpenEditorAlone();
    void tabLeavesAndEntersTheGrid();
    void closingWithoutTrayEndsTheProgram_data();
    void closingWithoutTrayEndsTheProgram();
    void everyControlHasAName_data();
    void everyControlHasAName();
};

void TestMain::captionsAndColumnsInBothLanguages_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("hostsTab");
    QTest::addColumn<QString>("lastColumn");
    QTest::addColumn<QString>("priorHint");
    QTest::addColumn<QString>("deleteQuestion");
    QTest::addRow("Portuguese") << 0 << QStringLiteral("&Iniciar") << QStringLiteral("&IPs")
                                << QStringLiteral("Sucesso (%) - mês") << QStringLiteral("Anterior")
                                << QStringLiteral("Excluir registro?");
    QTest::addRow("English") << 1 << QStringLiteral("&Start") << QStringLiteral("&Hosts")
                             << QStringLiteral("Last month success rate (%)") << QStringLiteral("Prior")
                             << QStringLiteral("Delete record?");
}

void TestMain::captionsAndColumnsInBothLanguages()
{
    QFETCH(int, language);
    QFETCH(QString, start);
    QFETCH(QString, hostsTab);
    QFETCH(QString, lastColumn);
    QFETCH(QString, priorHint);
    QFETCH(QString, deleteQuestion);
    TMainFixture f(language);
    f.show();
    // The title is the same in both languages.
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Tarquel MONITOR 1.0"));
    QCOMPARE(f.window->btnStartAgent->text(), start);
    QCOMPARE(f.window->btnPingMannualy->text(), txtPingButton);
    QCOMPARE(f.window->btnSettings->text(), txtSettingsButton);
    QCOMPARE(f.window->btnResetPings->text(), txtDeleteAllPingsButton);
    QCOMPARE(f.window->btnHTMLExport->text(), txtExportHtmlButton);
    QCOMPARE(f.window->btnLogClear->text(), txtClearButton);
    QCOMPARE(f.window->pcSubMain->tabText(0), hostsTab);
    QCOMPARE(f.window->pcSubMain->tabText(1), txtLogTab);
    QAbstractItemModel* model = f.window->DBGHosts->model();
    QCOMPARE(model->columnCount(), 13);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), txtColIP);
    QCOMPARE(model->headerData(12, Qt::Horizontal).toString(), lastColumn);
    // Address column 75, then two of 120, one of 100 and nine of 130: thirteen in all.
    const int widths[] = { 75, 120, 120, 100, 130, 130, 130, 130, 130, 130, 130, 130, 130 };
    for (int c = 0; c < 13; ++c)
        QCOMPARE(f.window->DBGHosts->columnWidth(c), widths[c]);
    // Column 3's title is right-aligned and column 2's is not.
    QVERIFY(model->headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    QVERIFY(!(model->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight));

    QCOMPARE(f.window->NavigatorButton(TfMain::nbPrior)->toolTip(), priorHint);
    // With the key that does the same.
    QCOMPARE(f.window->NavigatorButton(TfMain::nbRefresh)->toolTip(), txtNavRefresh + QStringLiteral(" (F5)"));
    QString asked;
    // The timer fires once the message box's own event loop runs. It records the question and
    // rejects, so the window's confirmation returns false.
    QTimer::singleShot(0, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->reject();
        }
    });
    QVERIFY(!f.windowConfirmDeleteRecord());
    QCOMPARE(asked, deleteQuestion);
}

void TestMain::captionsFitTheirControls_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("area");
    for (const auto& [language, name] : { std::pair{ 0, "Portuguese" }, std::pair{ 1, "English" } }) {
        for (const char* area : { "buttons", "status bar", "column titles" })
            QTest::addRow("%s %s", name, area) << language << QString::fromLatin1(area);
    }
}

// At the default window size, in the fonts the program picks.
void TestMain::captionsFitTheirControls()
{
    QFETCH(int, language);
    QFETCH(QString, area);
    TMainFixture f(language);
    f.show();
    TfMain* w = f.window.get();
    if (area == QLatin1String("buttons")) {
        for (QPushButton* b : { w->btnStartAgent, w->btnPingMannualy, w->btnSettings, w->btnResetPings,
                                w->btnHTMLExport, w->btnLogClear }) {
            // A button's preferred width must not exceed its actual width, so no caption is
            // clipped.
            QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(b->text()));
        }
        // The agent's other caption takes the same place.
        w->btnStartAgent->setText(txtStopButton);
        QVERIFY2(w->btnStartAgent->sizeHint().width() <= w->btnStartAgent->width(), qPrintable(txtStopButton));
    } else if (area == QLatin1String("status bar")) {
        // A time that is not midnight, so the time is shown, in two common regional formats.
        const TDateTime late = DateTimeFromQt(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)));
        for (const QLocale& locale :
             { QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Portuguese, QLocale::Brazil) }) {
            // Each panel gets the longest text it has to hold: a four-digit thread count and
            // date-times in both locales.
            const QString texts[4]
                = { txtRunning, txtThreads + QStringLiteral("1000"), txtNextRunAt + DateTimeText(late, locale),
                    txtNextEmailAt + QLatin1Char(' ') + DateTimeText(late, locale) };
            for (int i = 0; i < 4; ++i) {
                const QLabel* panel = w->StBarPanels[i];
                QVERIFY2(panel->fontMetrics().horizontalAdvance(texts[i]) <= panel->contentsRect().width(),
                         qPrintable(texts[i]));
            }
        }
    } else {
        QHeaderView* header = w->DBGHosts->horizontalHeader();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const QStringList titles = HostColumnTitles();
        for (int c = 0; c < titles.size(); ++c) {
            // A title's room is the section width less the style's header margin on both sides.
            // Word wrap is allowed, but the wrapped text must fit the header's height.
            const QRect room(0, 0, header->sectionSize(c) - 2 * margin, header->height());
            const QRect needed = header->fontMetrics().boundingRect(room, Qt::TextWordWrap, titles[c]);
            QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(), qPrintable(titles[c]));
        }
    }
}

void TestMain::windowOpensQuietWithoutAutoStart()
{
    TMainFixture f(1, false);
    f.show();
    // Image 0 is the agent's start picture; 1 is shown while it runs.
    QCOMPARE(f.window->acTimerStart->ImageIndex(), 0);
    for (int panel = 0; panel < 4; ++panel)
        QVERIFY(f.window->PanelText(panel).isEmpty());
    QVERIFY(f.window->LogWindow->toPlainText().isEmpty());
    // The summary is filled at start from the default settings: one attempt per host.
    QVERIFY(f.window->sText->text().startsWith(QStringLiteral("Agent is set to ping every host 1 times")));
    QVERIFY(f.errors.isEmpty());
}

void TestMain::autoStartShowsStopAtOnce()
{
    TMainFixture f(1, true);
    f.show();
    QCOMPARE(f.window->btnStartAgent->text(), QStringLiteral("&Stop"));
    QCOMPARE(f.window->acTimerStart->ImageIndex(), 1);
    // Both the run timer and the e-mail timer start with the agent.
    QVERIFY(f.window->tmrSync->isActive());
    QVERIFY(f.window->tmrSyncEmail->isActive());
    // The next-run panel is filled on a later tick, so the test polls for it.
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->PanelText(2).isEmpty(), 3000);
    QVERIFY(f.window->PanelText(2).startsWith(QStringLiteral("Next run at: ")));
    QVERIFY(f.window->PanelText(3).startsWith(QStringLiteral("Next e-mail at:  ")));
}

void TestMain::hostGridAddEditDelete()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    TfMain* w = f.window.get();
    QAbstractItemModel* model = w->DBGHosts->model();

    // Add a host through the navigator and the grid's editor.
    QTest::mouseClick(w->NavigatorButton(TfMain::nbInsert), Qt::LeftButton);
    // One host was already there, so the inserted row is row 1.
    const int row = model->rowCount() - 1;
    QCOMPARE(row, 1);
    QVERIFY(model->flags(model->index(row, 0)) & Qt::ItemIsEditable);
    // Blanks copied along with the address are dropped.
    QVERIFY(model->setData(model->index(row, 0), QStringLiteral(" 127.0.0.2\t")));
    QVERIFY(model->setData(model->index(row, 1), QStringLiteral("second")));
    QTest::mouseClick(w->NavigatorButton(TfMain::nbPost), Qt::LeftButton);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    QCOMPARE(f.dm->HostsList, QStringList({ QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") }));
    // A new host starts with no pings counted.
    QCOMPARE(f.hostValue(QStringLiteral("127.0.0.2"), QStringLiteral("TotalPings24")).toInt(), 0);

    // The address of an existing host stays; its alias changes.
    const int first = 0;
    // Existing rows refuse address edits, both in their flags and in setData, and the count column
    // 4 is read-only.
    QVERIFY(!(model->flags(model->index(first, 0)) & Qt::ItemIsEditable));
    QVERIFY(!model->setData(model->index(first, 0), QStringLiteral("127.0.0.9")));
    QVERIFY(!(model->flags(model->index(first, 4)) & Qt::ItemIsEditable));
    QVERIFY(model->setData(model->index(first, 1), QStringLiteral("renamed")));
    QTest::mouseClick(w->NavigatorButton(TfMain::nbPost), Qt::LeftButton);
    QCOMPARE(f.hostValue(QStringLiteral("127.0.0.1"), QStringLiteral("Alias")).toString(), QStringLiteral("renamed"));

    // Delete asks first; Cancel keeps the host.
    w->DBGHosts->setCurrentIndex(model->index(1, 1));
    // Row 1, the host just added, is current. Declining keeps it, accepting removes it.
    f.answer = false;
    QTest::mouseClick(w->NavigatorButton(TfMain::nbDelete), Qt::LeftButton);
    QCOMPARE(f.questions.last(), QStringLiteral("Delete record?"));
    QCOMPARE(f.dm->HostsList.size(), 2);
    f.answer = true;
    QTest::mouseClick(w->NavigatorButton(TfMain::nbDelete), Qt::LeftButton);
    QCOMPARE(f.dm->HostsList, QStringList({ QStringLiteral("127.0.0.1") }));

    // Cancel of an insert leaves the list equal to the table.
    QTest::mouseClick(w->NavigatorButton(TfMain::nbInsert), Qt::LeftButton);
    // Cancel drops the row that was never posted, and the host list stays as the table holds it.
    model->setData(model->index(model->rowCount() - 1, 0), QStringLiteral("127.0.0.3"));
    QTest::mouseClick(w->NavigatorButton(TfMain::nbCancel), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(f.dm->HostsList, QStringList({ QStringLiteral("127.0.0.1") }));
}

void TestMain::hostGridRefusesBadAddress()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    TfMain* w = f.window.get();
    QAbstractItemModel* model = w->DBGHosts->model();
    // Each pair is an entry and the error it must raise. An empty error marks the duplicates,
    // which are checked below by their trimmed text.
    const QList<std::pair<QString, QString>> cases{ { QString(), txtHostInvalid },
                                                    { QStringLiteral("host..example"), txtHostLabelInvalid },
                                                    { QStringLiteral("256.1.1.1"), txtInvalidHostIP },
                                                    { QStringLiteral("1.2.3"), txtInvalidHostIP },
                                                    { QStringLiteral("127.0.0.1"), QString() },
                                                    { QStringLiteral(" 127.0.0.1 "), QString() } };
    for (const auto& [bad, error] : cases) {
        f.errors.clear();
        QTest::mouseClick(w->NavigatorButton(TfMain::nbInsert), Qt::LeftButton);
        const int row = model->rowCount() - 1;
        model->setData(model->index(row, 0), bad);
        QTest::mouseClick(w->NavigatorButton(TfMain::nbPost), Qt::LeftButton);
        QCOMPARE(f.errors.size(), 1);
        // Padded or not, the existing address is refused as already listed.
        if (bad.trimmed() == QStringLiteral("127.0.0.1"))
            QCOMPARE(f.errors.first(), QStringLiteral("127.0.0.1 is already in the list."));
        else
            QCOMPARE(f.errors.first(), error);
        // The row stays for correction.
        QCOMPARE(f.dm->qryHosts->State(), TDataSetState::Insert);
        QCOMPARE(model->rowCount(), 2);
        QTest::mouseClick(w->NavigatorButton(TfMain::nbCancel), Qt::LeftButton);
    }
    QCOMPARE(f.dm->HostsList, QStringList({ QStringLiteral("127.0.0.1") }));
}

void TestMain::pingCycleStoresEveryAttempt()
{
    REQUIRE_ICMP();
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    // Three attempts for two hosts give six results, six log lines and six stored rows.
    f.setSetting(QStringLiteral("PingAttemts"), 3);
    f.window->acPingHosts->Execute();
    f.waitForCycleEnd();
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    const QStringList lines = f.logLines();
    QCOMPARE(lines.size(), 6);
    QSet<QString> ids;
    for (const QString& line : lines) {
        QVERIFY2(line.contains(QStringLiteral(", received 32 bytes from 127.0.0.")), qPrintable(line));
        // The second word of a log line is the ping id, and all six ids must appear once.
        ids << line.section(QLatin1Char(' '), 1, 1);
    }
    QCOMPARE(ids, QSet<QString>({ "1", "2", "3", "4", "5", "6" }));
    const QList<QStringList> rows = f.details(QStringLiteral("Host, PingId, PingThreadNum, PingTTL, ReplyDataSize"));
    QCOMPARE(rows.size(), 6);
    for (int i = 0; i < rows.size(); ++i) {
        const int id = rows[i][1].toInt();
        // Ids 1 to 3 belong to the first host and 4 to 6 to the second, so ids are given host by
        // host.
        QCOMPARE(rows[i][0], id <= 3 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
        QCOMPARE(rows[i][2], QString::number(5 - i)); // counts down in completion order
        QCOMPARE(rows[i][3], QStringLiteral("0"));
        QCOMPARE(rows[i][4], QStringLiteral("32"));
    }
    QCOMPARE(f.hostValue(QStringLiteral("127.0.0.2"), QStringLiteral("TotalPings24")).toInt(), 3);
    // Grid row 1, the second host, shows its three pings in column 4 after the cycle.
    QCOMPARE(f.window->DBGHosts->model()->index(1, 4).data().toInt(), 3);
    QVERIFY(f.window->PanelText(2).startsWith(QStringLiteral("Next run at: ")));
    QCOMPARE(f.window->PanelText(1), QStringLiteral("Threads: 0"));
}

void TestMain::pingCycleRefusedOnIncompleteSettings_data()
{
    QTest::addColumn<QString>("column");
    for (const char* column : { "PingTimeout", "PingPacketSize", "PingAttemts", "PingInterval" })
        QTest::addRow("%s", column) << QString::fromLatin1(column);
}

void TestMain::pingCycleRefusedOnIncompleteSettings()
{
    QFETCH(QString, column);
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    // Zero in any one of the four settings counts as not informed.
    f.setSetting(column, 0);
    f.window->acPingHosts->Execute();
    QCOMPARE(f.errors, QStringList({ QStringLiteral("Not all settings where informed.") }));
    QCOMPARE(f.window->ThreadNum, 0);
    QVERIFY(f.window->PanelText(0).isEmpty());
    // Starting the agent is refused too: a second error, and the start picture stays.
    f.window->acTimerStart->Execute();
    QCOMPARE(f.errors.size(), 2);
    QCOMPARE(f.window->acTimerStart->ImageIndex(), 0);
}

void TestMain::emptyHostListCreatesNoWorker()
{
    TMainFixture f(1, false);
    f.show();
    f.window->acPingHosts->Execute();
    // No host means no worker and no panel text, not even Running.
    QCOMPARE(f.window->ThreadNum, 0);
    for (int panel = 0; panel < 4; ++panel)
        QVERIFY(f.window->PanelText(panel).isEmpty());
}

void TestMain::secondPingRestartsNumbering()
{
    REQUIRE_ICMP();
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    f.setSetting(QStringLiteral("PingAttemts"), 2);
    // The second press comes from inside the first cycle's event pass while it creates its workers.
    int presses = 0;
    // presses shows that the queued call really ran before the cycle ended.
    QTimer::singleShot(0, f.window.get(), [&] {
        ++presses;
        f.window->acPingHosts->Execute();
    });
    f.window->acPingHosts->Execute();
    f.waitForCycleEnd();
    QCOMPARE(presses, 1);
    // Gives any late result of the first press time to arrive and be stored.
    QTest::qWait(300);
    const QList<QStringList> rows = f.details(QStringLiteral("PingId"));
    // Two hosts × two attempts: exactly one cycle's four results, numbered 1 to 4, with no
    // duplicate or leftover id.
    QCOMPARE(rows.size(), 4);
    QSet<QString> ids;
    for (const QStringList& row : rows)
        ids << row[0];
    QCOMPARE(ids, QSet<QString>({ "1", "2", "3", "4" }));
    QCOMPARE(f.window->ThreadNum, 0);
}

void TestMain::formatsAreFilledOnce()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    // A host that may never answer: its alias is irrelevant, the failure line carries the status text.
    ExecSQL(f.dm->SQLConnection, QStringLiteral("UPDATE Settings SET User = '%s %1 %d'"));
    // Reopened so the query sees the change made behind its back.
    f.dm->qrySettings->Open();
    // A user text holding %s, %1 and %d must appear verbatim. The summary inserts it as a value
    // and does not scan it again as a format.
    f.window->acLoadStext->Execute();
    QVERIFY2(f.window->sText->text().contains(QStringLiteral("report from %s %1 %d by interval")),
             qPrintable(f.window->sText->text()));
}

void TestMain::agentWaitsForAlignedFirstRun()
{
    REQUIRE_ICMP();
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    // The clock stands half a minute past the minute, so with a 60 s interval the first run waits
    // for the next whole minute.
    QDateTime now(QDate(2014, 5, 14), QTime(10, 0, 30));
    SetNowFunction([&now] { return now; });
    f.show();
    f.setSetting(QStringLiteral("PingInterval"), 60);
    f.window->acTimerStart->Execute();
    // TDateTime counts days: 1e-7 day is 8.64 ms, so the aligned run falls 8.64 ms after the whole
    // minute. The check allows 1e-9 day, about 86 µs.
    const TDateTime expected = DateTimeFromQt(QDateTime(QDate(2014, 5, 14), QTime(10, 1, 0))) + 1e-7;
    QVERIFY(qAbs(f.dm->NextRunAt - expected) < 1e-9);
    f.window->tmrSyncTimer();
    QCOMPARE(f.window->PanelText(2), QStringLiteral("Next run at: ") + DateTimeText(expected));
    QVERIFY(f.window->tmrSync->isActive());
    QVERIFY(!f.window->tmrPingAll->isActive());
    QCOMPARE(f.window->ThreadNum, 0);
    // 9 ms past the minute is beyond the 8.64 ms offset, so this tick starts the run. The sync
    // timer stops and the repeating ping timer starts at 60 000 ms.
    now = QDateTime(QDate(2014, 5, 14), QTime(10, 1, 0, 9));
    f.window->tmrSyncTimer();
    QVERIFY(!f.window->tmrSync->isActive());
    QVERIFY(f.window->tmrPingAll->isActive());
    QCOMPARE(f.window->tmrPingAll->interval(), 60000);
    f.waitForCycleEnd();
    // One host with the default single attempt stores one row.
    QCOMPARE(f.details(QStringLiteral("ID")).size(), 1);
    // Stop: all three timers off, the toggle reads Start again.
    f.window->acTimerStart->Execute();
    QVERIFY(!f.window->tmrSync->isActive() && !f.window->tmrPingAll->isActive() && !f.window->tmrSyncEmail->isActive());
    QCOMPARE(f.window->btnStartAgent->text(), QStringLiteral("&Start"));
    QCOMPARE(f.window->acTimerStart->ImageIndex(), 0);
}

void TestMain::agentHaltsOnZeroInterval()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    QDateTime now(QDate(2014, 5, 14), QTime(10, 0, 30));
    SetNowFunction([&now] { return now; });
    f.show();
    f.window->acTimerStart->Execute();
    // The interval is zeroed while the agent waits (an edited database).
    ExecSQL(f.dm->SQLConnection, QStringLiteral("UPDATE Settings SET PingInterval = 0"));
    f.dm->qrySettings->Open();
    // An hour later the run is due, and the zero interval is read at that moment.
    now = now.addSecs(3600);
    f.window->tmrSyncTimer();
    QCOMPARE(f.errors, QStringList({ QStringLiteral("No valid ping interval on settings.") }));
    QVERIFY(!f.window->tmrSync->isActive());
    QVERIFY(!f.window->tmrPingAll->isActive());
    // Only the ping side halts. The e-mail timer keeps running and the button still reads Stop.
    QVERIFY(f.window->tmrSyncEmail->isActive());
    QCOMPARE(f.window->btnStartAgent->text(), QStringLiteral("&Stop"));
    QCOMPARE(f.window->ThreadNum, 0);
}

void TestMain::agentStopsEvenWithIncompleteSettings()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    f.window->acTimerStart->Execute();
    QVERIFY(f.window->tmrSync->isActive());
    // Stopping does not check the settings, so a zero timeout raises no error on the way out.
    f.setSetting(QStringLiteral("PingTimeout"), 0);
    f.window->acTimerStart->Execute();
    QVERIFY(f.errors.isEmpty());
    QVERIFY(!f.window->tmrSync->isActive());
    QCOMPARE(f.window->acTimerStart->ImageIndex(), 0);
}

void TestMain::stopDuringCycleSetsPanelsBack()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    f.setSetting(QStringLiteral("PingAttemts"), 3);
    f.window->acTimerStart->Execute();
    f.window->acPingHosts->Execute();
    QCOMPARE(f.window->PanelText(0), txtRunning);
    QVERIFY(f.window->ThreadNum > 0);
    // Stop during a cycle ends its workers at once and resets the panels to Ready and zero
    // threads.
    f.window->acTimerStart->Execute();
    QCOMPARE(f.window->ThreadNum, 0);
    QCOMPARE(f.window->PanelText(0), QStringLiteral("Ready"));
    QCOMPARE(f.window->PanelText(1), QStringLiteral("Threads: 0"));
    // Results still in flight after the stop are neither counted nor stored.
    QTest::qWait(300);
    QCOMPARE(f.window->PanelText(1), QStringLiteral("Threads: 0"));
    QVERIFY(f.details(QStringLiteral("ID")).isEmpty());
}

void TestMain::unopenedDatabaseShowsOneBox()
{
    QTemporaryDir dir;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const auto back = qScopeGuard([&] {
        Notify::SetErrorHandler(nullptr);
        QDir::setCurrent(oldDir);
    });
    QStringList errors;
    Notify::SetErrorHandler([&errors](const QString& m) { errors << m; });
    // No database can be opened where a folder has its name.
    QVERIFY(QDir().mkdir(QString::fromLatin1(DatabaseFileName)));
    TfMain window;
    fMain = &window;
    TfDM dm;
    fDM = &dm;
    window.BindData();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One box at start, not one for each query that fails to open.
    QCOMPARE(errors.size(), 1);
    // A folder in the way is not reported as another running copy holding the file.
    QVERIFY(!dm.HeldByAnotherCopy());
    QCOMPARE(window.btnStartAgent->text(), txtStart);
    // The operator's own commands still say what is missing.
    window.acPingHosts->Execute();
    QCOMPARE(errors.size(), 2);
    window.FormClose();
    fDM = nullptr;
}

void TestMain::workerThreadLimitPingsWhatItCould()
{
    // The thread limit does not bind root, so as root the case reruns itself as an unprivileged
    // user and passes on that run's outcome.
    if (RunningAsRoot()) {
        const QString failure = RunTestAsNobody(QStringLiteral("workerThreadLimitPingsWhatItCould"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QStringList hosts;
    for (int i = 1; i <= 20; ++i)
        hosts << QStringLiteral("127.0.0.%1").arg(i);
    TMainFixture f(1, false, hosts);
    f.show();
    // The user's limit counts every thread of every process of the user.
    int used = 0;
    // Threads are counted from each process's task directory under /proc.
    for (const QFileInfo& process : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (process.ownerId() == getuid())
            used += int(
                QDir(process.filePath() + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_NPROC, &old), 0);
    // The soft limit is set three threads above what is in use, with the hard limit unchanged.
    // With 20 hosts, most workers cannot be created.
    const rlimit low{ rlim_t(used + 3), old.rlim_max };
    QCOMPARE(setrlimit(RLIMIT_NPROC, &low), 0);
    f.window->acPingHosts->Execute();
    // Restored straight after the cycle has created what it could, so the rest of the test runs
    // without the limit.
    QCOMPARE(setrlimit(RLIMIT_NPROC, &old), 0);

    // One error for the whole cycle, not one per worker that could not be created.
    QCOMPARE(f.errors.size(), 1);
    const QString message = f.errors.first();
    QVERIFY2(message.startsWith(QStringLiteral("Ping worker ")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral(" of 20 could not be created")), qPrintable(message));
    // The limit that was hit is named as such.
    QVERIFY2(
        message.contains(FormatEntry(txtLimitReached, { FormatEntry(txtLimitUser, { QString::number(used + 3) }) })),
        qPrintable(message));
    // The workers made ping, the first hosts of the list; the rest are counted as left out.
    const QRegularExpressionMatch counts
        = QRegularExpression(QStringLiteral("with the first (\\d+) and leaves (\\d+) out\\.$")).match(message);
    QVERIFY2(counts.hasMatch(), qPrintable(message));
    // made counts the pinged hosts, and together with those left out they make 20.
    const int made = counts.captured(1).toInt();
    QVERIFY(made > 0);
    QCOMPARE(made + counts.captured(2).toInt(), 20);
    f.waitForCycleEnd();
    QCOMPARE(f.window->ThreadNum, 0);
    QCOMPARE(f.window->PanelText(0), QStringLiteral("Ready"));
    QStringList pinged;
    // Log lines read "Thread n for host, result". The fourth word, less its comma, is the host.
    for (const QString& line : f.logLines())
        pinged << line.section(QLatin1Char(' '), 3, 3).remove(QLatin1Char(','));
    pinged.sort();
    QStringList first = hosts.mid(0, made);
    first.sort();
    // Exactly the first made hosts of the list were pinged, in whatever order they answered.
    QCOMPARE(pinged, first);
    // The agent's button starts the agent: nothing is left running.
    f.window->acTimerStart->Execute();
    QCOMPARE(f.window->acTimerStart->ImageIndex(), 1);
    f.window->acTimerStart->Execute();
    // With the limit back, every worker of a cycle reports (this user may have no ICMP socket: each reports that).
    f.window->acPingHosts->Execute();
    f.waitForCycleEnd();
    // The second cycle logs one line for each of the 20 hosts, on top of the made lines from the
    // first.
    QCOMPARE(f.logLines().size(), made + 20);
}

void TestMain::emailTickWaitsForCycle()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    QDateTime now = QDateTime::currentDateTime();
    SetNowFunction([&now] { return now; });
    f.show();
    f.window->acTimerStart->Execute();
    f.window->tmrSyncEmail->stop();
    // Due one second ago, which is 1 / 86400 of a day. The default report interval of 43200 s is
    // half a day, which the expected next time below uses.
    const TDateTime due = DateTimeFromQt(now) - 1.0 / 86400;
    f.dm->NextEmailAt = due;
    // While a cycle is outstanding, the tick leaves the due time alone.
    f.window->ThreadNum = 1; // a cycle is outstanding
    f.window->tmrSyncEmailTimer();
    QCOMPARE(f.dm->NextEmailAt, due);
    f.window->ThreadNum = 0;
    f.window->tmrSyncEmailTimer();
    // The sending runs off this thread; the time moves when it has ended.
    QTRY_COMPARE(f.dm->NextEmailAt, GetNextSyncTime(DateTimeFromQt(now), 43200 / 86400.0));
    QVERIFY(f.window->tmrSyncEmail->isActive());
    // The panel shows the due time that was just handled.
    QCOMPARE(f.window->PanelText(3), QStringLiteral("Next e-mail at:  ") + DateTimeText(due));
}

void TestMain::resetAllPings()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    f.dm->InsertDetails(QStringLiteral("127.0.0.1"), 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"),
                        QStringLiteral("127.0.0.1"), 0, 1, 32, 0, 0, QStringLiteral("Success"));
    f.answer = false;
    // Declined: the question is asked and the stored ping stays.
    f.window->acDeleteAllPings->Execute();
    QCOMPARE(f.questions, QStringList({ QStringLiteral("Delete all pings?") }));
    QCOMPARE(f.details(QStringLiteral("ID")).size(), 1);
    f.answer = true;
    f.window->acDeleteAllPings->Execute();
    // Accepted: all details go and the hosts stay. Each host's last date and 24-hour count are
    // cleared, in the table and in the grid's column 2.
    QCOMPARE(f.details(QStringLiteral("ID")).size(), 0);
    QCOMPARE(f.dm->HostsList.size(), 1);
    QVERIFY(f.hostValue(QStringLiteral("127.0.0.1"), QStringLiteral("LastPingDate")).isNull());
    QCOMPARE(f.hostValue(QStringLiteral("127.0.0.1"), QStringLiteral("TotalPings24")).toInt(), 0);
    QVERIFY(f.window->DBGHosts->model()->index(0, 2).data().isNull());
}

void TestMain::exportForcesHtmlExtension_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addRow("txt replaced") << QStringLiteral("report.txt") << QStringLiteral("report.html");
    QTest::addRow("none appended") << QStringLiteral("report") << QStringLiteral("report.html");
    // A dot in a folder name is not taken as the file's extension.
    QTest::addRow("dot in folder") << QStringLiteral("a.b/report") << QStringLiteral("a.b/report.html");
}

void TestMain::exportForcesHtmlExtension()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    // The folder for the third row must exist before the export writes into it.
    QDir(f.dir.path()).mkpath(QStringLiteral("a.b"));
    f.show();
    QString filter;
    f.window->AskSaveFileName = [&](const QString& fl) {
        filter = fl;
        return f.dir.filePath(chosen);
    };
    QStringList opened;
    bool desktopOpens = true;
    f.window->OpenDocument = [&](const QString& path) {
        opened << path;
        return desktopOpens;
    };
    // Declining the open question leaves the written file unopened.
    f.answer = false;
    f.window->acExportHTML->Execute();
    QCOMPARE(filter, QStringLiteral("HTML files (*.html)"));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    QFile report(f.dir.filePath(written));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.readAll().contains("127.0.0.1"));
    QCOMPARE(f.questions, QStringList({ txtReportGeneratedOpen }));
    // Declining to open leaves the file written; Yes hands it to the desktop.
    QVERIFY(opened.isEmpty());
    f.answer = true;
    f.window->acExportHTML->Execute();
    QCOMPARE(opened, QStringList({ f.dir.filePath(written) }));
    QVERIFY(f.infos.isEmpty());
    // No application takes the file: the operator learns where it is.
    desktopOpens = false;
    f.window->acExportHTML->Execute();
    // The information gives the full path of the written file.
    QCOMPARE(f.infos,
             QStringList({ QStringLiteral("The system could not open the report. It is saved at ")
                           + f.dir.filePath(written) }));
}

void TestMain::fileDialogFilter_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("filter");
    QTest::addRow("pattern named") << QStringLiteral("HTML files (*.html)|*.html")
                                   << QStringLiteral("HTML files (*.html)");
    // Without a pattern in the description, the pattern after the bar is added in parentheses.
    QTest::addRow("pattern not named") << QStringLiteral("Arquivo HTML|*.html")
                                       << QStringLiteral("Arquivo HTML (*.html)");
    // With no bar, the entry is used as a complete filter.
    QTest::addRow("no bar") << QStringLiteral("Text (*.txt)") << QStringLiteral("Text (*.txt)");
}

void TestMain::fileDialogFilter()
{
    QFETCH(QString, entry);
    QFETCH(QString, filter);
    QCOMPARE(FileDialogFilter(entry), filter);
}

void TestMain::summaryText_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("email");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("expected");
    const QString agent = QStringLiteral("Agent is set to ping every host 1 times by interval of %1, timeout 1000 "
                                         "miliseconds and packet size of 32 bytes.");
    // 100 s shows as 1 minute: the interval is given in whole minutes, rounded down.
    QTest::addRow("default 100 s") << 100 << 43200 << QString() << agent.arg(QStringLiteral("1 minute(s)"));
    QTest::addRow("60 s") << 60 << 43200 << QString() << agent.arg(QStringLiteral("1 minute(s)"));
    // A user adds a second line after CRLF with the e-mail interval, and 604800 s shows as 1 week.
    QTest::addRow("12 h with user") << 43200 << 604800 << QStringLiteral("ops@example.org")
                                    << agent.arg(QStringLiteral("12 hour(s)"))
            + QStringLiteral("\r\nProgram will send e-mail report from ops@example.org by interval of 1 week");
}

void TestMain::summaryText()
{
    QFETCH(int, interval);
    QFETCH(int, email);
    QFETCH(QString, user);
    QFETCH(QString, expected);
    TMainFixture f(1, false);
    f.setSetting(QStringLiteral("PingInterval"), interval);
    f.setSetting(QStringLiteral("SendEmailinterval"), email);
    // An empty user is stored as NULL, not as an empty string.
    f.setSetting(QStringLiteral("User"), user.isEmpty() ? QVariant() : QVariant(user));
    f.show();
    QCOMPARE(f.window->sText->text(), expected);
}

void TestMain::settingsRefusedWhileWorkersOutstanding()
{
    TMainFixture f(1, false);
    f.show();
    // Outstanding workers make the settings command refuse with an information message.
    f.window->ThreadNum = 2;
    f.window->acOpenSettings->Execute();
    QCOMPARE(f.infos, QStringList({ QStringLiteral("Stop agent before change the settings.") }));
    f.window->ThreadNum = 0;
    // A running ping timer makes it refuse as well, even with no worker alive.
    f.window->tmrPingAll->start();
    f.window->acOpenSettings->Execute();
    QCOMPARE(f.infos.size(), 2);
    f.window->tmrPingAll->stop();
}

void TestMain::logKeepsBoundedLines()
{
    TMainFixture f(1, false);
    // The log is capped by block count, so a long-running agent cannot grow it without bound.
    QCOMPARE(f.window->LogWindow->maximumBlockCount(), 100000);
}

void TestMain::unpingableAddressIsStoredAsFailure()
{
    // Only an edited database can hold such an address; the grid refuses it.
    TMainFixture f(1, false, { QStringLiteral("999.1.1.1") });
    f.show();
    f.window->acPingHosts->Execute();
    f.waitForCycleEnd();
    // The address cannot be pinged, yet one failed attempt is logged and stored with zero reply
    // size, and the success rate is 0.
    QCOMPARE(f.logLines(), QStringList({ QStringLiteral("Thread 1 for 999.1.1.1, Unknow") }));
    const QList<QStringList> rows = f.details(QStringLiteral("ReplyDataSize, ErrMsg, PingThreadNum"));
    QCOMPARE(rows, QList<QStringList>({ { "0", "Unknow", "0" } }));
    QCOMPARE(f.hostValue(QStringLiteral("999.1.1.1"), QStringLiteral("SuccessRate24")).toInt(), 0);
}

void TestMain::unstorableHostIsSkippedWithOneLogLine()
{
    REQUIRE_ICMP();
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    // Written by another tool: no ping result can be stored under it.
    ExecSQL(f.dm->SQLConnection, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.1' || char(0) || 'x')"));
    // Reloaded so the host list holds the entry whose address has a NUL byte, char(0), inside it.
    f.dm->LoadHostsArr();
    QCOMPARE(f.dm->HostsList.size(), 2);
    f.show();
    for (int cycle = 0; cycle < 2; ++cycle) {
        f.window->acPingHosts->Execute();
        f.waitForCycleEnd();
    }
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    const QStringList lines = f.logLines();
    // Three lines over two cycles: the skip is logged once, in the first cycle, and the other host
    // adds one line per cycle.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.first(),
             QStringLiteral("Host \"10.0.0.1\\x00x\" skipped: it is neither an address nor a host name."));
    QCOMPARE(f.details(QStringLiteral("Host")), QList<QStringList>({ { "127.0.0.1" }, { "127.0.0.1" } }));
}

void TestMain::probeErrorStoresNothing_data()
{
    QTest::addColumn<int>("language");
    QTest::addRow("English") << 1;
    QTest::addRow("Portuguese") << 0;
}

void TestMain::probeErrorStoresNothing()
{
    // When unprivileged ping sockets are open to this group, dropping CAP_NET_RAW does not stop
    // the echo, so no permission error can arise.
    if (pingSocketsAllowed())
        QSKIP("ping sockets are open to this group, so no permission error can be made");
    QFETCH(int, language);
    TMainFixture f(language, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    {
        // Dropped for this thread only; workers created inside the block start without it.
        TNoRawSockets noRaw;
        if (!noRaw.dropped)
            QSKIP("cannot change this thread's capabilities");
        f.window->acPingHosts->Execute();
        f.waitForCycleEnd();
        // A second cycle tells the operator nothing new.
        f.window->acPingHosts->Execute();
        f.waitForCycleEnd();
    }
    // Two cycles, one error message: the second cycle tells the operator nothing new, in either
    // language.
    QCOMPARE(f.errors, QStringList({ txtIcmpPermission }));
    const QStringList lines = f.logLines();
    // Two hosts over two cycles give four lines, each ending with the no-permission text, and
    // nothing is stored.
    QCOMPARE(lines.size(), 4);
    for (const QString& line : lines)
        QVERIFY2(line.endsWith(QStringLiteral(", ") + txtIcmpNoPermissionLog), qPrintable(line));
    QVERIFY(f.details(QStringLiteral("ID")).isEmpty());
    QCOMPARE(f.window->ThreadNum, 0);
}

void TestMain::hostDeletedDuringCycle()
{
    REQUIRE_ICMP();
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    f.setSetting(QStringLiteral("PingAttemts"), 2);
    f.window->acPingHosts->Execute();
    // The results wait for the event loop; the host goes before they are handled.
    ExecSQL(f.dm->SQLConnection, QStringLiteral("DELETE FROM Hosts WHERE IP = '127.0.0.2'"));
    f.waitForCycleEnd();
    // The two attempts at the deleted host each fail on its foreign key and are each reported. The
    // other host's two results are stored.
    QCOMPARE(f.errors.size(), 2);
    for (const QString& error : f.errors)
        QVERIFY2(error.contains(QStringLiteral("FOREIGN KEY")), qPrintable(error));
    QCOMPARE(f.details(QStringLiteral("Host")), QList<QStringList>({ { "127.0.0.1" }, { "127.0.0.1" } }));
    // All four results are logged, stored or not.
    QCOMPARE(f.logLines().size(), 4);
}

void TestMain::closingDuringCycleStoresNothing()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    f.setSetting(QStringLiteral("PingAttemts"), 3);
    f.window->acPingHosts->Execute();
    // Closing with workers outstanding: results that arrive later are dropped, neither stored nor
    // logged.
    f.window->close();
    QTest::qWait(500);
    QVERIFY(f.details(QStringLiteral("ID")).isEmpty());
    QVERIFY(f.logLines().isEmpty());
}

void TestMain::errorBoxesDoNotPileUp()
{
    TMainFixture f(1, false);
    f.show();
    // Real message boxes this time, not the recording handlers, so the code that keeps boxes from
    // piling up is exercised.
    InstallMessageBoxes(f.window.get());
    QStringList boxes;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxes << box->text();
        // Errors raised while the first box is still open go to the log instead of opening new
        // boxes.
        if (boxes.size() == 1) {
            // A result or tick failing while the box waits for the operator.
            Notify::ShowError(QStringLiteral("second failure"));
            Notify::ShowError(QStringLiteral("third failure"));
        }
        box->accept();
    });
    closer.start(50);
    // Returns only after the closer has accepted the box, so the lists are complete when checked.
    Notify::ShowError(QStringLiteral("first failure"));
    QCOMPARE(boxes, QStringList({ QStringLiteral("first failure") }));
    QCOMPARE(f.logLines(), QStringList({ QStringLiteral("second failure"), QStringLiteral("third failure") }));
    // With the box gone, the next error gets a box again.
    Notify::ShowError(QStringLiteral("later failure"));
    QCOMPARE(boxes.size(), 2);
    closer.stop();
}

// The server most cases mail through: it takes the monitor's login.
static bool startLoginServer(SmtpTestServer& server)
{
    // "normal" mode, with the login that the settings below use.
    return server.Start(QStringLiteral("normal"), QStringLiteral("monitor@example.test"), QStringLiteral("secret"));
}

static void useMailServer(TMainFixture& f, quint16 port)
{
    for (const auto& [column, value] : std::initializer_list<std::pair<const char*, QVariant>>{
             { "ServerAdd", QStringLiteral("127.0.0.1") },
             { "ServerPort", port },
             { "User", QStringLiteral("monitor@example.test") },
             { "Password", QStringLiteral("secret") },
             { "EmailRecipients", QStringLiteral("noc@example.test") } })
        f.dm->qrySettings->SetField(QString::fromLatin1(column), value);
    // One post for all five fields.
    f.dm->qrySettings->Post();
}

void TestMain::emailTickSendsTheReportOnce()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer server;
    QVERIFY2(startLoginServer(server), qPrintable(server.ErrorText()));
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    useMailServer(f, server.Port());
    QDateTime now = QDateTime::currentDateTime();
    SetNowFunction([&now] { return now; });
    f.show();
    f.window->acTimerStart->Execute();
    f.window->tmrSyncEmail->stop();
    // Due at the fixed now, so the next tick sends.
    f.dm->NextEmailAt = DateTimeFromQt(now);
    f.window->tmrSyncEmailTimer();
    QVERIFY(server.WaitForEvent(QStringLiteral("message")));
    // The next report moves half a day on from now.
    QTRY_COMPARE(f.dm->NextEmailAt, GetNextSyncTime(DateTimeFromQt(now), 0.5));
    QVERIFY2(f.logLines().isEmpty(), qPrintable(f.logLines().join(QLatin1Char('\n'))));
    // Not due again until then.
    now = now.addSecs(1);
    f.window->tmrSyncEmailTimer();
    // Gives any second message time to reach the server.
    QTest::qWait(200);
    int messages = 0;
    for (const QJsonObject& event : server.Events()) {
        if (event.value(QStringLiteral("event")).toString() != QStringLiteral("message"))
            continue;
        ++messages;
        const QJsonArray parts = event.value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 1);
        const QJsonObject part = parts.first().toObject();
        // The single attachment is named after the executable with .html and carries the host's
        // address.
        QCOMPARE(part.value(QStringLiteral("filename")).toString(),
                 QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QStringLiteral(".html"));
        QVERIFY(
            QByteArray::fromBase64(part.value(QStringLiteral("payload")).toString().toLatin1()).contains("127.0.0.1"));
        QCOMPARE(event.value(QStringLiteral("subject")).toString(), txtReportTitle);
    }
    QCOMPARE(messages, 1);
}

void TestMain::failedReportIsLoggedWithoutSending()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer server;
    QVERIFY2(startLoginServer(server), qPrintable(server.ErrorText()));
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    useMailServer(f, server.Port());
    f.show();
    // The report cannot read its rows.
    ExecSQL(f.dm->SQLConnection, QStringLiteral("ALTER TABLE Hosts RENAME TO HostsGone"));
    f.window->acSendEmail->Execute();
    QCOMPARE(f.logLines(), QStringList({ txtReportFailed }));
    QVERIFY(f.errors.isEmpty());
    QTest::qWait(200);
    // The report fails before any connection is made.
    QVERIFY(!server.EventNames().contains(QStringLiteral("connect")));
}

void TestMain::slowMailServerLeavesTheWindowWorking()
{
    REQUIRE_ICMP();
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer server;
    TSmtpServerOptions options;
    options.User = QStringLiteral("monitor@example.test");
    options.Password = QStringLiteral("secret");
    // Each reply from the server is held for a second, so a send outlasts several ticks.
    options.ReplyDelayMs = 1000;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    useMailServer(f, server.Port());
    TOutbox* outbox = f.window->Monitor->Outbox;
    // These limits let the send end by its deadline within the 15 s wait below.
    outbox->SetTimeouts(30000, 3000, 10000);
    f.show();
    f.window->acTimerStart->Execute();
    f.window->tmrSyncEmail->stop();
    f.dm->NextEmailAt = DateTimeFromQt(QDateTime::currentDateTime());
    qint64 longestGapMs = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer watch;
    // Each 20 ms tick records the gap since the last one. A gap above 1 s would mean the sending
    // blocked the event loop.
    connect(&watch, &QTimer::timeout, this, [&] { longestGapMs = qMax(longestGapMs, gap.restart()); });
    watch.start(20);

    f.window->tmrSyncEmailTimer();
    // Queued, so the report's time moves at once; the outbox sends it meanwhile.
    QVERIFY(f.dm->NextEmailAt > DateTimeFromQt(QDateTime::currentDateTime()));
    QVERIFY(f.window->tmrSyncEmail->isActive());
    QTRY_VERIFY(outbox->Sending());
    // The first ping run falls due during the sending: the agent's own tick starts it.
    f.dm->NextRunAt = DateTimeFromQt(QDateTime::currentDateTime());
    // A stored row shows the cycle ran while the mail was still going out.
    QTRY_VERIFY_WITH_TIMEOUT(!f.details(QStringLiteral("Host")).isEmpty(), 10000);
    f.waitForCycleEnd();
    QVERIFY(outbox->Sending());
    QTRY_VERIFY_WITH_TIMEOUT(!outbox->Sending(), 15000);
    // Ended by its deadline: kept for a later attempt, not lost and not logged as a failure.
    QCOMPARE(outbox->Count(), 1);
    QVERIFY2(f.logLines().filter(QStringLiteral("e-mail")).isEmpty(), qPrintable(f.logLines().join(QLatin1Char('\n'))));
    QVERIFY2(longestGapMs < 1000, qPrintable(QString::number(longestGapMs)));
}

void TestMain::reportDueWhileSettingsOpenIsSentOnce()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer server;
    QVERIFY2(startLoginServer(server), qPrintable(server.ErrorText()));
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    useMailServer(f, server.Port());
    f.show();
    f.window->acTimerStart->Execute();
    f.dm->NextEmailAt = DateTimeFromQt(QDateTime::currentDateTime().addSecs(1));
    // Counts the message events the server has seen so far.
    const auto messages = [&] { return server.EventNames().count(QStringLiteral("message")); };

    // The report falls due and is sent while the dialog is open; then the operator cancels.
    QTimer operatorHand;
    connect(&operatorHand, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<TfSettings*>(QApplication::activeModalWidget());
        // Cancel is clicked only once exactly one report has gone and the mailer is idle, so the
        // cancel cannot race the sending.
        if (dialog && messages() == 1 && !f.window->Mailer->Busy()) {
            operatorHand.stop();
            QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        }
    });
    operatorHand.start(50);
    QTimer giveUp;
    // If the condition is never met, any modal is closed after 15 s, so Execute returns and the
    // checks fail instead of hanging.
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    giveUp.start(15000);
    f.window->acOpenSettings->Execute();
    QCOMPARE(messages(), 1);
    // The due time has moved past now, so the report is not due again.
    QVERIFY(f.dm->NextEmailAt > DateTimeFromQt(QDateTime::currentDateTime()));
    // Two more e-mail ticks: no second sending of the same due time.
    QTest::qWait(2500);
    QCOMPARE(messages(), 1);
}

void TestMain::closingDuringASendingEndsItAtOnce()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer server;
    // "silent" mode accepts the connection but never answers.
    QVERIFY2(server.Start(QStringLiteral("silent")), qPrintable(server.ErrorText()));
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    useMailServer(f, server.Port());
    TOutbox* outbox = f.window->Monitor->Outbox;
    f.show();
    f.window->acTimerStart->Execute();
    f.dm->NextEmailAt = DateTimeFromQt(QDateTime::currentDateTime());
    f.window->tmrSyncEmailTimer();
    QVERIFY(server.WaitForEvent(QStringLiteral("connect")));
    // Close must not wait on the server.
    QVERIFY(f.window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!outbox->Sending(), 3000);
    // Gone well before the 30 s the silent server would be waited for; the report waits for the next start.
    QVERIFY(server.WaitForEvent(QStringLiteral("disconnect"), 3000));
    QTest::qWait(200);
    QVERIFY(f.logLines().isEmpty());
    QVERIFY(!f.window->tmrSyncEmail->isActive());
    // The unsent report stays in the outbox.
    QCOMPARE(outbox->Count(), 1);
}

void TestMain::alertEmailsGoThroughTheOutbox()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer server;
    QVERIFY2(startLoginServer(server), qPrintable(server.ErrorText()));
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    useMailServer(f, server.Port());
    TOutbox* outbox = f.window->Monitor->Outbox;
    f.show();
    // The alert is queued in the outbox, which sends it and is then empty.
    f.window->Alerts->QueueAlerts(QStringLiteral("Host down"), QStringLiteral("127.0.0.1 is down\r\n"), true, {});
    QVERIFY(server.WaitForEvent(QStringLiteral("message")));
    QTRY_COMPARE(outbox->Count(), 0);
    QVERIFY(f.logLines().isEmpty());
    // A refused one leaves its line in the log, and the report's schedule is not touched.
    const TDateTime emailAt = f.dm->NextEmailAt;
    // A recipient the test server refuses makes the next alert fail.
    f.setSetting(QStringLiteral("EmailRecipients"), QStringLiteral("nobody@example.test"));
    f.window->Alerts->QueueAlerts(QStringLiteral("Host up"), QStringLiteral("127.0.0.1 is up\r\n"), true, {});
    QTRY_COMPARE(f.logLines().size(), 1);
    // A refused alert is logged and dropped, unlike a send ended by its deadline, which stays
    // queued.
    QCOMPARE(outbox->Count(), 0);
    QCOMPARE(f.dm->NextEmailAt, emailAt);
}

void TestMain::detailsAndSettingsOpenFromTheirCommands()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    QStringList titles;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            titles << modal->windowTitle();
            modal->close();
        }
    });
    closer.start(50);
    QAbstractItemView* grid = f.window->DBGHosts;
    // Row 1 makes the second host current, and the details open for it.
    grid->setCurrentIndex(grid->model()->index(1, 1));
    f.window->acOpenDetails->Execute();
    QCOMPARE(titles, QStringList({ QStringLiteral("Ping details: 127.0.0.2") }));
    // The details query is narrowed to that host.
    QCOMPARE(f.dm->qryDetails->SQL, QStringLiteral("SELECT * FROM Details WHERE Details.Host = '127.0.0.2'"));
    // The settings open while the agent only waits for its first run; the summary follows what they hold.
    f.window->acTimerStart->Execute();
    // Changed behind the settings query and reopened, so the summary after the dialog closes must
    // show 4.
    ExecSQL(f.dm->SQLConnection, QStringLiteral("UPDATE Settings SET PingAttemts = 4"));
    f.dm->qrySettings->Open();
    f.window->acOpenSettings->Execute();
    QCOMPARE(titles.size(), 2);
    QCOMPARE(titles.last(), QStringLiteral("Settings"));
    QVERIFY(f.infos.isEmpty());
    QVERIFY2(f.window->sText->text().contains(QStringLiteral("every host 4 times")),
             qPrintable(f.window->sText->text()));
    closer.stop();
}

void TestMain::everyHostRowShowsItsFigures()
{
    // More hosts than the model fetches at once: the rows past the first batch must refresh too.
    QStringList hosts;
    // i / 200 gives the third part and i % 200 + 1 the fourth: i = 199 gives 0 and 200, i = 200
    // gives 1 and 1. All 300 addresses differ.
    for (int i = 1; i <= 300; ++i)
        hosts << QStringLiteral("127.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
    TMainFixture f(1, false, hosts);
    f.show();
    QAbstractItemModel* model = f.window->DBGHosts->model();
    QCOMPARE(model->rowCount(), 300);
    // Rows near the start and far past it, including two neighbours, each get one stored ping and
    // a refresh of their own host.
    for (int row : { 0, 255, 256, 299 }) {
        f.dm->InsertDetails(hosts[row], 32, 1000, 0, QStringLiteral("1"), QStringLiteral("0"), hosts[row], 0, 1, 32, 0,
                            0, QStringLiteral("Success"));
        QVERIFY(f.dm->qryHosts->RefreshHost(hosts[row]));
    }
    for (int row : { 0, 255, 256, 299 })
        QCOMPARE(model->index(row, 4).data().toInt(), 1);
    // A row next to the changed ones still reads 0, so each refresh touched only its own host.
    QCOMPARE(model->index(257, 4).data().toInt(), 0);
    QVERIFY(f.errors.isEmpty());
}

void TestMain::gridKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("effect");
    QTest::addRow("Insert adds a host") << int(Qt::Key_Insert) << 0 << true << "insert";
    QTest::addRow("Delete asks, then deletes") << int(Qt::Key_Delete) << 0 << true << "deleted";
    QTest::addRow("Delete refused keeps it") << int(Qt::Key_Delete) << 0 << false << "kept";
    QTest::addRow("Return opens the details") << int(Qt::Key_Return) << 0 << true << "details";
    QTest::addRow("keypad Enter opens the details")
        << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << "details";
    QTest::addRow("F5 refreshes") << int(Qt::Key_F5) << 0 << true << "refreshed";
    QTest::addRow("Ctrl+Q quits") << int(Qt::Key_Q) << int(Qt::ControlModifier) << true << "quit";
}

void TestMain::gridKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, answer);
    QFETCH(QString, effect);
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.answer = answer;
    f.show();
    QTableView* grid = f.window->DBGHosts;
    grid->setCurrentIndex(grid->model()->index(1, 1));
    grid->setFocus();
    QTRY_VERIFY(grid->hasFocus());
    QStringList titles;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            titles << modal->windowTitle();
            modal->close();
        }
    });
    closer.start(50);
    // Counts Closed emissions for the Ctrl+Q row.
    QSignalSpy closed(f.window.get(), &TfMain::Closed);
    // Added behind the grid's back: only a refresh shows it.
    ExecSQL(f.dm->SQLConnection, QStringLiteral("INSERT INTO Hosts (IP, Alias) VALUES ('127.0.0.9', 'late')"));

    QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    closer.stop();
    const int rows = grid->model()->rowCount();
    if (effect == QLatin1String("insert")) {
        QCOMPARE(f.dm->qryHosts->State(), TDataSetState::Insert);
        // Insert opens an editor on the new row's address column, inside the grid.
        QVERIFY(grid->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(grid->currentIndex().column(), 0);
    } else if (effect == QLatin1String("deleted")) {
        QCOMPARE(f.questions, QStringList{ QStringLiteral("Delete record?") });
        // No row remains for the deleted host.
        QVERIFY(!f.hostValue(QStringLiteral("127.0.0.2"), QStringLiteral("IP")).isValid());
    } else if (effect == QLatin1String("kept")) {
        QCOMPARE(f.questions, QStringList{ QStringLiteral("Delete record?") });
        QCOMPARE(f.hostValue(QStringLiteral("127.0.0.2"), QStringLiteral("IP")).toString(),
                 QStringLiteral("127.0.0.2"));
    } else if (effect == QLatin1String("details")) {
        QCOMPARE(titles, QStringList{ QStringLiteral("Ping details: 127.0.0.2") });
    } else if (effect == QLatin1String("refreshed")) {
        // F5 reloads the rows and so shows the host added behind the grid.
        QCOMPARE(rows, 3);
    } else if (effect == QLatin1String("quit")) {
        QCOMPARE(closed.size(), 1);
        QVERIFY(f.window->Terminating());
        QVERIFY(!f.window->isVisible());
    }
    // The details refresh the grid when they close, as F5 does; the other keys leave it as it was.
    if (effect == QLatin1String("kept") || effect == QLatin1String("quit"))
        QCOMPARE(rows, 2);
    // Insert counts three because of its new row, since the late host is not loaded until a
    // refresh.
    if (effect == QLatin1String("insert") || effect == QLatin1String("details"))
        QCOMPARE(rows, 3);
    if (effect != QLatin1String("details"))
        QVERIFY(titles.isEmpty());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
}

void TestMain::keysLeaveAnOpenEditorAlone()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    f.show();
    QTableView* grid = f.window->DBGHosts;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Insert);
    QWidget* editor = QApplication::focusWidget();
    QVERIFY(editor && editor != grid && grid->isAncestorOf(editor));
    // Insert and Delete belong to the text being typed, not to the grid.
    QTest::keyClicks(editor, QStringLiteral("127.0.0.5"));
    QTest::keyClick(editor, Qt::Key_Insert);
    QTest::keyClick(editor, Qt::Key_Delete);
    // Two rows, the original and the one being typed: Insert and Delete added none and asked
    // nothing.
    QCOMPARE(grid->model()->rowCount(), 2);
    QVERIFY(f.questions.isEmpty());
    // Return commits the cell; a second one posts the row rather than open the details of a host not yet stored.
    QTest::keyClick(editor, Qt::Key_Return);
    // The first Return only commits the cell, and the row is still being inserted.
    QCOMPARE(f.dm->qryHosts->State(), TDataSetState::Insert);
    QTRY_VERIFY(grid->hasFocus());
    QTest::keyClick(grid, Qt::Key_Return);
    // The second Return posts it, and no details dialog opens for a host not yet stored.
    QCOMPARE(f.dm->qryHosts->State(), TDataSetState::Browse);
    QCOMPARE(f.hostValue(QStringLiteral("127.0.0.5"), QStringLiteral("IP")).toString(), QStringLiteral("127.0.0.5"));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
}

void TestMain::tabLeavesAndEntersTheGrid()
{
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
    f.show();
    QTableView* grid = f.window->DBGHosts;
    // Every navigator button is on the way from the command buttons to the grid.
    QList<QWidget*> reached;
    f.window->btnStartAgent->setFocus();
    // At most 40 presses, so a focus chain that never reaches the grid ends the loop instead of
    // spinning.
    for (int i = 0; i < 40 && !grid->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    QVERIFY(grid->hasFocus());
    for (int b = TfMain::nbPrior; b <= TfMain::nbRefresh; ++b)
        QVERIFY2(reached.contains(f.window->NavigatorButton(TfMain::TNavigateButton(b))),
                 qPrintable(QString::number(b)));
    grid->setCurrentIndex(grid->model()->index(0, 1));
    // Tab leaves the grid instead of moving across its cells, and the current row stays.
    QTest::keyClick(grid, Qt::Key_Tab);
    QVERIFY(!grid->hasFocus());
    QCOMPARE(grid->currentIndex().row(), 0);
    // Shift+Tab comes back to the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(grid->hasFocus());
    // The buttons say their keys.
    QCOMPARE(f.window->NavigatorButton(TfMain::nbInsert)->toolTip(), QStringLiteral("Insert (Ins)"));
    QCOMPARE(f.window->NavigatorButton(TfMain::nbRefresh)->toolTip(), QStringLiteral("Refresh (F5)"));
}

void TestMain::closingWithoutTrayEndsTheProgram_data()
{
    QTest::addColumn<int>("closeToTray");
    QTest::addRow("CloseToTray on") << 1;
    QTest::addRow("CloseToTray off") << 0;
}

void TestMain::closingWithoutTrayEndsTheProgram()
{
    // The offscreen platform has no tray: the close is the specified one, whatever the option says.
    QFETCH(int, closeToTray);
    TMainFixture f(1, false, { QStringLiteral("127.0.0.1") });
    // Either option value gives the same close.
    f.dm->Options->SetValue(Option::CloseToTray, closeToTray);
    f.show();
    QVERIFY(!f.window->AlertsView->TrayPresent());
    QVERIFY(!f.window->ClosesToTray());
    QSignalSpy closed(f.window.get(), &TfMain::Closed);
    QVERIFY(f.window->close());
    QCOMPARE(closed.size(), 1);
    // Closed fires once and the window marks itself as terminating.
    QVERIFY(f.window->Terminating());
    // The tray menu drives the window's own commands.
    const QList<QAction*> menu = f.window->TrayMenu()->actions();
    QVERIFY(menu.contains(f.window->acTimerStart));
    QVERIFY(menu.contains(f.window->acPingHosts));
    QVERIFY(menu.contains(f.window->acQuit));
}

void TestMain::everyControlHasAName_data()
{
    QTest::addColumn<int>("language");
    QTest::addRow("Portuguese") << 0;
    QTest::addRow("English") << 1;
}

void TestMain::everyControlHasAName()
{
    QFETCH(int, language);
    TMainFixture f(language, false, { QStringLiteral("127.0.0.1") });
    f.show();
    // What a screen reader says for each control the keyboard reaches.
    const auto unnamed = [](QWidget* root) {
        QStringList missing;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // Hidden controls, controls that take no focus and controls that pass focus to a proxy
            // are skipped; the proxy is checked on its own.
            if (!w->isVisibleTo(root) || w->focusPolicy() == Qt::NoFocus || w->focusProxy())
                continue;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
            // A name made only of blanks counts as missing.
            if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
                missing << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        }
        return missing;
    };
    QStringList missing = unnamed(f.window.get());
    // Expected navigator names, one per button in the order of the button enum from Prior to
    // Refresh.
    const QString* const names[8] = { &txtNameNavPrior, &txtNameNavNext, &txtNameNavInsert, &txtNameNavDelete,
                                      &txtNameNavEdit,  &txtNameNavPost, &txtNameNavCancel, &txtNameNavRefresh };
    for (int b = TfMain::nbPrior; b <= TfMain::nbRefresh; ++b)
        QCOMPARE(f.window->NavigatorButton(TfMain::TNavigateButton(b))->accessibleName(), *names[b]);
    // The start button's accessible name is its caption without the & mnemonic.
    QCOMPARE(f.window->btnStartAgent->accessibleName(),
             language == 0 ? QStringLiteral("Iniciar") : QStringLiteral("Start"));
    QTableView* grid = f.window->DBGHosts;
    grid->setCurrentIndex(grid->model()->index(0, 1));
    QTimer inspector;
    // Every 100 ms any open modal is scanned page by page and then closed, so the two Execute
    // calls below return.
    connect(&inspector, &QTimer::timeout, this, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Every page of every tab set, as the keyboard user may turn to it.
            QStringList found = unnamed(modal);
            for (QTabWidget* tabs : modal->findChildren<QTabWidget*>()) {
                for (int page = 0; page < tabs->count(); ++page) {
                    tabs->setCurrentIndex(page);
                    found += unnamed(modal);
                }
            }
            // Scanning after each page change lists controls shared by all pages again, so
            // duplicates are removed.
            found.removeDuplicates();
            for (const QString& m : std::as_const(found))
                missing << modal->windowTitle() + QStringLiteral(": ") + m;
            modal->close();
        }
    });
    inspector.start(100);
    f.window->acOpenDetails->Execute();
    f.window->acOpenSettings->Execute();
    inspector.stop();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestMain)
#include "tst_uMain.moc"
