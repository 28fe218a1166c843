/*
 * Builds and runs the main window: the command actions, the info panel with its buttons, the hosts
 * grid with its navigator, the log tab, the status panels and the tray menu. Work goes to
 * TMonitor, whose signals send messages, log lines, panel texts and the agent state back here; the
 * window routes commands and shows results. The constructor builds the widgets, BindData attaches
 * the hosts model once fDM exists, and the first show applies the language, restores the layout
 * and may start the agent. Command handlers run inside guarded, so their errors appear in a box
 * and the window carries on.
 */
#include "app/uMain.h"

#include "agent/uMetricsFeed.h"
#include "agent/uMonitor.h"
#include "alerts/uAlerts.h"
#include "alerts/uAlertsView.h"
#include "app/uHostsView.h"
#include "app/uIcons.h"
#include "app/uMessageBox.h"
#include "common/uDesignFont.h"
#include "common/uError.h"
#include "common/uNotify.h"
#include "csv/uCsv.h"
#include "csv/uCsvCommand.h"
#include "details/uDetails.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uMailer.h"
#include "ping/PingThrd.h"
#include "settings/uSettings.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uPingStore.h"
#include "store/uSqlText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Set by main after construction and cleared by the destructor, so the control server's raise
// handler can tell whether the window still exists.
TfMain* fMain = nullptr;

namespace {

// The log's cap in blocks; with wrapping off, each line is one block.
constexpr int logLineLimit = 100000;

// Columns of the hosts grid, in table order.
enum THostColumn
{
    colIP,
    colAlias,
    colLastPingDate,
    colLastPingResponse,
    colTotalPings24,
    colSuccessPings24,
    colSuccessRate24,
    colTotalPingsWeek,
    colSuccessPingsWeek,
    colSuccessRateWeek,
    colTotalPingsMonth,
    colSuccessPingsMonth,
    colSuccessRateMonth,
    hostColumnCount
};

bool isRateColumn(int column)
{
    return column == colSuccessRate24 || column == colSuccessRateWeek || column == colSuccessRateMonth;
}

// The cell texts of the hosts grid: regional date-times, rates as "#,##0.00", figures right-aligned.
class THostsDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Stays off until FormShow turns it on, so the rate columns are not formatted until the window
    // is first shown.
    bool RateFormat = false;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant value = index.data(Qt::EditRole);
        // Columns from the last response on are right-aligned, even when their cell is empty.
        if (index.column() >= colLastPingResponse)
            option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        // Null cells show nothing instead of the type's default text.
        if (value.isNull()) {
            option->text.clear();
            return;
        }
        const QLocale locale = QLocale::system();
        if (index.column() == colLastPingDate)
            option->text = TDetailsQuery::DateTimeFieldText(value);
        else if (RateFormat && isRateColumn(index.column()))
            option->text = locale.toString(value.toDouble(), 'f', 2);
    }
};

// A caption without its mnemonic marks, as a screen reader should say it.
QString withoutMnemonic(QString text)
{
    // Static, so the pattern is built once. "&Start" becomes "Start", and "&&" becomes "&".
    static const QRegularExpression mark(QStringLiteral("&(.)"));
    return text.replace(mark, QStringLiteral("\\1"));
}

void bindButton(QPushButton* button, QAction* action)
{
    // The button mirrors the action's text, icon and enabled state now and on every change, and a
    // click triggers the action. The action remains the one place each command is defined.
    const auto update = [button, action] {
        button->setText(action->text());
        button->setAccessibleName(withoutMnemonic(action->text()));
        button->setIcon(action->icon());
        button->setEnabled(action->isEnabled());
    };
    update();
    QObject::connect(action, &QAction::changed, button, update);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

// Every command and timer handler reports its errors in an error box and goes on.
template <typename F> void guarded(F&& body)
{
    // EMonitorError keeps its own message, and other standard exceptions show what(). Anything
    // else is not caught here.
    try {
        body();
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    } catch (const std::exception& e) {
        Notify::ShowError(QString::fromLocal8Bit(e.what()));
    }
}

TfDM& dm()
{
    // Throws rather than dereference a null fDM.
    if (!fDM)
        throw EMonitorError(DatabaseNotOpenText());
    return *fDM;
}

} // namespace

// The image index picks the icon; -1 gives an empty icon through MainImage's range check.
TCommand::TCommand(QObject* parent, int imageIndex)
    : QAction(parent)
    , m_imageIndex(imageIndex)
{
    setIcon(MainImage(imageIndex));
}

void TCommand::SetImageIndex(int index)
{
    m_imageIndex = index;
    setIcon(MainImage(index));
}

