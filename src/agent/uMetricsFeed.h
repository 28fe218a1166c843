#pragma once

#include "metrics/uMetrics.h"

#include <QHash>
#include <QObject>
#include <QString>

class TMetricsServer;
class TMonitor;

// Keeps the metrics in step with the monitor, the host list and the host states, and serves them with the
// status page when option MetricsListen is set. Create it once the monitor is bound to the open data module.
class TMetricsFeed : public QObject
{
    Q_OBJECT

public:
    TMetricsFeed(TMonitor* monitor, QObject* parent = nullptr);
    ~TMetricsFeed() override;

    TMetrics Metrics;
    TMetricsServer* Server = nullptr;

    // Listens as the options say; empty when it listens or is off, else the one message to show.
    QString Start();
    // "http://127.0.0.1:9469/metrics" while listening.
    QString Address() const;

private:
    void hostsChanged();
    void updateFigures(const QString& host);
    void updateState(const QString& host);

    TMonitor* m_monitor;
    QHash<QString, int> m_states; // the state each host was last given, to count its changes
};
