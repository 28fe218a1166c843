/*
 * Tests TMetrics, which turns echo results, host states, success ratios, cycle timings and
 * notification counts into Prometheus text exposition. Each test builds a fresh TMetrics and
 * declares its hosts with SetHosts first. It then feeds in events and reads Exposition(). One test
 * compares the complete text byte for byte. The others use Samples to pick out single metrics and
 * check histogram bucket placement, how a changed host list reshapes the series, and that unknown
 * values produce no sample at all rather than a zero.
 */
#include "metrics/uMetrics.h"

#include <QtTest>

namespace {

// The sample lines of one metric (name followed by '{' or ' ').
QList<QByteArray> Samples(const QByteArray& text, const QByteArray& name)
{
    // Matching the name plus '{' or ' ' keeps the histogram's base name from also picking up its
    // _bucket, _sum and _count lines. HELP and TYPE lines start with '#', so they are never
    // returned.
    QList<QByteArray> lines;
    // Splitting on '\n' leaves an empty last element after the final line break; it matches no
    // name and is dropped.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(name + '{') || line.startsWith(name + ' '))
            lines.append(line);
    }
    return lines;
}

} // namespace

class tst_uMetrics : public QObject
{
    Q_OBJECT

private slots:
    // The whole text for one host: names, order, HELP/TYPE once, cumulative buckets, escaping, no timestamps.
    void exposition()
    {
        TMetrics metrics;
        // The alias holds a double quote, a backslash, a line break and a non-ASCII letter, the
        // characters label escaping must handle. Quote and backslash get a backslash, the line
        // break becomes \n, and the UTF-8 bytes pass through unchanged.
        metrics.SetHosts({ { QStringLiteral("10.0.0.1"), QStringLiteral("core \"r\\1\"\nSão Paulo") } });
        // Four echoes, one of them unanswered, give 4 requests and 3 replies. The RTT sum is
        // 0.001953125 + 0.5 + 32 = 32.501953125, and the failed echo's 0 adds no observation.
        metrics.RecordEcho(QStringLiteral("10.0.0.1"), true, 0.001953125);
        metrics.RecordEcho(QStringLiteral("10.0.0.1"), false, 0);
        metrics.RecordEcho(QStringLiteral("10.0.0.1"), true, 0.5);
        metrics.RecordEcho(QStringLiteral("10.0.0.1"), true, 32);
        // With the last argument true this counts one state change and sets the last change
        // timestamp to 1700000000.
        metrics.SetHostState(QStringLiteral("10.0.0.1"), TMetrics::StateUp, 1700000000, true);
        // The nullopt middle window is left out of the text entirely; only the 24h and 30d samples
        // appear.
        metrics.SetSuccessRatios(QStringLiteral("10.0.0.1"), 0.75, std::nullopt, 1);
        metrics.CycleFinished(1.5);
        // Two identical (email, sent) calls add up to one sample of 2. The output lists desktop
        // before email although email was counted first.
        metrics.CountNotification(QStringLiteral("email"), QStringLiteral("sent"));
        metrics.CountNotification(QStringLiteral("email"), QStringLiteral("sent"));
        metrics.CountNotification(QStringLiteral("desktop"), QStringLiteral("failed"));

        QByteArray buckets;
        const char* const bounds[]
            = { "5e-05",  "0.0001", "0.0002", "0.0004", "0.0008", "0.0016", "0.0032", "0.0064", "0.0128",  "0.0256",
                "0.0512", "0.1024", "0.2048", "0.4096", "0.8192", "1.6384", "3.2768", "6.5536", "13.1072", "26.2144" };
        // The 20 bounds double from 5e-05 to 26.2144 and the counts are cumulative. 0.001953125 is
        // above 0.0016 (k = 5), so the first 1 appears at k = 6 (0.0032). 0.5 is above 0.4096 (k =
        // 13), so 2 starts at k = 14 (0.8192). 32 exceeds every bound and shows only in +Inf,
        // which reaches 3.
        for (int k = 0; k < 20; ++k)
            buckets += "tarquelmonitor_echo_rtt_seconds_bucket{host=\"10.0.0.1\",le=\"" + QByteArray(bounds[k]) + "\"} "
                + (k < 6        ? "0"
                       : k < 14 ? "1"
                                : "2")
                + "\n";
        const QByteArray expected
            = "# HELP tarquelmonitor_echo_requests_total Echo requests sent to the host since the start.\n"
              "# TYPE tarquelmonitor_echo_requests_total counter\n"
              "tarquelmonitor_echo_requests_total{host=\"10.0.0.1\"} 4\n"
              "# HELP tarquelmonitor_echo_replies_total Echo replies received from the host since the start.\n"
              "# TYPE tarquelmonitor_echo_replies_total counter\n"
              "tarquelmonitor_echo_replies_total{host=\"10.0.0.1\"} 3\n"
              "# HELP tarquelmonitor_echo_rtt_seconds Round-trip time of answered echoes.\n"
              "# TYPE tarquelmonitor_echo_rtt_seconds histogram\n"
            + buckets
            + "tarquelmonitor_echo_rtt_seconds_bucket{host=\"10.0.0.1\",le=\"+Inf\"} 3\n"
              "tarquelmonitor_echo_rtt_seconds_sum{host=\"10.0.0.1\"} 32.501953125\n"
              "tarquelmonitor_echo_rtt_seconds_count{host=\"10.0.0.1\"} 3\n"
              "# HELP tarquelmonitor_host_up 1 when the host is up, 0 when it is down; absent while unknown.\n"
              "# TYPE tarquelmonitor_host_up gauge\n"
              "tarquelmonitor_host_up{host=\"10.0.0.1\"} 1\n"
              "# HELP tarquelmonitor_host_state_changes_total Changes of the host's state between up and down since "
              "the start.\n"
              "# TYPE tarquelmonitor_host_state_changes_total counter\n"
              "tarquelmonitor_host_state_changes_total{host=\"10.0.0.1\"} 1\n"
              "# HELP tarquelmonitor_host_last_change_timestamp_seconds Unix time of the host's latest change of "
              "state.\n"
              "# TYPE tarquelmonitor_host_last_change_timestamp_seconds gauge\n"
              "tarquelmonitor_host_last_change_timestamp_seconds{host=\"10.0.0.1\"} 1700000000\n"
              "# HELP tarquelmonitor_success_ratio Share of answered echoes over the window; absent when the window "
              "holds no ping.\n"
              "# TYPE tarquelmonitor_success_ratio gauge\n"
              "tarquelmonitor_success_ratio{host=\"10.0.0.1\",window=\"24h\"} 0.75\n"
              "tarquelmonitor_success_ratio{host=\"10.0.0.1\",window=\"30d\"} 1\n"
              "# HELP tarquelmonitor_host_info The host's alias; always 1.\n"
              "# TYPE tarquelmonitor_host_info gauge\n"
              "tarquelmonitor_host_info{host=\"10.0.0.1\",alias=\"core \\\"r\\\\1\\\"\\nS\xc3\xa3o Paulo\"} 1\n"
              "# HELP tarquelmonitor_hosts Hosts in the list.\n"
              "# TYPE tarquelmonitor_hosts gauge\n"
              "tarquelmonitor_hosts 1\n"
              "# HELP tarquelmonitor_cycle_duration_seconds Duration of the latest ping cycle.\n"
              "# TYPE tarquelmonitor_cycle_duration_seconds gauge\n"
              "tarquelmonitor_cycle_duration_seconds 1.5\n"
              "# HELP tarquelmonitor_cycles_total Ping cycles finished since the start.\n"
              "# TYPE tarquelmonitor_cycles_total counter\n"
              "tarquelmonitor_cycles_total 1\n"
              "# HELP tarquelmonitor_notifications_total Notifications by channel and result since the start.\n"
              "# TYPE tarquelmonitor_notifications_total counter\n"
              "tarquelmonitor_notifications_total{channel=\"desktop\",result=\"failed\"} 1\n"
              "tarquelmonitor_notifications_total{channel=\"email\",result=\"sent\"} 2\n"
              "# HELP tarquelmonitor_build_info The program's version; always 1.\n"
              "# TYPE tarquelmonitor_build_info gauge\n"
              "tarquelmonitor_build_info{version=\"1.0\"} 1\n";
        const QByteArray actual = metrics.Exposition();
        // On a mismatch the texts are compared line by line first, so the failure names the first
        // differing line instead of two long blobs. The final QCOMPARE still catches a difference
        // in line count or trailing bytes.
        if (actual != expected) {
            const QList<QByteArray> a = actual.split('\n');
            const QList<QByteArray> e = expected.split('\n');
            for (qsizetype i = 0; i < std::min(a.size(), e.size()); ++i)
                QCOMPARE(a[i], e[i]);
        }
        QCOMPARE(actual, expected);
    }

