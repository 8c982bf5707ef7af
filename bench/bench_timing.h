#pragma once

// Timing of the benchmarks that compare a call with a baseline in the same
// run: seconds per call of f, over enough calls to last about 20 ms; the best
// of five such rounds (the one the machine's load disturbs least).

#include <algorithm>
#include <chrono>

template <typename F>
double per_call(F &&f) {
    using clk = std::chrono::steady_clock;
    int reps = 1;
    double best = 1e9;
    for (int round = 0; round < 5;) {
        auto t0 = clk::now();
        for (int k = 0; k < reps; k++) f();
        double s = std::chrono::duration<double>(clk::now() - t0).count();
        if (s < 0.02) {
            reps *= 2;
            continue;
        }
        best = std::min(best, s / reps);
        round++;
    }
    return best;
}
