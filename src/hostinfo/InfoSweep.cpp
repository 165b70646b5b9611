// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/InfoSweep.h"

#include "hostinfo/LocalSubnet.h"
#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/ReverseLookup.h"
#include "hostinfo/ReverseLookupPool.h"
#include "model/HostNames.h"
#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/SlicedRowWalk.h"
#include "scan/ScanContext.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

InfoSweep::InfoSweep(NodeStatusClient& nbt, std::shared_ptr<const ScanContext> context,
                     PhaseDone done)
    : m_nbt(nbt), m_loop(nbt.loop()), m_context(std::move(context)), m_done(std::move(done)) {}

InfoSweep::~InfoSweep() = default;

void InfoSweep::start() {
    m_parallel = std::clamp(m_context->settings.parallelProbes, 1, MaxParallelProbes);
    m_waitTime = std::max(m_nbt.waitTime(), 0);
    // On the UI thread: the rows as they are now, a slice per turn, so a
    // long list does not hold the window.
    const ScanContext& context = *m_context;
    m_walk = std::make_unique<SlicedRowWalk>(
        context.model, [&context](uint64_t id) { return context.takesRow(id); },
        [this, &context](int r) { m_rows.push_back(MacFiller::rowOf(context.model, r)); },
        [this] { rowsTaken(); });
    m_rows.reserve(size_t(context.model.count()));
    m_walk->start();
}

void InfoSweep::rowsTaken() {
    // A row removed while the walk went on is asked nothing.
    const ResultsModel& model = m_context->model;
    std::erase_if(m_rows,
                  [&model](const MacFiller::Row& row) { return model.indexOfId(row.id) < 0; });
    // Not destroyed from inside its own call; nor later by the loop thread,
    // which may hold the sweep last.
    m_walk.release()->deleteLater();
    if (m_loop.post([self = shared_from_this()] { self->run(); }))
        return;
    // No loop to run on: nobody can be asked, so every cell reads as unanswered.
    m_finished = true;
    finishSweep();
}

void InfoSweep::stop() {
    if (m_stop.exchange(true))
        return;
    // Still taking the rows: the loop gets the sweep now, and ends it at once.
    if (m_walk && m_walk->running())
        m_walk->cutShort();
    m_loop.post([self = shared_from_this()] {
        if (self->m_pacer)
            self->m_pacer->cancel();
        if (self->m_mdnsPacer)
            self->m_mdnsPacer->cancel();
        self->end();
    });
}

void InfoSweep::release() {
    if (m_flushTimer)
        m_loop.cancelTimer(m_flushTimer);
    m_flushTimer = 0;
    m_pacer.reset();
    m_probe.reset();
    m_mdnsPacer.reset();
    m_mdns.reset();
    m_finished = true;
}

uint64_t InfoSweep::scanId() const {
    return m_context->scanId;
}

bool InfoSweep::isCurrent() const {
    return m_context->isCurrent();
}

