#pragma once
// The machine the benchmarks run on is shared, so a timing is the best of a
// few runs of the same work.
#include <algorithm>
#include <chrono>
#include <limits>

namespace bench {

template <typename F>
double BestSeconds(int runs, F&& f) {
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace bench
