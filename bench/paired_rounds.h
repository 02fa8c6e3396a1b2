// Paired rounds: every round of a benchmark runs the library's conversion
// and its peers once each on the same input, in an order that turns from
// round to round, so that a machine shared with other work slows all of
// them alike. The benchmark's own time is the library's; the counters give
// the median over the rounds of each peer's time divided by the library's in
// the same round (above 1: the library is faster) and the library's
// throughput.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace paired {

struct Contender {
    std::string name;             // "ours" first, then the peers
    std::function<size_t()> run;  // one whole conversion; returns its output size
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the rounds of one benchmark; `bytes` is the input size of one
// conversion. Register with ->UseManualTime().
inline void rounds(benchmark::State& state, size_t bytes, const std::vector<Contender>& contenders) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> times(contenders.size());
    size_t round = 0;
    for (auto _ : state) {
        double ours = 0;
        for (size_t k = 0; k < contenders.size(); ++k) {
            const size_t i = (k + round) % contenders.size();
            const auto start = Clock::now();
            benchmark::DoNotOptimize(contenders[i].run());
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            times[i].push_back(s);
            if (i == 0) ours = s;
        }
        state.SetIterationTime(ours);
        ++round;
    }
    const double mine = median(times[0]);
    if (mine <= 0) return;
    state.counters["MB/s"] = double(bytes) / mine / 1e6;
    // The ratio of each round's own times, so that a slow spell of the
    // machine, which slows one round's contenders alike, cancels out.
    for (size_t i = 1; i < contenders.size(); ++i) {
        std::vector<double> ratios;
        for (size_t r = 0; r < times[0].size(); ++r) ratios.push_back(times[i][r] / times[0][r]);
        state.counters["x" + contenders[i].name] = median(ratios);
    }
}

}  // namespace paired
