/*
 * Drives the host details window against a temporary database that init fills with twelve pings of
 * one host over the last hour, then checks the chart page, its remembered settings and the CSV
 * export. init installs handlers that collect every error message and refuse every confirmation.
 * cleanup fails the test if any message was collected, so each test also proves that no error was
 * reported. Each test builds its own TfDetails for the seeded host and reads the chart through its
 * tsChart member.
 */
#include "charts/uHostChart.h"
#include "common/uNotify.h"
#include "details/uDetails.h"
#include "i18n/uLanguage.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include "TempDatabase.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

const QString host = QStringLiteral("10.0.0.1");

QString selectOf(const QString& ip)
{
    return QStringLiteral("SELECT * FROM Details WHERE Details.Host = ") + QuotedStr(ip);
}

} // namespace

class tst_uHostChart : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_errors.clear();
        // Errors are collected rather than shown so that cleanup can report them; the confirm
        // handler answers no to every question.
        Notify::SetErrorHandler([this](const QString& m) { m_errors << m; });
        Notify::SetConfirmHandler([](const QString&) { return false; });
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(m_db->dm()->Opened());
        LoadEnglishTexts();
        const QSqlDatabase& sql = m_db->dm()->SQLConnection;
        ExecSQL(sql, QStringLiteral("INSERT INTO Hosts (IP) VALUES ('10.0.0.1'), ('10.0.0.2')"));
        // The last hour: replies of 10 and 30 ms and two losses, a few minutes apart.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 12; ++i) {
            // Pings 5 and 11 are losses with an RTT and data size of 0. Of the other ten, even
            // indices get 10 ms and odd ones 30 ms, which gives six of 10 and four of 30.
            const bool lost = i % 6 == 5;
            // Each row steps back 300 s, so rows are five minutes apart and the oldest is 55
            // minutes old.
            ExecSQL(sql,
                    QStringLiteral("INSERT INTO Details (Host, PingDatetime, ReplyRTT, ReplyDataSize, ReplyIPAddr) "
                                   "VALUES (%1, %2, %3, %4, %1)")
                        .arg(QuotedStr(host),
                             QuotedStr(now.addSecs(-300 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))),
                             QString::number(lost ? 0 : (i % 2 ? 30 : 10)), lost ? "0" : "32"));
        }
    }
    void cleanup()
    {
        m_db.reset();
        Notify::SetErrorHandler(nullptr);
        Notify::SetConfirmHandler(nullptr);
        // Checked after the database is closed, so messages reported while tearing down also fail
        // the test.
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }

    // The chart is built when its page is first shown, from the host's rows only, and tells a bucket's figures.
    void chartPageShowsTheHostsPings()
    {
        TfDetails details(nullptr, selectOf(host), host);
        details.show();
        QVERIFY(QTest::qWaitForWindowExposed(&details));
        // No buckets exist before the chart page is current, which shows that building waits for
        // the page to be shown.
        QVERIFY(details.tsChart->History().Buckets.empty());
        details.pcDetails->setCurrentWidget(details.tsChart);
        const THostHistory& history = details.tsChart->History();
        QCOMPARE(history.Buckets.size(), size_t(289));
        int pings = 0;
        int replies = 0;
        // Stays -1 if no bucket had a reply; otherwise it ends as the index of the newest bucket
        // with one.
        int withPings = -1;
        for (size_t i = 0; i < history.Buckets.size(); ++i) {
            pings += history.Buckets[i].Pings;
            replies += history.Buckets[i].Successes;
            if (history.Buckets[i].Successes > 0)
                withPings = int(i);
        }
        QCOMPARE(pings, 12);
        // Twelve pings minus the two losses.
        QCOMPARE(replies, 10);
        QVERIFY(!details.tsChart->chartView->chart()->series().isEmpty());
        const QString tip = details.tsChart->BucketTip(withPings);
        // Rows are five minutes apart, so the test expects that bucket to hold a single ping.
        QVERIFY2(tip.contains(QStringLiteral("Pings: 1, replies: 1")), qPrintable(tip));
        const double rtt = history.Buckets[size_t(withPings)].P50;
        // With one reply, the median is that reply's RTT, whichever of the two it was.
        QVERIFY(rtt == 10 || rtt == 30);
        QVERIFY2(tip.contains(QStringLiteral("median %1.0, 95th percentile %1.0").arg(rtt)), qPrintable(tip));
        // Start and end of the bucket, five minutes apart.
        QVERIFY2(tip.contains(QStringLiteral(" – ")), qPrintable(tip));
        QStringList names;
        for (const QAbstractSeries* series : details.tsChart->chartView->chart()->series())
            names << series->name();
        QVERIFY(names.contains(QStringLiteral("5th to 95th percentile")));
        QVERIFY(names.contains(QStringLiteral("Median, loss 0 %")));
        // The host's figures below the chart: six replies of 10 ms and four of 30 ms in every period.
        QVERIFY(!details.tsChart->gbLatency->isHidden());
        for (const Rollup::TLatency& l : details.tsChart->Latency()) {
            // Each period holds all ten replies. Sorted, six 10s then four 30s put the median at
            // 10 and the 95th percentile at 30.
            QCOMPARE(l.Answered, qint64(10));
            QCOMPARE(l.P50, 10.0);
            QCOMPARE(l.P95, 30.0);
            // The RTTs alternate between 10 and 30 along the hour, so successive replies differ
            // and jitter is above zero.
            QVERIFY(l.JitterPairs >= 8 && l.Jitter > 0);
        }
        // Bucket 0 is the oldest, long before the seeded hour.
        QVERIFY(details.tsChart->BucketTip(0).contains(QStringLiteral("No pings")));
        // A time one minute after bucket 3 starts maps to bucket 3, while the range's end falls in
        // no bucket and gives -1.
        QCOMPARE(details.tsChart->BucketAt(history.Buckets[3].Start.addSecs(60)), 3);
        QCOMPARE(details.tsChart->BucketAt(history.To), -1);

        // Hovering the plot shows the figures of the bucket under the mouse.
        QChart* chart = details.tsChart->chartView->chart();
        // The middle of the plot lies hours before the seeded pings, so the bucket under the mouse
        // is empty.
        const QPoint inside = details.tsChart->chartView->mapFromScene(chart->plotArea().center());
        QTest::mouseMove(details.tsChart->chartView->viewport(), inside);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().contains(QStringLiteral("No pings")));
    }

    // The range and the window's size come back at the next opening.
    void rangeAndSizeRemembered()
    {
        {
            TfDetails details(nullptr, selectOf(host), host);
            details.show();
            details.pcDetails->setCurrentWidget(details.tsChart);
            emit details.tsChart->cbRange->activated(2);
            // Index 2 of the range box selects a range of 181 buckets, read back below as
            // TChartRange::Month.
            QCOMPARE(details.tsChart->History().Buckets.size(), size_t(181));
            details.resize(900, 500);
        }
        m_db->Open();
        TfDetails details(nullptr, selectOf(host), host);
        QCOMPARE(details.tsChart->Range(), TChartRange::Month);
        QCOMPARE(details.tsChart->cbRange->currentIndex(), 2);
        QCOMPARE(details.size(), QSize(900, 500));
    }

    // The host's pings go to the chosen name with the extension .csv; a cancelled dialog writes nothing.
    void pingsExportedAsCsv()
    {
        TfDetails details(nullptr, selectOf(host), host);
        details.show();
        QVERIFY(QTest::qWaitForWindowExposed(&details));
        QString answer = m_db->filePath(QStringLiteral("pings.txt"));
        details.CsvCommand.AskSaveFileName = [&answer](const QString& filter) {
            // Only a filter ending in the CSV pattern gets a name. That name ends in .txt, yet the
            // file is expected as pings.csv.
            return filter.endsWith(QStringLiteral("(*.csv)")) ? answer : QString();
        };
        QStringList opened;
        details.CsvCommand.OpenDocument = [&opened](const QString& path) {
            opened << path;
            return true;
        };
        QTest::mouseClick(details.btnExportCSV, Qt::LeftButton);
        QFile file(m_db->filePath(QStringLiteral("pings.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Twelve pings plus the header, each line ended by CR LF.
        QCOMPARE(file.readAll().count("\r\n"), 13);
        QVERIFY(opened.isEmpty());

        // An empty name stands for a cancelled dialog.
        answer.clear();
        QTest::mouseClick(details.btnExportCSV, Qt::LeftButton);
        QVERIFY(opened.isEmpty());
    }

private:
    std::unique_ptr<TempDatabase> m_db;
    QStringList m_errors;
};

QTEST_MAIN(tst_uHostChart)
#include "tst_uHostChart.moc"
