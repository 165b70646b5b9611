#include "hostinfo/InfoSweep.h"

#include "core/ResultsModel.h"
#include "core/ScanContext.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/ReverseLookup.h"
#include "hostinfo/ReverseLookupPool.h"

#include <chrono>

InfoSweep::InfoSweep(NodeStatusClient& nbt, std::shared_ptr<const ScanContext> context,
                     PhaseDone done)
    : m_nbt(nbt), m_context(std::move(context)), m_done(std::move(done)) {}

InfoSweep::~InfoSweep() = default;

void InfoSweep::start() {
    m_thread.start([this](std::stop_token shutdown) { run(shutdown); });
}

uint64_t InfoSweep::scanId() const {
    return m_context->scanId;
}

bool InfoSweep::isCurrent() const {
    return m_context->isCurrent();
}

void InfoSweep::run(const std::stop_token& shutdown) {
    UiDispatcher& ui = m_context->dispatcher;
    int rowCount = 0;
    bool current = false;
    if (!ui.runAndWait([&] {
            current = isCurrent();
            rowCount = m_context->model.count();
        }) ||
        !current)
        return;
    m_nbt.macs().fill(m_context, m_nbt.localSubnets(), shutdown);

    for (int p = 0; p < rowCount; ++p) {
        if (m_stop || shutdown.stop_requested())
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
                m_context->display.setProgressOf(uint64_t(p) + 1, uint64_t(rowCount));
                const ResultsModel& model = m_context->model;
                if (p >= model.count() || model.stateImage(p) == 0)
                    return;
                rowId = model.row(p).id;
                CurrentIP = model.row(p).caption;
                if (IsInLocalSubnets(CurrentIP, subnets)) {
                    sendRequest();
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
            {
                const std::stop_callback wake(shutdown, [this] { m_nbt.waitAck().set(); });
                m_nbt.waitAck().wait(std::chrono::milliseconds(m_nbt.WaitTime()));
            }
            m_nbt.closeWait();
            m_nbt.waitAck().reset();
        } else if (lookUp) {
            m_nbt.lookups().submit(std::make_shared<ReverseLookup>(m_context, rowId, CurrentIP));
        }
    }
    ui.runAndWait([this] { finishSweep(); });
}

void InfoSweep::sendRequest() {
    if (!isCurrent())
        return;
    m_nbt.sendNodeStatusRequest(CurrentIP);
}

void InfoSweep::finishSweep() {
    // A stopped sweep that ends after a newer scan started leaves that scan alone.
    if (!isCurrent())
        return;
    ResultsModel& model = m_context->model;
    for (int r = 0; r < model.count(); ++r) {
        const QString mark =
            model.stateImage(r) == 1 ? QStringLiteral("N/A") : QStringLiteral("N/S");
        for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k) {
            if (model.cell(r, k).isEmpty())
                model.setCell(r, k, mark);
        }
    }
    if (m_done)
        m_done(m_stop ? PhaseEnd::Stopped : PhaseEnd::Completed);
}
