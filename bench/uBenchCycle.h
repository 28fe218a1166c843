#pragma once

#include "uBenchCommon.h"

#include <QApplication>

#include <memory>

class TfDM;
class TfMain;

// The program's main window and data module on the database of the working directory, opened, bound and shown as
// the program does; closed as the program closes it when this object goes.
class TBenchMainWindow
{
public:
    // Raises EMonitorError when the database does not open.
    TBenchMainWindow();
    ~TBenchMainWindow();
    TBenchMainWindow(const TBenchMainWindow&) = delete;
    TBenchMainWindow& operator=(const TBenchMainWindow&) = delete;

    TfMain& Window() const { return *m_window; }
    TfDM& DM() const { return *m_dm; }

private:
    void close();

    std::unique_ptr<TfMain> m_window;
    std::unique_ptr<TfDM> m_dm;
};

// One whole ping cycle of 250, 500 and 1000 loopback hosts through the main window's own cycle code.
void RunPingCycleBenchmark(const TBenchOptions& options);

// The loopback address of the benchmark's host i (0-based), the same in every part.
QString BenchHostAddress(int i);

struct TCycleFigures
{
    bool ok = false;
    QString problem;
    double wallMs = 0; // the ping command to the end-of-cycle "Ready"
    double uiCpuMs = 0;
    double fpingMs = 0; // fping -c1 -t1000 -i1 on the same hosts, right after; 0 when not run
    qint64 peakKb = 0; // peak resident memory of the process
    double longestGapMs = 0; // longest the event loop stalled during the cycle
    double longestGapEndMs = 0; // ... when it ended, from the ping command
    int longestGapThreads = 0; // ... the outstanding workers then
};

// One cycle through the main window on a copy of filledSource (an empty database when it is empty); with
// restartAfterMs, the ping command is given again that long after the first (no fping comparison then).
TCycleFigures MeasureCycle(int hostCount, const QString& filledSource, const QString& fpingProgram,
                           int restartAfterMs = 0);

// The benchmark's application: while a profiled cycle runs, it charges the UI thread's CPU time of every event
// it delivers to the event's kind (nested deliveries excluded), to show where a cycle's time goes.
class TBenchApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
