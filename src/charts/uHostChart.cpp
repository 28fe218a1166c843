#include "charts/uHostChart.h"

#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "settings/uUtils.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace {

// Shows the figures of the bucket under the mouse.
class TChartView : public QChartView
{
public:
    TChartView(QChart* chart, THostChart* owner)
        : QChartView(chart)
        , m_owner(owner)
    {
        viewport()->setMouseTracking(true);
        setRenderHint(QPainter::Antialiasing);
    }

    // The chart maps positions through the axes of a series; this one holds no points and stays.
    QLineSeries* Anchor = nullptr;

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        QChartView::mouseMoveEvent(event);
        if (!Anchor || !chart()->plotArea().contains(event->position()))
            return QToolTip::hideText();
        const QPointF value = chart()->mapToValue(event->position(), Anchor);
        const int bucket = m_owner->BucketAt(QDateTime::fromMSecsSinceEpoch(qint64(value.x())));
        if (bucket < 0)
            return QToolTip::hideText();
        QToolTip::showText(event->globalPosition().toPoint(), m_owner->BucketTip(bucket), this);
    }

private:
    THostChart* m_owner;
};

qreal msecs(const QDateTime& when)
{
    return qreal(when.toMSecsSinceEpoch());
}

QString number(double value)
{
    return QLocale::system().toString(value, 'f', 1);
}

void hideFromLegend(QChart* chart, QAbstractSeries* series)
{
    for (QLegendMarker* marker : chart->legend()->markers(series))
        marker->setVisible(false);
}

} // namespace

THostChart::THostChart(QWidget* parent, const QSqlDatabase& db, const QString& host)
    : QWidget(parent)
    , m_db(db)
    , m_host(host)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout;
    cbRange = new QComboBox(this);
    cbRange->setObjectName(QStringLiteral("cbRange"));
    cbRange->addItems(txtChartRanges.split(QLatin1Char('|')));
    cbRange->setAccessibleName(txtNameChartRange);
    top->addWidget(cbRange);
    top->addStretch(1);
    layout->addLayout(top);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setMargins(QMargins(2, 2, 2, 2));
    chartView = new TChartView(m_chart, this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setAccessibleName(txtNameChart);
    layout->addWidget(chartView, 1);

    connect(cbRange, &QComboBox::activated, this, [this](int index) {
        SetRange(TChartRange(index));
        try {
            Reload();
        } catch (const EMonitorError& e) {
            Notify::ShowError(e.Message());
        }
        emit RangeChosen(m_range);
    });
}

void THostChart::SetRange(TChartRange range)
{
    m_range = range;
    cbRange->setCurrentIndex(int(range));
}

void THostChart::Reload(const QDateTime& now)
{
    m_history = LoadHostHistory(m_db, m_host, m_range, now);
    draw();
}

int THostChart::BucketAt(const QDateTime& when) const
{
    const auto& buckets = m_history.Buckets;
    if (buckets.empty() || when < buckets.front().Start || when >= m_history.To)
        return -1;
    const auto after = std::upper_bound(buckets.begin(), buckets.end(), when,
                                        [](const QDateTime& t, const TChartBucket& b) { return t < b.Start; });
    return int(after - buckets.begin()) - 1;
}

QString THostChart::BucketTip(int bucket) const
{
    if (bucket < 0 || size_t(bucket) >= m_history.Buckets.size())
        return QString();
    const TChartBucket& b = m_history.Buckets[size_t(bucket)];
    const QString when = DateTimeText(DateTimeFromQt(b.Start));
    if (b.Pings == 0)
        return FormatEntry(txtChartBucketEmpty, { when });
    if (b.Successes == 0)
        return FormatEntry(txtChartBucketNoReply, { when, b.Pings });
    return FormatEntry(
        txtChartBucketTip,
        { when, b.Pings, b.Successes, number(b.LossPercent()), number(b.MinRtt), number(b.MeanRtt), number(b.MaxRtt) });
}

