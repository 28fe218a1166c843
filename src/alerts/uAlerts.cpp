/*
 * Turns each ping result into a host state change through m_states and records outages through
 * m_outages. Alert lines, webhook events and desktop texts gather until Flush sends them as one
 * batch. Load restores the states from stored outages. HandleResult re-reads the thresholds from
 * the options on every call. Flush builds the subject from the number of changes and the first
 * change, then hands the batch to QueueAlerts or else SendEmail.
 */
#include "alerts/uAlerts.h"

#include "common/uError.h"
#include "i18n/uDateText.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>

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
        // The larger threshold is passed: down after 3 and up after 5 gives 5.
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
    // last_insert_rowid belongs to the connection, so this gives the right time only when called
    // right after that ping's Details insert on m_db. Otherwise it gives an empty string.
    if (query.exec(QStringLiteral("SELECT PingDatetime FROM Details WHERE ID = last_insert_rowid()")) && query.next())
        return query.value(0).toString();
    return QString();
}

namespace {

QString StateName(THostState state)
{
    return state == THostState::Down ? QStringLiteral("down")
        : state == THostState::Up    ? QStringLiteral("up")
                                     : QStringLiteral("unknown");
}

// A stored local time as ISO 8601 with its offset, so that a receiver elsewhere reads the same instant.
QString IsoOfStored(const QString& stored)
{
    const QDateTime value = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!value.isValid())
        return QString();
    // Converting to the value's own offset makes the ISO text carry an explicit offset. An
    // unparsable time gives an empty Since.
    return value.toOffsetFromUtc(value.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

void TAlerts::HandleResult(const QString& host, bool ok, int rttMs)
{
    applyThresholds();
    // The time is passed as a callback, so its query runs only if Feed calls it.
    const auto change = m_states.Feed(host, ok, [this] { return storedTimeOfLastInsert(); });
    if (!change)
        return;
    // An outage is written when a known state is left or Down is entered. Unknown to Up writes
    // nothing.
    if (change->From != THostState::Unknown || change->To == THostState::Down)
        writeOutage(*change);
    emit StatesChanged();
    // AlertDownAfter of 0 turns alerts off, while states and outages are still kept.
    if (!change->Alerting() || m_options->Value(Option::AlertDownAfter) == 0)
        return;

    const QString label = HostLabel(host);
    const QString now = DateTimeText(Now());
    const QString line = change->To == THostState::Down
        ? FormatEntry(txtAlertDown, { now, label, DateTimeFieldText(change->DownAt) })
        : FormatEntry(txtAlertUp,
                      { now, label, DateTimeFieldText(change->UpAt), OutageLengthText(change->DownAt, change->UpAt) });
    emit LogLine(line);
    TWebhookEvent event;
    event.Event = StateName(change->To);
    event.Host = host;
    event.Alias = hostAlias(host);
    event.State = StateName(change->To);
    event.Previous = StateName(change->From);
    event.Since = IsoOfStored(change->To == THostState::Down ? change->DownAt : change->UpAt);
    // A failed echo sends -1; lossPercent gives -1 when the host has no pings in 24 hours.
    event.RttMs = ok ? rttMs : -1;
    event.LossPercent = lossPercent(host);
    event.Title = FormatEntry(change->To == THostState::Down ? txtAlertSubjectDown : txtAlertSubjectUp, { label });
    event.Message = line;
    m_pendingEvents << event;
    // The first change of a batch names the subject and the desktop alert's host.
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
    // One Down change marks the whole batch as down.
    m_pendingDown = m_pendingDown || change->To == THostState::Down;
}

void TAlerts::writeOutage(const THostChange& change)
{
    try {
        if (change.To == THostState::Down)
            m_outages.Open(change.Host, change.DownAt);
        else
            m_outages.Close(change.Host, change.UpAt);
        // A success re-arms the log line, so a later failure is told again.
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
    // The batch is copied and cleared before anything is emitted or called, so a change arriving
    // meanwhile starts a new batch.
    const QStringList lines = m_pendingLines;
    const QList<TWebhookEvent> events = m_pendingEvents;
    const QStringList desktop = m_pendingDesktop;
    const bool down = m_pendingDown;
    m_pendingLines.clear();
    m_pendingEvents.clear();
    m_pendingDesktop.clear();
    m_pendingDown = false;
    QString subject;
    // Three changes give the many-hosts subject with 3 and the first label.
    if (lines.size() > 1)
        subject = FormatEntry(txtAlertSubjectMany, { int(lines.size()), m_firstLabel });
    else
        subject
            = FormatEntry(m_firstState == THostState::Down ? txtAlertSubjectDown : txtAlertSubjectUp, { m_firstLabel });
    if (m_options->Enabled(Option::AlertDesktop))
        emit DesktopAlert(subject, ShortList(desktop), down, m_firstHost);
    const QString body = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    // QueueAlerts takes precedence and is told whether e-mail is on. Without it only the e-mail
    // goes out, and the webhook events are dropped.
    if (QueueAlerts)
        QueueAlerts(subject, body, m_options->Enabled(Option::AlertEmail), events);
    else if (m_options->Enabled(Option::AlertEmail) && SendEmail)
        SendEmail(subject, body);
}

void TAlerts::Reset()
{
    m_states.Clear();
    m_pendingLines.clear();
    m_pendingEvents.clear();
    m_pendingDesktop.clear();
    m_pendingDown = false;
    emit StatesChanged();
}

// Only the states are forgotten; stored outages are not touched.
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

QString TAlerts::hostAlias(const QString& host) const
{
    QSqlQuery query(m_db);
    QString alias;
    if (ExecBound(query, QStringLiteral("SELECT Alias FROM Hosts WHERE IP = ?"), { host }) && query.next())
        alias = query.value(0).toString().trimmed();
    // A line break in an alias would end a subject or a log line early: the alert goes out with a blank.
    for (QChar& c : alias) {
        // Control characters become blanks; simplified then trims and collapses runs of blanks.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return alias.simplified();
}

QString TAlerts::HostLabel(const QString& host) const
{
    const QString alias = hostAlias(host);
    return alias.isEmpty() ? host : host + QStringLiteral(" (") + alias + QLatin1Char(')');
}

double TAlerts::lossPercent(const QString& host) const
{
    QSqlQuery query(m_db);
    // Loss is 100 minus the 24-hour success rate, floored at 0: 97.5 gives 2.5, and 100.4 gives 0.
    if (query.exec(QStringLiteral("SELECT TotalPings24, SuccessRate24 FROM Hosts WHERE IP = ") + QuotedStr(host))
        && query.next() && query.value(0).toInt() > 0)
        return std::max(0.0, 100.0 - query.value(1).toDouble());
    return -1;
}

QString ShortList(const QStringList& lines, int limit)
{
    // With limit 5 and 8 lines, 5 lines are shown, then the and-more line with 3.
    if (lines.size() <= limit)
        return lines.join(QLatin1Char('\n'));
    return QStringList(lines.mid(0, limit)).join(QLatin1Char('\n')) + QLatin1Char('\n')
        + FormatEntry(txtAndMore, { int(lines.size() - limit) });
}