void InfoSweep::run() {
    m_batch.scanId = m_context->scanId;
    if (m_stop) {
        m_batch.total = m_rows.size();
        end();
        return;
    }
    const ScanSettings& settings = m_context->settings;
    const MdnsProbe::Asks asks{settings.mdnsNames, settings.serviceDiscovery};
    const bool askMdns = asks.name || asks.services;
    const std::vector<Ipv4Subnet> subnets = m_nbt.localSubnets();
    m_nbt.macs().fill(m_context, m_rows, subnets);
    std::vector<uint32_t> addresses;
    std::vector<MdnsProbe::Target> mdnsTargets;
    for (size_t k = 0; k < m_rows.size(); ++k) {
        const MacFiller::Row& row = m_rows[k];
        if (row.state != HostState::Alive) {
            ++m_doneWithout;
            continue;
        }
        const Ipv4Subnet* subnet = row.address ? localSubnetOf(*row.address, subnets) : nullptr;
        if (!subnet) {
            if (settings.dnsNames)
                lookUpName(row, false);
            ++m_doneWithout;
            continue;
        }
        if (settings.netbiosNames) {
            m_probed.push_back(k);
            addresses.push_back(row.address->toNetworkOrder());
        } else {
            // NetBIOS is not asked, so DNS is at once.
            if (settings.dnsNames)
                lookUpName(row, true);
            ++m_doneWithout;
        }
        if (askMdns) {
            m_mdnsProbed.push_back(k);
            mdnsTargets.push_back(
                {row.address->toNetworkOrder(), subnet->address.toNetworkOrder()});
        }
    }
    m_batch.total = m_rows.size() + m_mdnsProbed.size();
    m_probe = std::make_unique<NodeStatusProbe>(
        m_nbt.sockets(), std::move(addresses), [this](const NodeStatusProbe::End& e) { onEnd(e); },
        &m_nbt.lastIdCounter());
    // A host that never answered has no NetBIOS name either.
    if (settings.dnsNames)
        m_probe->setTimedOut([this](size_t n) { lookUpName(m_rows[m_probed[n]], true); });
    m_pacer = std::make_unique<ProbePacer>(m_loop, *m_probe, m_probed.size(), m_parallel,
                                           std::chrono::milliseconds(m_waitTime), [this] {
                                               m_pacerDone = true;
                                               pacerDone();
                                           });
    m_mdns = std::make_unique<MdnsProbe>(
        m_loop, std::move(mdnsTargets), asks,
        [this](size_t n, MdnsAnswer answer) { onMdnsEnd(n, std::move(answer)); });
    m_mdnsPacer = std::make_unique<ProbePacer>(
        m_loop, *m_mdns, m_mdnsProbed.size(), std::max(m_parallel, MdnsInFlight), MdnsWait, [this] {
            m_mdnsDone = true;
            pacerDone();
        });
    m_mdns->setPacer(*m_mdnsPacer);
    scheduleFlush();
    m_pacer->start();
    m_mdnsPacer->start();
}

// The one place a host goes to the reverse lookup.
void InfoSweep::lookUpName(const MacFiller::Row& row, bool local) {
    // The address the row stands for, not its caption: a host name's row is
    // looked up as the host the ping reached. Without one, the caption goes
    // as it is and finds no address, so the name reads as unknown.
    const QString address = row.address ? row.address->toString() : row.caption;
    m_nbt.lookups().submit(std::make_shared<ReverseLookup>(m_context, row.id, address, !local));
}

void InfoSweep::onEnd(const NodeStatusProbe::End& e) {
    if (e.outcome == NodeStatusProbe::Outcome::SendFailed) {
        // Before the pacer hears of the end, so it sends nothing more.
        m_pacer->pause();
        if (!m_asking) {
            m_asking = true;
            askAboutSendFailure();
        }
    } else {
        if (e.reply && !e.reply->empty())
            m_batch.cells.push_back({m_rows[m_probed[e.n]].id, *e.reply});
        // No NetBIOS name: DNS may know the host.
        if ((!e.reply || !e.reply->hostName) && m_context->settings.dnsNames)
            lookUpName(m_rows[m_probed[e.n]], true);
    }
    m_pacer->ended(e.n);
    scheduleFlush();
}

void InfoSweep::onMdnsEnd(size_t n, MdnsAnswer answer) {
    if (answer.name || !answer.services.empty())
        m_batch.mdns.push_back({m_rows[m_mdnsProbed[n]].id, std::move(answer)});
    scheduleFlush();
}

void InfoSweep::askAboutSendFailure() {
    // The step holds no reference to the sweep while the question is open:
    // a close or a signal meanwhile may end the phase, and the answer then
    // finds nothing to act on.
    m_context->dispatcher.post([weak = weak_from_this(), ask = m_context->askAbortOnSendFailure] {
        {
            const std::shared_ptr<InfoSweep> self = weak.lock();
            if (!self || self->stopped())
                return;
            if (!self->isCurrent()) {
                self->stop();
                return;
            }
        }
        bool abort = true;
        if (ask) {
            abort = ask();
        } else {
            // Nobody to ask (command-line scanner): report it and stop the
            // sweep rather than leave a question unanswered.
            std::fprintf(stderr, "%s: %s\n",
                         NodeStatusClient::SendFailureCaption.toUtf8().constData(),
                         NodeStatusClient::SendFailureText.toUtf8().constData());
        }
        const std::shared_ptr<InfoSweep> self = weak.lock();
        if (!self)
            return;
        if (abort)
            self->stop();
        else
            self->goOn();
    });
}

void InfoSweep::goOn() {
    m_loop.post([self = shared_from_this()] {
        self->m_asking = false;
        if (self->m_ended)
            return;
        if (self->allDone())
            self->end();
        else if (!self->m_pacerDone)
            self->m_pacer->resume();
    });
}

