/*
 * Draws and reports the host states that TAlerts works out. Free functions turn a state into a
 * colour, a mark, a tray icon and text. THostStateDelegate paints the mark and a tooltip in the
 * grid's IP column. TAlertsView keeps the tray icon and hands each DesktopAlert to
 * TDesktopNotifier, falling back on the tray balloon when the notifier emits Refused. TOutagesPane
 * lists one host's outages read from the database. On StatesChanged the view repaints the grid at
 * once and refreshes the tray after a short delay, so a burst of results costs one tray update;
 * nothing here changes the states, they are only read through TAlerts.
 */
#include "alerts/uAlertsView.h"

#include "alerts/uAlerts.h"
#include "alerts/uDesktopNotify.h"
#include "common/uError.h"
#include "i18n/uDateText.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QColor HostStateColour(THostState state)
{
    // Fixed sRGB hues: green for Up, red for Down, and grey for Unknown.
    return state == THostState::Up  ? QColor(0x2e, 0xa0, 0x43)
        : state == THostState::Down ? QColor(0xd3, 0x2f, 0x2f)
                                    : QColor(0x75, 0x75, 0x75);
}

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& colour)
{
    // Each 0–1 channel is linearised from sRGB before weighting; the weights sum to 1, so white
    // gives 1.0 and black 0.0.
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The ratio runs from 1 (equal luminance) to 21 (black against white: 1.05 / 0.05); the 0.05
    // keeps it finite for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor HostStateMarkColour(THostState state, const QColor& background)
{
    // Aimed above 3:1 so that the antialiased edge still reads; the hue stays, only the lightness moves, in
    // whichever direction needs the smaller step.
    constexpr double aim = 3.6;
    const QColor base = HostStateColour(state).toHsl();
    if (contrast(base, background) >= aim)
        return HostStateColour(state);
    // In 8-bit channels, as the mark is drawn.
    const auto withLightness = [&base](double l) {
        // Going through rgb() rounds to 8-bit channels, so the contrast is checked on the very
        // colour that is returned.
        return QColor(QColor::fromHslF(base.hslHueF(), base.hslSaturationF(), std::clamp(l, 0.0, 1.0)).rgb());
    };
    const double start = base.lightnessF();
    // Steps of 0.02 outward from the state's own lightness, the darker side tried before the
    // lighter at each distance, so the first hit is the smallest change, darker on a tie; a
    // lightness of 0.45 tries 0.43, 0.47, 0.41, 0.49 and so on, and candidates outside 0..1 are
    // skipped.
    for (double step = 0.02; step <= 1.0; step += 0.02) {
        for (const double l : { start - step, start + step }) {
            if (l >= 0.0 && l <= 1.0 && contrast(withLightness(l), background) >= aim)
                return withLightness(l);
        }
    }
    // When no lightness of the hue reaches the aim, black or white is used; 0.18 is about where
    // the two give equal contrast, since (0.18 + 0.05) / 0.05 ≈ 1.05 / (0.18 + 0.05).
    return luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
}

void DrawHostStateMark(QPainter* painter, const QRectF& rect, THostState state, const QColor& background)
{
    const QColor colour = HostStateMarkColour(state, background);
    // save and restore keep the antialiasing hint, pen and brush from leaking into the rest of the
    // cell's painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (state == THostState::Unknown) {
        // A stroke thick enough to have whole pixels of the colour at the grid's size.
        const double pen = std::max(1.6, rect.width() / 4.5);
        painter->setPen(QPen(colour, pen));
        painter->setBrush(Qt::NoBrush);
        // Inset by half the pen so the stroke's outer edge stays inside rect.
        painter->drawEllipse(rect.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2));
    } else {
        const bool up = state == THostState::Up;
        // The triangle spans the whole rect: the tip at the top centre for up or the bottom centre
        // for down, and the base along the opposite edge.
        const QPointF tip(rect.center().x(), up ? rect.top() : rect.bottom());
        const double base = up ? rect.bottom() : rect.top();
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawPolygon(QPolygonF({ tip, QPointF(rect.left(), base), QPointF(rect.right(), base) }));
    }
    painter->restore();
}

QIcon HostStateIcon(THostState state)
{
    const auto load = [](const char* name) {
        QIcon icon;
        // Six sizes per icon let the tray pick one close to its own size.
        for (const int size : { 16, 22, 24, 32, 48, 64 })
            icon.addFile(
                QStringLiteral(":/icons/%1/io.github.tarquel.TarquelMONITOR-%2.png").arg(size).arg(QLatin1String(name)),
                QSize(size, size));
        return icon;
    };
    // Loaded on the first call and shared by every later one.
    static const QIcon unknown = load("unknown");
    static const QIcon up = load("up");
    static const QIcon down = load("down");
    return state == THostState::Up ? up : state == THostState::Down ? down : unknown;
}

