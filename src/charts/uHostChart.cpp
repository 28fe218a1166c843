/*
 * Shows one host's ping history as a chart, with a range selector and a latency table. Choosing a
 * range stores it, reloads the history and latency, redraws, and reports the choice; a database
 * error is shown through Notify instead of escaping the slot. draw rebuilds every series and axis
 * from m_history each time: smoke bands of the round-trip spread, median steps coloured by loss,
 * loss bands, outage bands, and an empty anchor series. The view uses that anchor to map the mouse
 * to a time, then asks BucketAt and BucketTip for the tooltip.
 */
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
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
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
        // Tracking is set on the viewport so that moves arrive without a pressed button.
        viewport()->setMouseTracking(true);
        setRenderHint(QPainter::Antialiasing);
    }

    // The chart maps positions through the axes of a series; this one holds no points and stays.
    QLineSeries* Anchor = nullptr;

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        QChartView::mouseMoveEvent(event);
        // Outside the plot area, or before draw has set an anchor, the tooltip is hidden.
        if (!Anchor || !chart()->plotArea().contains(event->position()))
            return QToolTip::hideText();
        // x comes back as milliseconds since the epoch, the unit of the date-time axis.
        const QPointF value = chart()->mapToValue(event->position(), Anchor);
        const int bucket = m_owner->BucketAt(QDateTime::fromMSecsSinceEpoch(qint64(value.x())));
        if (bucket < 0)
            return QToolTip::hideText();
        QToolTip::showText(event->globalPosition().toPoint(), m_owner->BucketTip(bucket), this);
    }

private:
    THostChart* m_owner;
};

// QDateTimeAxis takes x values as milliseconds since the epoch.
qreal msecs(const QDateTime& when)
{
    return qreal(when.toMSecsSinceEpoch());
}

QString number(double value)
{
    // One decimal in the system locale, e.g. 12.345 becomes "12.3" or "12,3".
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
    // Items are added in TChartRange order, so the slot can cast the index straight to the enum.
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

    gbLatency = new QGroupBox(txtLatencyTitle, this);
    gbLatency->setObjectName(QStringLiteral("gbLatency"));
    auto* grid = new QGridLayout(gbLatency);
    grid->setContentsMargins(6, 2, 6, 2);
    grid->setVerticalSpacing(1);
    const QStringList columns = txtLatencyColumns.split(QLatin1Char('|'));
    const QStringList periods = txtChartRanges.split(QLatin1Char('|'));
    for (int c = 0; c < columns.size(); ++c)
        grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(columns.at(c).toHtmlEscaped()), gbLatency), 0, c,
                        c == 0 ? Qt::AlignLeft : Qt::AlignRight);
    // Three rows indexed like m_latency, and four value columns in the order showLatency fills
    // them: P50, P95, P99, jitter.
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(periods.value(r), gbLatency), r + 1, 0);
        for (int c = 0; c < 4; ++c) {
            m_latencyCells[r][c] = new QLabel(gbLatency);
            grid->addWidget(m_latencyCells[r][c], r + 1, c + 1, Qt::AlignRight);
        }
    }
    layout->addWidget(gbLatency);

    // activated fires only on user choice, so the setCurrentIndex call in SetRange does not loop
    // back here.
    connect(cbRange, &QComboBox::activated, this, [this](int index) {
        SetRange(TChartRange(index));
        try {
            Reload();
        } catch (const EMonitorError& e) {
            Notify::ShowError(e.Message());
        }
        // Emitted even when the reload failed.
        emit RangeChosen(m_range);
    });
}

void THostChart::SetRange(TChartRange range)
{
    m_range = range;
    // Only keeps the combo box in step; the caller must call Reload to refresh the data.
    cbRange->setCurrentIndex(int(range));
}

void THostChart::Reload(const QDateTime& now)
{
    m_history = LoadHostHistory(m_db, m_host, m_range, now);
    m_latency = Rollup::LoadLatency(m_db, m_host, now);
    // The latency table comes from the rollup, so it is hidden where there is none.
    gbLatency->setVisible(Rollup::Present(m_db));
    draw();
    showLatency();
}

void THostChart::showLatency()
{
    for (int r = 0; r < 3; ++r) {
        const Rollup::TLatency& l = m_latency[size_t(r)];
        const double values[] = { l.P50, l.P95, l.P99, l.Jitter };
        // A dash replaces figures with no replies or no jitter pairs behind them.
        const bool known[] = { l.Answered > 0, l.Answered > 0, l.Answered > 0, l.JitterPairs > 0 };
        for (int c = 0; c < 4; ++c)
            m_latencyCells[r][c]->setText(known[c] ? number(values[c]) : QStringLiteral("–"));
    }
}

int THostChart::BucketAt(const QDateTime& when) const
{
    const auto& buckets = m_history.Buckets;
    // Any time outside [first start, To) gives -1.
    if (buckets.empty() || when < buckets.front().Start || when >= m_history.To)
        return -1;
    // upper_bound finds the first bucket starting after when; the one before it holds when. With
    // starts 13:00, 13:05 and 13:10, a time of 13:07 gives 2 - 1 = 1.
    const auto after = std::upper_bound(buckets.begin(), buckets.end(), when,
                                        [](const QDateTime& t, const TChartBucket& b) { return t < b.Start; });
    return int(after - buckets.begin()) - 1;
}

