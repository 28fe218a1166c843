#include "metrics/uMetrics.h"

#include <QCoreApplication>

#include <charconv>
#include <cmath>

#ifndef TM_VERSION
#define TM_VERSION "1.0"
#endif

namespace {

constexpr const char* RatioWindows[] = { "24h", "7d", "30d" };

// Upper bounds and their label text, made once. Scaling by a power of two is exact, so each bound's shortest text
// reads back as the same number; %g style ("5e-05", "0.0001") as Prometheus' own Go clients write le.
struct TBucketBounds
{
    std::array<double, TMetrics::RttBuckets> Value;
    std::array<QByteArray, TMetrics::RttBuckets> Text;

    TBucketBounds()
    {
        for (int k = 0; k < TMetrics::RttBuckets; ++k) {
            Value[k] = 0.00005 * double(1 << k);
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, Value[k], std::chars_format::general).ptr;
            Text[k] = QByteArray(buffer, end - buffer);
        }
    }
};

const TBucketBounds& Bounds()
{
    static const TBucketBounds bounds;
    return bounds;
}

// Label values escape backslash, double quote and line feed; nothing else.
QByteArray LabelValue(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += '"';
    return out;
}

// Appends to one growing buffer; numbers through std::to_chars, which no locale touches.
class TWriter
{
public:
    explicit TWriter(qsizetype reserve) { m_out.reserve(reserve); }

    void Family(const char* name, const char* type, const char* help)
    {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }

    // name{labels} value; labels may be empty.
    void Begin(const char* name, const QByteArray& labels)
    {
        m_out += name;
        if (!labels.isEmpty()) {
            m_out += '{';
            m_out += labels;
            m_out += '}';
        }
        m_out += ' ';
    }

    void Int(quint64 value)
    {
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        m_out.append(buffer, end - buffer);
        m_out += '\n';
    }

    void Float(double value)
    {
        if (std::isnan(value)) {
            m_out += "NaN\n";
            return;
        }
        if (std::isinf(value)) {
            m_out += value > 0 ? "+Inf\n" : "-Inf\n";
            return;
        }
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general).ptr;
        m_out.append(buffer, end - buffer);
        m_out += '\n';
    }

    QByteArray& Out() { return m_out; }

private:
    QByteArray m_out;
};

} // namespace

TMetrics::TMetrics()
    : m_version(LabelValue(Version()))
{
}

QString TMetrics::Version()
{
    const QString set = QCoreApplication::applicationVersion();
    return set.isEmpty() ? QStringLiteral(TM_VERSION) : set;
}

void TMetrics::SetHosts(const QList<std::pair<QString, QString>>& addressAndAlias)
{
    std::vector<THost> hosts;
    hosts.reserve(addressAndAlias.size());
    QHash<QString, qsizetype> index;
    index.reserve(addressAndAlias.size());
    for (const auto& [address, alias] : addressAndAlias) {
        // The grid keeps an address once; a repeat here would be two series with one name.
        if (index.contains(address))
            continue;
        THost* old = find(address);
        if (old) {
            hosts.push_back(std::move(*old));
        } else {
            hosts.emplace_back();
            hosts.back().Address = address;
            hosts.back().HostLabel = "host=" + LabelValue(address);
        }
        THost& host = hosts.back();
        if (!old || host.Alias != alias || host.InfoLabels.isEmpty()) {
            host.Alias = alias;
            host.InfoLabels = host.HostLabel + ",alias=" + LabelValue(alias);
        }
        index.insert(address, qsizetype(hosts.size()) - 1);
    }
    m_hosts = std::move(hosts);
    m_index = std::move(index);
}

TMetrics::THost* TMetrics::find(const QString& host)
{
    const auto it = m_index.constFind(host);
    return it == m_index.cend() ? nullptr : &m_hosts[size_t(*it)];
}

void TMetrics::RecordEcho(const QString& host, bool replied, double rttSeconds)
{
    THost* h = find(host);
    if (!h)
        return;
    ++h->Requests;
    if (!replied)
        return;
    ++h->Replies;
    if (!(rttSeconds >= 0))
        rttSeconds = 0;
    h->RttSum += rttSeconds;
    const auto& bounds = Bounds().Value;
    for (int k = 0; k < RttBuckets; ++k) {
        if (rttSeconds <= bounds[k]) {
            ++h->Buckets[k];
            break;
        }
    }
}

void TMetrics::SetHostState(const QString& host, int state, qint64 lastChangeUnixSeconds, bool countChange)
{
    THost* h = find(host);
    if (!h)
        return;
    h->State = state == StateUp || state == StateDown ? state : StateUnknown;
    h->LastChange = lastChangeUnixSeconds;
    if (countChange)
        ++h->StateChanges;
}

void TMetrics::SetSuccessRatios(const QString& host, std::optional<double> r24h, std::optional<double> r7d,
                                std::optional<double> r30d)
{
    THost* h = find(host);
    if (!h)
        return;
    h->Ratios = { r24h, r7d, r30d };
}

void TMetrics::CycleFinished(double durationSeconds)
{
    ++m_cycles;
    m_cycleDuration = durationSeconds;
}