void InfoSweep::pacerDone() {
    // The question's answer ends the sweep then; and no pacer is destroyed
    // from inside its own call.
    if (allDone())
        m_loop.post([self = shared_from_this()] { self->end(); });
}

void InfoSweep::end() {
    if (m_ended)
        return;
    m_ended = true;
    // Before the last batch goes: once its end is reported, the sweep no
    // longer runs. The task that runs this holds the sweep.
    m_finished = true;
    flush(true);
    release();
}

void InfoSweep::scheduleFlush() {
    if (m_flushTimer || m_ended)
        return;
    m_flushTimer = m_loop.addTimer(BatchDelay, [this] {
        m_flushTimer = 0;
        flush(false);
    });
}

void InfoSweep::flush(bool last) {
    if (m_flushTimer && last) {
        m_loop.cancelTimer(m_flushTimer);
        m_flushTimer = 0;
    }
    Batch batch;
    batch.scanId = m_batch.scanId;
    batch.total = m_batch.total;
    batch.cells.swap(m_batch.cells);
    batch.mdns.swap(m_batch.mdns);
    batch.done = m_doneWithout + (m_pacer ? m_pacer->endedCount() : 0) +
                 (m_mdnsPacer ? m_mdnsPacer->endedCount() : 0);
    batch.last = last;
    if (!last && batch.cells.empty() && batch.mdns.empty() && batch.done == m_batch.done)
        return;
    m_batch.done = batch.done;
    m_context->dispatcher.post([weak = weak_from_this(), batch = std::move(batch)] {
        if (const std::shared_ptr<InfoSweep> self = weak.lock())
            self->apply(batch);
    });
}

void InfoSweep::apply(const Batch& batch) {
    if (!m_context->currentScanId || m_context->currentScanId() != batch.scanId)
        return;
    ResultsModel& model = m_context->model;
    for (const Cells& c : batch.cells) {
        const int row = model.indexOfId(c.id);
        if (row < 0)
            continue;
        if (c.reply.workGroup)
            model.setCell(row, ResultsModel::CellWorkGroup, *c.reply.workGroup);
        if (c.reply.hostName)
            model.setName(row, NameSource::NetBios, *c.reply.hostName);
        if (c.reply.user)
            model.setCell(row, ResultsModel::CellUser, *c.reply.user);
        if (c.reply.mac)
            m_nbt.macs().applyNetBiosMac(model, row, *c.reply.mac);
    }
    for (const MdnsCells& c : batch.mdns) {
        const int row = model.indexOfId(c.id);
        if (row < 0)
            continue;
        if (c.answer.name)
            model.setName(row, NameSource::Mdns, *c.answer.name);
        if (!c.answer.services.empty()) {
            std::vector<HostService> services;
            services.reserve(c.answer.services.size());
            for (const MdnsService& s : c.answer.services)
                services.push_back({s.type, s.name, s.port, s.details});
            model.setServices(row, std::move(services));
        }
    }
    // A sweep that was stopped leaves the bar where the stop found it.
    if (batch.total > 0 && (!batch.last || !stopped()))
        m_context->display.setProgressOf(batch.done, batch.total);
    if (batch.last)
        finishSweep();
}

void InfoSweep::finishSweep() {
    // A stopped sweep that ends after a newer scan started leaves that scan alone.
    if (!isCurrent())
        return;
    ResultsModel& model = m_context->model;
    if (m_context->onlyRowId == 0) {
        // A row given as a host name that no source named is called by it.
        model.fillNamesFromCaptions();
        model.markEmptyCells(ResultsModel::CellWorkGroup, ResultsModel::CellMac,
                             QStringLiteral("N/A"), QStringLiteral("N/S"));
    } else if (const int r = model.indexOfId(m_context->onlyRowId); r >= 0) {
        // A rescan of one host leaves the other rows as they were.
        const bool alive = model.state(r) == HostState::Alive;
        if (alive && model.cell(r, ResultsModel::CellHostName).isEmpty() &&
            !model.ownName(r).isEmpty())
            model.setCell(r, ResultsModel::CellHostName, model.ownName(r));
        const QString mark = alive ? QStringLiteral("N/A") : QStringLiteral("N/S");
        for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k) {
            if (model.cell(r, k).isEmpty())
                model.setCell(r, k, mark);
        }
    }
    if (m_done)
        m_done(m_stop ? PhaseEnd::Stopped : PhaseEnd::Completed);
}