TfMain::TfMain(QWidget* parent)
    : QMainWindow(parent)
    , Monitor(new TMonitor(this))
    , ThreadNum(Monitor->ThreadNum)
{
    // Indices follow MainImage: 2 ping, 4 settings, 0 start, 5 export, 3 delete; -1 means no icon.
    acPingHosts = new TCommand(this, 2);
    acOpenSettings = new TCommand(this, 4);
    acTimerStart = new TCommand(this, 0);
    acOpenDetails = new TCommand(this, -1);
    acLoadStext = new TCommand(this, -1);
    acExportHTML = new TCommand(this, 5);
    acExportCSV = new TCommand(this, 5);
    acDeleteAllPings = new TCommand(this, 3);
    acSendEmail = new TCommand(this, -1);
    connect(acPingHosts, &QAction::triggered, this, &TfMain::acPingHostsExecute);
    connect(acOpenSettings, &QAction::triggered, this, &TfMain::acOpenSettingsExecute);
    connect(acTimerStart, &QAction::triggered, this, &TfMain::acTimerStartExecute);
    connect(acOpenDetails, &QAction::triggered, this, &TfMain::acOpenDetailsExecute);
    connect(acLoadStext, &QAction::triggered, this, &TfMain::acLoadStextExecute);
    connect(acExportHTML, &QAction::triggered, this, &TfMain::acExportHTMLExecute);
    connect(acExportCSV, &QAction::triggered, this, &TfMain::acExportCSVExecute);
    connect(acDeleteAllPings, &QAction::triggered, this, &TfMain::acDeleteAllPingsExecute);
    connect(acSendEmail, &QAction::triggered, this, &TfMain::acSendEmailExecute);
    acQuit = new TCommand(this, -1);
    // Ctrl+Q works only because the action is added to the window below.
    acQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(acQuit, &QAction::triggered, this, &TfMain::acQuitExecute);
    acRefreshHosts = new QAction(this);
    acRefreshHosts->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 goes through the navigator, so it gets the same error handling as the refresh button.
    connect(acRefreshHosts, &QAction::triggered, this, [this] { NavigatorClick(nbRefresh); });
    // Window shortcuts: they work wherever the focus is in the window, and not while a dialog of it is open.
    addAction(acQuit);
    addAction(acRefreshHosts);
    acShowWindow = new QAction(this);
    connect(acShowWindow, &QAction::triggered, this, [this] {
        // Toggles the window: if it is shown and not minimized it hides; otherwise it is shown,
        // restored and brought to the front.
        if (isVisible() && !isMinimized()) {
            hide();
            return;
        }
        show();
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    });

    // These point at the monitor's own timers and mailer; the window does not create them.
    tmrPingAll = Monitor->tmrPingAll;
    tmrSync = Monitor->tmrSync;
    tmrSyncEmail = Monitor->tmrSyncEmail;
    Mailer = Monitor->Mailer;
    connect(Monitor, &TMonitor::Message, this, &TfMain::showMessage);
    connect(Monitor, &TMonitor::LogLine, this, &TfMain::appendLog);
    connect(Monitor, &TMonitor::PanelChanged, this, &TfMain::setPanel);
    connect(Monitor, &TMonitor::AgentStateChanged, this, [this](bool started) {
        acTimerStart->SetImageIndex(started ? 1 : 0);
        acTimerStart->setText(started ? txtStopButton : txtStart);
    });
    // A result refreshes only its host's row, so the grid does not reload.
    connect(Monitor, &TMonitor::HostChanged, this, [](const QString& host) {
        if (fDM)
            fDM->qryHosts->RefreshHost(host);
    });

    // Stored as callables that NavigatorClick and the export commands call instead of opening the
    // dialogs directly.
    ConfirmDeleteRecord = [this] {
        return QMessageBox::question(this, QApplication::applicationName(), txtConfirmDeleteRecord,
                                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            == QMessageBox::Ok;
    };
    AskSaveFileName
        = [this](const QString& filter) { return QFileDialog::getSaveFileName(this, QString(), QString(), filter); };
    OpenDocument = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    buildLayout();
    // Messages passed to the error overflow sink are appended to the log. The destructor unsets
    // the sink first.
    SetErrorOverflowSink([this](const QString& message) { appendLog(message); });
}

TfMain::~TfMain()
{
    // Unset before the widgets go, so no message reaches a log being destroyed.
    SetErrorOverflowSink(nullptr);
    if (fMain == this)
        fMain = nullptr;
}

// Lays widgets out at the designed pixel sizes. Captions and tab texts are left empty here and set
// by ApplyLanguage.
void TfMain::buildLayout()
{
    setWindowTitle(QStringLiteral("Tarquel MONITOR 1.0"));
    setFont(DesignFont(MainWindowFontPixels));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    spMain = new QSplitter(Qt::Vertical, central);
    spMain->setHandleWidth(1);
    spMain->setChildrenCollapsible(false);
    layout->addWidget(spMain);

    pInfo = new QWidget(spMain);
    pInfo->setMinimumHeight(40);
    // Each button sits at a fixed pixel position in the info panel and is bound to its action.
    const auto button = [this](QAction* action, int left, int top) {
        auto* b = new QPushButton(pInfo);
        b->setGeometry(left, top, 106, 25);
        b->setIconSize(QSize(16, 16));
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 5px; }"));
        bindButton(b, action);
        return b;
    };
    btnStartAgent = button(acTimerStart, 8, 8);
    btnPingMannualy = button(acPingHosts, 119, 7);
    btnSettings = button(acOpenSettings, 8, 39);
    btnResetPings = button(acDeleteAllPings, 118, 38);
    btnHTMLExport = button(acExportHTML, 7, 69);
    btnCSVExport = button(acExportCSV, 118, 69);
    sText = new QLabel(pInfo);
    sText->setGeometry(235, 8, 538, 85);
    sText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sText->setWordWrap(true);
    // Anchored to all four sides: keeps its margins as the panel grows and shrinks.
    pInfo->installEventFilter(this);
    spMain->addWidget(pInfo);

    auto* pSubMain = new QWidget(spMain);
    auto* subLayout = new QVBoxLayout(pSubMain);
    subLayout->setContentsMargins(0, 0, 0, 0);
    pcSubMain = new QTabWidget(pSubMain);
    subLayout->addWidget(pcSubMain);
    spMain->addWidget(pSubMain);
    spMain->setStretchFactor(0, 0);
    spMain->setStretchFactor(1, 1);
    // The command panel gets 101 pixels. The grid pane gets the designed height less the panel,
    // the 1-pixel handle and the 19-pixel status bar: 504 − 101 − 1 − 19 = 383.
    spMain->setSizes({ 101, 504 - 101 - 1 - 19 });

    tsHosts = new QWidget;
    auto* hostsLayout = new QVBoxLayout(tsHosts);
    hostsLayout->setContentsMargins(0, 0, 0, 0);
    hostsLayout->setSpacing(0);
    // Called after tsHosts exists, because the navigator is parented to it.
    buildNavigator();
    hostsLayout->addWidget(DBNavigator1);
    DBGHosts = new QTableView(tsHosts);
    DBGHosts->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGHosts->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the grid for the next control, as everywhere else; the arrows move between cells.
    DBGHosts->setTabKeyNavigation(false);
    DBGHosts->installEventFilter(this);
    DBGHosts->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                              | QAbstractItemView::SelectedClicked);
    DBGHosts->setItemDelegate(new THostsDelegate(DBGHosts));
    DBGHosts->verticalHeader()->setDefaultSectionSize(18);
    // Room for titles wrapped onto a second line.
    DBGHosts->horizontalHeader()->setMinimumHeight(2 * DBGHosts->horizontalHeader()->fontMetrics().lineSpacing() + 6);
    connect(DBGHosts, &QTableView::doubleClicked, acOpenDetails, &QAction::trigger);
    hostsLayout->addWidget(DBGHosts);
    pcSubMain->addTab(tsHosts, QString());

    tsThreadOutput = new QWidget(pcSubMain); // parented at once, so its styled button takes the window font
    auto* logLayout = new QVBoxLayout(tsThreadOutput);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->setSpacing(0);
    auto* pThOutputButtons = new QWidget(tsThreadOutput);
    pThOutputButtons->setFixedHeight(25);
    btnLogClear = new QPushButton(pThOutputButtons);
    btnLogClear->setGeometry(2, 0, 106, 25);
    btnLogClear->setIcon(MainImage(6));
    btnLogClear->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 5px; }"));
    connect(btnLogClear, &QPushButton::clicked, this, &TfMain::btnLogClearClick);
    logLayout->addWidget(pThOutputButtons);
    LogWindow = new QPlainTextEdit(tsThreadOutput);
    // Uses Courier New where present; otherwise the TypeWriter hint picks any fixed-pitch font.
    QFont logFont(QStringLiteral("Courier New"));
    logFont.setStyleHint(QFont::TypeWriter);
    logFont.setFixedPitch(true);
    logFont.setPointSize(9);
    LogWindow->setFont(logFont);
    LogWindow->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogWindow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogWindow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // An unattended agent must not grow the log without bound: the oldest lines go.
    LogWindow->setMaximumBlockCount(logLineLimit);
    logLayout->addWidget(LogWindow);
    pcSubMain->addTab(tsThreadOutput, QString());
    pcSubMain->setCurrentIndex(0);

    setCentralWidget(central);

    QStatusBar* bar = statusBar();
    bar->setFixedHeight(19);
    bar->setSizeGripEnabled(true);
    // Three panels of fixed width and a last one, marked 0, that stretches over the rest of the
    // bar.
    const int widths[] = { 120, 120, 240, 0 };
    for (int i = 0; i < 4; ++i) {
        StBarPanels[i] = new QLabel(bar);
        StBarPanels[i]->setFrameShape(QFrame::StyledPanel);
        StBarPanels[i]->setFrameShadow(QFrame::Sunken);
        if (widths[i] > 0)
            StBarPanels[i]->setFixedWidth(widths[i]);
        bar->addWidget(StBarPanels[i], widths[i] > 0 ? 0 : 1);
    }

    // Tab moves through the command buttons row by row, as they are placed.
    setTabOrder(btnStartAgent, btnPingMannualy);
    setTabOrder(btnPingMannualy, btnSettings);
    setTabOrder(btnSettings, btnResetPings);
    setTabOrder(btnResetPings, btnHTMLExport);
    setTabOrder(btnHTMLExport, btnCSVExport);

    resize(779, 504);
    move(101, 104);
}

