#pragma once

#include "alerts/uDesktopNotify.h"
#include "alerts/uHostState.h"

#include <QObject>
#include <QSqlDatabase>
#include <QStyledItemDelegate>
#include <QWidget>

class QSystemTrayIcon;
class QTableView;
class QTableWidget;
class QTimer;
class TAlerts;

class QDateTime;

// The state's own hue; the mark in the grid darkens or lightens it against the row behind it.
QColor HostStateColour(THostState state);
// The tray's picture of a state: the program's screen in the state's colour, with the state's shape.
QIcon HostStateIcon(THostState state);
// The state's colour, made dark or light enough to stand out from background by at least 3:1.
QColor HostStateMarkColour(THostState state, const QColor& background);
// The mark of a state, told apart by shape as well as colour: a filled triangle pointing up for up, one pointing
// down for down, a hollow circle while nothing is known.
void DrawHostStateMark(QPainter* painter, const QRectF& rect, THostState state, const QColor& background);
// A state's length, coarsely: "45 s", "2 h 5 min", "3 d 4 h".
QString StateDurationText(qint64 seconds);
// The state in words, for the tooltip and screen readers: "Down since … (for 2 h 5 min)".
QString HostStateText(const THostStatus& status, const QDateTime& now);

// The IP cell of the hosts grid with a mark of the host's state and a tooltip telling since when.
class THostStateDelegate : public QStyledItemDelegate
{
public:
    THostStateDelegate(const TAlerts* alerts, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    const TAlerts* m_alerts;
};

// The states at a glance and the desktop notifications: the mark in the grid's IP column, a tray icon while the
// desktop has a tray (a tray host that starts later, or leaves, is noticed), and the notification of each cycle's
// changes, by the desktop's notification service or, without one, by the tray.
class TAlertsView : public QObject
{
    Q_OBJECT

public:
    TAlertsView(TAlerts* alerts, QWidget* window, QTableView* grid, int ipColumn);

    QSystemTrayIcon* Tray() const { return m_tray; }
    // A tray host is there and shows the icon.
    bool TrayPresent() const { return m_trayPresent; }
    // What the tray shows: the tooltip text, and the state its colour stands for.
    QString TrayToolTip() const;
    THostState TrayState() const;
    TDesktopNotifier* Notifier() const { return m_notifier; }
    // A notification of the program's own (not a state change).
    void NotifyInformation(const QString& title, const QString& body);
    // Brings the window forward with the host current in the grid.
    void ShowHost(const QString& host);
    // How often the presence of a tray host is looked at.
    static constexpr int TrayCheckMs = 1000;

signals:
    void TrayPresenceChanged(bool present);

private:
    void update();
    void checkTray();
    void notify(const QString& title, const QString& body, bool critical, const QString& host);
    void showInTray(const QString& title, const QString& body, TNotifyUrgency urgency);

    TAlerts* m_alerts;
    QWidget* m_window;
    QTableView* m_grid;
    int m_ipColumn;
    QSystemTrayIcon* m_tray = nullptr;
    bool m_trayPresent = false;
    QTimer* m_trayCheck = nullptr;
    QTimer* m_trayRefresh = nullptr; // the tray's picture and tooltip, once per burst of results
    TDesktopNotifier* m_notifier = nullptr;
};

// A host's outages, newest first: from, to, length.
class TOutagesPane : public QWidget
{
    Q_OBJECT

public:
    TOutagesPane(const QSqlDatabase& db, const QString& host, QWidget* parent);
    void Reload();
    QTableWidget* Grid() const { return m_grid; }

private:
    QString m_host;
    QTableWidget* m_grid;
    QSqlDatabase m_db;
};
