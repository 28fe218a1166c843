#pragma once

#include "alerts/uHostState.h"

#include <QObject>
#include <QSqlDatabase>
#include <QStyledItemDelegate>
#include <QWidget>

class QSystemTrayIcon;
class QTableView;
class QTableWidget;
class TAlerts;

QColor HostStateColour(THostState state);
QIcon HostStateIcon(THostState state);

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

// The states at a glance and the desktop notifications: the mark in the grid's IP column, a tray icon where the
// desktop has a tray (a click raises the window), and the notification of each cycle's changes, by the tray or,
// without one, by the desktop's notification service.
class TAlertsView : public QObject
{
    Q_OBJECT

public:
    TAlertsView(TAlerts* alerts, QWidget* window, QTableView* grid, int ipColumn);

    QSystemTrayIcon* Tray() const { return m_tray; }
    // What the tray shows: the tooltip text, and the state its colour stands for.
    QString TrayToolTip() const;
    THostState TrayState() const;

private:
    void update();
    void notify(const QString& title, const QString& body);

    TAlerts* m_alerts;
    QWidget* m_window;
    QTableView* m_grid;
    QSystemTrayIcon* m_tray = nullptr;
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