    // Upper bounds are inclusive ("le"); beyond the last bound an echo counts in +Inf only.
    void rttBucket_data()
    {
        // Each row names the bucket where the cumulative count first becomes 1 for a single echo.
        // Zero and a negative RTT, as a clock stepping back gives, both land in the first bucket.
        // 0.001 lies between 0.0008 and 0.0016, so it lands in 0.0016.
        QTest::addColumn<double>("rtt");
        QTest::addColumn<QByteArray>("firstBucket");
        QTest::addRow("zero") << 0.0 << QByteArray("5e-05");
        QTest::addRow("negative clock step") << -0.001 << QByteArray("5e-05");
        QTest::addRow("on the first bound") << 0.00005 << QByteArray("5e-05");
        QTest::addRow("on the second bound") << 0.0001 << QByteArray("0.0001");
        QTest::addRow("just above a bound") << 0.00010001 << QByteArray("0.0002");
        QTest::addRow("one millisecond") << 0.001 << QByteArray("0.0016");
        QTest::addRow("on the last bound") << 26.2144 << QByteArray("26.2144");
        QTest::addRow("beyond the last bound") << 27.0 << QByteArray("+Inf");
    }

    void rttBucket()
    {
        QFETCH(double, rtt);
        QFETCH(QByteArray, firstBucket);
        TMetrics metrics;
        // An empty alias is enough; only the host key matters for the histogram.
        metrics.SetHosts({ { QStringLiteral("h"), QString() } });
        metrics.RecordEcho(QStringLiteral("h"), true, rtt);
        QByteArray first;
        // Each bucket's count is read from the text after the line's last space, and the counts
        // must never decrease along the bounds. The last line read is +Inf, so previous ending at
        // 1 shows that the echo was counted exactly once.
        quint64 previous = 0;
        for (const QByteArray& line : Samples(metrics.Exposition(), "tarquelmonitor_echo_rtt_seconds_bucket")) {
            const quint64 count = line.mid(line.lastIndexOf(' ') + 1).toULongLong();
            QVERIFY2(count >= previous, line.constData());
            // The step from 0 to 1 marks the first bucket whose bound is at least the RTT.
            if (count == 1 && previous == 0) {
                // Adding 4 skips the characters le=" so the slice runs from the bound's first
                // character up to its closing quote.
                const qsizetype le = line.indexOf("le=\"") + 4;
                first = line.mid(le, line.indexOf('"', le) - le);
            }
            previous = count;
        }
        QCOMPARE(first, firstBucket);
        QCOMPARE(previous, quint64(1));
    }

