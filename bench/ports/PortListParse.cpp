// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/PortList.h"

#include <benchmark/benchmark.h>

static void BM_ParseFullRange(benchmark::State& state) {
    const QString text = QStringLiteral("1-65535");
    for (auto _ : state)
        benchmark::DoNotOptimize(parsePortList(text));
    state.SetItemsProcessed(state.iterations() * 65535);
}
BENCHMARK(BM_ParseFullRange)->Unit(benchmark::kMillisecond);

static void BM_ParseDefault(benchmark::State& state) {
    const QString text = QStringLiteral("21, 22, 23, 24, 25, 79, 80, 110, 119");
    for (auto _ : state)
        benchmark::DoNotOptimize(parsePortList(text));
}
BENCHMARK(BM_ParseDefault)->Unit(benchmark::kMicrosecond);

// Many single entries, each a duplicate test by text.
static void BM_ParseManySingles(benchmark::State& state) {
    QString text;
    for (int i = 1; i <= 65535; ++i)
        text += QString::number(i) + QLatin1Char(',');
    for (auto _ : state)
        benchmark::DoNotOptimize(parsePortList(text));
    state.SetItemsProcessed(state.iterations() * 65535);
}
BENCHMARK(BM_ParseManySingles)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
