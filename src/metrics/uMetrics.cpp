#include "metrics/uMetrics.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#ifndef TM_VERSION
#define TM_VERSION "1.0"
#endif

namespace {

// Zero bytes after each host label; see TWriter::Padded.
constexpr qsizetype Pad = 16;

// Label endings of the success ratio's windows.
constexpr const char* RatioWindows[] = { ",window=\"24h\"} ", ",window=\"7d\"} ", ",window=\"30d\"} " };

// Upper bounds and their label text, made once. Scaling by a power of two is exact, so each bound's shortest text
// reads back as the same number; %g style ("5e-05", "0.0001") as Prometheus' own Go clients write le.
struct TBucketBounds
{
    std::array<double, TMetrics::RttBuckets> Value;
    std::array<QByteArray, TMetrics::RttBuckets> Text;
    // ,le="..."} and the space before the count, at most 15 bytes, zero-padded to one 16-byte block.
    std::array<std::array<char, 16>, TMetrics::RttBuckets> Label{};
    std::array<int, TMetrics::RttBuckets> LabelSize{};

    TBucketBounds()
    {
        for (int k = 0; k < TMetrics::RttBuckets; ++k) {
            Value[k] = 0.00005 * double(1 << k);
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, Value[k], std::chars_format::general).ptr;
            Text[k] = QByteArray(buffer, end - buffer);
            const QByteArray label = ",le=\"" + Text[k] + "\"} ";
            Q_ASSERT(label.size() <= 16);
            std::memcpy(Label[k].data(), label.constData(), size_t(label.size()));
            LabelSize[k] = int(label.size());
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

// Writes straight into one buffer; a scrape at 10 000 hosts is some 20 MB of text, so every append counts.
// Numbers go through std::to_chars, which no locale touches.
class TWriter
{
public:
    explicit TWriter(qsizetype capacity)
        : m_out(capacity, Qt::Uninitialized)
        , m_p(m_out.data())
    {
    }

    // Room for the next n bytes; estimated before each host's lines, so the buffer rarely grows.
    void Need(qsizetype n)
    {
        const qsizetype used = m_p - m_out.constData();
        if (m_out.size() - used >= n)
            return;
        m_out.resize(std::max(m_out.size() * 2, used + n));
        m_p = m_out.data() + used;
    }

    template <size_t N> void Put(const char (&text)[N]) { put(text, N - 1); }
    void Put(const QByteArray& text) { put(text.constData(), size_t(text.size())); }
    void Put(const char* text) { put(text, std::strlen(text)); }

    void Family(const char* name, const char* type, const char* help)
    {
        Need(qsizetype(2 * std::strlen(name) + std::strlen(type) + std::strlen(help) + 20));
        Put("# HELP ");
        Put(name);
        Put(" ");
        Put(help);
        Put("\n# TYPE ");
        Put(name);
        Put(" ");
        Put(type);
        Put("\n");
    }

    // name{labels} ; labels may be empty. Room for the line must be there.
    void Begin(const char* name, const QByteArray& labels)
    {
        Put(name);
        if (!labels.isEmpty()) {
            *m_p++ = '{';
            Put(labels);
            *m_p++ = '}';
        }
        *m_p++ = ' ';
    }

    void Int(quint64 value)
    {
        m_p = std::to_chars(m_p, m_p + 20, value).ptr;
        *m_p++ = '\n';
    }

    void Float(double value)
    {
        if (std::isnan(value))
            Put("NaN\n");
        else if (std::isinf(value))
            Put(value > 0 ? "+Inf\n" : "-Inf\n");
        else {
            m_p = std::to_chars(m_p, m_p + 32, value, std::chars_format::general).ptr;
            *m_p++ = '\n';
        }
    }

    // name{host="..."} from a padded host label. Copies of 16 bytes known at compile time are a few vector moves;
    // a call to memcpy for each short piece was most of a scrape's time.
    template <size_t N> void HostSample(const char (&nameAndBrace)[N], const QByteArray& paddedLabel)
    {
        Put(nameAndBrace);
        Padded(paddedLabel.constData(), paddedLabel.size() - Pad);
        Put("} ");
    }

    // n bytes of text readable up to the next multiple of 16; the room after them must be there too.
    void Padded(const char* text, qsizetype n)
    {
        for (qsizetype i = 0; i < n; i += 16)
            std::memcpy(m_p + i, text + i, 16);
        m_p += n;
    }

    QByteArray Finish()
    {
        m_out.truncate(m_p - m_out.constData());
        return std::move(m_out);
    }

private:
    void put(const char* text, size_t n)
    {
        std::memcpy(m_p, text, n);
        m_p += n;
    }

    QByteArray m_out;
    char* m_p;
};

// Bytes a sample line of a host may take besides its labels: the longest name, braces, the longest number, and
// what a padded copy may write beyond its end.
constexpr qsizetype LineRoom = 120;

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
            hosts.back().HostLabel = "host=" + LabelValue(address) + QByteArray(Pad, '\0');
        }
        THost& host = hosts.back();
        if (!old || host.Alias != alias || host.InfoLabels.isEmpty()) {
            host.Alias = alias;
            host.InfoLabels = host.HostLabel.chopped(Pad) + ",alias=" + LabelValue(alias);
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
    // 32 sample lines a host, most of them the histogram.
    qsizetype estimate = 8192;
    for (const THost& h : m_hosts)
        estimate += 32 * (LineRoom + h.HostLabel.size()) + h.InfoLabels.size();
    TWriter w(estimate);

    w.Family("tarquelmonitor_echo_requests_total", "counter", "Echo requests sent to the host since the start.");
    for (const THost& h : m_hosts) {
        w.Need(LineRoom + h.HostLabel.size());
        w.HostSample("tarquelmonitor_echo_requests_total{", h.HostLabel);
        w.Int(h.Requests);
    }
    w.Family("tarquelmonitor_echo_replies_total", "counter", "Echo replies received from the host since the start.");
    for (const THost& h : m_hosts) {
        w.Need(LineRoom + h.HostLabel.size());
        w.HostSample("tarquelmonitor_echo_replies_total{", h.HostLabel);
        w.Int(h.Replies);
    }

    w.Family("tarquelmonitor_echo_rtt_seconds", "histogram", "Round-trip time of answered echoes.");
    const auto& bounds = Bounds();
    for (const THost& h : m_hosts) {
        w.Need((RttBuckets + 3) * (LineRoom + h.HostLabel.size()));
        quint64 cumulative = 0;
        for (int k = 0; k < RttBuckets; ++k) {
            cumulative += h.Buckets[k];
            w.Put("tarquelmonitor_echo_rtt_seconds_bucket{");
            w.Padded(h.HostLabel.constData(), h.HostLabel.size() - Pad);
            w.Padded(bounds.Label[k].data(), bounds.LabelSize[k]);
            w.Int(cumulative);
        }
        w.Put("tarquelmonitor_echo_rtt_seconds_bucket{");
        w.Padded(h.HostLabel.constData(), h.HostLabel.size() - Pad);
        w.Put(",le=\"+Inf\"} ");
        w.Int(h.Replies);
        w.HostSample("tarquelmonitor_echo_rtt_seconds_sum{", h.HostLabel);
        w.Float(h.RttSum);
        w.HostSample("tarquelmonitor_echo_rtt_seconds_count{", h.HostLabel);
        w.Int(h.Replies);
    }

    w.Family("tarquelmonitor_host_up", "gauge", "1 when the host is up, 0 when it is down; absent while unknown.");
    for (const THost& h : m_hosts) {
        if (h.State == StateUnknown)
            continue;
        w.Need(LineRoom + h.HostLabel.size());
        w.HostSample("tarquelmonitor_host_up{", h.HostLabel);
        w.Int(h.State == StateUp ? 1 : 0);
    }
    w.Family("tarquelmonitor_host_state_changes_total", "counter",
             "Changes of the host's state between up and down since the start.");
    for (const THost& h : m_hosts) {
        w.Need(LineRoom + h.HostLabel.size());
        w.HostSample("tarquelmonitor_host_state_changes_total{", h.HostLabel);
        w.Int(h.StateChanges);
    }
    w.Family("tarquelmonitor_host_last_change_timestamp_seconds", "gauge",
             "Unix time of the host's latest change of state.");
    for (const THost& h : m_hosts) {
        if (h.LastChange <= 0)
            continue;
        w.Need(LineRoom + h.HostLabel.size());
        w.HostSample("tarquelmonitor_host_last_change_timestamp_seconds{", h.HostLabel);
        w.Int(quint64(h.LastChange));
    }

    w.Family("tarquelmonitor_success_ratio", "gauge",
             "Share of answered echoes over the window; absent when the window holds no ping.");
    for (const THost& h : m_hosts) {
        w.Need(3 * (LineRoom + h.HostLabel.size()));
        for (int i = 0; i < 3; ++i) {
            if (!h.Ratios[i])
                continue;
            w.Put("tarquelmonitor_success_ratio{");
            w.Padded(h.HostLabel.constData(), h.HostLabel.size() - Pad);
            w.Put(RatioWindows[i]);
            w.Float(*h.Ratios[i]);
        }
    }

    w.Family("tarquelmonitor_host_info", "gauge", "The host's alias; always 1.");
    for (const THost& h : m_hosts) {
        w.Need(LineRoom + h.InfoLabels.size());
        w.Begin("tarquelmonitor_host_info", h.InfoLabels);
        w.Int(1);
    }

    w.Family("tarquelmonitor_hosts", "gauge", "Hosts in the list.");
    w.Need(LineRoom);
    w.Begin("tarquelmonitor_hosts", {});
    w.Int(m_hosts.size());
    w.Family("tarquelmonitor_cycle_duration_seconds", "gauge", "Duration of the latest ping cycle.");
    if (m_cycleDuration) {
        w.Need(LineRoom);
        w.Begin("tarquelmonitor_cycle_duration_seconds", {});
        w.Float(*m_cycleDuration);
    }
    w.Family("tarquelmonitor_cycles_total", "counter", "Ping cycles finished since the start.");
    w.Need(LineRoom);
    w.Begin("tarquelmonitor_cycles_total", {});
    w.Int(m_cycles);

    w.Family("tarquelmonitor_notifications_total", "counter", "Notifications by channel and result since the start.");
    for (const auto& [key, count] : m_notifications) {
        const QByteArray labels = "channel=" + LabelValue(key.first) + ",result=" + LabelValue(key.second);
        w.Need(LineRoom + labels.size());
        w.Begin("tarquelmonitor_notifications_total", labels);
        w.Int(count);
    }

    w.Family("tarquelmonitor_build_info", "gauge", "The program's version; always 1.");
    const QByteArray version = "version=" + m_version;
    w.Need(LineRoom + version.size());
    w.Begin("tarquelmonitor_build_info", version);
    w.Int(1);
    return w.Finish();
}