QString THostChart::BucketTip(int bucket) const
{
    if (bucket < 0 || size_t(bucket) >= m_history.Buckets.size())
        return QString();
    const TChartBucket& b = m_history.Buckets[size_t(bucket)];
    // The last bucket ends at To, the others at the next bucket's start.
    const QDateTime end
        = size_t(bucket) + 1 < m_history.Buckets.size() ? m_history.Buckets[size_t(bucket) + 1].Start : m_history.To;
    const QString when
        = DateTimeText(DateTimeFromQt(b.Start)) + QStringLiteral(" – ") + DateTimeText(DateTimeFromQt(end));
    // Three tooltip shapes: no pings, pings without replies, and full figures.
    if (b.Pings == 0)
        return FormatEntry(txtChartBucketEmpty, { when });
    if (b.Successes == 0)
        return FormatEntry(txtChartBucketNoReply, { when, b.Pings });
    return FormatEntry(txtChartBucketTip,
                       { when, b.Pings, b.Successes, number(b.LossPercent()), number(b.P50), number(b.P95),
                         number(b.P99), number(b.MinRtt), number(b.MeanRtt), number(b.MaxRtt),
                         b.JitterPairs > 0 ? number(b.Jitter) : QStringLiteral("–") });
}

static int lossClassOf(const TChartBucket& bucket)
{
    const double loss = bucket.LossPercent();
    // Classes are 0 for no loss, 1 for up to 5 %, 2 for up to 20 %, and 3 above; e.g. 3 % gives 1
    // and 25 % gives 3.
    return loss <= 0 ? 0 : loss <= 5 ? 1 : loss <= 20 ? 2 : 3;
}

void THostChart::draw()
{
    // removeAllSeries deletes the series, but removeAxis hands the axis back to the caller, so
    // axes are deleted here.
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

    // For repeated runs of the same kind, only the first series keeps its legend entry.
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
        // Reparenting lets the band's deletion by removeAllSeries take its two lines with it.
        upper->setParent(area);
        lower->setParent(area);
        area->setName(name);
        area->setColor(fill);
        area->setBorderColor(fill);
        add(area, axisY, inLegend);
    };

    // Each bucket gets points at its start and at its start plus this width, so lines draw as flat
    // steps.
    const qreal bucketMs = m_history.BucketMinutes * 60000.0;
    double top = 0;
    const auto& buckets = m_history.Buckets;
    // As in SmokePing: the spread of the round trips as smoke, darker where half of them lie, and the median as
    // steps coloured by the bucket's loss. A band cannot break, so each run of buckets with replies is a series
    // of its own.
    const QStringList lossClasses = txtChartLossClasses.split(QLatin1Char('|'));
    const QColor medianColours[] = { QColor(0, 150, 0), QColor(30, 90, 230), QColor(240, 140, 0), QColor(210, 0, 0) };
    bool smokeInLegend = true;
    bool medianInLegend[4] = { true, true, true, true };
    // Walks runs of consecutive buckets with replies; a bucket without replies ends a run, so no
    // band bridges it.
    for (size_t i = 0; i < buckets.size();) {
        if (buckets[i].Successes == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < buckets.size() && buckets[end].Successes > 0)
            ++end;
        auto* outerUpper = new QLineSeries;
        auto* outerLower = new QLineSeries;
        auto* innerUpper = new QLineSeries;
        auto* innerLower = new QLineSeries;
        for (size_t k = i; k < end; ++k) {
            const TChartBucket& b = buckets[k];
            // top tracks the highest P95 for the range of the RTT axis.
            top = std::max(top, b.P95);
            for (qreal x : { msecs(b.Start), msecs(b.Start) + bucketMs }) {
                outerUpper->append(x, b.P95);
                outerLower->append(x, b.P5);
                innerUpper->append(x, b.P75);
                innerLower->append(x, b.P25);
            }
        }
        band(outerUpper, outerLower, txtChartSmokeOuter, QColor(0, 0, 0, 40), axisRtt, smokeInLegend);
        band(innerUpper, innerLower, txtChartSmokeInner, QColor(0, 0, 0, 80), axisRtt, smokeInLegend);
        smokeInLegend = false;
        // Within a run, a new median series starts whenever the loss class changes, and each takes
        // its class colour.
        for (size_t k = i; k < end;) {
            const int lossClass = lossClassOf(buckets[k]);
            auto* median = new QLineSeries;
            for (; k < end && lossClassOf(buckets[k]) == lossClass; ++k) {
                median->append(msecs(buckets[k].Start), buckets[k].P50);
                median->append(msecs(buckets[k].Start) + bucketMs, buckets[k].P50);
            }
            median->setName(FormatEntry(txtChartMedian, { lossClasses.value(lossClass) }));
            QPen pen(medianColours[lossClass]);
            pen.setWidthF(2);
            median->setPen(pen);
            add(median, axisRtt, medianInLegend[lossClass]);
            medianInLegend[lossClass] = false;
        }
        i = end;
    }
    // Loss as steps over the buckets that lost pings.
    bool lossInLegend = true;
    for (size_t i = 0; i < buckets.size();) {
        // Loss runs cover buckets that have pings and lost at least one; empty buckets and fully
        // answered ones break a run.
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
        // Clipped to the chart's span; a still-open outage runs to To, and one wholly outside the
        // span is skipped.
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
    // Up to the smoke's top: a rare spike beyond the 95th percentile would flatten everything else.
    axisRtt->setRange(0, top > 0 ? top * 1.1 : 1);
    axisRtt->applyNiceNumbers();

    // Added after the axes exist so that it attaches to them; it never receives points.
    auto* anchor = new QLineSeries;
    add(anchor, axisRtt, false);
    // chartView is always built as a TChartView in the constructor.
    static_cast<TChartView*>(chartView)->Anchor = anchor;
}