void TfMain::buildNavigator()
{
    DBNavigator1 = new QWidget(tsHosts);
    DBNavigator1->setFixedHeight(25);
    auto* layout = new QHBoxLayout(DBNavigator1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The hints are set by ApplyLanguage.
    const char* const glyphs[8] = { "\u25B2", "\u25BC", "+", "\u2212", "\u270E", "\u2714", "\u2716", "\u27F3" };
    for (int i = 0; i < 8; ++i) {
        auto* b = new QToolButton(DBNavigator1);
        b->setAutoRaise(true);
        b->setFixedSize(30, 25);
        // Clicking takes the focus, so an open cell editor commits before the button acts; Tab reaches it too.
        b->setFocusPolicy(Qt::StrongFocus);
        b->setText(QString::fromUtf8(glyphs[i]));
        connect(b, &QToolButton::clicked, this, [this, i] { NavigatorClick(TNavigateButton(i)); });
        layout->addWidget(b);
        m_navButtons[i] = b;
    }
    layout->addStretch(1);
}

bool TfMain::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps the summary anchored: 235 pixels from the left, 6 from the right and 8 from the top
    // and bottom, never negative.
    if (watched == pInfo && event->type() == QEvent::Resize)
        sText->setGeometry(235, 8, qMax(0, pInfo->width() - 235 - 6), qMax(0, pInfo->height() - 8 - 8));
    // Keys that gridKeyPress handles are consumed; the rest go on to the grid.
    if (watched == DBGHosts && event->type() == QEvent::KeyPress && gridKeyPress(static_cast<QKeyEvent*>(event)))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void TfMain::BindData()
{
    // Without a data module the grid keeps no model.
    if (!fDM)
        return;
    THostsQuery* model = fDM->qryHosts;
    // The proxy sits between the query and the view; every row number elsewhere is mapped through
    // it.
    HostsOrder = new THostsSortModel(this);
    HostsOrder->setSourceModel(model);
    DBGHosts->setModel(HostsOrder);
    // Unsorted until the operator or the remembered order picks a column.
    DBGHosts->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    DBGHosts->setSortingEnabled(true);
    // The row being typed stays where it is until it is posted or cancelled.
    connect(model, &THostsQuery::StateChange, this,
            [this, model] { HostsOrder->SetHeld(model->State() != TDataSetState::Browse); });
    // Alerts is read from the monitor only after Bind has run.
    Monitor->Bind();
    Alerts = Monitor->Alerts;
    AlertsView = new TAlertsView(Alerts, this, DBGHosts, colIP);
    buildTrayMenu();
    // Runs after AlertsView exists. It gives the proxy its alerts and adds the down-first action
    // to the header.
    BindHostStates(DBGHosts, HostsOrder, Alerts, colIP);
    Metrics = new TMetricsFeed(Monitor, this);
    // A reload resets the model; the current host stays current.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this, model] {
        const int row = currentHostRow();
        // The IP is remembered rather than the row, since the reload may move or drop rows.
        m_keptIP = row >= 0 ? model->data(model->index(row, colIP), Qt::EditRole).toString() : QString();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this, model] {
        // If the host is gone after the reload, no row is made current.
        const int row = m_keptIP.isEmpty() ? -1 : model->RowOfIP(m_keptIP);
        if (row >= 0)
            setCurrentHostRow(row, colAlias);
    });
    // Leaving a row that is being edited posts it, as a data-bound grid does; a refused post keeps it current.
    connect(DBGHosts->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, model](const QModelIndex& current, const QModelIndex&) {
                if (model->State() != TDataSetState::Edit && model->State() != TDataSetState::Insert)
                    return;
                // Moving within the row being edited does nothing. EditRow is in source rows,
                // hence the mapToSource.
                if (current.isValid() && HostsOrder->mapToSource(current).row() == model->EditRow())
                    return;
                // Taken before Post, so a refused row can be made current again.
                const int editRow = model->EditRow();
                if (!model->Post() && editRow >= 0 && editRow < model->rowCount())
                    QMetaObject::invokeMethod(
                        this, [this, editRow] { setCurrentHostRow(editRow, colIP); }, Qt::QueuedConnection);
            });
}