void THostChart::draw()
{
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }

    auto* axisX = new QDateTimeAxis;
    axisX->setFormat(m_range == TChartRange::Day ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM HH:mm"));
    axisX->setTickCount(m_range == TChartRange::Day ? 7 : 8);
    axisX->setRange(m_history.From, m_history.To);
    auto* axisRtt = new QValueAxis;
    axisRtt->setTitleText(txtChartRttAxis);
    axisRtt->setLabelFormat(QStringLiteral("%.0f"));
    auto* axisLoss = new QValueAxis;
    axisLoss->setTitleText(txtChartLossAxis);
    axisLoss->setRange(0, 100);
    axisLoss->setLabelFormat(QStringLiteral("%.0f"));
    m_chart->addAxis(axisX, Qt::AlignBottom);
    m_chart->addAxis(axisRtt, Qt::AlignLeft);
    m_chart->addAxis(axisLoss, Qt::AlignRight);

    const auto add = [&](QAbstractSeries* series, QValueAxis* axisY, bool inLegend) {
        m_chart->addSeries(series);
        series->attachAxis(axisX);
        series->attachAxis(axisY);
        if (!inLegend)
            hideFromLegend(m_chart, series);
    };
    // Two lines closed into a band; upper and lower become children of the band.
    const auto band = [&](QLineSeries* upper, QLineSeries* lower, const QString& name, const QColor& fill,
                          QValueAxis* axisY, bool inLegend) {
        auto* area = new QAreaSeries(upper, lower);
        upper->setParent(area);
        lower->setParent(area);
        area->setName(name);
        area->setColor(fill);
        area->setBorderColor(fill);
        add(area, axisY, inLegend);
    };

    const qreal bucketMs = m_history.BucketMinutes * 60000.0;
    double maxRtt = 0;
    bool rttInLegend = true;
    bool lossInLegend = true;
    const auto& buckets = m_history.Buckets;
    // A line cannot break, so each run of buckets with replies is a series of its own, its points in the
    // middle of the buckets; a run of one bucket spans its bucket.
    for (size_t i = 0; i < buckets.size();) {
        if (buckets[i].Successes == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < buckets.size() && buckets[end].Successes > 0)
            ++end;
        auto* mean = new QLineSeries;
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        for (size_t k = i; k < end; ++k) {
            const TChartBucket& b = buckets[k];
            maxRtt = std::max(maxRtt, b.MaxRtt);
            const qreal start = msecs(b.Start);
            const bool alone = end - i == 1;
            for (qreal x : { alone ? start : start + bucketMs / 2, start + bucketMs }) {
                mean->append(x, b.MeanRtt);
                upper->append(x, b.MaxRtt);
                lower->append(x, b.MinRtt);
                if (!alone)
                    break;
            }
        }
        band(upper, lower, txtChartRttRange, QColor(70, 130, 180, 70), axisRtt, rttInLegend);
        mean->setName(txtChartMeanRtt);
        mean->setColor(QColor(25, 80, 160));
        add(mean, axisRtt, rttInLegend);
        rttInLegend = false;
        i = end;
    }
    // Loss as steps over the buckets that lost pings.
    for (size_t i = 0; i < buckets.size();) {
        if (buckets[i].Pings == 0 || buckets[i].Successes == buckets[i].Pings) {
            ++i;
            continue;
        }
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        for (; i < buckets.size() && buckets[i].Pings > buckets[i].Successes; ++i) {
            const qreal start = msecs(buckets[i].Start);
            const double loss = buckets[i].LossPercent();
            upper->append(start, loss);
            upper->append(start + bucketMs, loss);
            lower->append(start, 0);
            lower->append(start + bucketMs, 0);
        }
        band(upper, lower, txtChartLoss, QColor(220, 40, 40, 110), axisLoss, lossInLegend);
        lossInLegend = false;
    }
    bool outageInLegend = true;
    for (const TChartOutage& outage : m_history.Outages) {
        const qreal from = std::max(msecs(outage.From), msecs(m_history.From));
        const qreal to = std::min(outage.To.isValid() ? msecs(outage.To) : msecs(m_history.To), msecs(m_history.To));
        if (to <= from)
            continue;
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        upper->append(from, 100);
        upper->append(to, 100);
        lower->append(from, 0);
        lower->append(to, 0);
        band(upper, lower, txtChartOutage, QColor(120, 120, 120, 60), axisLoss, outageInLegend);
        outageInLegend = false;
    }
    axisRtt->setRange(0, maxRtt > 0 ? maxRtt * 1.1 : 1);
    axisRtt->applyNiceNumbers();

    auto* anchor = new QLineSeries;
    add(anchor, axisRtt, false);
    static_cast<TChartView*>(chartView)->Anchor = anchor;
}
