// SPDX-License-Identifier: GPL-3.0-or-later
// Whole port sweeps, one attempt at a time: all ports of 127.0.0.1 beside
// nmap's connect scan of the same, and a host whose ports never answer.
#include "support/TestSockets.h"

#include "model/ResultsModel.h"
#include "ports/PortProbe.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/NetnsGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct SweepResult {
    QStringList open;
    qint64 ms = 0;
};

SweepResult sweep(const QString& host, const QString& ports, int timeout) {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    model.appendRow(host, HostState::Alive);
    SweepResult r;
    PortProbe t(dispatcher, model, display, ports, timeout);
    // As the window does: show each probe in the status text.
    t.onScanning = [&](const PortProbeStatus& s) {
        display.setStatusText(QStringLiteral("Scanning ") + s.ip + QStringLiteral(" Port\uFF1A") +
                              s.port);
    };
    t.onPortOpen = [&](const PortProbeStatus& s) { r.open.append(s.port); };
    // A real event loop, as the front ends run: the sweep's steps are served
    // as soon as they are posted.
    QEventLoop loop;
    t.onFinished = [&] { loop.quit(); };
    QElapsedTimer clock;
    clock.start();
    t.start();
    loop.exec();
    r.ms = clock.elapsed();
    t.join();
    return r;
}

SweepResult nmapSweep(const QString& host) {
    SweepResult r;
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("nmap"), {"-sT", "-p-", "-n", "-oG", "-", host});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        r.ms = -1;
        return r;
    }
    r.ms = clock.elapsed();
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    static const QRegularExpression openPort(QStringLiteral("(\\d+)/open/tcp"));
    for (auto it = openPort.globalMatch(out); it.hasNext();)
        r.open.append(it.next().captured(1));
    return r;
}

void BM_AllPortsLoopbackBesideNmap(benchmark::State& state) {
    TestPort a("127.0.0.1", true), b("127.0.0.1", true), c("127.0.0.1", true);
    if (!a.ok() || !b.ok() || !c.ok()) {
        state.SkipWithError("cannot open the listeners");
        return;
    }
    const bool haveNmap = !QStandardPaths::findExecutable(QStringLiteral("nmap")).isEmpty();
    SweepResult ours, theirs;
    for (auto _ : state) {
        ours = sweep(QStringLiteral("127.0.0.1"), QStringLiteral("1-65535"), 100);
        if (haveNmap)
            theirs = nmapSweep(QStringLiteral("127.0.0.1"));
    }
    state.counters["ours_ms"] = double(ours.ms);
    state.counters["ours_open"] = double(ours.open.size());
    state.counters["nmap_ms"] = haveNmap ? double(theirs.ms) : -1;
    state.counters["nmap_open"] = double(theirs.open.size());
    for (const TestPort* p : {&a, &b, &c})
        if (!ours.open.contains(p->text()))
            state.SkipWithError("a listener was not found open");
    if (haveNmap && ours.open != theirs.open)
        state.SkipWithError(qPrintable(QStringLiteral("open ports differ: ours %1, nmap %2")
                                           .arg(ours.open.join(','), theirs.open.join(','))));
    std::fprintf(stderr, "ours: %lld ms, open %s\nnmap: %lld ms, open %s\n", ours.ms,
                 qPrintable(ours.open.join(',')), theirs.ms, qPrintable(theirs.open.join(',')));
}
BENCHMARK(BM_AllPortsLoopbackBesideNmap)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every port of the host drops the SYN: each attempt waits its whole time,
// and the sweep should take ports x PortTimeout, no more.
void BM_AllFiltered(benchmark::State& state) {
    if (!NetnsGuard::available()) {
        state.SkipWithError("needs root for a network namespace");
        return;
    }
    NetnsGuard ns;
    if (!ns.enter(QStringLiteral("b")) ||
        !ns.nft(QStringLiteral("table ip kvp_filter {\n"
                               "  chain out {\n"
                               "    type filter hook output priority 0;\n"
                               "    ip daddr 127.0.0.1 tcp flags & (syn | ack) == syn "
                               "drop\n"
                               "  }\n"
                               "}\n"))) {
        state.SkipWithError("cannot set up the namespace");
        return;
    }
    const int ports = int(state.range(0));
    const int timeout = int(state.range(1));
    SweepResult r;
    for (auto _ : state)
        r = sweep(QStringLiteral("127.0.0.1"), QStringLiteral("1-%1").arg(ports), timeout);
    const double ideal = double(ports) * timeout;
    state.counters["ms"] = double(r.ms);
    state.counters["ideal_ms"] = ideal;
    state.counters["overhead_pct"] = 100.0 * (double(r.ms) - ideal) / ideal;
    if (!r.open.isEmpty())
        state.SkipWithError("a filtered port was reported open");
}
BENCHMARK(BM_AllFiltered)
    ->Args({20, 100})
    ->Args({100, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
