#pragma once

#include <QSortFilterProxyModel>
#include <QTimer>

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
    // Changes quieter than this re-sort the grid.
    static constexpr int SettleMs = 200;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void resort();

    QTimer m_settle;
    bool m_held = false;
};

// The main window's geometry, the height of its command panel, the hosts grid's column widths and sort order,
// as the operator left them. Restore after the captions and widths are applied; errors are raised.
void RestoreMainLayout(TfMain& window);
void SaveMainLayout(const TfMain& window);
