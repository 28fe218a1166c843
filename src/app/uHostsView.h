#pragma once

#include <QSortFilterProxyModel>

class TfMain;

// The hosts grid's order, over the hosts query, whose rows stay as they are (each result refreshes its host's
// row in place): no column (-1) keeps the stored order; figures sort as numbers, addresses by their value,
// empty cells first, aliases without regard to case.
class THostsSortModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The main window's geometry, the height of its command panel, the hosts grid's column widths and sort order,
// as the operator left them. Restore after the captions and widths are applied; errors are raised.
void RestoreMainLayout(TfMain& window);
void SaveMainLayout(const TfMain& window);
