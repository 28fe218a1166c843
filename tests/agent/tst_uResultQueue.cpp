#include "agent/uResultQueue.h"

#include <QTest>
#include <QTimer>

class tst_uResultQueue : public QObject
{
    Q_OBJECT

private slots:
    void slicesLetTheEventLoopTurn();
    void resultsOfAStoppedCycleAreDropped();
    void aBoxInsideASliceDoesNotNestTheNext();
};

namespace {

TPingResult result(int id)
{
    TPingResult r;
    r.PingId = id;
    r.PingHostName = QStringLiteral("127.0.0.1");
    return r;
}

} // namespace

// A burst of results is handled a slice at a time, in arrival order, each slice inside its own begin/end, and
// a timer due meanwhile ticks between slices rather than after the whole burst.
void tst_uResultQueue::slicesLetTheEventLoopTurn()
{
    TResultQueue queue(nullptr);
    queue.SliceMs = 0; // one result per slice
    QStringList trace;
    queue.OnSliceBegin = [&] { trace << QStringLiteral("["); };
    queue.OnSliceEnd = [&] { trace << QStringLiteral("]"); };
    queue.OnResult = [&](const TPingResult& r) {
        trace << QString::number(r.PingId);
        if (r.PingId == 1)
            QTimer::singleShot(0, [&] { trace << QStringLiteral("tick"); });
    };
    for (int id = 1; id <= 4; ++id)
        queue.Append(result(id));
    QTRY_COMPARE(queue.Pending(), 0);
    QCoreApplication::processEvents();
    const QString run = trace.join(QLatin1Char(' '));
    QVERIFY2(run.indexOf(QLatin1String("tick")) < run.indexOf(QLatin1String("4")), qPrintable(run));
    QCOMPARE(trace.count(QStringLiteral("[")), 4);
    trace.removeAll(QStringLiteral("tick"));
    QCOMPARE(trace.join(QLatin1Char(' ')), QStringLiteral("[ 1 ] [ 2 ] [ 3 ] [ 4 ]"));
}

void tst_uResultQueue::resultsOfAStoppedCycleAreDropped()
{
    TResultQueue queue(nullptr);
    queue.SliceMs = 0;
    QList<int> handled;
    queue.OnResult = [&](const TPingResult& r) {
        handled << r.PingId;
        if (r.PingId == 1)
            queue.Clear(); // a new cycle started from inside the handling
    };
    for (int id = 1; id <= 3; ++id)
        queue.Append(result(id));
    QTRY_COMPARE(handled, QList<int>{ 1 });
    queue.Append(result(7));
    QTRY_COMPARE(handled, (QList<int>{ 1, 7 }));
}

// An error box opened while a result is handled runs an event loop of its own: the results that wait meanwhile
// are not handled inside it (that nesting once overflowed the stack), but right after.
void tst_uResultQueue::aBoxInsideASliceDoesNotNestTheNext()
{
    TResultQueue queue(nullptr);
    queue.SliceMs = 0;
    int depth = 0;
    int deepest = 0;
    QList<int> handled;
    queue.OnResult = [&](const TPingResult& r) {
        ++depth;
        deepest = std::max(deepest, depth);
        handled << r.PingId;
        if (r.PingId == 1) {
            QEventLoop box;
            QTimer::singleShot(50, &box, &QEventLoop::quit);
            box.exec();
        }
        --depth;
    };
    for (int id = 1; id <= 3; ++id)
        queue.Append(result(id));
    QTRY_COMPARE(handled, (QList<int>{ 1, 2, 3 }));
    QCOMPARE(deepest, 1);
}

QTEST_GUILESS_MAIN(tst_uResultQueue)
#include "tst_uResultQueue.moc"
