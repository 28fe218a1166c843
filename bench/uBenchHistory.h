#pragma once

#include "uBenchCommon.h"

// The details window's chart for each range and the CSV export of a host's pings, on one host with 30 days of
// pings at 100 s (25,920 rows), with the program's index and without it (a file of an earlier version).
void RunHistoryBenchmark(const TBenchOptions& options);
