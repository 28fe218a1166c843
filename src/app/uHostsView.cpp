/*
 * Orders and annotates the hosts grid through a proxy over the hosts query, and saves and restores
 * the main window's layout in the options. THostsSortModel keeps the operator's column in m_column
 * and re-sorts only when m_settle fires; source changes and alert state changes restart that
 * timer, and SetHeld pauses it while a row is typed. With down-first on, lessThan asks TAlerts for
 * each row's state before comparing cells. BindHostStates wires the alerts and adds the header
 * action, which RestoreMainLayout finds by its object name.
 */
#include "app/uHostsView.h"

#include "alerts/uAlerts.h"
#include "alerts/uAlertsView.h"
#include "app/uMain.h"
#include "common/uAddress.h"
#include "common/uError.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include <QAction>
#include <QHeaderView>
#include <QSplitter>
#include <QTableView>

#include <arpa/inet.h>

namespace {

// The order of the host column: IPv4 addresses by value, then IPv6 addresses by value (a zone after the
// address), then names alphabetically. Rows another tool wrote that are none of these compare as plain text.
struct THostSortKey
{
    // Kinds compare by their enum values, so the order of THostKind decides which group comes
    // first.
    THostKind kind = THostKind::Invalid;
    // The address bytes in network order, so comparing the bytes compares the addresses. It stays
    // empty for names, which then compare by text.
    QByteArray value;
    // The tie-breaker: the whole text for names, and only the zone after '%' for IPv6 addresses.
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
            // Only the part before '%' is converted. "fe80::1%eth0" gives the address bytes and
            // the text "eth0".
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
    // Throws when there is no data module or no options, so the layout functions report an
    // unopened database as an error.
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
    // Single-shot and restarted at each change, so the re-sort happens once changes pause for
    // SettleMs.
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &THostsSortModel::resort);
}

void THostsSortModel::setSourceModel(QAbstractItemModel* source)
{
    QSortFilterProxyModel::setSourceModel(source);
    // Unsorted grids never start the timer, so with no column and no state sort nothing is
    // reordered.
    const auto changed = [this] {
        if (sorted())
            m_settle.start();
    };
    connect(source, &QAbstractItemModel::dataChanged, this, changed);
    connect(source, &QAbstractItemModel::rowsInserted, this, changed);
}

void THostsSortModel::SetHeld(bool held)
{
    m_held = held;
    // Releasing the hold catches up with any re-sort skipped while it lasted.
    if (!held && sorted())
        m_settle.start();
}

void THostsSortModel::SetAlerts(const TAlerts* alerts, int ipColumn)
{
    m_alerts = alerts;
    m_ipColumn = ipColumn;
    // State changes matter only to the down-first order; the column order needs only the source
    // signals.
    connect(alerts, &TAlerts::StatesChanged, this, [this] {
        if (m_downFirst)
            m_settle.start();
    });
}

void THostsSortModel::SetDownFirst(bool on)
{
    // Avoids a needless re-sort when the menu action reports the current value again.
    if (on == m_downFirst)
        return;
    m_downFirst = on;
    sort(m_column, m_order);
}

void THostsSortModel::sort(int column, Qt::SortOrder order)
{
    m_column = column;
    m_order = order;
    // Without a column the state alone sorts, stable over the stored order (see lessThan).
    if (column < 0 && stateSorts())
        QSortFilterProxyModel::sort(m_ipColumn, Qt::AscendingOrder);
    else
        QSortFilterProxyModel::sort(column, order);
}

void THostsSortModel::resort()
{
    // Checked again here because the timer can fire after a hold began or after sorting was turned
    // off.
    if (m_held || !sorted())
        return;
    sort(m_column, m_order);
}

bool THostsSortModel::isDown(int sourceRow) const
{
    const QString host = sourceModel()->index(sourceRow, m_ipColumn).data(Qt::EditRole).toString();
    // The IP cell's edit value is the key TAlerts uses. Callers reach this only through
    // stateSorts, which ensures m_alerts is set.
    return m_alerts->Status(host).State == THostState::Down;
}

QVariant THostsSortModel::data(const QModelIndex& index, int role) const
{
    // Only the IP column's tooltip and accessible text carry the state; every other role and
    // column passes through.
    if (m_alerts && index.column() == m_ipColumn && (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)) {
        const QString host = QSortFilterProxyModel::data(index, Qt::EditRole).toString();
        if (!host.isEmpty()) {
            const QString text = HostStateText(m_alerts->Status(host), DateTimeToQt(Now()));
            // The accessible text replaces what the cell would say, so it leads with the address
            // before the state.
            return role == Qt::ToolTipRole ? text : host + QStringLiteral(", ") + text;
        }
    }
    return QSortFilterProxyModel::data(index, role);
}