bool TfMain::gridKeyPress(QKeyEvent* event)
{
    // Keys an open cell editor leaves unused reach the grid too: they stay the editor's.
    const QWidget* focus = QApplication::focusWidget();
    const bool editing = focus && focus != DBGHosts && DBGHosts->isAncestorOf(focus);
    // Any modifier other than the keypad one leaves the key to the grid, so Shift+Delete and
    // similar keys keep their default.
    if (editing || (event->modifiers() & ~Qt::KeypadModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Insert:
        NavigatorClick(nbInsert);
        return true;
    case Qt::Key_Delete:
        NavigatorClick(nbDelete);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A row being typed is posted first, as leaving it would; its details are empty until then.
        if (fDM && fDM->qryHosts->State() != TDataSetState::Browse) {
            NavigatorClick(nbPost);
            return true;
        }
        if (DBGHosts->currentIndex().isValid())
            acOpenDetails->Execute();
        return true;
    default:
        return false;
    }
}

void TfMain::buildTrayMenu()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(acShowWindow);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(acTimerStart);
    m_trayMenu->addAction(acPingHosts);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(acQuit);
    connect(m_trayMenu, &QMenu::aboutToShow, this,
            [this] { acShowWindow->setText(isVisible() && !isMinimized() ? txtTrayHideWindow : txtTrayShowWindow); });
    AlertsView->Tray()->setContextMenu(m_trayMenu);
    // A window hidden to a tray that leaves would be out of reach.
    connect(AlertsView, &TAlertsView::TrayPresenceChanged, this, [this](bool present) {
        // m_closing stops a window that is closing from reappearing.
        if (!present && !isVisible() && !m_closing)
            acShowWindow->trigger();
    });
}

