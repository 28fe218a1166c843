#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// Urgency levels of the freedesktop notifications.
enum class TNotifyUrgency
{
    Low = 0,
    Normal = 1,
    Critical = 2
};

// Notifications through the freedesktop notification service on the session bus, with the program's icon and
// desktop entry. Nothing waits for the service: a missing bus or service can never hold the program up, it only
// makes the notifier emit Refused, so that the caller may say it another way.
class TDesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit TDesktopNotifier(QObject* parent = nullptr);

    // With a key and an open text, the notification offers the action "open" where the service shows actions.
    void Send(const QString& title, const QString& body, TNotifyUrgency urgency, const QString& key = QString(),
              const QString& openText = QString());
    // The service said it shows actions (known once it answered).
    bool ShowsActions() const { return m_actions; }

signals:
    // The operator chose "open" on the notification sent with key.
    void Opened(const QString& key);
    // No bus or no service took the notification.
    void Refused(const QString& title, const QString& body, TNotifyUrgency urgency);

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void askCapabilities();

    QHash<uint, QString> m_keys; // notifications on screen with an action: their key
    bool m_actions = false;
    bool m_capabilitiesAsked = false;
    bool m_signalsConnected = false;
};
