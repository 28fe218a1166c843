#include "alerts/uAlerts.h"

#include "common/uError.h"
#include "i18n/uDateText.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QSet>
#include <QSqlQuery>

TAlerts::TAlerts(const QSqlDatabase& db, const TOptions* options, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_options(options)
    , m_outages(db)
{
}

void TAlerts::applyThresholds()
{
    m_states.SetThresholds(m_options->Value(Option::AlertDownAfter), m_options->Value(Option::AlertUpAfter));
}

void TAlerts::Load()
{
    applyThresholds();
    m_states.Clear();
    try {
        const int latest = qMax(m_options->Value(Option::AlertDownAfter), m_options->Value(Option::AlertUpAfter));
        const QHash<QString, THostStatus> states = m_outages.LoadStates(latest);
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            m_states.Restore(it.key(), *it);
    } catch (const EMonitorError& e) {
        emit LogLine(FormatEntry(txtOutageReadFailed, { e.Message() }));
    }
    emit StatesChanged();
}

QString TAlerts::storedTimeOfLastInsert() const
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("SELECT PingDatetime FROM Details WHERE ID = last_insert_rowid()")) && query.next())
        return query.value(0).toString();
    return QString();
}

void TAlerts::HandleResult(const QString& host, bool ok)
{
    applyThresholds();
    const auto change = m_states.Feed(host, ok, [this] { return storedTimeOfLastInsert(); });
    if (!change)
        return;
    if (change->From != THostState::Unknown || change->To == THostState::Down)
        writeOutage(*change);
    emit StatesChanged();
    if (!change->Alerting() || m_options->Value(Option::AlertDownAfter) == 0)
        return;

    const QString label = HostLabel(host);
    const QString now = DateTimeText(Now());
    const QString line = change->To == THostState::Down
        ? FormatEntry(txtAlertDown, { now, label, DateTimeFieldText(change->DownAt) })
        : FormatEntry(txtAlertUp,
                      { now, label, DateTimeFieldText(change->UpAt), OutageLengthText(change->DownAt, change->UpAt) });
    emit LogLine(line);
    if (m_pendingLines.isEmpty()) {
        m_firstLabel = label;
        m_firstState = change->To;
        m_firstHost = host;
    }
    m_pendingLines << line;
    m_pendingDesktop << (change->To == THostState::Down
                             ? FormatEntry(txtNotifyDown, { label, DateTimeFieldText(change->DownAt) })
                             : FormatEntry(txtNotifyUp,
                                           { label, DateTimeFieldText(change->UpAt),
                                             OutageLengthText(change->DownAt, change->UpAt) }));
    m_pendingDown = m_pendingDown || change->To == THostState::Down;
}

void TAlerts::writeOutage(const THostChange& change)
{
    try {
        if (change.To == THostState::Down)
            m_outages.Open(change.Host, change.DownAt);
        else
            m_outages.Close(change.Host, change.UpAt);
        m_writeFailureLogged = false;
    } catch (const EMonitorError& e) {
        // The pings go on being stored; one line tells the operator, not one per change.
        if (!m_writeFailureLogged)
            emit LogLine(FormatEntry(txtOutageWriteFailed, { e.Message() }));
        m_writeFailureLogged = true;
    }
}

void TAlerts::Flush()
{
    if (m_pendingLines.isEmpty())
        return;
    const QStringList lines = m_pendingLines;
    const QStringList desktop = m_pendingDesktop;
    const bool down = m_pendingDown;
    m_pendingLines.clear();
    m_pendingDesktop.clear();
    m_pendingDown = false;
    QString subject;
    if (lines.size() > 1)
        subject = FormatEntry(txtAlertSubjectMany, { int(lines.size()), m_firstLabel });
    else
        subject
            = FormatEntry(m_firstState == THostState::Down ? txtAlertSubjectDown : txtAlertSubjectUp, { m_firstLabel });
    if (m_options->Enabled(Option::AlertDesktop))
        emit DesktopAlert(subject, ShortList(desktop), down, m_firstHost);
    if (m_options->Enabled(Option::AlertEmail) && SendEmail)
        SendEmail(subject, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

void TAlerts::Reset()
{
    m_states.Clear();
    m_pendingLines.clear();
    m_pendingDesktop.clear();
    m_pendingDown = false;
    emit StatesChanged();
}

void TAlerts::KeepHosts(const QStringList& hosts)
{
    const QSet<QString> keep(hosts.cbegin(), hosts.cend());
    bool changed = false;
    for (const QString& host : m_states.Hosts()) {
        if (!keep.contains(host)) {
            m_states.Forget(host);
            changed = true;
        }
    }
    if (changed)
        emit StatesChanged();
}

QString TAlerts::HostLabel(const QString& host) const
{
    QSqlQuery query(m_db);
    QString alias;
    if (ExecBound(query, QStringLiteral("SELECT Alias FROM Hosts WHERE IP = ?"), { host }) && query.next())
        alias = query.value(0).toString().trimmed();
    return alias.isEmpty() ? host : host + QStringLiteral(" (") + alias + QLatin1Char(')');
}

QString ShortList(const QStringList& lines, int limit)
{
    if (lines.size() <= limit)
        return lines.join(QLatin1Char('\n'));
    return QStringList(lines.mid(0, limit)).join(QLatin1Char('\n')) + QLatin1Char('\n')
        + FormatEntry(txtAndMore, { int(lines.size() - limit) });
}