bool TfMain::ClosesToTray() const
{
    // Closing hides the window only while not quitting, with a tray present, an open database and
    // the option on.
    if (m_quitting || !AlertsView || !AlertsView->TrayPresent() || !fDM || !fDM->Opened())
        return false;
    return fDM->Options->Enabled(Option::CloseToTray);
}

void TfMain::acQuitExecute()
{
    // Set before close so closeEvent skips the tray; cleared again if the close is refused.
    m_quitting = true;
    // A hidden window gets its close event as well: the layout is saved and FormClose runs.
    if (!close())
        m_quitting = false;
}

THostsQuery* TfMain::hosts() const
{
    THostsQuery* model = dm().qryHosts;
    // An inactive query means no open database, and commands stop here with that message.
    if (model->State() == TDataSetState::Inactive)
        throw EMonitorError(DatabaseNotOpenText());
    return model;
}

int TfMain::currentHostRow() const
{
    const QModelIndex index = DBGHosts->currentIndex();
    if (!index.isValid())
        return -1;
    // Always returns a source row, mapped from the proxy's row when the proxy is set.
    return HostsOrder ? HostsOrder->mapToSource(index).row() : index.row();
}

void TfMain::setCurrentHostRow(int row, int column)
{
    const QModelIndex index = hosts()->index(row, column);
    DBGHosts->setCurrentIndex(HostsOrder ? HostsOrder->mapFromSource(index) : index);
}

