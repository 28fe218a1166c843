#pragma once

#include "charts/uChartData.h"
#include "store/uRollup.h"

#include <QSqlDatabase>
#include <QWidget>

class QChart;
class QChartView;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineSeries;

// A host's round-trip time and loss over a chosen range, drawn as SmokePing does: the 5th to 95th and 25th to
// 75th percentiles as smoke, the median as steps coloured by the loss; loss as a red band on its own axis,
// outages shaded; hovering shows a bucket's figures.
class THostChart : public QWidget
{
    Q_OBJECT

public:
    THostChart(QWidget* parent, const QSqlDatabase& db, const QString& host);

    TChartRange Range() const { return m_range; }
    // Shows the range at the next Reload.
    void SetRange(TChartRange range);
    // Aggregates the host's pings again and redraws; raises EMonitorError with the database's message.
    void Reload(const QDateTime& now = QDateTime::currentDateTime());

    const THostHistory& History() const { return m_history; }
    // The host's percentiles and jitter over the last day, week and month, from the rollup.
    const std::array<Rollup::TLatency, 3>& Latency() const { return m_latency; }
    // The bucket under a time, -1 outside the range.
    int BucketAt(const QDateTime& when) const;
    QString BucketTip(int bucket) const;

    QComboBox* cbRange = nullptr;
    QChartView* chartView = nullptr;
    // Below the chart: one row per period, hidden for a file without the rollup.
    QGroupBox* gbLatency = nullptr;

signals:
    // The operator picked another range; the chart has been redrawn.
    void RangeChosen(TChartRange range);

private:
    void draw();
    void showLatency();

    QSqlDatabase m_db;
    QString m_host;
    TChartRange m_range = TChartRange::Day;
    THostHistory m_history;
    std::array<Rollup::TLatency, 3> m_latency{};
    QLabel* m_latencyCells[3][4] = {};
    QChart* m_chart = nullptr;
};