    // The grid's list decides which series exist; a renamed host keeps its counters, a removed one goes.
    void hostListChanges()
    {
        TMetrics metrics;
        metrics.SetHosts({ { QStringLiteral("10.0.0.1"), QStringLiteral("a") },
                           { QStringLiteral("10.0.0.2"), QStringLiteral("b") } });
        metrics.RecordEcho(QStringLiteral("10.0.0.1"), true, 0.001);
        metrics.RecordEcho(QStringLiteral("10.0.0.2"), true, 0.001);
        metrics.RecordEcho(QStringLiteral("10.0.0.2"), false, 0);
        metrics.SetHostState(QStringLiteral("10.0.0.2"), TMetrics::StateDown, 1700000000, true);

        metrics.SetHosts({ { QStringLiteral("10.0.0.3"), QStringLiteral("c") },
                           { QStringLiteral("10.0.0.2"), QStringLiteral("b renamed") } });
        metrics.RecordEcho(QStringLiteral("10.0.0.1"), true, 0.001); // a late result of the removed host
        const QByteArray text = metrics.Exposition();
        // The result recorded after removal must not bring back the removed host's series in any
        // metric.
        QVERIFY(!text.contains("10.0.0.1"));
        QCOMPARE(Samples(text, "tarquelmonitor_echo_requests_total"),
                 (QList<QByteArray>{ "tarquelmonitor_echo_requests_total{host=\"10.0.0.3\"} 0",
                                     "tarquelmonitor_echo_requests_total{host=\"10.0.0.2\"} 2" }));
        QCOMPARE(Samples(text, "tarquelmonitor_host_info"),
                 (QList<QByteArray>{ "tarquelmonitor_host_info{host=\"10.0.0.3\",alias=\"c\"} 1",
                                     "tarquelmonitor_host_info{host=\"10.0.0.2\",alias=\"b renamed\"} 1" }));
        QCOMPARE(Samples(text, "tarquelmonitor_host_up"),
                 QList<QByteArray>{ "tarquelmonitor_host_up{host=\"10.0.0.2\"} 0" });
        QCOMPARE(Samples(text, "tarquelmonitor_hosts"), QList<QByteArray>{ "tarquelmonitor_hosts 2" });
    }

