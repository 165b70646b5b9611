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
    reapFinishedRuns();
    ScanDisplayState& display = context->display;
    display.setStatusText(QCoreApplication::translate("PortSweep", "Scanning IP Port..."));
    display.setProgress(0);

    const ScanSettings& settings = context->settings;
    auto probe =
        std::make_unique<PortProbe>(context->dispatcher, context->model, display, settings.portList,
                                    settings.portTimeout, settings.parallelProbes);
    PortProbe* t = probe.get();
    t->onlyRowId = context->onlyRowId;
    t->isCurrent = [this, t, context] { return m_current == t && context->isCurrent(); };
    t->onScanning = [context](const PortProbeStatus& s) { showPortScanning(*context, s); };
    t->onPortOpen = [context](const PortProbeStatus& s) { addOpenPort(*context, s); };
    t->onFinished = [t, done = std::move(done)] {
        if (done)
            done(t->stopRequested() ? PhaseEnd::Stopped : PhaseEnd::Completed);
    };
    t->onError = [context](const QString& text) {
        if (context->showMessage)
            context->showMessage(text);
    };

    // A stop left over from an earlier sweep belongs to that sweep's run,
    // so it cannot end this one.
    if (m_current)
        m_current->requestStop();
    m_current = t;
    m_runs.push_back(std::move(probe));
    t->start();
}

void PortSweep::stop() {
    if (m_current)
        m_current->requestStop();
}

void PortSweep::shutdown() {
    // The dispatcher is closed by now: nothing waits for these runs.
    for (auto& t : m_runs) {
        t->requestStop();
        t->abort();
    }
    // Joins every run's loop.
    m_runs.clear();
    m_current = nullptr;
}

void PortSweep::showPortScanning(const ScanContext& context, const PortProbeStatus& status) {
    //: The status bar while a port is tried: %1 the host's address, %2 the port
    context.display.setStatusText(QCoreApplication::translate("PortSweep", "Scanning %1 Port: %2")
                                      .arg(status.ip, status.port));
}

void PortSweep::addOpenPort(const ScanContext& context, const PortProbeStatus& status) {
    ResultsModel& model = context.model;
    // The port belongs to the row that was probed, whatever its text (a host
    // name, an address written with leading zeros). A row listed twice is
    // probed twice, so each copy gets its own findings, once.
    QVector<int> rows;
    if (status.rowId != 0) {
        const int at = model.indexOfId(status.rowId);
        if (at >= 0)
            rows.append(at);
    } else {
        rows = model.indexesOfCaption(status.ip);
    }
    // An empty list: the host's row was removed.
    for (int at : rows) {
        const QString old = model.cell(at, ResultsModel::CellPort);
        model.setCell(at, ResultsModel::CellPort,
                      old.isEmpty() ? status.port : old + QLatin1Char(',') + status.port);
    }
}

void PortSweep::reapFinishedRuns() {
    if (m_current && m_current->finished())
        m_current = nullptr;
    reapFinished(m_runs);
}

std::unique_ptr<PortPhase> makePortSweep() {
    return std::make_unique<PortSweep>();
}
