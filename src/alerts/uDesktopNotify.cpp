/*
 * Sends desktop notifications over the session bus to the freedesktop notification service without
 * ever waiting: each call is asynchronous and answered through a QDBusPendingCallWatcher.
 * askCapabilities learns whether the service shows actions. Send attaches an "open" action only
 * then and stores each returned id with its key, so that an ActionInvoked signal becomes Opened,
 * while NotificationClosed drops the id. A failed Notify call clears what was learned, so the next
 * Send asks again, and emits Refused.
 */
#include "alerts/uDesktopNotify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString OpenAction = QStringLiteral("open");
// Long enough for a busy desktop, short enough that a hung service does not pile up calls.
constexpr int CallTimeoutMs = 5000;

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

} // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent)
    : QObject(parent)
{
    askCapabilities();
}

void TDesktopNotifier::askCapabilities()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (!m_signalsConnected) {
        // From whichever connection owns the service now: it may be replaced while the program runs.
        m_signalsConnected = bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                                         SLOT(actionInvoked(uint, QString)))
            && bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                           SLOT(notificationClosed(uint, uint)));
    }
    // Set before the reply arrives, so Sends made while it is pending do not ask a second time.
    m_capabilitiesAsked = true;
    auto* watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities")), CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            // Asked again with the next notification: the service may start later than the program.
            m_capabilitiesAsked = false;
            return;
        }
        m_actions = reply.value().contains(QStringLiteral("actions"));
    });
}

void TDesktopNotifier::Send(const QString& title, const QString& body, TNotifyUrgency urgency, const QString& key,
                            const QString& openText)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        emit Refused(title, body, urgency);
        return;
    }
    if (!m_capabilitiesAsked)
        askCapabilities();
    QStringList actions;
    if (m_actions && !key.isEmpty() && !openText.isEmpty())
        actions << OpenAction << openText;
    QVariantMap hints;
    // The urgency hint is sent as a byte, hence the uchar.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.tarquel.TarquelMONITOR"));
    QDBusMessage message = call(QStringLiteral("Notify"));
    // A replaces-id of 0 asks for a new notification, and a timeout of -1 leaves how long it stays
    // to the service.
    message << QStringLiteral("Tarquel MONITOR") << 0u << QStringLiteral("io.github.tarquel.TarquelMONITOR") << title
            << body << actions << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body, urgency, key, withAction = !actions.isEmpty()](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    // The service may have gone; what was learned is cleared so the next Send asks
                    // for the capabilities again.
                    m_capabilitiesAsked = false;
                    m_actions = false;
                    emit Refused(title, body, urgency);
                    return;
                }
                // Only notifications offering the action are stored, mapping the id the service
                // returned to the key.
                if (withAction)
                    m_keys.insert(reply.value(), key);
            });
}

void TDesktopNotifier::actionInvoked(uint id, const QString& action)
{
    // Another program's notification has an id of the same service: only ours are in the table.
    const auto it = m_keys.constFind(id);
    if (it == m_keys.cend() || action != OpenAction)
        return;
    emit Opened(*it);
}

void TDesktopNotifier::notificationClosed(uint id, uint)
{
    // Removing closed notifications keeps the table from growing with every alert.
    m_keys.remove(id);
}
