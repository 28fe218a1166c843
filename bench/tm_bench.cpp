// Benchmarks of TarquelMONITOR: prints its figures; nothing here is asserted.
#include "uBenchCommon.h"
#include "uBenchCycle.h"
#include "uBenchHistory.h"
#include "uBenchInsert.h"
#include "uBenchMetrics.h"
#include "uBenchScale.h"

#include "ping/PingThrd.h"

#include <QCommandLineParser>
#include <QDir>

namespace {

// The offscreen platform says so for every window shown; nothing else is dropped.
QtMessageHandler previousHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[])
{
    // Called first, before the message handler, the application object and the option parsing.
    RaisePingFileLimit();
    // The ping cycle runs the main window itself; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before the application object exists, so that messages raised while it starts on
    // the offscreen platform already pass through the filter.
    previousHandler = qInstallMessageHandler(messageHandler);
    // TBenchApplication overrides notify; during a profiled ping cycle that override charges the
    // UI thread's CPU time to event kinds.
    TBenchApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("TarquelMONITOR benchmarks"));
    parser.addHelpOption();
    // Each numeric option keeps its default as a string; it is checked as a number only after
    // parsing.
    const QCommandLineOption inserts(QStringLiteral("inserts"),
                                     QStringLiteral("InsertDetails calls measured on the program's schema (200)."),
                                     QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption originalInserts(
        QStringLiteral("original-inserts"),
        QStringLiteral("InsertDetails calls measured on the original schema (200; about a second each)."),
        QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption refill(QStringLiteral("refill"), QStringLiteral("Build the 30-day databases again."));
    const QCommandLineOption cache(QStringLiteral("cache"),
                                   QStringLiteral("Directory that keeps the filled databases between runs."),
                                   QStringLiteral("dir"), QStringLiteral(TM_BENCH_CACHE_DIR));
    const QCommandLineOption cycleOnly(QStringLiteral("cycle-only"),
                                       QStringLiteral("Only the ping cycle (uses the cached 30-day database)."));
    const QCommandLineOption noCycle(QStringLiteral("no-cycle"), QStringLiteral("Only the InsertDetails part."));
    const QCommandLineOption hosts(QStringLiteral("hosts"),
                                   QStringLiteral("Host counts of the ping cycle, comma-separated (250,500,1000)."),
                                   QStringLiteral("list"), QStringLiteral("250,500,1000"));
    const QCommandLineOption cycleDb(QStringLiteral("cycle-db"),
                                     QStringLiteral("Databases of the ping cycle: empty, 30-day or both (both)."),
                                     QStringLiteral("which"), QStringLiteral("both"));
    const QCommandLineOption noFping(QStringLiteral("no-fping"), QStringLiteral("No comparison with fping."));
    const QCommandLineOption noProfile(QStringLiteral("no-profile"),
                                       QStringLiteral("No profiled cycle showing where the UI thread's time goes."));
    const QCommandLineOption repeat(QStringLiteral("cycle-repeat"),
                                    QStringLiteral("Runs of each cycle size; the median by wall time is shown (1)."),
                                    QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption scaleOnly(
        QStringLiteral("scale-only"),
        QStringLiteral("Only the result-handling targets at 25.9 M rows and 10000 hosts."));
    const QCommandLineOption noScale(QStringLiteral("no-scale"),
                                     QStringLiteral("Without the result-handling targets."));
    const QCommandLineOption scalePart(
        QStringLiteral("scale-part"),
        QStringLiteral(
            "Of the result-handling targets only: results, cycles, reset or checkpoint (all; implies --scale-only)."),
        QStringLiteral("part"), QStringLiteral("all"));
    // These three options are registered apart from the rest, but all are registered before
    // process(), so their order has no effect.
    parser.addOptions({ scaleOnly, noScale, scalePart });
    const QCommandLineOption historyOnly(QStringLiteral("history-only"),
                                         QStringLiteral("Only the charts and the CSV export (a few seconds)."));
    const QCommandLineOption noHistory(QStringLiteral("no-history"), QStringLiteral("No charts and CSV export."));
    const QCommandLineOption metricsOnly(QStringLiteral("metrics-only"),
                                         QStringLiteral("Only the scrape of /metrics and the metrics' memory."));
    const QCommandLineOption noMetrics(QStringLiteral("no-metrics"), QStringLiteral("No scrape of /metrics."));
    parser.addOptions({ inserts, originalInserts, refill, cache, cycleOnly, noCycle, hosts, cycleDb, noFping, noProfile,
                        repeat, historyOnly, noHistory, metricsOnly, noMetrics });
    // Handles --help itself and stops on an unknown option, so the code below sees only declared
    // options.
    parser.process(app);

    TBenchOptions options;
    // The cycle runs in temporary working directories: a relative cache folder must not follow it there.
    options.cacheDir = QDir(parser.value(cache)).absolutePath();
    options.refill = parser.isSet(refill);
    bool ok = true;
    // toInt clears ok for text that is not a whole number; that case, zero and negative counts all
    // end in showHelp(1), which prints the help and exits with status 1.
    options.inserts = parser.value(inserts).toInt(&ok);
    if (!ok || options.inserts < 1)
        parser.showHelp(1);
    options.originalInserts = parser.value(originalInserts).toInt(&ok);
    if (!ok || options.originalInserts < 1)
        parser.showHelp(1);
    options.cycleHosts.clear();
    // SkipEmptyParts drops the empty items of "250,,500," and trimming accepts "250, 500", so both
    // give the sizes 250 and 500.
    for (const QString& item : parser.value(hosts).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int n = item.trimmed().toInt(&ok);
        // Distinct addresses in 127.0.1.0/24 and 127.2.0.0/16.
        if (!ok || n < 1 || n > 100 + 250 * 256)
            parser.showHelp(1);
        options.cycleHosts.push_back(n);
    }
    // A list made only of commas, such as ",", leaves no size at all and is refused.
    if (options.cycleHosts.empty())
        parser.showHelp(1);
    const QString which = parser.value(cycleDb);
    if (which != QLatin1String("both") && which != QLatin1String("empty") && which != QLatin1String("30-day"))
        parser.showHelp(1);
    // "both" sets both flags, "empty" only the first, "30-day" only the second; the check above
    // has already refused every other word.
    options.cycleEmpty = which != QLatin1String("30-day");
    options.cycleFilled = which != QLatin1String("empty");
    options.fping = !parser.isSet(noFping);
    options.cycleProfile = !parser.isSet(noProfile);
    options.cycleRepeat = parser.value(repeat).toInt(&ok);
    if (!ok || options.cycleRepeat < 1)
        parser.showHelp(1);
    // The two options exclude each other; giving both is refused rather than silently letting one
    // win.
    if (parser.isSet(cycleOnly) && parser.isSet(noCycle))
        parser.showHelp(1);

    // The part is checked before any branch, so a bad --scale-part is refused even when the scale
    // benchmark would not run.
    options.scalePart = parser.value(scalePart);
    if (!QStringList{ QStringLiteral("all"), QStringLiteral("results"), QStringLiteral("cycles"),
                      QStringLiteral("reset"), QStringLiteral("checkpoint") }
             .contains(options.scalePart))
        parser.showHelp(1);
    // Setting --scale-part alone is enough to run only the scale part; this branch comes before
    // every other option is looked at, --no-scale included.
    if (parser.isSet(scaleOnly) || parser.isSet(scalePart)) {
        RunScaleBenchmark(options);
        return 0;
    }
    // The metrics part runs first in a full run; --metrics-only returns right after it.
    if (parser.isSet(metricsOnly) && parser.isSet(noMetrics))
        parser.showHelp(1);
    if (parser.isSet(metricsOnly)) {
        RunMetricsBenchmark(options);
        return 0;
    }
    if (!parser.isSet(noMetrics))
        RunMetricsBenchmark(options);
    // History follows metrics; --history-only stops here, before InsertDetails, the cycle and the
    // scale part.
    if (parser.isSet(historyOnly) && parser.isSet(noHistory))
        parser.showHelp(1);
    if (!parser.isSet(noHistory))
        RunHistoryBenchmark(options);
    if (parser.isSet(historyOnly))
        return 0;
    // InsertDetails comes before the cycle because the cycle's 30-day runs copy the database that
    // part fills into the cache directory.
    if (!parser.isSet(cycleOnly))
        RunInsertDetailsBenchmark(options);
    if (!parser.isSet(noCycle))
        RunPingCycleBenchmark(options);
    // The scale part runs last in a full run, after every other part has printed.
    if (!parser.isSet(noScale))
        RunScaleBenchmark(options);
    return 0;
}
