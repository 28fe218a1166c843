/*
 * Turns each host's results, in the order fed, into Up, Down or Unknown by counting runs of equal
 * outcomes against the thresholds, and reports each state change once as a THostChange.
 */
#include "alerts/uHostState.h"

#include <algorithm>

void THostStates::SetThresholds(int downAfter, int upAfter)
{
    m_downAfter = std::max(0, downAfter);
    // An upAfter below 1 is raised to 1, so at least one success is needed to end an outage.
    m_upAfter = std::max(1, upAfter);
}

std::optional<THostChange> THostStates::Feed(const QString& host, bool ok, const std::function<QString()>& storedTime)
{
    THostStatus& s = m_hosts[host];
    // A new run starts for a new host or when the outcome flips; only then is storedTime asked.
    if (s.Run == 0 || s.LastOk != ok) {
        s.LastOk = ok;
        s.Run = 0;
        s.RunStart = storedTime();
    }
    ++s.Run;

    THostChange change;
    change.Host = host;
    change.From = s.State;
    if (ok) {
        // A first success makes the host Up at once, whatever upAfter is; From is Unknown and
        // there is no DownAt.
        if (s.State == THostState::Unknown) {
            s.State = THostState::Up;
            s.Since = s.RunStart;
        } else if (s.State == THostState::Down && s.Run >= m_upAfter) {
            change.DownAt = s.Since;
            change.UpAt = s.RunStart;
            s.State = THostState::Up;
            s.Since = s.RunStart;
        } else {
            return std::nullopt;
        }
    } else {
        // With downAfter 3, failures at t1, t2 and t3 give Down on the third, with Since and
        // DownAt both t1.
        if (s.State == THostState::Down || m_downAfter == 0 || s.Run < m_downAfter)
            return std::nullopt;
        s.State = THostState::Down;
        s.Since = s.RunStart;
        change.DownAt = s.RunStart;
    }
    change.To = s.State;
    return change;
}

QStringList THostStates::DownHosts() const
{
    QList<std::pair<QString, QString>> down;
    for (auto it = m_hosts.cbegin(); it != m_hosts.cend(); ++it) {
        if (it->State == THostState::Down)
            down.append({ it->Since, it.key() });
    }
    // Pairs sort by Since, then by host; the fixed-width time text sorts in time order.
    std::sort(down.begin(), down.end());
    QStringList hosts;
    for (const auto& entry : std::as_const(down))
        hosts << entry.second;
    return hosts;
}

bool THostStates::AnyKnown() const
{
    return std::any_of(m_hosts.cbegin(), m_hosts.cend(),
                       [](const THostStatus& s) { return s.State != THostState::Unknown; });
}