void TfMain::NavigatorClick(TNavigateButton button)
{
    guarded([&] {
        THostsQuery* model = hosts();
        const int row = currentHostRow();
        switch (button) {
        case nbPrior:
        case nbNext: {
            // Prior and next follow the grid's order.
            const QModelIndex current = DBGHosts->currentIndex();
            // Uses view rows, not source rows, so prior and next move in the order shown. Prior on
            // the first row or next on the last does nothing.
            const int target = current.isValid() ? (button == nbPrior ? current.row() - 1 : current.row() + 1) : -1;
            QAbstractItemModel* view = DBGHosts->model();
            if (target >= 0 && target < view->rowCount())
                DBGHosts->setCurrentIndex(view->index(target, qMax(0, current.column())));
            break;
        }
        case nbInsert: {
            // Only a non-negative row is made current and opened for editing in the IP cell.
            const int newRow = model->Insert();
            if (newRow >= 0) {
                setCurrentHostRow(newRow, colIP);
                DBGHosts->edit(DBGHosts->currentIndex());
            }
            break;
        }
        case nbDelete:
            // Deletes only when the confirmation exists and returns yes.
            if (row >= 0 && ConfirmDeleteRecord && ConfirmDeleteRecord())
                model->Delete(row);
            break;
        case nbEdit:
            // Editing opens the alias cell, and only if Edit accepted the row.
            if (row >= 0 && model->Edit(row)) {
                setCurrentHostRow(row, colAlias);
                DBGHosts->edit(DBGHosts->currentIndex());
            }
            break;
        case nbPost:
            // Taking the focus from an open cell editor commits what the operator typed last.
            DBGHosts->setFocus();
            model->Post();
            break;
        case nbCancel:
            model->Cancel();
            break;
        case nbRefresh:
            model->Refresh();
            break;
        }
    });
}

QString TfMain::PanelText(int panel) const
{
    // Out-of-range panels give an empty text.
    return panel >= 0 && panel < 4 ? StBarPanels[panel]->text() : QString();
}

void TfMain::setPanel(int panel, const QString& text)
{
    StBarPanels[panel]->setText(text);
}

void TfMain::appendLog(const QString& line)
{
    LogWindow->appendPlainText(line);
}

bool TfMain::Terminating() const
{
    // Also true while Qt is shutting the application down, even before FormClose has run.
    return m_closing || QCoreApplication::closingDown();
}

void TfMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow runs only on the first show; later shows from the tray skip it.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfMain::closeEvent(QCloseEvent* event)
{
    // The close is ignored and the window hidden. The tray hint is shown once per run.
    if (ClosesToTray()) {
        event->ignore();
        hide();
        if (!m_trayHintShown) {
            m_trayHintShown = true;
            AlertsView->NotifyInformation(txtTrayStillMonitoring, txtTrayClosedHint);
        }
        return;
    }
    // The layout is saved only if the window was ever shown, so a layout that was never restored
    // cannot overwrite the saved one.
    if (m_shown) {
        try {
            SaveMainLayout(*this);
        } catch (const EMonitorError&) {
            // Closing is neither prevented nor delayed.
        }
    }
    FormClose();
    QMainWindow::closeEvent(event);
    // main connects this, queued, to quit, so this signal is what ends the program.
    emit Closed();
}

void TfMain::FormShow()
{
    // ApplyLanguage clears the log, so it runs before anything that may write to it.
    guarded([&] { ApplyLanguage(); });
    // The opening error has been shown once; the summary and the agent would only repeat that nothing is open.
    if (fDM && fDM->Opened()) {
        guarded([&] { RestoreMainLayout(*this); });
        // After the log was cleared, so that a failure to read the states shows.
        if (Alerts)
            Alerts->Load();
        // A server that cannot listen is said once; the monitoring goes on without it.
        if (Metrics) {
            const QString refused = Metrics->Start();
            if (!refused.isEmpty())
                Notify::ShowError(refused);
        }
        guarded([&] {
            if (dm().Settings().AsBoolean(QStringLiteral("AutoStartAgent")))
                acTimerStart->Execute();
        });
        // Fills the summary text from the current settings.
        acLoadStext->Execute();
    }
    // Rates are formatted from here on, and the grid repaints to show them.
    static_cast<THostsDelegate*>(DBGHosts->itemDelegate())->RateFormat = true;
    DBGHosts->viewport()->update();
}

