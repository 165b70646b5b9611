// SPDX-License-Identifier: GPL-3.0-or-later
// How long the main window's event loop stalls while a sweep of 65,536
// loopback addresses fills the table with dead hosts shown. A 1 ms timer
// samples the loop: the longest gap between two of its ticks is the longest
// time the window could not react. KORVANE_BENCH_TRACE=1 prints each gap
// over KORVANE_BENCH_TRACE_MS (default 40) and each event that ran that long,
// with its receiver, so a stall can be put down to the step that made it.
#include "app/Engine.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainWindow.h"
#include <QTableView>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace {
double traceThresholdMs() {
    const int ms = qEnvironmentVariableIntValue("KORVANE_BENCH_TRACE_MS");
    return ms > 0 ? ms : 40;
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

class TracingApplication : public QApplication {
public:
    TracingApplication(int& argc, char** argv)
        : QApplication(argc, argv), m_trace(qEnvironmentVariableIsSet("KORVANE_BENCH_TRACE")),
          m_thresholdNs(qint64(traceThresholdMs() * 1e6)) {
        m_clock.start();
    }
    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_trace)
            return QApplication::notify(receiver, event);
        ++m_events;
        const int type = event->type();
        const qint64 begin = m_clock.nsecsElapsed();
        const double cpuBegin = threadCpuSeconds();
        const bool result = QApplication::notify(receiver, event);
        const qint64 took = m_clock.nsecsElapsed() - begin;
        // The thread's own CPU time tells work from time spent preempted on
        // a busy machine.
        if (took > m_thresholdNs)
            fprintf(stderr,
                    "  event %d to %s took %.1f ms (%.1f ms of CPU), ended at %.2f s of the "
                    "run (monotonic %.3f s, for perf -k CLOCK_MONOTONIC)\n",
                    type, receiver->metaObject()->className(), took / 1e6,
                    (threadCpuSeconds() - cpuBegin) * 1e3,
                    (m_clock.nsecsElapsed() - m_runStart) / 1e9, monotonicSeconds());
        return result;
    }
    void runStarts() { m_runStart = m_clock.nsecsElapsed(); }
    // Events delivered since the last call.
    uint64_t takeEventCount() { return std::exchange(m_events, 0); }

private:
    const bool m_trace;
    const qint64 m_thresholdNs;
    QElapsedTimer m_clock;
    qint64 m_runStart = 0;
    uint64_t m_events = 0;
};
} // namespace

static void BM_WindowSweep127_0_0_0_16(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        ScanSettings settings;
        ResultsModel model;
        ScanDisplayState display;
        UiDispatcher dispatcher;
        ScanController controller(model, display, dispatcher, settings);
        QString error;
        QObject::connect(&controller, &ScanController::messageRaised, &controller,
                         [&error](const QString& m) { error = m; });
        MainWindow window(controller, dir.filePath("options.ini"));
        window.localHostLookup = [] { return QStringLiteral("127.0.0.1"); };
        if (qEnvironmentVariableIsSet("KORVANE_BENCH_NOVIEW"))
            window.resultsView()->setModel(nullptr);
        window.show();
        QEventLoop settle;
        QTimer::singleShot(50, &settle, &QEventLoop::quit);
        settle.exec();

        settings.pingOnly = true;
        settings.showDeadHosts = true;
        // KORVANE_BENCH_PORTS=LIST runs the whole pipeline (host information,
        // then those ports); KORVANE_BENCH_PARALLEL=N sets Parallel Probes.
        if (const QString ports = qEnvironmentVariable("KORVANE_BENCH_PORTS"); !ports.isEmpty()) {
            installScanPhases(controller);
            settings.pingOnly = false;
            settings.scanPorts = true;
            settings.portList = ports;
        }
        if (const int parallel = qEnvironmentVariableIntValue("KORVANE_BENCH_PARALLEL");
            parallel > 0)
            settings.parallelProbes = parallel;
        // Two dotted quads: they always read.
        static_cast<void>(window.startAddressEdit()->setAddress("127.0.0.0"));
        static_cast<void>(window.endAddressEdit()->setAddress("127.0.255.255"));

        std::vector<double> gaps;
        gaps.reserve(1 << 20);
        QElapsedTimer clock;
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        sampler.setInterval(1);
        qint64 last = 0;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back((now - last) / 1e6);
            if ((now - last) > traceThresholdMs() * 1e6 &&
                qEnvironmentVariableIsSet("KORVANE_BENCH_TRACE"))
                fprintf(stderr, "gap %.1f ms at %.2f s rows %d, %llu events in it\n",
                        (now - last) / 1e6, now / 1e9, model.count(),
                        static_cast<unsigned long long>(
                            static_cast<TracingApplication*>(qApp)->takeEventCount()));
            else
                static_cast<TracingApplication*>(qApp)->takeEventCount();
            last = now;
        });
        QEventLoop done;
        QObject::connect(&controller, &ScanController::scanFinished, &done, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &done, &QEventLoop::quit);
        guard.start(600000);

        clock.start();
        static_cast<TracingApplication*>(qApp)->runStarts();
        sampler.start();
        window.startScan();
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        done.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        sampler.stop();
        std::sort(gaps.begin(), gaps.end());
        state.counters["rows"] = model.count();
        state.counters["sweep_s"] = seconds;
        state.counters["max_stall_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["p99_stall_ms"] = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
        state.counters["samples"] = double(gaps.size());
        window.close();
    }
}
BENCHMARK(BM_WindowSweep127_0_0_0_16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    TracingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