QString StateDurationText(qint64 seconds)
{
    const auto part = [](const QString& format, qint64 n) { return FormatEntry(format, { n }); };
    // A Since later than now reads as 0 seconds.
    seconds = std::max<qint64>(0, seconds);
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    // Only the two largest units from the largest non-zero one: 7 500 s gives hours and minutes (2
    // and 5), 90 061 s gives days and hours (1 and 1) with the minute and second dropped, 3 600 s
    // gives 1 hour alone, and 125 s gives 2 minutes.
    if (days > 0)
        return hours > 0 ? part(txtDurationDays, days) + QLatin1Char(' ') + part(txtDurationHours, hours)
                         : part(txtDurationDays, days);
    if (hours > 0)
        return minutes > 0 ? part(txtDurationHours, hours) + QLatin1Char(' ') + part(txtDurationMinutes, minutes)
                           : part(txtDurationHours, hours);
    if (minutes > 0)
        return part(txtDurationMinutes, minutes);
    return part(txtDurationSeconds, seconds);
}

QString HostStateText(const THostStatus& status, const QDateTime& now)
{
    if (status.State == THostState::Unknown)
        return txtHostNoResult;
    // Since is parsed in this fixed form; when it does not parse, the text keeps the start time
    // but leaves out the length.
    const QDateTime since = QDateTime::fromString(status.Since, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QString sinceText = DateTimeFieldText(status.Since);
    const QString format = status.State == THostState::Down ? txtHostDownSinceFor : txtHostUpSinceFor;
    if (!since.isValid())
        return FormatEntry(status.State == THostState::Down ? txtHostDownSince : txtHostUpSince, { sinceText });
    return FormatEntry(format, { sinceText, StateDurationText(since.secsTo(now)) });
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
    // The host is read from EditRole, the raw address; a cell without one is painted as a plain
    // cell with no mark.
    const QString host = index.data(Qt::EditRole).toString();
    if (host.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A mark in a narrow strip before the address: the column keeps its width and the address stays readable,
    // where an icon would elide it.
    constexpr int strip = 10;
    // The row's panel (selection, hover, alternate colour) is drawn once across the whole cell
    // with the text cleared, then the base class paints the text into the rect shifted right by
    // strip, so the mark sits on the same background.
    QStyleOptionViewItem whole(option);
    initStyleOption(&whole, index);
    whole.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);
    QStyleOptionViewItem rest(option);
    rest.rect.setLeft(option.rect.left() + strip);
    QStyledItemDelegate::paint(painter, rest, index);
    // The colour the style filled the row with, so that the mark stands out from it, selected or not.
    const QPalette::ColorGroup group = !(whole.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (whole.state & QStyle::State_Active)                                ? QPalette::Active
                                                                              : QPalette::Inactive;
    // Chosen in the order the style fills: the highlight when selected, else the item's own
    // background brush, else the alternate row colour, else the base.
    QColor background = whole.palette.color(group, QPalette::Base);
    if (whole.state & QStyle::State_Selected)
        background = whole.palette.color(group, QPalette::Highlight);
    else if (whole.backgroundBrush.style() != Qt::NoBrush)
        background = whole.backgroundBrush.color();
    else if (whole.features & QStyleOptionViewItem::Alternate)
        background = whole.palette.color(group, QPalette::AlternateBase);
    // At most 8 px and 2 px clear above and below: a 20-px row gives 8, a 10-px row 6; the mark is
    // centred vertically, 1 px in from the left edge of the strip.
    const double size = std::min(8.0, option.rect.height() - 4.0);
    DrawHostStateMark(painter, QRectF(option.rect.left() + 1, option.rect.center().y() + 0.5 - size / 2, size, size),
                      m_alerts->Status(host).State, background);
}

bool THostStateDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    // Only tooltips are handled here; other help events go to the base class.
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString host = index.data(Qt::EditRole).toString();
    const QString text = HostStateText(m_alerts->Status(host), DateTimeToQt(Now()));
    // An empty text hides any tooltip already shown, so a cell without a host shows none;
    // returning true keeps the view from showing one of its own.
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
    , m_ipColumn(ipColumn)
{
    // Parented to the grid, so the delegate lives as long as the grid.
    grid->setItemDelegateForColumn(ipColumn, new THostStateDelegate(alerts, grid));
    m_notifier = new TDesktopNotifier(this);
    // A notification that no service took is told again in the tray; choosing "open" on one brings
    // up its host.
    connect(m_notifier, &TDesktopNotifier::Refused, this, &TAlertsView::showInTray);
    connect(m_notifier, &TDesktopNotifier::Opened, this, &TAlertsView::ShowHost);
    m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(HostStateIcon(TrayState()));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a click or a double click brings the window up; other activations, such as the
        // context menu, are ignored.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    });
    // The panel often starts after the program at login, and may be restarted: its coming and going is watched.
    m_trayCheck = new QTimer(this);
    m_trayCheck->setInterval(TrayCheckMs);
    connect(m_trayCheck, &QTimer::timeout, this, &TAlertsView::checkTray);
    m_trayCheck->start();
    // Single-shot and started only when idle, so further StatesChanged within the 100 ms add
    // nothing: the tray is redrawn once, 100 ms after the first change of a burst.
    m_trayRefresh = new QTimer(this);
    m_trayRefresh->setSingleShot(true);
    m_trayRefresh->setInterval(100);
    connect(m_trayRefresh, &QTimer::timeout, this, [this] {
        m_tray->setIcon(HostStateIcon(TrayState()));
        m_tray->setToolTip(TrayToolTip());
    });
    connect(alerts, &TAlerts::StatesChanged, this, &TAlertsView::update);
    connect(alerts, &TAlerts::DesktopAlert, this, &TAlertsView::notify);
    // Run once here so the tray's picture is set and a tray already present shows the icon without
    // waiting for the first timer tick.
    update();
    checkTray();
}

void TAlertsView::checkTray()
{
    const bool present = QSystemTrayIcon::isSystemTrayAvailable();
    // Acts only on a change; since m_trayPresent starts false, the first call shows the icon when
    // a tray is there.
    if (present == m_trayPresent)
        return;
    m_trayPresent = present;
    // Shown afresh on each arrival: the icon docks into the new host.
    m_tray->setVisible(present);
    emit TrayPresenceChanged(present);
}

THostState TAlertsView::TrayState() const
{
    // Any down host makes the tray show down; otherwise up once any host has a result, and unknown
    // before that.
    if (!m_alerts->DownHosts().isEmpty())
        return THostState::Down;
    return m_alerts->AnyKnown() ? THostState::Up : THostState::Unknown;
}

QString TAlertsView::TrayToolTip() const
{
    const QStringList down = m_alerts->DownHosts();
    if (down.isEmpty())
        return m_alerts->AnyKnown() ? txtTrayAllUp : txtTrayNoResult;
    // Only the lines shown are looked up.
    constexpr int shown = 10;
    QStringList lines;
    // DownHosts comes longest down first, so those are the ones listed: 13 down hosts give 10
    // lines and "and 3 more".
    for (const QString& host : down.mid(0, shown))
        lines << FormatEntry(txtTrayDownLine,
                             { m_alerts->HostLabel(host), DateTimeFieldText(m_alerts->Status(host).Since) });
    if (down.size() > shown)
        lines << FormatEntry(txtAndMore, { int(down.size() - shown) });
    return txtTrayDown + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

void TAlertsView::update()
{
    // The grid's marks repaint at once; the tray waits for the refresh timer.
    m_grid->viewport()->update();
    if (!m_trayRefresh->isActive())
        m_trayRefresh->start();
}

void TAlertsView::notify(const QString& title, const QString& body, bool critical, const QString& host)
{
    // The host goes along as the notification's key, so "open" on it comes back through Opened to
    // ShowHost.
    m_notifier->Send(title, body, critical ? TNotifyUrgency::Critical : TNotifyUrgency::Normal, host, txtNotifyOpen);
}

void TAlertsView::NotifyInformation(const QString& title, const QString& body)
{
    m_notifier->Send(title, body, TNotifyUrgency::Normal);
}

void TAlertsView::showInTray(const QString& title, const QString& body, TNotifyUrgency urgency)
{
    // Without a notification service the tray's balloon says it; without a tray either, the log has it already.
    if (m_trayPresent && m_tray->isVisible() && QSystemTrayIcon::supportsMessages())
        m_tray->showMessage(
            title, body, urgency == TNotifyUrgency::Critical ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

void TAlertsView::ShowHost(const QString& host)
{
    m_window->show();
    // Clears the minimized flag and asks for active in one step so a minimized window comes back;
    // raise and activateWindow then bring it forward.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->raise();
    m_window->activateWindow();
    QAbstractItemModel* model = m_grid->model();
    if (!model)
        return;
    // A linear search of the IP column by raw address: the first matching row becomes current and
    // is scrolled into view; a host not in the grid leaves the selection as it was.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, m_ipColumn);
        if (index.data(Qt::EditRole).toString() == host) {
            m_grid->setCurrentIndex(index);
            m_grid->scrollTo(index);
            m_grid->setFocus();
            return;
        }
    }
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
    m_grid->setAccessibleName(txtNameOutagesGrid);
    m_grid->setHorizontalHeaderLabels({ txtColOutageFrom, txtColOutageTo, txtColOutageLength });
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->verticalHeader()->hide();
    // Row height is the font's height plus 6 px.
    m_grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_grid);
    Reload();
}

void TOutagesPane::Reload()
{
    QList<TOutageRecord> outages;
    // An error from TOutages leaves the list empty, so the grid shows no rows instead of failing.
    try {
        outages = TOutages(m_db).OfHost(m_host);
    } catch (const EMonitorError&) {
        // A file without the table shows the details as before.
    }
    // setRowCount also drops the rows of a previous load before the new ones are filled in.
    m_grid->setRowCount(int(outages.size()));
    for (int row = 0; row < outages.size(); ++row) {
        const TOutageRecord& outage = outages.at(row);
        // An outage still open has an empty UpAt: the "to" column says it is ongoing, and the
        // length is worked out by OutageLengthText with the empty end.
        const QString texts[] = { DateTimeFieldText(outage.DownAt),
                                  outage.UpAt.isEmpty() ? txtOutageOngoing : DateTimeFieldText(outage.UpAt),
                                  OutageLengthText(outage.DownAt, outage.UpAt) };
        for (int column = 0; column < 3; ++column)
            m_grid->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
}
