#include "app/uHostsView.h"

#include "app/uMain.h"
#include "common/uAddress.h"
#include "common/uError.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTableView>

namespace {

// An address's value, so that 10.0.0.9 sorts before 10.0.0.10; -1 for anything else.
qint64 addressValue(const QString& text)
{
    if (!IsDottedIPv4(text))
        return -1;
    qint64 value = 0;
    for (const QString& part : text.split(QLatin1Char('.')))
        value = value * 256 + part.toInt();
    return value;
}

TOptions& options()
{
    if (!fDM || !fDM->Options)
        throw EMonitorError(DatabaseNotOpenText());
    return *fDM->Options;
}

} // namespace

THostsSortModel::THostsSortModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // A sorted grid moving at each of a cycle's results would cost every result the whole grid's layout.
    setDynamicSortFilter(false);
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &THostsSortModel::resort);
}

void THostsSortModel::setSourceModel(QAbstractItemModel* source)
{
    QSortFilterProxyModel::setSourceModel(source);
    const auto changed = [this] {
        if (sortColumn() >= 0)
            m_settle.start();
    };
    connect(source, &QAbstractItemModel::dataChanged, this, changed);
    connect(source, &QAbstractItemModel::rowsInserted, this, changed);
}

void THostsSortModel::SetHeld(bool held)
{
    m_held = held;
    if (!held && sortColumn() >= 0)
        m_settle.start();
}

void THostsSortModel::resort()
{
    if (m_held || sortColumn() < 0)
        return;
    sort(sortColumn(), sortOrder());
}

bool THostsSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant a = left.data(Qt::EditRole);
    const QVariant b = right.data(Qt::EditRole);
    if (a.isNull() || b.isNull())
        return a.isNull() && !b.isNull();
    const QString ta = a.toString();
    const QString tb = b.toString();
    const qint64 ipA = addressValue(ta);
    const qint64 ipB = addressValue(tb);
    if (ipA >= 0 && ipB >= 0)
        return ipA < ipB;
    // The last response is stored as text; the figures as numbers.
    bool numberA = false;
    bool numberB = false;
    const double na = ta.toDouble(&numberA);
    const double nb = tb.toDouble(&numberB);
    if (numberA && numberB)
        return na < nb;
    if (numberA != numberB)
        return numberA;
    const int byLocale = QString::localeAwareCompare(ta.toCaseFolded(), tb.toCaseFolded());
    return byLocale != 0 ? byLocale < 0 : ta < tb;
}

QVariant THostsSortModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A click on another column starts with its smallest values, whatever the order of the last one.
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal)
        return int(Qt::AscendingOrder);
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

void RestoreMainLayout(TfMain& window)
{
    TOptions& o = options();
    const QByteArray geometry = QByteArray::fromBase64(o.Value(Option::MainGeometry).toLatin1());
    if (!geometry.isEmpty())
        window.restoreGeometry(geometry);
    const int infoHeight = o.Value(Option::MainInfoHeight);
    const QList<int> sizes = window.spMain->sizes();
    if (infoHeight > 0 && sizes.size() == 2)
        window.spMain->setSizes({ infoHeight, qMax(0, sizes[0] + sizes[1] - infoHeight) });
    const QStringList widths = o.Value(Option::HostsColumnWidths).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int c = 0; c < widths.size(); ++c) {
        bool ok = false;
        const int width = widths.at(c).toInt(&ok);
        if (ok && width > 0 && width <= 5000)
            window.DBGHosts->setColumnWidth(c, width);
    }
    // An order of a column that no longer exists is no order.
    const int column = o.Value(Option::HostsSortColumn);
    const auto order = o.Value(Option::HostsSortOrder) == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView* header = window.DBGHosts->horizontalHeader();
    header->setSortIndicator(column < header->count() ? column : -1, order);
}

void SaveMainLayout(const TfMain& window)
{
    TOptions& o = options();
    o.SetValue(Option::MainGeometry, QString::fromLatin1(window.saveGeometry().toBase64()));
    const QList<int> sizes = window.spMain->sizes();
    if (!sizes.isEmpty() && sizes[0] > 0)
        o.SetValue(Option::MainInfoHeight, sizes[0]);
    QStringList widths;
    const QHeaderView* header = window.DBGHosts->horizontalHeader();
    for (int c = 0; c < header->count(); ++c)
        widths << QString::number(header->sectionSize(c));
    o.SetValue(Option::HostsColumnWidths, widths.join(QLatin1Char(',')));
    const int column = header->sortIndicatorSection();
    o.SetValue(Option::HostsSortColumn, column >= 0 && column < header->count() ? column : -1);
    o.SetValue(Option::HostsSortOrder, header->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0);
}
