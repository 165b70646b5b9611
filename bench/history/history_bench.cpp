// SPDX-License-Identifier: GPL-3.0-or-later
// The scan history at /16 scale: saving a scan of 65,024 live hosts after
// one of the same targets and computing its changes (the goal: under a
// second together on SQLite), the comparison alone, and the same save on a
// PostgreSQL server of the bench's own.

#include "history/HistoryStore.h"
#include "history/ScanComparison.h"
#include "testbed/PostgresServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int Hosts = 256 * 254; // 10.1.0.0/16 without the .0 and .255 addresses

// A /16 where every address is alive, with names, MACs, vendors and a few
// ports. variant 1 loses every 100th host, gains 200 others and gives
// every 200th another MAC: some changes for every save to report.
ScanSnapshot wholeLan(int variant, int minute) {
    ScanSnapshot s;
    s.started = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minute);
    s.finished = s.started.addSecs(90);
    s.targets = {QStringLiteral("10.1.0.0-10.1.255.255")};
    s.settings = QStringLiteral("Timeout=1000\nPorts=22,80,443");
    s.hosts.reserve(Hosts + 200);
    for (int i = 0; i < Hosts + 200; ++i) {
        const bool extra = i >= Hosts;
        if (variant == 1 ? (!extra && i % 100 == 0) : extra)
            continue;
        const int n = extra ? i - Hosts : i;
        HostSnapshot h;
        h.address = extra ? QStringLiteral("10.1.%1.255").arg(n)
                          : QStringLiteral("10.1.%1.%2").arg(n / 254).arg(n % 254 + 1);
        h.alive = true;
        h.hostName = QStringLiteral("host-%1.example.lan").arg(i);
        h.workgroup = QStringLiteral("WORKGROUP");
        const int macTail = (variant == 1 && i % 200 == 1) ? i + 7 : i;
        h.mac = QStringLiteral("00-50-56-%1-%2-%3")
                    .arg((macTail >> 16) & 255, 2, 16, QChar(u'0'))
                    .arg((macTail >> 8) & 255, 2, 16, QChar(u'0'))
                    .arg(macTail & 255, 2, 16, QChar(u'0'))
                    .toUpper();
        h.vendor = QStringLiteral("VMware, Inc.");
        if (i % 10 == 0)
            h.ports = {22, 80, 443};
        s.hosts.push_back(std::move(h));
    }
    return s;
}

std::unique_ptr<HistoryStore> openStore(const QString& location, benchmark::State& state) {
    auto opened = HistoryStore::open(location);
    if (const Error* e = opened ? nullptr : &opened.error()) {
        state.SkipWithError(qPrintable(e->message));
        return nullptr;
    }
    return std::move(opened).value();
}

void saveAndCompare(benchmark::State& state, const QString& location) {
    auto store = openStore(location, state);
    if (!store)
        return;
    const ScanSnapshot scans[2] = {wholeLan(0, 0), wholeLan(1, 1)};
    if (!store->save(scans[0], 3).has_value()) {
        state.SkipWithError("the first save failed");
        return;
    }
    int turn = 1;
    qsizetype changes = 0;
    for (auto _ : state) {
        const auto result = store->save(scans[turn], 3);
        if (const Error* e = result ? nullptr : &result.error()) {
            state.SkipWithError(qPrintable(e->message));
            return;
        }
        changes = result.value().changes.size();
        turn = 1 - turn;
    }
    state.counters["hosts"] = double(scans[0].hosts.size());
    state.counters["changes"] = double(changes);
}

void BM_SaveAndCompareSqlite(benchmark::State& state) {
    QTemporaryDir dir;
    saveAndCompare(state, dir.filePath(QStringLiteral("history.sqlite")));
}
BENCHMARK(BM_SaveAndCompareSqlite)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SaveAndComparePostgres(benchmark::State& state) {
    PostgresServer server;
    QString why;
    QString url;
    if (server.start(&why))
        url = server.createDatabase(QStringLiteral("bench"), &why);
    if (url.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no PostgreSQL server: ") + why));
        for (auto _ : state) {
        }
        return;
    }
    saveAndCompare(state, url);
}
BENCHMARK(BM_SaveAndComparePostgres)->Unit(benchmark::kMillisecond)->Iterations(4);

// The comparison alone, as a save computes it from what it read.
void BM_CompareOnly(benchmark::State& state) {
    const ScanSnapshot previous = wholeLan(0, 0);
    const ScanSnapshot current = wholeLan(1, 1);
    HistoryBefore before;
    before.hasPrevious = true;
    const qint64 seen = previous.started.toMSecsSinceEpoch();
    for (const HostSnapshot& h : previous.hosts)
        before.addresses.push_back(
            HistoryBefore::Address{AddressKey::of(h.address), true, true, seen, seen, h.mac});
    for (auto _ : state) {
        ScanChanges c = compareScan(before, current, current.started);
        benchmark::DoNotOptimize(c);
    }
    state.counters["hosts"] = double(current.hosts.size());
}
BENCHMARK(BM_CompareOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
