// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor registry on the system's real IEEE files (Debian's ieee-data):
// how long the one load takes, and how many lookups a second it answers.
#include "hostinfo/VendorRegistry.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>

#include <array>
#include <random>
#include <vector>

namespace {

const QString SystemFolder = QStringLiteral("/usr/share/ieee-data");

bool haveSystemFiles(benchmark::State& state) {
    if (QFileInfo::exists(SystemFolder + QStringLiteral("/oui.csv")))
        return true;
    state.SkipWithError("ieee-data is not installed");
    return false;
}

// Addresses a LAN shows: globally administered, unicast.
std::vector<std::array<uint8_t, 6>> sampleMacs(size_t n) {
    std::mt19937 random(42);
    std::vector<std::array<uint8_t, 6>> macs(n);
    for (auto& m : macs) {
        for (auto& b : m)
            b = uint8_t(random());
        m[0] &= 0xFC;
    }
    return macs;
}

} // namespace

static void BM_LoadSystemRegistry(benchmark::State& state) {
    if (!haveSystemFiles(state))
        return;
    size_t blocks = 0;
    for (auto _ : state) {
        VendorRegistry r(SystemFolder);
        r.load();
        blocks = r.size();
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_LoadSystemRegistry)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_LookupSystemRegistry(benchmark::State& state) {
    if (!haveSystemFiles(state))
        return;
    VendorRegistry r(SystemFolder);
    r.load();
    const auto macs = sampleMacs(4096);
    size_t i = 0;
    size_t named = 0;
    for (auto _ : state) {
        const QString v = r.vendorOf(macs[i++ & 4095]);
        named += !v.isEmpty();
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    benchmark::DoNotOptimize(named);
}
BENCHMARK(BM_LookupSystemRegistry);

BENCHMARK_MAIN();
