// SPDX-License-Identifier: GPL-3.0-or-later
// Round trip of one echo request to 127.0.0.1 through each socket kind the
// probe can use (skipped for a kind this user may not open).
#include "discovery/EchoProbe.h"
#include "platform/IcmpEcho.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

static void runEcho(benchmark::State& state, IcmpEcho::Preference preference) {
    IcmpEcho echo;
    if (!echo.open(preference)) {
        state.SkipWithError("socket kind not allowed for this user");
        return;
    }
    const uint32_t target = inet_addr("127.0.0.1");
    const QByteArray payload(EchoProbe::PayloadText);
    int64_t lost = 0;
    for (auto _ : state)
        lost += 1 - echo.echo(target, 56, 64, 0, 1000, payload);
    state.counters["lost"] = double(lost);
}

static void BM_EchoRaw(benchmark::State& state) {
    runEcho(state, IcmpEcho::Preference::RawOnly);
}
static void BM_EchoDatagram(benchmark::State& state) {
    runEcho(state, IcmpEcho::Preference::DatagramOnly);
}

// The whole probe: notifications, the kept resolution and the echo.
static void BM_EchoProbeLoopback(benchmark::State& state) {
    std::unique_ptr<EchoProbe> ping;
    try {
        ping = std::make_unique<EchoProbe>();
    } catch (const EchoProbeError&) {
        state.SkipWithError("no ICMP right for this user");
        return;
    }
    ping->setTimeout(1000);
    ping->setAddress(QStringLiteral("127.0.0.1"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ping->ping());
}

BENCHMARK(BM_EchoRaw);
BENCHMARK(BM_EchoDatagram);
BENCHMARK(BM_EchoProbeLoopback);
BENCHMARK_MAIN();
