// SPDX-License-Identifier: GPL-3.0-or-later
// Whole host information sweeps over the namespace LAN that
// bench/hostinfo/nbt-sweep.sh builds (it runs this program inside the
// scanner's namespace with KORVANE_NBT_BENCH set). Outside it, nothing is
// sent and the program only says so.
//
//   KORVANE_NBT_BENCH   the LAN's first three address fields, e.g. 10.78.0
//   KORVANE_NBT_NMBD    host numbers running nmbd, e.g. "2 3 4"
//   KORVANE_NBT_REFUSE  first and last host number answering port-unreachable
//   KORVANE_NBT_SILENT  first and last host number dropping UDP 137
#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/NodeStatusProbe.h"
#include "hostinfo/RequestSockets.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "net/ProbeLoop.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

namespace {

QString net() {
    return qEnvironmentVariable("KORVANE_NBT_BENCH");
}

QList<int> numbers(const char* var) {
    QList<int> out;
    for (const QString& s : qEnvironmentVariable(var).split(' ', Qt::SkipEmptyParts))
        out << s.toInt();
    return out;
}

QList<int> span(const char* var) {
    const QList<int> ends = numbers(var);
    QList<int> out;
    if (ends.size() == 2)
        for (int k = ends[0]; k <= ends[1]; ++k)
            out << k;
    return out;
}

struct Engine {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanSettings settings;
    ScanController controller{model, display, dispatcher, settings};
    std::unique_ptr<NodeStatusClient> nbt;
    Engine() {
        controller.setLocalHostAddress(net() + ".1");
        nbt = std::make_unique<NodeStatusClient>(*controller.scanContext());
    }
    ~Engine() {
        controller.shutdown();
        nbt->shutdown();
    }
};

// Milliseconds for one sweep over the given hosts; false when it did not end.
bool sweepOnce(const QList<int>& hosts, qint64* ms, int* filled,
               HostState state = HostState::Alive) {
    Engine e;
    for (int h : hosts)
        e.model.appendRow(QStringLiteral("%1.%2").arg(net()).arg(h), state);
    QEventLoop loop;
    QObject::connect(&e.controller, &ScanController::scanFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    e.nbt->start(e.controller.scanContext(),
                 [&e](PhaseEnd end) { e.controller.infoScanDone(end); });
    loop.exec();
    *ms = t.elapsed();
    *filled = 0;
    for (int r = 0; r < e.model.count(); ++r)
        *filled += e.model.cell(r, ResultsModel::CellMac) != QStringLiteral("N/A");
    return e.display.statusText() == QStringLiteral("Scan Finish!");
}

// Probes of the given hosts on a loop of their own, up to limit at once,
// without any UI thread: the network's own share of a sweep. Returns the
// microseconds until the last probe ended; *answered counts the probes whose
// wait an answer or a refusal ended.
double probeOnLoop(const QList<int>& hosts, int limit, int* answered) {
    ProbeLoop loop;
    RequestSockets::Counters counters;
    if (!loop.start())
        return -1;
    std::vector<uint32_t> addresses;
    for (int h : hosts)
        addresses.push_back(::inet_addr(QStringLiteral("%1.%2").arg(net()).arg(h).toLatin1()));
    std::promise<void> finished;
    std::atomic<int> ends{0};
    std::unique_ptr<RequestSockets> sockets;
    std::unique_ptr<NodeStatusProbe> probe;
    std::unique_ptr<ProbePacer> pacer;
    QElapsedTimer t;
    t.start();
    loop.post([&] {
        sockets = std::make_unique<RequestSockets>(loop, counters);
        probe = std::make_unique<NodeStatusProbe>(*sockets, addresses,
                                                  [&](const NodeStatusProbe::End& e) {
                                                      ++ends;
                                                      pacer->ended(e.n);
                                                  });
        pacer = std::make_unique<ProbePacer>(loop, *probe, addresses.size(), limit,
                                             std::chrono::milliseconds(100),
                                             [&] { finished.set_value(); });
        pacer->start();
    });
    finished.get_future().wait_for(std::chrono::seconds(600));
    const double us = t.nsecsElapsed() / 1000.0;
    loop.post([&] {
        pacer.reset();
        probe.reset();
        sockets.reset();
    });
    loop.stop();
    loop.join();
    pacer.reset();
    probe.reset();
    sockets.reset();
    *answered = ends;
    return us;
}

void BM_Sweep(benchmark::State& state, QList<int> hosts) {
    qint64 ms = 0;
    qint64 first = -1;
    int filled = 0;
    for (auto _ : state) {
        if (!sweepOnce(hosts, &ms, &filled)) {
            state.SkipWithError("sweep did not finish");
            return;
        }
        if (first < 0)
            first = ms;
        state.SetIterationTime(double(ms) / 1000.0);
    }
    // The first sweep also pays for address resolution (ARP) of every host.
    state.counters["first_ms"] = double(first);
    state.counters["last_ms"] = double(ms);
    state.counters["hosts"] = double(hosts.size());
    state.counters["answered"] = filled;
    state.counters["last_ms_per_host"] = double(ms) / double(hosts.size());
}

// Rows of hosts that did not answer the ping: nothing is sent, so this is
// the cost of the sweep's hand-offs to the UI thread alone.
void BM_DeadRows(benchmark::State& state, QList<int> hosts) {
    qint64 ms = 0;
    int filled = 0;
    for (auto _ : state) {
        if (!sweepOnce(hosts, &ms, &filled, HostState::Dead)) {
            state.SkipWithError("sweep did not finish");
            return;
        }
        state.SetIterationTime(double(ms) / 1000.0);
    }
    state.counters["ms_per_row"] = double(ms) / double(hosts.size());
}

// One exchange after the other on a loop of their own (a limit of one):
// the network's own share of a sweep.
void BM_Exchanges(benchmark::State& state, QList<int> hosts) {
    int answered = 0;
    for (auto _ : state)
        state.SetIterationTime(probeOnLoop(hosts, 1, &answered) / 1e6);
    state.counters["hosts"] = double(hosts.size());
    // Exchanges that ran into the wait limit (no answer at all).
    state.counters["unanswered"] = double(hosts.size() - answered);
}

void BM_Exchange(benchmark::State& state, int host) {
    double us = 0;
    int answered = 0;
    for (auto _ : state) {
        us = probeOnLoop({host}, 1, &answered);
        state.SetIterationTime(us / 1e6);
    }
    state.counters["us"] = us;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (net().isEmpty()) {
        std::printf(
            "NbtSweepTiming: runs inside the LAN of bench/hostinfo/nbt-sweep.sh; skipped\n");
        return 0;
    }
    const QList<int> nmbd = numbers("KORVANE_NBT_NMBD");
    const QList<int> refuse = span("KORVANE_NBT_REFUSE");
    const QList<int> silent = span("KORVANE_NBT_SILENT");
    if (!nmbd.isEmpty())
        benchmark::RegisterBenchmark("exchange/nmbd", BM_Exchange, nmbd.first())
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(20);
    if (!refuse.isEmpty())
        benchmark::RegisterBenchmark("exchange/port_unreachable", BM_Exchange, refuse.first())
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(20);
    benchmark::RegisterBenchmark("sweep/nmbd_and_refusing", BM_Sweep, nmbd + refuse)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("exchanges/nmbd_and_refusing", BM_Exchanges, nmbd + refuse)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("sweep/dead_rows", BM_DeadRows, nmbd + refuse)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    if (!silent.isEmpty())
        benchmark::RegisterBenchmark("sweep/silent", BM_Sweep, silent)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
