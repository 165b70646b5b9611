// SPDX-License-Identifier: GPL-3.0-or-later
// One sweep of 127.0.0.1 through the ping sweep's engine, per socket kind the
// engine can use (skipped for a kind this user may not open): opening its
// sockets and loop, the echo's round trip and the batch that reports it.
#include "scan/PingEngine.h"

#include <benchmark/benchmark.h>

static void runSweep(benchmark::State& state, IcmpEcho::Preference preference) {
    PingEngine::Setup setup;
    setup.rangeStart = Ipv4Address(0x7F000001u); // 127.0.0.1
    setup.rangeSize = 1;
    setup.timeoutMs = 1000;
    setup.preference = preference;
    int64_t lost = 0;
    for (auto _ : state) {
        bool live = false;
        auto engine = PingEngine::open(setup);
        if (!engine) {
            state.SkipWithError("socket kind not allowed for this user");
            return;
        }
        if (!(*engine)->start([&live](PingBatch&& batch) {
                for (const PingBatch::Change& c : batch.changes)
                    live = live || c.live;
            })) {
            state.SkipWithError("the probe loop took no work");
            return;
        }
        (*engine)->join();
        lost += live ? 0 : 1;
    }
    state.counters["lost"] = double(lost);
}

static void BM_EchoRaw(benchmark::State& state) {
    runSweep(state, IcmpEcho::Preference::RawOnly);
}
static void BM_EchoDatagram(benchmark::State& state) {
    runSweep(state, IcmpEcho::Preference::DatagramOnly);
}
static void BM_EchoAuto(benchmark::State& state) {
    runSweep(state, IcmpEcho::Preference::Auto);
}

BENCHMARK(BM_EchoRaw);
BENCHMARK(BM_EchoDatagram);
BENCHMARK(BM_EchoAuto);
BENCHMARK_MAIN();
