#pragma once

#include "uBenchCommon.h"

// The result-handling targets: per-result UI time against history depth and host count, cycles against fping on
// a 25.9 M-row database and with 10 000 hosts, the longest stall, peak memory and the reset of all pings.
void RunScaleBenchmark(const TBenchOptions& options);