void TfMain::ApplyLanguage()
{
    LogWindow->clear();
    acPingHosts->setText(txtPingButton);
    pcSubMain->setTabText(0, txtHostsTab);
    pcSubMain->setTabText(1, txtLogTab);
    acOpenSettings->setText(txtSettingsButton);
    btnLogClear->setText(txtClearButton);
    acExportHTML->setText(txtExportHtmlButton);
    acExportCSV->setText(txtExportCsvButton);
    acDeleteAllPings->setText(txtDeleteAllPingsButton);
    // The start button's text follows its image: index 1 means the agent is running.
    acTimerStart->setText(acTimerStart->ImageIndex() == 1 ? txtStopButton : txtStart);
    acQuit->setText(txtQuit);
    acShowWindow->setText(txtTrayShowWindow);
    const QString* const hints[8] = { &txtNavPrior, &txtNavNext, &txtNavInsert, &txtNavDelete,
                                      &txtNavEdit,  &txtNavPost, &txtNavCancel, &txtNavRefresh };
    // Named by what they do: their captions are symbols.
    const QString* const names[8] = { &txtNameNavPrior, &txtNameNavNext, &txtNameNavInsert, &txtNameNavDelete,
                                      &txtNameNavEdit,  &txtNameNavPost, &txtNameNavCancel, &txtNameNavRefresh };
    // Only Insert, Delete and Refresh have keys. Their tooltips append the key in the platform's
    // notation, as "hint (key)".
    const QKeySequence keys[8] = { {}, {}, QKeySequence(Qt::Key_Insert), QKeySequence(Qt::Key_Delete), {},
                                   {}, {}, acRefreshHosts->shortcut() };
    for (int i = 0; i < 8; ++i) {
        const QString key = keys[i].toString(QKeySequence::NativeText);
        m_navButtons[i]->setToolTip(key.isEmpty() ? *hints[i]
                                                  : *hints[i] + QStringLiteral(" (") + key + QLatin1Char(')'));
        m_navButtons[i]->setAccessibleName(*names[i]);
    }
    btnLogClear->setAccessibleName(withoutMnemonic(txtClearButton));
    DBGHosts->setAccessibleName(txtNameHostsGrid);
    LogWindow->setAccessibleName(txtNameLog);
    sText->setAccessibleName(txtNameSummary);
    const QString* const panels[4]
        = { &txtNameStatusState, &txtNameStatusWorkers, &txtNameStatusNextRun, &txtNameStatusNextEmail };
    for (int i = 0; i < 4; ++i)
        StBarPanels[i]->setAccessibleName(*panels[i]);

    // Rebuilds the summary in the new language when a database is open.
    if (fDM && fDM->Opened())
        acLoadStextExecute();

    const QStringList titles = HostColumnTitles();
    const int widths[hostColumnCount] = { 75, 120, 120, 100, 130, 130, 130, 130, 130, 130, 130, 130, 130 };
    QAbstractItemModel* model = DBGHosts->model();
    for (int c = 0; c < hostColumnCount; ++c) {
        // Headers are set only for columns the model has; the widths are applied to every column.
        if (model && c < model->columnCount()) {
            model->setHeaderData(c, Qt::Horizontal, titles.at(c), Qt::DisplayRole);
            // The longer titles take two lines rather than lose their ends at the designed widths.
            const Qt::Alignment align = c >= colLastPingResponse ? Qt::AlignRight : Qt::AlignHCenter;
            model->setHeaderData(c, Qt::Horizontal, int(align | Qt::AlignVCenter | Qt::TextWordWrap),
                                 Qt::TextAlignmentRole);
        }
        DBGHosts->setColumnWidth(c, widths[c]);
    }
}

bool TfMain::CheckSettings(bool CheckPing, bool CheckEmail)
{
    return Monitor->CheckSettings(CheckPing, CheckEmail);
}

void TfMain::showMessage(TMessageKind kind, const QString& text)
{
    // Errors and information open boxes; any other kind only goes to the log.
    if (kind == TMessageKind::Error)
        Notify::ShowError(text);
    else if (kind == TMessageKind::Information)
        Notify::ShowInformation(text);
    else
        appendLog(text);
}

// ---------------------------------------------------------------------------------------------------------------
// Ping cycle and agent: the monitor's

void TfMain::acPingHostsExecute()
{
    // These handlers only forward to the monitor, which holds the ping cycle and the agent's
    // state.
    Monitor->PingHosts();
}

void TfMain::doAfterPing(TPingThread* Sender)
{
    Monitor->doAfterPing(Sender);
}

void TfMain::handlePingResult(const TPingResult& result)
{
    Monitor->HandlePingResult(result);
}

void TfMain::FormClose()
{
    m_closing = true;
    Monitor->Close();
}

void TfMain::acTimerStartExecute()
{
    Monitor->ToggleAgent();
}

void TfMain::tmrSyncTimer()
{
    Monitor->SyncTick();
}

void TfMain::tmrSyncEmailTimer()
{
    Monitor->SyncEmailTick();
}

void TfMain::acSendEmailExecute()
{
    Monitor->SendReport();
}

// ---------------------------------------------------------------------------------------------------------------
// Other commands

