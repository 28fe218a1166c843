#pragma once

#include "alerts/uHostState.h"
#include "alerts/uOutages.h"
#include "mail/uWebhook.h"

#include <QObject>
#include <QSqlDatabase>
#include <QStringList>

#include <functional>

class TOptions;

// Host state fed from the stored results, kept in Outages, and told to the operator: one log line per change at
// once, and per cycle one desktop notification and one e-mail listing the changes gathered.
class TAlerts : public QObject
{
    Q_OBJECT

public:
    TAlerts(const QSqlDatabase& db, const TOptions* options, QObject* parent = nullptr);

    // The states as the file left them; a failure is logged and the states start unknown.
    void Load();
    // After a result's Details row was stored, before anything else is inserted.
    // rttMs: the echo's round trip when it was answered (told to webhooks), -1 when not known.
    void HandleResult(const QString& host, bool ok, int rttMs = -1);
    // End of a cycle: tells the changes gathered since the last call, if any.
    void Flush();
    // After every ping and outage was deleted.
    void Reset();
    // Drops the state of hosts that are gone.
    void KeepHosts(const QStringList& hosts);

    THostStatus Status(const QString& host) const { return m_states.Status(host); }
    QStringList DownHosts() const { return m_states.DownHosts(); }
    bool AnyKnown() const { return m_states.AnyKnown(); }
    QList<TOutageRecord> OutagesOf(const QString& host) const { return m_outages.OfHost(host); }
    // "IP (alias)", or the IP alone for a host without an alias.
    QString HostLabel(const QString& host) const;

    // The alert e-mail; it must not block (the report's schedule waits for nothing). Not called when QueueAlerts
    // is set.
    std::function<void(const QString& subject, const QString& body)> SendEmail;
    // The cycle's changes handed over at once, for the outbox: the e-mail (when email is true, as AlertEmail says)
    // and one event per change for the webhook.
    std::function<void(const QString& subject, const QString& body, bool email, const QList<TWebhookEvent>& changes)>
        QueueAlerts;

signals:
    void LogLine(const QString& line);
    void StatesChanged();
    // The changes of a cycle for the desktop: critical when a host went down; host is the first that changed.
    void DesktopAlert(const QString& title, const QString& body, bool critical, const QString& host);

private:
    QString hostAlias(const QString& host) const;
    double lossPercent(const QString& host) const;
    QString storedTimeOfLastInsert() const;
    void writeOutage(const THostChange& change);
    void applyThresholds();

    QSqlDatabase m_db;
    const TOptions* m_options;
    THostStates m_states;
    TOutages m_outages;
    QList<QString> m_pendingLines;
    QList<TWebhookEvent> m_pendingEvents;
    // The same changes for the desktop, without the time of the log line: the notification has its own.
    QStringList m_pendingDesktop;
    bool m_pendingDown = false;
    QString m_firstHost;
    QString m_firstLabel;
    THostState m_firstState = THostState::Unknown;
    bool m_writeFailureLogged = false;
};

// At most `limit` lines, then "and N more".
QString ShortList(const QStringList& lines, int limit = 10);
