// Paired rounds: ours and the peer run in alternating batches inside one
// benchmark, so that both meet the same load of a shared machine, and the
// output names the peer's figure beside ours:
//   ours_ns   one call of ours
//   peer_ns   one call of the peer
//   vs_peer   the peer's time over ours (2 = twice the peer's speed)
// With several threads every thread runs each phase together with the
// others (a barrier between phases), and a call's time is the phase's wall
// time over all the calls the threads made in it: the throughput of the
// process, comparable to the one-thread figure. The Time column is one round.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace benchpair {

// One barrier per thread count, shared by the threads of a run.
inline std::barrier<>& barrierFor(int threads) {
    static std::mutex guard;
    static std::map<int, std::unique_ptr<std::barrier<>>> barriers;
    const std::lock_guard<std::mutex> lock(guard);
    auto& slot = barriers[threads];
    if (!slot) slot = std::make_unique<std::barrier<>>(threads);
    return *slot;
}

template <class Ours, class Peer>
void rounds(benchmark::State& state, int batch, Ours&& ours, Peer&& peer) {
    using Clock = std::chrono::steady_clock;
    const int threads = state.threads();
    std::barrier<>* sync = threads > 1 ? &barrierFor(threads) : nullptr;
    const auto phase = [&](auto& body) {
        if (sync != nullptr) sync->arrive_and_wait();
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) body();
        if (sync != nullptr) sync->arrive_and_wait();
        return Clock::now() - start;
    };
    std::chrono::nanoseconds oursTotal{0}, peerTotal{0};
    int64_t calls = 0;
    for (auto _ : state) {
        oursTotal += phase(ours);
        peerTotal += phase(peer);
        calls += int64_t{batch} * threads;
    }
    if (calls == 0 || oursTotal.count() == 0) return;
    const auto avg = benchmark::Counter::kAvgThreads;
    state.counters["ours_ns"] = benchmark::Counter(double(oursTotal.count()) / double(calls), avg);
    state.counters["peer_ns"] = benchmark::Counter(double(peerTotal.count()) / double(calls), avg);
    state.counters["vs_peer"] = benchmark::Counter(double(peerTotal.count()) / double(oursTotal.count()), avg);
}

// Several peers at once (roundsAmong): every round runs ours and each peer
// once on the same input, in an order that turns from round to round. The
// benchmark's own time is ours; the counters give the median over the
// rounds of each peer's time divided by ours in the same round (above 1:
// ours is faster), named x<peer>, and our throughput in MB/s.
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
inline void roundsAmong(benchmark::State& state, size_t bytes, const std::vector<Contender>& contenders) {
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

}  // namespace benchpair
