#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

enum class THostState
{
    Unknown,
    Up,
    Down
};

// What one host's results tell so far.
struct THostStatus
{
    THostState State = THostState::Unknown;
    bool LastOk = false; // outcome of the latest result; meaningless while Run is 0
    int Run = 0; // consecutive results with that outcome
    QString RunStart; // stored time of the first result of that run
    QString Since; // stored time at which the current state began
};

struct THostChange
{
    QString Host;
    THostState From = THostState::Unknown;
    THostState To = THostState::Unknown;
    QString DownAt; // first failed echo of the outage
    QString UpAt; // first successful echo that ended it; empty while down

    // Up -> Down and Down -> Up are what the operator is told about; a first answer is not news.
    bool Alerting() const { return To == THostState::Down || From == THostState::Down; }
};

// Up and down by runs of consecutive results, one host at a time, in the order the results are handled.
class THostStates
{
public:
    // downAfter 0: no host goes down; a host already down still comes back.
    void SetThresholds(int downAfter, int upAfter);

    // One stored result. storedTime gives that result's stored time; it is asked only when the result starts a
    // run, so a steady host costs no look-up.
    std::optional<THostChange> Feed(const QString& host, bool ok, const std::function<QString()>& storedTime);

    void Restore(const QString& host, const THostStatus& status) { m_hosts.insert(host, status); }
    THostStatus Status(const QString& host) const { return m_hosts.value(host); }
    // Down hosts, longest down first.
    QStringList DownHosts() const;
    bool AnyKnown() const;
    void Forget(const QString& host) { m_hosts.remove(host); }
    void Clear() { m_hosts.clear(); }
    QStringList Hosts() const { return m_hosts.keys(); }

private:
    QHash<QString, THostStatus> m_hosts;
    int m_downAfter = 3;
    int m_upAfter = 1;
};
