#include "ports/PortSweep.h"

#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "discovery/ScanController.h"
#include "ports/TScanTcpPortThread.h"

PortSweep::PortSweep(ScanController& controller) : m_controller(controller) {}

PortSweep::~PortSweep() {
    shutdown();
}

void PortSweep::StartPortScan() {
    reapFinished();
    ScanDisplayState& display = m_controller.display();
    display.setStatusText(QStringLiteral("Scanning IP Port..."));
    display.setProgress(0);

    const TOptionsSetting& settings = m_controller.settings();
    auto thread =
        std::make_unique<TScanTcpPortThread>(m_controller.dispatcher(), m_controller.model(),
                                             display, settings.PortList, settings.PortTimeout);
    TScanTcpPortThread* t = thread.get();
    const uint64_t scanId = m_controller.currentScanId();
    t->IsCurrent = [this, t, scanId] {
        return m_current == t && m_controller.currentScanId() == scanId;
    };
    t->OnScanning = [this](const TScanStatus& s) { ShowPortScanning(s); };
    t->OnPortOpen = [this](const TScanStatus& s) { AddOpenPort(s); };
    t->OnDone = [this] { PortScanDone(); };

    // A stop left over from an earlier sweep belongs to that sweep's thread,
    // so it cannot end this one.
    if (m_current)
        m_current->setPortStop(true);
    t->setPortStop(false);
    m_current = t;
    m_threads.push_back(std::move(thread));
    t->Start();
}

void PortSweep::stop() {
    if (m_current)
        m_current->setPortStop(true);
}

void PortSweep::shutdown() {
    // The dispatcher is closed by now: no thread waits for this one.
    for (auto& t : m_threads) {
        t->setPortStop(true);
        t->abort();
    }
    for (auto& t : m_threads)
        t->join();
    m_threads.clear();
    m_current = nullptr;
}

void PortSweep::ShowPortScanning(const TScanStatus& sender) {
    m_controller.display().setStatusText(QStringLiteral("Scanning ") + sender.IP +
                                         QStringLiteral(" Port\uFF1A") + sender.Port);
}

void PortSweep::AddOpenPort(const TScanStatus& sender) {
    ResultsModel& model = m_controller.model();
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

void PortSweep::PortScanDone() {
    m_controller.PortScanDone();
}

void PortSweep::reapFinished() {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if ((*it)->finished()) {
            (*it)->join();
            if (it->get() == m_current)
                m_current = nullptr;
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

std::unique_ptr<PortPhase> MakePortSweep(ScanController& controller) {
    return std::make_unique<PortSweep>(controller);
}