    // What is not known is absent, not zero: a dashboard must not read "down" or "0 %" into "no data".
    void unknownIsAbsent()
    {
        TMetrics metrics;
        metrics.SetHosts({ { QStringLiteral("h"), QString() } });
        metrics.SetHostState(QStringLiteral("h"), TMetrics::StateUp, 1700000000, true);
        metrics.SetSuccessRatios(QStringLiteral("h"), 0.5, 0.5, 0.5);
        // Going back to unknown removes the up gauge and the change timestamp. The change counter
        // stays at 1, since this call passes false and a counter only grows.
        metrics.SetHostState(QStringLiteral("h"), TMetrics::StateUnknown, 0, false);
        // Clearing both optional windows drops their samples. The 30d value 0 is a real value and
        // still shows, so the only ratio left is 30d = 0.
        metrics.SetSuccessRatios(QStringLiteral("h"), std::nullopt, std::nullopt, 0);
        const QByteArray text = metrics.Exposition();
        QVERIFY(Samples(text, "tarquelmonitor_host_up").isEmpty());
        QVERIFY(Samples(text, "tarquelmonitor_host_last_change_timestamp_seconds").isEmpty());
        // CycleFinished is never called here, so the cycle duration has no sample.
        QVERIFY(Samples(text, "tarquelmonitor_cycle_duration_seconds").isEmpty());
        QCOMPARE(Samples(text, "tarquelmonitor_success_ratio"),
                 QList<QByteArray>{ "tarquelmonitor_success_ratio{host=\"h\",window=\"30d\"} 0" });
        QCOMPARE(Samples(text, "tarquelmonitor_host_state_changes_total"),
                 QList<QByteArray>{ "tarquelmonitor_host_state_changes_total{host=\"h\"} 1" });
        // The families stay described even without samples.
        QVERIFY(text.contains("# TYPE tarquelmonitor_host_up gauge\n"));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_uMetrics)
#include "tst_uMetrics.moc"
