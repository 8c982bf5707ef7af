#pragma once

// The line and counters of a benchmark that measures a call against a
// baseline of the same run: both per call, their ratio and its target.

#include <benchmark/benchmark.h>
#include <stdio.h>

inline void bench_report_ratio(benchmark::State &state, const char *what, double x, double base,
                               double target) {
    double ratio = x / base;
    state.counters["ratio"] = ratio;
    state.counters["ratio_max"] = target;
    printf("%-40s %9.1f ns  baseline %8.1f ns  ratio %5.2f  (target <= %.0f)%s\n", what, x * 1e9, base * 1e9,
           ratio, target, ratio <= target ? "" : "  MISSED");
}
