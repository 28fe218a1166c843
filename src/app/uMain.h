#pragma once

#include <QAction>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class QKeyEvent;
class QLabel;
class QMenu;
class TAlerts;
class TAlertsView;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QToolButton;
class THostsQuery;
class THostsSortModel;
class TPingThread;
class TMailer;
class TMonitor;
class TMetricsFeed;
struct TPingResult;
enum class TMessageKind;

// A command of the main window: caption, image index and execute handler; buttons bound to it follow it.
class TCommand : public QAction
{
    Q_OBJECT

public:
    TCommand(QObject* parent, int imageIndex);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    void Execute() { trigger(); }

private:
    int m_imageIndex;
};

class TfMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // Binds the hosts grid and the navigator to the data module's hosts query (start-up, after fDM exists).
    void BindData();

    // The monitor's work: the cycle, the agent, the report e-mail. The window shows what it reports.
    TMonitor* const Monitor;
    // The monitor's count of the current cycle's workers created but not yet reported.
    int& ThreadNum;

    // Host state and alerts (the monitor's); created with the data binding.
    TAlerts* Alerts = nullptr;
    TAlertsView* AlertsView = nullptr;
    // Prometheus metrics and the status page, served while option MetricsListen is set.
    TMetricsFeed* Metrics = nullptr;

    bool CheckSettings(bool CheckPing, bool CheckEmail);

    // Status bar text of one of the four panels.
    QString PanelText(int panel) const;
    bool Terminating() const;

    // The navigator's "Delete record?" question (OK/Cancel); tests replace it.
    std::function<bool()> ConfirmDeleteRecord;
    // The save dialog of the export; returns the chosen name or an empty string; tests replace it.
    std::function<QString(const QString& filter)> AskSaveFileName;
    // The shell's "open" on a file, false when no application took it; tests replace it.
    std::function<bool(const QString& path)> OpenDocument;

    // The monitor's sender of the report and alert e-mails; tests shorten its time-outs.
    TMailer* Mailer;

    // Commands and timers, as the operator's controls reach them.
    TCommand* acPingHosts;
    TCommand* acOpenSettings;
    TCommand* acTimerStart;
    TCommand* acOpenDetails;
    TCommand* acLoadStext;
    TCommand* acExportHTML;
    TCommand* acExportCSV;
    TCommand* acDeleteAllPings;
    TCommand* acSendEmail;
    // Ends the program, also from the tray, where closing the window only hides it (Ctrl+Q).
    TCommand* acQuit;
    // The tray menu's show or hide of the window.
    QAction* acShowWindow;
    QAction* acRefreshHosts; // F5
    // The monitor's timers.
    QTimer* tmrPingAll;
    QTimer* tmrSync;
    QTimer* tmrSyncEmail;

    QWidget* pInfo;
    QPushButton* btnStartAgent;
    QPushButton* btnPingMannualy;
    QPushButton* btnSettings;
    QPushButton* btnResetPings;
    QPushButton* btnHTMLExport;
    QPushButton* btnCSVExport;
    QLabel* sText;
    QSplitter* spMain;
    QTabWidget* pcSubMain;
    QWidget* tsHosts;
    QWidget* tsThreadOutput;
    QWidget* DBNavigator1;
    QTableView* DBGHosts;
    // Between the hosts query and the grid: the operator's sort order. Its rows are view rows.
    THostsSortModel* HostsOrder = nullptr;
    QPushButton* btnLogClear;
    QPlainTextEdit* LogWindow;
    QLabel* StBarPanels[4];

    // Navigator buttons: Prior, Next, Insert, Delete, Edit, Post, Cancel, Refresh.
    enum TNavigateButton
    {
        nbPrior,
        nbNext,
        nbInsert,
        nbDelete,
        nbEdit,
        nbPost,
        nbCancel,
        nbRefresh
    };
    QToolButton* NavigatorButton(TNavigateButton button) const { return m_navButtons[button]; }
    // The tray icon's menu: show or hide the window, start or stop the agent, ping now, quit.
    QMenu* TrayMenu() const { return m_trayMenu; }
    // Closing hides the window to the tray rather than ending the program (a tray host is there, CloseToTray on).
    bool ClosesToTray() const;

signals:
    // The window has closed for good: the program ends.
    void Closed();

public slots:
    void FormShow();
    void FormClose();
    void acPingHostsExecute();
    void doAfterPing(TPingThread* Sender);
    // One finished echo: count, log line, stored row, grid row, end of cycle.
    void handlePingResult(const TPingResult& result);
    void acTimerStartExecute();
    void tmrSyncTimer();
    void tmrSyncEmailTimer();
    void acDeleteAllPingsExecute();
    void acExportHTMLExecute();
    void acExportCSVExecute();
    void acLoadStextExecute();
    void acOpenDetailsExecute();
    void acOpenSettingsExecute();
    void acSendEmailExecute();
    void btnLogClearClick();
    void NavigatorClick(TNavigateButton button);
    void acQuitExecute();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyLanguage();
    void buildLayout();
    void buildNavigator();
    void buildTrayMenu();
    bool gridKeyPress(QKeyEvent* event);
    void setPanel(int panel, const QString& text);
    void appendLog(const QString& line);
    // The hosts query's row of the grid's current row, -1 for none.
    int currentHostRow() const;
    void setCurrentHostRow(int row, int column);
    void showMessage(TMessageKind kind, const QString& text);
    THostsQuery* hosts() const;

    QToolButton* m_navButtons[8] = {};
    bool m_shown = false;
    bool m_closing = false;
    bool m_quitting = false; // Quit: the close ends the program even with a tray
    bool m_trayHintShown = false; // the first hide to the tray was said in a notification
    QMenu* m_trayMenu = nullptr;
    QString m_keptIP; // the current host across a reload of the grid
};

extern TfMain* fMain;
