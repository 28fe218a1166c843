#pragma once

#include <QSortFilterProxyModel>
#include <QTimer>

class QTableView;
class TAlerts;
class TfMain;

// The hosts grid's order, over the hosts query, whose rows stay as they are (each result refreshes its host's
// row in place): no column (-1) keeps the stored order; figures sort as numbers, hosts as IPv4 then IPv6 addresses by
// value then names, empty cells first, aliases without regard to case. Changed figures re-sort the grid once they
// settle, not at every result; a held order (a row being typed) waits until it is released.
class THostsSortModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit THostsSortModel(QObject* parent);
    void setSourceModel(QAbstractItemModel* source) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void SetHeld(bool held);
    // The hosts' state: the IP cells tell it in their tooltip and to screen readers, and with DownFirst on the down
    // hosts come before the others, in the order of the column or, without one, as stored.
    void SetAlerts(const TAlerts* alerts, int ipColumn);
    void SetDownFirst(bool on);
    bool DownFirst() const { return m_downFirst; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Changes quieter than this re-sort the grid.
    static constexpr int SettleMs = 200;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void resort();
    bool stateSorts() const { return m_downFirst && m_alerts; }
    bool sorted() const { return m_column >= 0 || stateSorts(); }
    bool isDown(int sourceRow) const;

    QTimer m_settle;
    bool m_held = false;
    const TAlerts* m_alerts = nullptr;
    int m_ipColumn = 0;
    bool m_downFirst = false;
    // The operator's column (-1: none) and order; the proxy's own sort column differs when only the state sorts.
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};

// Binds the grid to the hosts' state: the state in words on the IP cells, and "Down hosts first" in the context
// menu of the grid's header.
void BindHostStates(QTableView* grid, THostsSortModel* order, const TAlerts* alerts, int ipColumn);

// The main window's geometry, the height of its command panel, the hosts grid's column widths and sort order,
// as the operator left them. Restore after the captions and widths are applied; errors are raised.
void RestoreMainLayout(TfMain& window);
void SaveMainLayout(const TfMain& window);
