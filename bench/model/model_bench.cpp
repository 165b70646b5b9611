// SPDX-License-Identifier: GPL-3.0-or-later
// Results list at scan scale: a /16 sweep gives 65,536 rows.
#include "model/ResultsModel.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

QString address(int i) {
    return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}

std::vector<int> shuffled(int n) {
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    return order;
}

// Rows in scan-completion order (shuffled), with host names of mixed case.
// With liveShare below 100, the other rows are dead hosts whose cells read
// "N/S", as after a sweep that lists dead hosts.
std::unique_ptr<ResultsModel> makeModel(int n, int liveShare = 100) {
    auto m = std::make_unique<ResultsModel>();
    std::mt19937 rng(777);
    const char* words[] = {"Office", "printer", "NAS", "laptop", "Desk", "camera", "srv"};
    for (int i : shuffled(n)) {
        const bool live = int(rng() % 100) < liveShare;
        m->appendRow(address(i), live ? HostState::Alive : HostState::Dead);
        const QString host = live ? QStringLiteral("%1-%2")
                                        .arg(QString::fromLatin1(words[rng() % 7]))
                                        .arg(rng() % 100000)
                                  : QStringLiteral("N/S");
        m->setCell(m->count() - 1, ResultsModel::CellHostName, host);
    }
    return m;
}

void BM_AppendAll(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<QString> captions;
    for (int i : shuffled(n))
        captions.push_back(address(i));
    for (auto _ : state) {
        ResultsModel m;
        for (const QString& c : captions)
            m.appendRow(c, HostState::Alive);
        benchmark::DoNotOptimize(m.count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FindEachByCaption(benchmark::State& state) {
    const int n = int(state.range(0));
    auto m = makeModel(n);
    // Positions as they are after the end-of-sweep sort.
    m->sortByColumn(ResultsModel::ColIP);
    std::vector<QString> captions;
    for (int i : shuffled(n))
        captions.push_back(address(i));
    for (auto _ : state) {
        long sum = 0;
        for (const QString& c : captions)
            sum += m->indexOfCaption(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_lookup"] =
        benchmark::Counter(double(state.iterations()) * n * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same 256 captions looked up in lists of growing length: their table
// entries stay in cache, so a time per lookup that stays flat shows that no
// lookup walks the list.
void BM_FindFixedSetByCaption(benchmark::State& state) {
    const int n = int(state.range(0));
    auto m = makeModel(n);
    m->sortByColumn(ResultsModel::ColIP);
    std::vector<QString> captions;
    const std::vector<int> order = shuffled(n);
    for (int k = 0; k < 256; ++k)
        captions.push_back(address(order[k]));
    for (auto _ : state) {
        long sum = 0;
        for (const QString& c : captions)
            sum += m->indexOfCaption(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 256);
    state.counters["ns_per_lookup"] =
        benchmark::Counter(double(state.iterations()) * 256 * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <int Column, int LiveShare = 100> void BM_Sort(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto m = makeModel(n, LiveShare);
        state.ResumeTiming();
        m->sortByColumn(Column);
        benchmark::DoNotOptimize(m->row(0).id);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SortByAddress(benchmark::State& state) {
    BM_Sort<ResultsModel::ColIP>(state);
}
void BM_SortByHostName(benchmark::State& state) {
    BM_Sort<ResultsModel::ColHostName>(state);
}
// A /16 with one host in twenty alive: mostly equal "N/S" cells.
void BM_SortByHostNameMostlyDead(benchmark::State& state) {
    BM_Sort<ResultsModel::ColHostName, 5>(state);
}

// Heap in use, small blocks and mapped large ones alike.
size_t heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Heap bytes per row that the list holds after a sweep of a /16, sorted by
// address as the end of the ping phase leaves it: with empty cells (ping
// only) or with the four information cells a sweep fills, "N/A" for live
// rows and "N/S" for dead ones. Captions and cell texts are made per row,
// as texts parsed from replies are, so nothing is shared with a list outside
// the model.
template <bool Information> void BM_HeapPerRow(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<int> order = shuffled(n);
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto m = std::make_unique<ResultsModel>();
        for (int i : order) {
            const bool live = i % 20 == 0;
            m->appendRow(address(i), live ? HostState::Alive : HostState::Dead);
            if (Information) {
                for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k)
                    m->setCell(m->count() - 1, k, QString::fromLatin1(live ? "N/A" : "N/S"));
            }
        }
        m->sortByColumn(ResultsModel::ColIP);
        state.counters["bytes_per_row"] = double(heapInUse() - before) / n;
        benchmark::DoNotOptimize(m->count());
    }
}
void BM_HeapPerRowPingOnly(benchmark::State& state) {
    BM_HeapPerRow<false>(state);
}
void BM_HeapPerRowWithInformation(benchmark::State& state) {
    BM_HeapPerRow<true>(state);
}

} // namespace

BENCHMARK(BM_AppendAll)->Arg(65536)->Unit(benchmark::kMillisecond);
// Per-lookup cost across list lengths (ns_per_lookup): it levels off once the
// tables outgrow the caches instead of growing with the length.
BENCHMARK(BM_FindEachByCaption)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65536)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindFixedSetByCaption)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(262144)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortByAddress)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByHostName)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByHostNameMostlyDead)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapPerRowPingOnly)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapPerRowWithInformation)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
