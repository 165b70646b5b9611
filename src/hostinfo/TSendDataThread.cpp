#include "hostinfo/TSendDataThread.h"

#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "discovery/ScanController.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/LookupPool.h"
#include "hostinfo/TNbt.h"
#include "hostinfo/TmyLookUp_Name.h"

#include <chrono>

TSendDataThread::TSendDataThread(TNbt& nbt, ScanController& controller, uint64_t scanId)
    : m_nbt(nbt), m_controller(controller), m_scanId(scanId) {}

TSendDataThread::~TSendDataThread() {
    join();
}

void TSendDataThread::start() {
    m_thread = std::thread([this] {
        Execute();
        m_finished = true;
    });
}

void TSendDataThread::join() {
    if (m_thread.joinable())
        m_thread.join();
}

bool TSendDataThread::isCurrent() const {
    return m_controller.currentScanId() == m_scanId;
}

void TSendDataThread::Execute() {
    UiDispatcher& ui = m_controller.dispatcher();
    int rowCount = 0;
    bool current = false;
    if (!ui.runAndWait([&] {
            current = isCurrent();
            rowCount = m_controller.model().count();
        }) ||
        !current)
        return;

    for (int p = 0; p < rowCount; ++p) {
        if (m_stop)
            break;
        // The adapter table is read off the UI thread; the row is read and
        // its request sent in one hand-off, so a host costs one round trip to
        // the UI thread besides its wait.
        const std::vector<Ipv4Subnet> subnets = m_nbt.localSubnets();
        bool sent = false;
        bool lookUp = false;
        uint64_t rowId = 0;
        if (!ui.runAndWait([&] {
                current = isCurrent();
                if (!current)
                    return;
                m_controller.display().setProgressOf(uint64_t(p) + 1, uint64_t(rowCount));
                const ResultsModel& model = m_controller.model();
                if (p >= model.count() || model.stateImage(p) == 0)
                    return;
                rowId = model.row(p).id;
                CurrentIP = model.row(p).caption;
                if (IsInLocalSubnets(CurrentIP, subnets)) {
                    SendRequest();
                    sent = true;
                } else {
                    lookUp = true;
                }
            }) ||
            !current)
            return;

        if (sent) {
            // Only the awaited answer sets the event, so nothing else can
            // shorten the wait, and nothing can lengthen it past WaitTime.
            m_nbt.waitAck().wait(std::chrono::milliseconds(m_nbt.WaitTime()));
            m_nbt.closeWait();
            m_nbt.waitAck().reset();
        } else if (lookUp) {
            m_nbt.lookups().submit(
                std::make_shared<TmyLookUp_Name>(m_controller, m_scanId, rowId, CurrentIP));
        }
    }
    ui.runAndWait([this] { FinishSweep(); });
}

void TSendDataThread::SendRequest() {
    if (!isCurrent())
        return;
    m_nbt.SendData(CurrentIP);
}

void TSendDataThread::FinishSweep() {
    // A stopped sweep that ends after a newer scan started leaves that scan alone.
    if (!isCurrent())
        return;
    ResultsModel& model = m_controller.model();
    for (int r = 0; r < model.count(); ++r) {
        const QString mark =
            model.stateImage(r) == 1 ? QStringLiteral("N/A") : QStringLiteral("N/S");
        for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k) {
            if (model.cell(r, k).isEmpty())
                model.setCell(r, k, mark);
        }
    }
    if (m_stop) {
        m_controller.FinishScan();
        return;
    }
    if (const auto& onDone = m_nbt.OnDone())
        onDone();
    if (!m_controller.settings().ScanPort)
        m_controller.FinishScan();
}
