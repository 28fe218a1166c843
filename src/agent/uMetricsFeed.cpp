/*
 * Feeds the metrics object from the monitor's signals. A stored echo records the reply and
 * refreshes the host's state, and a reread host row refreshes its 24-hour, week and month success
 * ratios. Finished cycles and e-mail and desktop notifications are counted, and a refresh of the
 * hosts query replaces the host list and refreshes every host. The server shares Metrics and gets
 * a status-page callback that renders the report. Start must be called before it listens, and
 * Address reads the same options to build the URL.
 */
#include "agent/uMetricsFeed.h"

#include "agent/uMonitor.h"
#include "alerts/uAlerts.h"
#include "mail/uMailer.h"
#include "metrics/uMetricsServer.h"
#include "store/uDM.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Up and Down map to their metric values; any other state is reported as unknown.
int metricState(THostState state)
{
    switch (state) {
    case THostState::Up:
        return TMetrics::StateUp;
    case THostState::Down:
        return TMetrics::StateDown;
    default:
        return TMetrics::StateUnknown;
    }
}

} // namespace

TMetricsFeed::TMetricsFeed(TMonitor* monitor, QObject* parent)
    : QObject(parent)
    , Server(new TMetricsServer(Metrics, this))
    , m_monitor(monitor)
{
    connect(monitor, &TMonitor::EchoStored, this, [this](const QString& host, bool replied, double rttMs) {
        // Round-trip times arrive in milliseconds and are recorded in seconds: 250 ms becomes
        // 0.25.
        Metrics.RecordEcho(host, replied, rttMs / 1000.0);
        updateState(host);
    });
    // After the host's row was read again.
    connect(monitor, &TMonitor::HostChanged, this, &TMetricsFeed::updateFigures);
    connect(monitor, &TMonitor::CycleFinished, this, [this](double seconds) { Metrics.CycleFinished(seconds); });
    connect(monitor->Mailer, &TMailer::Finished, this, [this](quint64, const TMailOutcome& outcome) {
        Metrics.CountNotification(QStringLiteral("email"),
                                  outcome.Ok ? QStringLiteral("sent") : QStringLiteral("failed"));
    });
    if (TAlerts* alerts = monitor->Alerts) {
        connect(alerts, &TAlerts::DesktopAlert, this,
                [this] { Metrics.CountNotification(QStringLiteral("desktop"), QStringLiteral("sent")); });
        // Every listed host is re-evaluated; updateState sends nothing for hosts whose state did
        // not change.
        connect(alerts, &TAlerts::StatesChanged, this, [this] {
            for (const QString& host : fDM->HostsList)
                updateState(host);
        });
    }
    if (fDM)
        connect(fDM->qryHosts, &THostsQuery::AfterRefresh, this, &TMetricsFeed::hostsChanged);
    // Run once here, so the metrics hold the current hosts before the query is next refreshed.
    hostsChanged();

    // The report as "Export HTML" would write it at this moment.
    Server->StatusPage = [] {
        // Each request renders into its own temporary folder, which is removed when the lambda
        // returns; any failure yields an empty body.
        QTemporaryDir folder;
        if (!fDM || !folder.isValid())
            return QByteArray();
        const QString path = folder.filePath(QStringLiteral("report.html"));
        if (!fDM->GenerateReport(path))
            return QByteArray();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
}

TMetricsFeed::~TMetricsFeed() = default;

QString TMetricsFeed::Start()
{
    if (!fDM || !fDM->Options)
        return QString();
    const TOptions& options = *fDM->Options;
    // Any earlier listener is closed first, so calling Start again after the options change binds
    // anew.
    Server->Close();
    return Server->Listen(options.Value(Option::MetricsListen), options.Value(Option::MetricsToken),
                          options.Value(Option::MetricsCertificate), options.Value(Option::MetricsKey));
}

QString TMetricsFeed::Address() const
{
    if (!Server->IsListening() || !fDM)
        return QString();
    const auto parsed = TMetricsServer::ParseListenAddress(fDM->Options->Value(Option::MetricsListen));
    if (!parsed)
        return QString();
    QString host = parsed->first.toString();
    // An IPv6 host is bracketed so its colons are not taken for the port separator, as in
    // "[::1]:9469".
    if (parsed->first.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // A configured certificate alone decides the scheme.
    const bool tls = !fDM->Options->Value(Option::MetricsCertificate).isEmpty();
    return QStringLiteral("%1://%2:%3/metrics")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(Server->Port());
}

void TMetricsFeed::hostsChanged()
{
    if (!fDM)
        return;
    THostsQuery* hosts = fDM->qryHosts;
    const int ipColumn = hosts->FieldIndex(QStringLiteral("IP"));
    const int aliasColumn = hosts->FieldIndex(QStringLiteral("Alias"));
    QList<std::pair<QString, QString>> list;
    for (int row = 0; row < hosts->rowCount(); ++row) {
        const QString ip = hosts->data(hosts->index(row, ipColumn), Qt::EditRole).toString();
        // Rows without an IP address are left out of the metrics.
        if (!ip.isEmpty())
            list.append({ ip, hosts->data(hosts->index(row, aliasColumn), Qt::EditRole).toString() });
    }
    Metrics.SetHosts(list);
    // Each listed host gets its ratios and state at once; the alias only matters to SetHosts.
    for (const auto& [ip, alias] : list) {
        Q_UNUSED(alias);
        updateFigures(ip);
        updateState(ip);
    }
}

void TMetricsFeed::updateFigures(const QString& host)
{
    if (!fDM)
        return;
    THostsQuery* hosts = fDM->qryHosts;
    const int row = hosts->RowOfIP(host);
    // A host no longer in the query has no row, so its figures are left as they were.
    if (row < 0)
        return;
    const auto value = [&](const char* column) {
        return hosts->data(hosts->index(row, hosts->FieldIndex(QLatin1String(column))), Qt::EditRole).toLongLong();
    };
    const auto ratio = [&](const char* total, const char* success) -> std::optional<double> {
        const qint64 pings = value(total);
        // A period without pings gives no ratio instead of dividing by zero; 90 successes of 100
        // pings give 0.9.
        if (pings <= 0)
            return std::nullopt;
        return double(value(success)) / double(pings);
    };
    Metrics.SetSuccessRatios(host, ratio("TotalPings24", "SuccessPings24"), ratio("TotalPingsWeek", "SuccessPingsWeek"),
                             ratio("TotalPingsMonth", "SuccessPingsMonth"));
}

void TMetricsFeed::updateState(const QString& host)
{
    TAlerts* alerts = m_monitor->Alerts;
    if (!alerts)
        return;
    const THostStatus status = alerts->Status(host);
    const int state = metricState(status.State);
    // With no earlier entry the state is recorded uncounted; Unknown to Up is not counted either,
    // while Up to Down is.
    const auto known = m_states.constFind(host);
    // A state read back at start-up is not a change; one the results bring is.
    const bool changed = known != m_states.cend() && *known != TMetrics::StateUnknown && *known != state;
    // A repeated state sends nothing, so its since time is not rewritten.
    if (known != m_states.cend() && *known == state)
        return;
    m_states.insert(host, state);
    // Only the first 23 characters, up to the milliseconds, are parsed; an unreadable time is sent
    // as 0.
    const QDateTime since = QDateTime::fromString(status.Since.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    Metrics.SetHostState(host, state, since.isValid() ? since.toSecsSinceEpoch() : 0, changed);
}
