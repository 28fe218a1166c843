/*
 * Feeds THostStates scripted answered and failed echo results and checks three things: which
 * results change a host's state under given down and up thresholds, which times those changes
 * carry, and how often the time is read. Each Feed call takes the host, the outcome and a function
 * that gives the current time. The tests count calls to that function to show it runs once per run
 * of equal outcomes. A second case feeds three hosts and checks that each keeps its own state and
 * that DownHosts lists the host that went down earliest first.
 */
#include "alerts/uHostState.h"

#include <QTest>

class tst_uHostState : public QObject
{
    Q_OBJECT

private slots:
    // outcomes: '+' an answered echo, '-' a failed one, result i stored at time "t<i>". changes: "i:D@j" result i
    // took the host down with DownAt t<j>, "i:U@j" result i brought it back with UpAt t<j>.
    void runsCrossingThresholds_data()
    {
        QTest::addColumn<int>("downAfter");
        QTest::addColumn<int>("upAfter");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QString>("changes");
        QTest::addRow("losses below the threshold") << 3 << 1 << "+-+--+--+-"
                                                    << "";
        // Worked example: with downAfter 3, results 1 to 3 fail, so the third failure (index 3)
        // takes the host down with DownAt t1, the time of the run's first failure. One answer at
        // index 4 meets upAfter 1 and brings the host up at t4.
        QTest::addRow("down at the threshold, up at the first answer") << 3 << 1 << "+---+"
                                                                       << "3:D@1 4:U@4";
        QTest::addRow("stays down while failing") << 2 << 1 << "+------"
                                                  << "2:D@1";
        // The answers at 4 and 6 stand alone and fall short of upAfter 2. Only the pair at 8 and 9
        // brings the host up, so UpAt is t8, where that run began.
        QTest::addRow("flapping below the up threshold") << 3 << 2 << "+---+-+-++"
                                                         << "3:D@1 9:U@8";
        // A failed run that starts from the first, unknown state still makes an alerting change,
        // unlike a host's first answer in the next test.
        QTest::addRow("never answered") << 2 << 1 << "--"
                                        << "1:D@0";
        QTest::addRow("threshold one") << 1 << 1 << "+-+-"
                                       << "1:D@1 2:U@2 3:D@3";
        // downAfter 0 turns alerts off: seven failures in a row produce no alerting change.
        QTest::addRow("alerts off") << 0 << 1 << "+-------+"
                                    << "";
    }
    void runsCrossingThresholds()
    {
        QFETCH(int, downAfter);
        QFETCH(int, upAfter);
        QFETCH(QString, outcomes);
        QFETCH(QString, changes);
        THostStates states;
        states.SetThresholds(downAfter, upAfter);
        QStringList seen;
        int timeReads = 0;
        int runs = 0;
        for (int i = 0; i < outcomes.size(); ++i) {
            // A run starts at the first result and wherever the outcome differs from the one
            // before. For "+---+" that gives three runs, so the time function may be called three
            // times.
            if (i == 0 || outcomes.at(i) != outcomes.at(i - 1))
                ++runs;
            const auto change = states.Feed(QStringLiteral("10.0.0.1"), outcomes.at(i) == QLatin1Char('+'), [&] {
                ++timeReads;
                return QStringLiteral("t%1").arg(i);
            });
            // Changes that do not alert, such as a first answer taking a host from unknown to up,
            // are left out. mid(1) drops the "t", so the stored time reduces to the index of the
            // result that began the run.
            if (change && change->Alerting())
                seen << (change->To == THostState::Down ? QStringLiteral("%1:D@%2").arg(i).arg(change->DownAt.mid(1))
                                                        : QStringLiteral("%1:U@%2").arg(i).arg(change->UpAt.mid(1)));
        }
        QCOMPARE(seen.join(QLatin1Char(' ')), changes);
        // The stored time is looked up once per run, never per result.
        QCOMPARE(timeReads, runs);
    }

    void hostsAreIndependentAndListedLongestDownFirst()
    {
        THostStates states;
        // Thresholds of one make each outcome take effect at its own result.
        states.SetThresholds(1, 1);
        QVERIFY(!states.AnyKnown());
        const auto feed = [&](const char* host, bool ok, const char* time) {
            return states.Feed(QLatin1String(host), ok, [time] { return QLatin1String(time); });
        };
        // The host fed first went down later. The list below puts the earlier DownAt first, not
        // the order of feeding.
        feed("10.0.0.2", false, "2024-01-01 10:00:05.000");
        feed("10.0.0.1", false, "2024-01-01 10:00:01.000");
        const auto first = feed("10.0.0.3", true, "2024-01-01 10:00:02.000");
        // A first answer still returns a change, to Up, but not an alerting one.
        QVERIFY(first && !first->Alerting() && first->To == THostState::Up);
        QVERIFY(states.AnyKnown());
        QCOMPARE(states.DownHosts(), QStringList({ "10.0.0.1", "10.0.0.2" }));
        // A host that was never fed reports Unknown.
        QCOMPARE(states.Status(QStringLiteral("10.0.0.9")).State, THostState::Unknown);
        QCOMPARE(states.Status(QStringLiteral("10.0.0.3")).Since, QStringLiteral("2024-01-01 10:00:02.000"));
    }
};

QTEST_GUILESS_MAIN(tst_uHostState)
#include "tst_uHostState.moc"