bool THostsSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (stateSorts()) {
        const bool downLeft = isDown(left.row());
        const bool downRight = isDown(right.row());
        // A descending sort asks lessThan(right, left): the down host still has to win.
        if (downLeft != downRight)
            return sortOrder() == Qt::AscendingOrder ? downLeft : downRight;
        // With both hosts up or both down and no column chosen, the source row order keeps the
        // stored order.
        if (m_column < 0)
            return left.row() < right.row();
    }
    const QVariant a = left.data(Qt::EditRole);
    const QVariant b = right.data(Qt::EditRole);
    // A null cell sorts before any value; two nulls compare as equal.
    if (a.isNull() || b.isNull())
        return a.isNull() && !b.isNull();
    const QString ta = a.toString();
    const QString tb = b.toString();
    const auto* hosts = qobject_cast<const THostsQuery*>(sourceModel());
    if (hosts && left.column() == hosts->FieldIndex(QStringLiteral("IP"))) {
        const THostSortKey ka(ta);
        const THostSortKey kb(tb);
        // Applies only when both cells are valid hosts; otherwise the text comparisons below
        // decide.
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
    // When only one side is a number, the number sorts first.
    if (numberA != numberB)
        return numberA;
    const int byLocale = QString::localeAwareCompare(ta.toCaseFolded(), tb.toCaseFolded());
    // Compares case-folded text in the locale first. Texts equal that way fall back to a plain
    // comparison, so distinct texts never compare as equal.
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
    // Stored as base64 text by SaveMainLayout. Empty or undecodable text leaves the window's
    // designed size and place.
    const QByteArray geometry = QByteArray::fromBase64(o.Value(Option::MainGeometry).toLatin1());
    if (!geometry.isEmpty())
        window.restoreGeometry(geometry);
    const int infoHeight = o.Value(Option::MainInfoHeight);
    const QList<int> sizes = window.spMain->sizes();
    // Applies only with exactly two panes: the info pane gets the saved height and the grid pane
    // the rest of the current total.
    if (infoHeight > 0 && sizes.size() == 2)
        window.spMain->setSizes({ infoHeight, qMax(0, sizes[0] + sizes[1] - infoHeight) });
    const QStringList widths = o.Value(Option::HostsColumnWidths).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int c = 0; c < widths.size(); ++c) {
        bool ok = false;
        const int width = widths.at(c).toInt(&ok);
        // Values that are not numbers or fall outside 1 to 5000 are skipped, so a damaged option
        // keeps that column's designed width.
        if (ok && width > 0 && width <= 5000)
            window.DBGHosts->setColumnWidth(c, width);
    }
    // An order of a column that no longer exists is no order.
    const int column = o.Value(Option::HostsSortColumn);
    const auto order = o.Value(Option::HostsSortOrder) == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView* header = window.DBGHosts->horizontalHeader();
    // With sorting on in the view, moving the indicator re-sorts the proxy. A saved column at or
    // past the header's count becomes -1, the unsorted order.
    header->setSortIndicator(column < header->count() ? column : -1, order);
    const bool downFirst = o.Value(Option::HostsDownFirst) == 1;
    // Found by the object name BindHostStates gives it; before binding there is no such action and
    // nothing is checked.
    if (auto* action = header->findChild<QAction*>(QStringLiteral("acDownFirst")))
        action->setChecked(downFirst);
    if (window.HostsOrder)
        window.HostsOrder->SetDownFirst(downFirst);
}

void SaveMainLayout(const TfMain& window)
{
    TOptions& o = options();
    o.SetValue(Option::MainGeometry, QString::fromLatin1(window.saveGeometry().toBase64()));
    const QList<int> sizes = window.spMain->sizes();
    // A collapsed or missing pane saves nothing, so a zero height never replaces the remembered
    // one.
    if (!sizes.isEmpty() && sizes[0] > 0)
        o.SetValue(Option::MainInfoHeight, sizes[0]);
    QStringList widths;
    const QHeaderView* header = window.DBGHosts->horizontalHeader();
    for (int c = 0; c < header->count(); ++c)
        widths << QString::number(header->sectionSize(c));
    o.SetValue(Option::HostsColumnWidths, widths.join(QLatin1Char(',')));
    const int column = header->sortIndicatorSection();
    // Out-of-range sections are saved as -1, which means unsorted.
    o.SetValue(Option::HostsSortColumn, column >= 0 && column < header->count() ? column : -1);
    o.SetValue(Option::HostsSortOrder, header->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0);
    o.SetValue(Option::HostsDownFirst, window.HostsOrder && window.HostsOrder->DownFirst() ? 1 : 0);
}

void BindHostStates(QTableView* grid, THostsSortModel* order, const TAlerts* alerts, int ipColumn)
{
    order->SetAlerts(alerts, ipColumn);
    QHeaderView* header = grid->horizontalHeader();
    // Parented to the header, so it is deleted with the header.
    auto* action = new QAction(txtDownHostsFirst, header);
    action->setObjectName(QStringLiteral("acDownFirst"));
    action->setCheckable(true);
    action->setChecked(order->DownFirst());
    QObject::connect(action, &QAction::toggled, order, &THostsSortModel::SetDownFirst);
    header->addAction(action);
    // ActionsContextMenu makes the header's actions its right-click menu.
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
}
