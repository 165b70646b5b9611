// SPDX-License-Identifier: GPL-3.0-or-later
// How long the main window's event loop stalls while a sweep of 65,536
// loopback addresses fills the table with dead hosts shown. A 1 ms timer
// samples the loop: the longest gap between two of its ticks is the longest
// time the window could not react.
#include "app/Engine.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/ScanSettings.h"
#include "core/UiDispatcher.h"
#include "discovery/ScanController.h"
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
#include <vector>

static void BM_WindowSweep127_0_0_0_16(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        ScanSettings settings;
        ResultsModel model;
        ScanDisplayState display;
        UiDispatcher dispatcher;
        ScanController controller(model, display, dispatcher, settings);
        QString error;
        controller.showMessage = [&error](const QString& m) { error = m; };
        MainWindow window(controller, dir.filePath("options.ini"));
        window.localHostLookup = [] { return QStringLiteral("127.0.0.1"); };
        if (qEnvironmentVariableIsSet("KORVANE_BENCH_NOVIEW"))
            window.lvMain()->setModel(nullptr);
        window.show();
        QEventLoop settle;
        QTimer::singleShot(50, &settle, &QEventLoop::quit);
        settle.exec();

        settings.OnlyScanIP = true;
        settings.ShowDeadHost = true;
        // KORVANE_BENCH_PORTS=LIST runs the whole pipeline (host information,
        // then those ports); KORVANE_BENCH_PARALLEL=N sets Parallel Probes.
        if (const QString ports = qEnvironmentVariable("KORVANE_BENCH_PORTS"); !ports.isEmpty()) {
            InstallScanPhases(controller);
            settings.OnlyScanIP = false;
            settings.ScanPort = true;
            settings.PortList = ports;
        }
        if (const int parallel = qEnvironmentVariableIntValue("KORVANE_BENCH_PARALLEL");
            parallel > 0)
            settings.ParallelProbes = parallel;
        window.reStartIP()->setIPString("127.0.0.0");
        window.reEndIP()->setIPString("127.0.255.255");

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
            if ((now - last) > 40000000 && qEnvironmentVariableIsSet("KORVANE_BENCH_TRACE"))
                fprintf(stderr, "gap %.1f ms at %.2f s rows %d\n", (now - last) / 1e6, now / 1e9,
                        model.count());
            last = now;
        });
        QEventLoop done;
        QObject::connect(&controller, &ScanController::scanFinished, &done, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &done, &QEventLoop::quit);
        guard.start(600000);

        clock.start();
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
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
