#pragma once

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private D-Bus session bus (dbus-daemon on a socket in a temporary folder), made the process's session bus
// before anything has used one; stopped when destroyed.
class SessionBus
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool Start();
    QString Address() const { return m_address; }
    QString ErrorText() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
    QString m_error;
};

// The desktop's notification service, played on a bus of the test's own: records each Notify call.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString Summary;
        QString Body;
        QString AppIcon;
        QStringList Actions;
        QVariantMap Hints;
    };

    // Registers the service on its own connection to the bus at address.
    bool Register(const QString& address);
    // Leaves the bus as a service that stopped would; Register comes back.
    void Unregister();
    // The operator chose an action on notification id (1 for the first received).
    void InvokeAction(uint id, const QString& action);
    QList<Notification> Received;
    QStringList Capabilities{ QStringLiteral("body") };

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
};
