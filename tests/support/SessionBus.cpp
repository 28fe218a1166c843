/*
 * Starts a private dbus-daemon on a socket in a temporary folder and points
 * DBUS_SESSION_BUS_ADDRESS at it, so later session-bus users in this process land on it.
 * NotificationService joins that bus through one named connection, exports its slots at the
 * notifications path and records each Notify call. Unregister and InvokeAction find that same
 * connection by name, so Register has to run first.
 */
#include "SessionBus.h"

#include "TestProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
// The fixed name lets Unregister and InvokeAction reach the connection that Register opened
// without keeping a handle to it.
const QString ServiceConnection = QStringLiteral("tm-test-notifications");
}

SessionBus::~SessionBus()
{
    StopTestProcess(m_process);
}

bool SessionBus::Start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Example: with the folder at /tmp/x, the address becomes unix:path=/tmp/x/bus.
    m_address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    m_process.start(QStringLiteral("dbus-daemon"),
                    { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--address=") + m_address, QStringLiteral("--print-address=1") });
    // The daemon prints its address once it listens.
    if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(10000)) {
        m_error
            = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
        return false;
    }
    // The variable is set only after the daemon has answered, so a failed Start leaves the
    // inherited session bus in place.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

bool NotificationService::Register(const QString& address)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, ServiceConnection);
    // Dropping an object left from an earlier Register on the same named connection lets Register
    // run again after Unregister without registerObject failing.
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    return bus.isConnected()
        && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationService::Notify(const QString&, uint, const QString& appIcon, const QString& summary,
                                 const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    Received.append({ summary, body, appIcon, actions, hints });
    // Ids count from 1 in order of receipt, so the third notification gets 3, the id InvokeAction
    // expects.
    return uint(Received.size());
}

QStringList NotificationService::GetCapabilities()
{
    return Capabilities;
}

void NotificationService::Unregister()
{
    QDBusConnection bus(ServiceConnection);
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

void NotificationService::InvokeAction(uint id, const QString& action)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    // The signal carries the id first, then the action key.
    signal << id << action;
    QDBusConnection(ServiceConnection).send(signal);
}
