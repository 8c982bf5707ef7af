#pragma once

// The line and counters of a benchmark that measures a call against a
// baseline of the same run: both per call, their ratio and its target.

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

// The line alone; the ratio.
inline double bench_print_ratio(const char *what, double x, double base, double target) {
    double ratio = x / base;
    printf("%-40s %9.1f ns  baseline %8.1f ns  ratio %5.2f  (target <= %g)%s\n", what, x * 1e9, base * 1e9,
           ratio, target, ratio <= target ? "" : "  MISSED");
    return ratio;
}

// The line and the counters "ratio" and "ratio_max"; a second figure of the
// same benchmark names its own counters ("ratio_<name>").
inline void bench_report_ratio(benchmark::State &state, const char *what, double x, double base,
                               double target, const std::string &name = "") {
    const std::string key = name.empty() ? "ratio" : "ratio_" + name;
    state.counters[key] = bench_print_ratio(what, x, base, target);
    state.counters[key + "_max"] = target;
}