void TfMain::acDeleteAllPingsExecute()
{
    guarded([&] {
        TfDM& store = dm();
        // Asked before the status text or the cursor changes, so a refusal leaves both as they
        // were.
        if (!Notify::ConfirmDestructive(txtConfirmDeleteAllPings))
            return;
        // A few seconds at most, even for years of pings: said in the status bar, with a busy cursor.
        const QString panel = PanelText(0);
        setPanel(0, txtResettingPings);
        // repaint rather than update, because the deletion runs before the event loop could paint.
        StBarPanels[0]->repaint();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The cursor and status text come back even when the deletion throws.
        const auto restore = qScopeGuard([&] {
            QApplication::restoreOverrideCursor();
            setPanel(0, panel);
        });
        Monitor->DeleteAllPings();
        // Reloads the grid so its counts show the emptied pings.
        store.qryHosts->Refresh();
    });
}

void TfMain::acExportHTMLExecute()
{
    guarded([&] {
        TfDM& store = dm();
        QString name = AskSaveFileName(FileDialogFilter(txtHtmlFileFilter));
        if (name.isEmpty())
            return;
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A dot after the last slash marks an extension, which is replaced. "/out/a.b/report.htm"
        // becomes "/out/a.b/report.html", while "/out/a.b/report" only gains ".html".
        if (dot > slash)
            name.truncate(dot);
        name += QStringLiteral(".html");
        if (!store.GenerateReport(name)) {
            Notify::ShowError(txtReportFailed);
            return;
        }
        // Without a browser or a desktop handler the file would seem lost.
        if (Notify::Confirm(txtReportGeneratedOpen) && !OpenDocument(name))
            Notify::ShowInformation(FormatEntry(txtReportSavedAt, { QDir::toNativeSeparators(name) }));
    });
}

void TfMain::acExportCSVExecute()
{
    guarded([&] {
        TfDM& store = dm();
        // The CSV command uses this window's file dialog and opener, so both exports pick and open
        // files the same way.
        TCsvCommand command(this);
        command.AskSaveFileName = AskSaveFileName;
        command.OpenDocument = OpenDocument;
        command.Execute([&store](const QString& path) { ExportHostsCsv(store.SQLConnection, path); });
    });
}

void TfMain::acLoadStextExecute()
{
    guarded([&] {
        TSettingsQuery& settings = dm().Settings();
        const QString pingPhrase = PingIntervalPhrase(settings.AsInteger(QStringLiteral("PingInterval")));
        const QString emailPhrase = EmailIntervalPhrase(settings.AsInteger(QStringLiteral("SendEmailinterval")));
        QString text = FormatEntry(txtAgentSummary,
                                   { settings.AsInteger(QStringLiteral("PingAttemts")), pingPhrase,
                                     settings.AsInteger(QStringLiteral("PingTimeout")),
                                     settings.AsInteger(QStringLiteral("PingPacketSize")) });
        const QString user = settings.AsString(QStringLiteral("User"));
        // The e-mail line appears only when a user is set.
        if (!user.isEmpty())
            text += QStringLiteral("\r\n") + FormatEntry(txtEmailSummary, { user, emailPhrase });
        sText->setText(text);
    });
}

void TfMain::acOpenDetailsExecute()
{
    guarded([&] {
        THostsQuery* model = hosts();
        const int row = currentHostRow();
        // With no current row the IP is empty, and the details are queried for an empty host.
        const QString ip = row >= 0 ? model->data(model->index(row, colIP), Qt::EditRole).toString() : QString();
        const QString sql = QStringLiteral("SELECT * FROM Details WHERE Details.Host = ") + QuotedStr(ip);
        // Released and followed by the refresh however the window ends.
        struct TRefreshAfter
        {
            THostsQuery* model;
            ~TRefreshAfter() { model->Refresh(); }
        } refresh{ model };
        // Modal: the hosts grid is refreshed only after the dialog returns.
        TfDetails details(this, sql, ip);
        details.exec();
    });
}

void TfMain::acOpenSettingsExecute()
{
    guarded([&] {
        // Called only for its check, so without a database the settings never open.
        dm();
        // Settings cannot be opened while the monitor reports itself busy.
        if (Monitor->Busy()) {
            Notify::ShowInformation(txtStopAgentFirst);
            return;
        }
        struct TSummaryAfter
        {
            TCommand* command;
            // Re-reads the summary after the dialog, whatever its result.
            ~TSummaryAfter() { command->Execute(); }
        } summary{ acLoadStext };
        TfSettings settings(this);
        settings.exec();
    });
}

void TfMain::btnLogClearClick()
{
    // Clears only the log view; stored pings are untouched.
    LogWindow->clear();
}