void TMetrics::CountNotification(const QString& channel, const QString& result)
{
    ++m_notifications[{ channel, result }];
}

QByteArray TMetrics::Exposition() const
{
    // About 2.2 KB a host, most of it the histogram: one allocation for the whole text.
    qsizetype perHost = 0;
    for (const THost& h : m_hosts)
        perHost += 30 * h.HostLabel.size() + h.InfoLabels.size();
    TWriter w(qsizetype(m_hosts.size()) * 1900 + perHost + 4096);

    w.Family("tarquelmonitor_echo_requests_total", "counter", "Echo requests sent to the host since the start.");
    for (const THost& h : m_hosts) {
        w.Begin("tarquelmonitor_echo_requests_total", h.HostLabel);
        w.Int(h.Requests);
    }
    w.Family("tarquelmonitor_echo_replies_total", "counter", "Echo replies received from the host since the start.");
    for (const THost& h : m_hosts) {
        w.Begin("tarquelmonitor_echo_replies_total", h.HostLabel);
        w.Int(h.Replies);
    }

    w.Family("tarquelmonitor_echo_rtt_seconds", "histogram", "Round-trip time of answered echoes.");
    const auto& bounds = Bounds();
    for (const THost& h : m_hosts) {
        quint64 cumulative = 0;
        for (int k = 0; k < RttBuckets; ++k) {
            cumulative += h.Buckets[k];
            QByteArray& out = w.Out();
            out += "tarquelmonitor_echo_rtt_seconds_bucket{";
            out += h.HostLabel;
            out += ",le=\"";
            out += bounds.Text[k];
            out += "\"} ";
            w.Int(cumulative);
        }
        QByteArray& out = w.Out();
        out += "tarquelmonitor_echo_rtt_seconds_bucket{";
        out += h.HostLabel;
        out += ",le=\"+Inf\"} ";
        w.Int(h.Replies);
        w.Begin("tarquelmonitor_echo_rtt_seconds_sum", h.HostLabel);
        w.Float(h.RttSum);
        w.Begin("tarquelmonitor_echo_rtt_seconds_count", h.HostLabel);
        w.Int(h.Replies);
    }

    w.Family("tarquelmonitor_host_up", "gauge", "1 when the host is up, 0 when it is down; absent while unknown.");
    for (const THost& h : m_hosts) {
        if (h.State == StateUnknown)
            continue;
        w.Begin("tarquelmonitor_host_up", h.HostLabel);
        w.Int(h.State == StateUp ? 1 : 0);
    }
    w.Family("tarquelmonitor_host_state_changes_total", "counter",
             "Changes of the host's state between up and down since the start.");
    for (const THost& h : m_hosts) {
        w.Begin("tarquelmonitor_host_state_changes_total", h.HostLabel);
        w.Int(h.StateChanges);
    }
    w.Family("tarquelmonitor_host_last_change_timestamp_seconds", "gauge",
             "Unix time of the host's latest change of state.");
    for (const THost& h : m_hosts) {
        if (h.LastChange <= 0)
            continue;
        w.Begin("tarquelmonitor_host_last_change_timestamp_seconds", h.HostLabel);
        w.Int(quint64(h.LastChange));
    }

    w.Family("tarquelmonitor_success_ratio", "gauge",
             "Share of answered echoes over the window; absent when the window holds no ping.");
    for (const THost& h : m_hosts) {
        for (int i = 0; i < 3; ++i) {
            if (!h.Ratios[i])
                continue;
            QByteArray& out = w.Out();
            out += "tarquelmonitor_success_ratio{";
            out += h.HostLabel;
            out += ",window=\"";
            out += RatioWindows[i];
            out += "\"} ";
            w.Float(*h.Ratios[i]);
        }
    }

    w.Family("tarquelmonitor_host_info", "gauge", "The host's alias; always 1.");
    for (const THost& h : m_hosts) {
        w.Begin("tarquelmonitor_host_info", h.InfoLabels);
        w.Int(1);
    }

    w.Family("tarquelmonitor_hosts", "gauge", "Hosts in the list.");
    w.Begin("tarquelmonitor_hosts", {});
    w.Int(m_hosts.size());
    w.Family("tarquelmonitor_cycle_duration_seconds", "gauge", "Duration of the latest ping cycle.");
    if (m_cycleDuration) {
        w.Begin("tarquelmonitor_cycle_duration_seconds", {});
        w.Float(*m_cycleDuration);
    }
    w.Family("tarquelmonitor_cycles_total", "counter", "Ping cycles finished since the start.");
    w.Begin("tarquelmonitor_cycles_total", {});
    w.Int(m_cycles);

    w.Family("tarquelmonitor_notifications_total", "counter", "Notifications by channel and result since the start.");
    for (const auto& [key, count] : m_notifications) {
        w.Begin("tarquelmonitor_notifications_total",
                "channel=" + LabelValue(key.first) + ",result=" + LabelValue(key.second));
        w.Int(count);
    }

    w.Family("tarquelmonitor_build_info", "gauge", "The program's version; always 1.");
    w.Begin("tarquelmonitor_build_info", "version=" + m_version);
    w.Int(1);
    return std::move(w.Out());
}
