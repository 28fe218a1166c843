#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// What Prometheus scrapes, kept in memory as results arrive so that a scrape costs O(hosts) and never reads the
// database. Counters run from the program's start. Not thread-safe: fed and read on the event loop's thread.
class TMetrics
{
public:
    static constexpr int StateUnknown = -1;
    static constexpr int StateDown = 0;
    static constexpr int StateUp = 1;
    // Upper bounds of the round-trip histogram: 50 us doubling up to about 26 s.
    static constexpr int RttBuckets = 20;

    TMetrics();

    // The grid's hosts in its order. Hosts no longer listed are dropped with their counters; a changed alias
    // changes host_info only. Results for a host not listed are ignored (a late result of a removed host).
    void SetHosts(const QList<std::pair<QString, QString>>& addressAndAlias);
    // One stored echo.
    void RecordEcho(const QString& host, bool replied, double rttSeconds);
    // state: StateUnknown, StateDown or StateUp; lastChange 0 while no change is known. countChange adds one to
    // the host's state changes (a restored state at start-up is not a change).
    void SetHostState(const QString& host, int state, qint64 lastChangeUnixSeconds, bool countChange);
    // The host's 24 h / 7 d / 30 d figures, 0..1; nullopt while the window holds no ping.
    void SetSuccessRatios(const QString& host, std::optional<double> r24h, std::optional<double> r7d,
                          std::optional<double> r30d);
    void CycleFinished(double durationSeconds);
    // channel e.g. "email", "desktop"; result e.g. "sent", "failed".
    void CountNotification(const QString& channel, const QString& result);

    // The text exposition format 0.0.4.
    QByteArray Exposition() const;

    int HostCount() const { return int(m_hosts.size()); }
    // The program's version as build_info reports it.
    static QString Version();

private:
    struct THost
    {
        QString Address;
        QString Alias;
        // host="..." escaped, built once, and 16 zero bytes after it: the scrape copies it in whole blocks.
        QByteArray HostLabel;
        QByteArray InfoLabels; // host="...",alias="..." escaped
        quint64 Requests = 0;
        quint64 Replies = 0;
        std::array<quint64, RttBuckets> Buckets{}; // per bucket, not cumulative; above the last only in Replies
        double RttSum = 0;
        int State = StateUnknown;
        qint64 LastChange = 0;
        quint64 StateChanges = 0;
        std::array<std::optional<double>, 3> Ratios; // 24h, 7d, 30d
    };

    THost* find(const QString& host);

    std::vector<THost> m_hosts;
    QHash<QString, qsizetype> m_index; // address -> position in m_hosts
    quint64 m_cycles = 0;
    std::optional<double> m_cycleDuration;
    std::map<std::pair<QString, QString>, quint64> m_notifications; // sorted: the scrape's order is stable
    QByteArray m_version;
};
