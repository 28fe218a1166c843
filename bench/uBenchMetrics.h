#pragma once

struct TBenchOptions;

// One scrape of /metrics over a real connection at 1000 and 10 000 hosts: the event loop's time for it, its
// longest stall, and the memory the metrics hold.
void RunMetricsBenchmark(const TBenchOptions& options);
