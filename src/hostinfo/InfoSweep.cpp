// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/InfoSweep.h"

#include "core/ResultsModel.h"
#include "core/ScanContext.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/ReverseLookup.h"
#include "hostinfo/ReverseLookupPool.h"

#include <algorithm>
#include <chrono>

InfoSweep::InfoSweep(NodeStatusClient& nbt, std::shared_ptr<const ScanContext> context,
                     PhaseDone done)
    : m_nbt(nbt), m_context(std::move(context)), m_done(std::move(done)) {}

InfoSweep::~InfoSweep() {
    m_thread.requestStop();
    m_thread.join();
    // Batches still queued for the UI thread find the sweep gone.
    *m_alive = false;
    m_nbt.forgetRequests(this);
}

void InfoSweep::start() {
    m_parallel = std::clamp(m_context->settings.ParallelProbes, 1, MaxParallelProbes);
    if (m_parallel == 1) {
        m_thread.start([this](std::stop_token shutdown) { run(shutdown); });
        return;
    }
    // On the UI thread: the rows as they are now.
    const ResultsModel& model = m_context->model;
    m_rows.reserve(size_t(model.count()));
    for (int r = 0; r < model.count(); ++r) {
        const uint64_t id = model.rowId(r);
        if (m_context->takesRow(id))
            m_rows.push_back({id, model.caption(r), model.stateImage(r)});
    }
    m_thread.start([this](std::stop_token shutdown) { runParallel(shutdown); });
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
                if (p >= model.count() || model.stateImage(p) == 0 ||
                    !m_context->takesRow(model.rowId(p)))
                    return;
                rowId = model.rowId(p);
                CurrentIP = model.caption(p);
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

void InfoSweep::runParallel(const std::stop_token& shutdown) {
    UiDispatcher& ui = m_context->dispatcher;
    const size_t rowCount = m_rows.size();
    // Longest single wait, so a stop or shutdown is seen promptly.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    size_t p = 0;
    while (p < rowCount) {
        if (m_stop || shutdown.stop_requested() || ui.isClosed())
            break;
        const int inFlight = m_nbt.requestsInFlight(this);
        if (inFlight >= m_parallel) {
            m_nbt.waitForChange(this, NodeStatusClient::Clock::now() + kSlice);
            continue;
        }
        // The adapter table is read once per batch, off the UI thread.
        const std::vector<Ipv4Subnet> subnets = m_nbt.localSubnets();
        std::vector<size_t> batch;
        while (p < rowCount && inFlight + int(batch.size()) < m_parallel) {
            const RowSnapshot& row = m_rows[p++];
            if (row.state == 0)
                continue;
            if (IsInLocalSubnets(row.caption, subnets))
                batch.push_back(p - 1);
            else
                m_nbt.lookups().submit(
                    std::make_shared<ReverseLookup>(m_context, row.id, row.caption));
        }
        m_nbt.expectRequests(this, int(batch.size()));
        ui.post([this, alive = m_alive, batch = std::move(batch), done = uint64_t(p), rowCount] {
            if (!*alive)
                return;
            const bool current = isCurrent();
            if (current)
                m_context->display.setProgressOf(done, rowCount);
            for (size_t r : batch) {
                // A row removed meanwhile, or a sweep stopped (or answered
                // "abort" a moment ago), sends nothing more.
                const bool skip =
                    !current || m_stop || m_context->model.indexOfId(m_rows[r].id) < 0;
                m_nbt.sendExpectedRequest(this, m_rows[r].caption, skip);
            }
        });
    }
    // The requests in flight are answered or time out, at most WaitTime each.
    while (!shutdown.stop_requested() && !ui.isClosed() && m_nbt.requestsInFlight(this) > 0)
        m_nbt.waitForChange(this, NodeStatusClient::Clock::now() + kSlice);
    if (shutdown.stop_requested())
        return;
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
    if (m_context->onlyRowId == 0) {
        model.markEmptyCells(ResultsModel::CellWorkGroup, ResultsModel::CellMac,
                             QStringLiteral("N/A"), QStringLiteral("N/S"));
    } else if (const int r = model.indexOfId(m_context->onlyRowId); r >= 0) {
        // A rescan of one host leaves the other rows as they were.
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
