// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading address lists of real sizes (a /24, a /16 range scan)
// and of the largest size a list may have, in one pass each way, beside the
// same work done key by key through the profile-file layer.
#include "model/CustomListFile.h"
#include "model/ResultsModel.h"
#include "platform/ProfileFile.h"
#include "ui/CustomListCommands.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QStringList addresses(int n) {
    QStringList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
    return out;
}

void BM_Write(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.lst");
    const QStringList list = addresses(int(state.range(0)));
    for (auto _ : state) {
        if (!CustomListFile::write(path, list)) {
            state.SkipWithError("the list could not be written");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Write)
    ->Arg(254)
    ->Arg(65534)
    ->Arg(CustomListFile::MaxEntries)
    ->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.lst");
    if (!CustomListFile::write(path, addresses(int(state.range(0))))) {
        state.SkipWithError("the list could not be written");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(CustomListFile::read(path));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Read)
    ->Arg(254)
    ->Arg(65534)
    ->Arg(CustomListFile::MaxEntries)
    ->Unit(benchmark::kMillisecond);

// Loading into the results list as the Load command does.
void BM_LoadIntoModel(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.lst");
    if (!CustomListFile::write(path, addresses(int(state.range(0))))) {
        state.SkipWithError("the list could not be written");
        return;
    }
    for (auto _ : state) {
        ResultsModel model;
        const CustomListFile::Contents list = CustomListFile::read(path).value();
        for (const QString& c : list.entries)
            model.appendRow(c, HostState::Dead);
        benchmark::DoNotOptimize(model.count());
    }
}
BENCHMARK(BM_LoadIntoModel)
    ->Arg(65534)
    ->Arg(CustomListFile::MaxEntries)
    ->Unit(benchmark::kMillisecond);

// The key-by-key way, for comparison (quadratic in the list's length).
void BM_WriteKeyByKey(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.lst");
    const QStringList list = addresses(int(state.range(0)));
    for (auto _ : state) {
        ProfileFile f(path);
        f.load();
        f.writeInteger("IP List", "Count", list.size());
        for (int i = 0; i < list.size(); ++i)
            f.writeString("IP List", QString::number(i + 1), list[i]);
        f.save();
    }
}
BENCHMARK(BM_WriteKeyByKey)->Arg(254)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
