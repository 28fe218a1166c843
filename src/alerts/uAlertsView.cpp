#include "alerts/uAlertsView.h"

#include "alerts/uAlerts.h"
#include "alerts/uDesktopNotify.h"
#include "common/uError.h"
#include "i18n/uDateText.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

QColor HostStateColour(THostState state)
{
    return state == THostState::Up  ? QColor(0x2e, 0xa0, 0x43)
        : state == THostState::Down ? QColor(0xd3, 0x2f, 0x2f)
                                    : QColor(0x9e, 0x9e, 0x9e);
}

namespace {

void drawStateMark(QPainter* painter, const QRectF& rect, THostState state)
{
    const QColor colour = HostStateColour(state);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(colour.darker(130));
    painter->setBrush(colour);
    painter->drawEllipse(rect);
    painter->restore();
}

} // namespace

QIcon HostStateIcon(THostState state)
{
    const auto paint = [](THostState of) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawStateMark(&painter, QRectF(3.5, 3.5, 9, 9), of);
        return QIcon(pixmap);
    };
    static const QIcon unknown = paint(THostState::Unknown);
    static const QIcon up = paint(THostState::Up);
    static const QIcon down = paint(THostState::Down);
    return state == THostState::Up ? up : state == THostState::Down ? down : unknown;
}

// ---------------------------------------------------------------------------------------------------------------
// THostStateDelegate

THostStateDelegate::THostStateDelegate(const TAlerts* alerts, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_alerts(alerts)
{
}

void THostStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString host = index.data(Qt::EditRole).toString();
    if (host.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A dot in a narrow strip before the address: the column keeps its width and the address stays readable,
    // where an icon would elide it.
    constexpr int strip = 8;
    QStyleOptionViewItem whole(option);
    initStyleOption(&whole, index);
    whole.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);
    QStyleOptionViewItem rest(option);
    rest.rect.setLeft(option.rect.left() + strip);
    QStyledItemDelegate::paint(painter, rest, index);
    drawStateMark(painter, QRectF(option.rect.left() + 2.5, option.rect.center().y() - 2.5, 5, 5),
                  m_alerts->Status(host).State);
}

bool THostStateDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString host = index.data(Qt::EditRole).toString();
    const THostStatus status = m_alerts->Status(host);
    QString text = txtHostNoResult;
    if (status.State == THostState::Down)
        text = FormatEntry(txtHostDownSince, { DateTimeFieldText(status.Since) });
    else if (status.State == THostState::Up)
        text = FormatEntry(txtHostUpSince, { DateTimeFieldText(status.Since) });
    QToolTip::showText(event->globalPos(), host.isEmpty() ? QString() : text, view);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// TAlertsView

TAlertsView::TAlertsView(TAlerts* alerts, QWidget* window, QTableView* grid, int ipColumn)
    : QObject(window)
    , m_alerts(alerts)
    , m_window(window)
    , m_grid(grid)
{
    grid->setItemDelegateForColumn(ipColumn, new THostStateDelegate(alerts, grid));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
                return;
            m_window->showNormal();
            m_window->raise();
            m_window->activateWindow();
        });
        m_tray->show();
    }
    connect(alerts, &TAlerts::StatesChanged, this, &TAlertsView::update);
    connect(alerts, &TAlerts::DesktopAlert, this, &TAlertsView::notify);
    update();
}

THostState TAlertsView::TrayState() const
{
    if (!m_alerts->DownHosts().isEmpty())
        return THostState::Down;
    return m_alerts->AnyKnown() ? THostState::Up : THostState::Unknown;
}

QString TAlertsView::TrayToolTip() const
{
    const QStringList down = m_alerts->DownHosts();
    if (!down.isEmpty())
        return txtTrayDown + QLatin1Char('\n') + ShortList(down);
    return m_alerts->AnyKnown() ? txtTrayAllUp : txtTrayNoResult;
}

void TAlertsView::update()
{
    m_grid->viewport()->update();
    if (!m_tray)
        return;
    m_tray->setIcon(HostStateIcon(TrayState()));
    m_tray->setToolTip(TrayToolTip());
}

void TAlertsView::notify(const QString& title, const QString& body)
{
    if (m_tray && m_tray->isVisible() && QSystemTrayIcon::supportsMessages())
        m_tray->showMessage(title, body, QSystemTrayIcon::Warning);
    else
        SendDesktopNotification(title, body);
}

// ---------------------------------------------------------------------------------------------------------------
// TOutagesPane

TOutagesPane::TOutagesPane(const QSqlDatabase& db, const QString& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_db(db)
{
    setObjectName(QStringLiteral("pOutages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_grid = new QTableWidget(0, 3, this);
    m_grid->setHorizontalHeaderLabels({ txtColOutageFrom, txtColOutageTo, txtColOutageLength });
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_grid);
    Reload();
}

void TOutagesPane::Reload()
{
    QList<TOutageRecord> outages;
    try {
        outages = TOutages(m_db).OfHost(m_host);
    } catch (const EMonitorError&) {
        // A file without the table shows the details as before.
    }
    m_grid->setRowCount(int(outages.size()));
    for (int row = 0; row < outages.size(); ++row) {
        const TOutageRecord& outage = outages.at(row);
        const QString texts[] = { DateTimeFieldText(outage.DownAt),
                                  outage.UpAt.isEmpty() ? txtOutageOngoing : DateTimeFieldText(outage.UpAt),
                                  OutageLengthText(outage.DownAt, outage.UpAt) };
        for (int column = 0; column < 3; ++column)
            m_grid->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
}
