// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/PortSweep.h"

#include "model/ResultsModel.h"
#include "platform/BackgroundThread.h"
#include "ports/PortProbe.h"
#include "scan/ScanContext.h"
#include "scan/ScanDisplayState.h"

#include <QCoreApplication>

PortSweep::~PortSweep() {
    shutdown();
}

void PortSweep::start(std::shared_ptr<const ScanContext> context, PhaseDone done) {
    reapFinishedThreads();
    ScanDisplayState& display = context->display;
    display.setStatusText(QCoreApplication::translate("PortSweep", "Scanning IP Port..."));
    display.setProgress(0);

    const ScanSettings& settings = context->settings;
    auto thread =
        std::make_unique<PortProbe>(context->dispatcher, context->model, display, settings.portList,
                                    settings.portTimeout, settings.parallelProbes);
    PortProbe* t = thread.get();
    t->OnlyRowId = context->onlyRowId;
    t->IsCurrent = [this, t, context] { return m_current == t && context->isCurrent(); };
    t->OnScanning = [context](const PortProbeStatus& s) { showPortScanning(*context, s); };
    t->OnPortOpen = [context](const PortProbeStatus& s) { addOpenPort(*context, s); };
    t->OnDone = [t, done = std::move(done)] {
        if (done)
            done(t->PortStop() ? PhaseEnd::Stopped : PhaseEnd::Completed);
    };
    t->OnError = [context](const QString& text) {
        if (context->showMessage)
            context->showMessage(text);
    };

    // A stop left over from an earlier sweep belongs to that sweep's run,
    // so it cannot end this one.
    if (m_current)
        m_current->setPortStop(true);
    t->setPortStop(false);
    m_current = t;
    m_threads.push_back(std::move(thread));
    t->start();
}

void PortSweep::stop() {
    if (m_current)
        m_current->setPortStop(true);
}

void PortSweep::shutdown() {
    // The dispatcher is closed by now: nothing waits for these runs.
    for (auto& t : m_threads) {
        t->setPortStop(true);
        t->abort();
    }
    // Joins every run's loop.
    m_threads.clear();
    m_current = nullptr;
}

void PortSweep::showPortScanning(const ScanContext& context, const PortProbeStatus& sender) {
    //: The status bar while a port is tried: %1 the host's address, %2 the port
    context.display.setStatusText(QCoreApplication::translate("PortSweep", "Scanning %1 Port: %2")
                                      .arg(sender.IP, sender.Port));
}

void PortSweep::addOpenPort(const ScanContext& context, const PortProbeStatus& sender) {
    ResultsModel& model = context.model;
    // The port belongs to the row that was probed, whatever its text (a host
    // name, an address written with leading zeros). A row listed twice is
    // probed twice, so each copy gets its own findings, once.
    QVector<int> rows;
    if (sender.RowId != 0) {
        const int at = model.indexOfId(sender.RowId);
        if (at >= 0)
            rows.append(at);
    } else {
        rows = model.indexesOfCaption(sender.IP);
    }
    // An empty list: the host's row was removed.
    for (int at : rows) {
        const QString old = model.cell(at, ResultsModel::CellPort);
        model.setCell(at, ResultsModel::CellPort,
                      old.isEmpty() ? sender.Port : old + QLatin1Char(',') + sender.Port);
    }
}

void PortSweep::reapFinishedThreads() {
    if (m_current && m_current->finished())
        m_current = nullptr;
    reapFinished(m_threads);
}

std::unique_ptr<PortPhase> MakePortSweep() {
    return std::make_unique<PortSweep>();
}
