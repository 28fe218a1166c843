#include "app/uHostsView.h"

#include "app/uMain.h"
#include "common/uAddress.h"
#include "common/uError.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTableView>

#include <arpa/inet.h>

namespace {

// The order of the host column: IPv4 addresses by value, then IPv6 addresses by value (a zone after the
// address), then names alphabetically. Rows another tool wrote that are none of these compare as plain text.
struct THostSortKey
{
    THostKind kind = THostKind::Invalid;
    QByteArray value;
    QString text;

    explicit THostSortKey(const QString& host)
        : kind(HostKindOf(host))
        , text(host)
    {
        if (kind == THostKind::IPv4) {
            value.resize(4);
            inet_pton(AF_INET, host.toLatin1().constData(), value.data());
        } else if (kind == THostKind::IPv6) {
            value.resize(16);
            inet_pton(AF_INET6, host.section(QLatin1Char('%'), 0, 0).toLatin1().constData(), value.data());
            text = host.section(QLatin1Char('%'), 1);
        }
    }

    bool operator<(const THostSortKey& other) const
    {
        if (kind != other.kind)
            return int(kind) < int(other.kind);
        if (value != other.value)
            return value < other.value;
        return text < other.text;
    }
};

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
    const auto* hosts = qobject_cast<const THostsQuery*>(sourceModel());
    if (hosts && left.column() == hosts->FieldIndex(QStringLiteral("IP"))) {
        const THostSortKey ka(ta);
        const THostSortKey kb(tb);
        if (ka.kind != THostKind::Invalid && kb.kind != THostKind::Invalid)
            return ka < kb;
    }
    // Addresses in other columns, if any, still sort by value.
    if (IsDottedIPv4(ta) && IsDottedIPv4(tb))
        return THostSortKey(ta) < THostSortKey(tb);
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
