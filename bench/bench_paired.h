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

#include <barrier>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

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

}  // namespace benchpair
