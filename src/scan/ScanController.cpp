// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/ScanController.h"

#include "model/PortList.h"

#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/TargetList.h"
#include "scan/PingEngine.h"
#include "scan/PingSweep.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <limits>
#include <optional>
#include <system_error>

ScanController::ScanController(ResultsModel& model, ScanDisplayState& display,
                               UiDispatcher& dispatcher, ScanSettings& settings, QObject* parent)
    : QObject(parent), m_model(model), m_display(display), m_dispatcher(dispatcher),
      m_settings(settings) {
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &ScanController::onRefreshTimer);
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &ScanController::drainBatches);
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &ScanController::showTimes);
    // The counts panel describes the list as it stands: removals, Add New
    // IP and a rescan's result show at once.
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &ScanController::showTableCounts);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &ScanController::showTableCounts);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &ScanController::showTableCounts);
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(ResultsModel::StateRole))
                    showTableCounts();
            });
    showTableCounts();
}

void ScanController::showTableCounts() {
    m_display.setTableCounts(uint64_t(m_model.count()), uint64_t(m_model.aliveCount()));
}

namespace {
// Shorter scans show no times: they would be gone before they are read.
constexpr qint64 LongScanMs = 5000;
DiscoveryOptions discoveryOptions(const ScanSettings& settings) {
    DiscoveryOptions options;
    options.echo = settings.echoPing;
    options.link = settings.arpDiscovery;
    options.tcp = settings.tcpPing;
    options.tcpPorts.clear();
    for (const QString& entry : parsePortList(settings.tcpPingPorts)) {
        const int port = portEntryValue(entry);
        if (port > 0 && port <= 65535 &&
            std::find(options.tcpPorts.begin(), options.tcpPorts.end(), uint16_t(port)) ==
                options.tcpPorts.end())
            options.tcpPorts.push_back(uint16_t(port));
    }
    return options;
}

// What the sweep found of a live host (how it was seen, its MAC), onto its row.
void recordSighting(ResultsModel& model, int row, const PingBatch::Change& change) {
    if (row < 0)
        return;
    model.setCell(row, ResultsModel::CellSeenBy, change.seenBy);
    if (change.mac)
        model.setCell(row, ResultsModel::CellMac, macAddressText(*change.mac));
}

// Another MAC answered for the row's address.
void recordConflict(ResultsModel& model, int row, const PingBatch::Change& change) {
    if (row < 0 || !change.mac)
        return;
    QStringList macs = model.conflictMacs(row);
    // The first MAC that answered is the row's own.
    const QString first = model.cell(row, ResultsModel::CellMac);
    if (macs.isEmpty() && !first.isEmpty())
        macs << first;
    const QString other = macAddressText(*change.mac);
    if (!macs.contains(other))
        macs << other;
    model.setConflict(row, macs);
}

} // namespace

void ScanController::showTimes() {
    if (!m_scanClock.isValid() || !scanInProgress())
        return;
    const qint64 elapsed = m_scanClock.elapsed();
    if (elapsed < LongScanMs)
        return;
    m_display.setTimes(
        elapsed, ScanDisplayState::estimateLeftMs(m_phaseClock.elapsed(), m_display.progress()));
}

ScanController::~ScanController() {
    shutdown();
}

bool ScanController::isCurrent(const PingSweep& run) const {
    return !m_shutdown.load() && run.scanId == m_scanId;
}

void ScanController::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

std::shared_ptr<const ScanContext> ScanController::makeContext() {
    return std::make_shared<const ScanContext>(ScanContext{
        m_model, m_display, m_dispatcher, m_settings, m_settings.showDeadHosts, m_scanId,
        m_localHostAddress, [this](const QString& text) { emit messageRaised(text); },
        askAbortOnSendFailure, [this] { return m_scanId; }, m_onlyRowId});
}

std::shared_ptr<const ScanContext> ScanController::scanContext() {
    if (!m_context || m_context->scanId != m_scanId)
        m_context = makeContext();
    return m_context;
}

void ScanController::report(const Result<void>& result) {
    if (!result)
        showMessage(result.error().message);
}

Result<void> ScanController::start() {
    if (m_shutdown.load())
        return {};
    // A range too large to sweep is refused before anything changes. A field
    // that is not a number fails in prepareScan, after the start, as it always has.
    if (!m_customList && !m_targetAddresses) {
        if (const Result<Ipv4Range> range = Ipv4Range::fromTypedEnds(m_startText, m_endText)) {
            if (Result<void> fits = checkScanRangeSize(*range); !fits)
                return fits;
        }
    }
    if (!m_infoPhase && m_infoFactory)
        m_infoPhase = m_infoFactory(*scanContext());
    m_display.setStartOffered(false);
    return prepareScan();
}

Result<void> ScanController::rescanHost(uint64_t rowId) {
    if (m_shutdown.load() || scanInProgress())
        return {};
    const int row = m_model.indexOfId(rowId);
    if (row < 0)
        return {};
    if (!m_infoPhase && m_infoFactory)
        m_infoPhase = m_infoFactory(*scanContext());
    m_display.setStartOffered(false);
    beginScan(rowId);
    // The host's earlier findings go; every other row stays as it is, in
    // its place.
    for (int k = 0; k < ResultRow::CellCount; ++k) {
        m_model.setCell(row, k, QString());
        m_model.setCellNote(row, k, QString());
    }
    m_model.setConflict(row, QStringList());
    m_model.clearNames(row);
    m_model.setServices(row, {});
    m_model.setState(row, HostState::Dead);
    m_model.setAddress(row, std::nullopt);

    auto run = std::make_unique<PingSweep>();
    run->scanId = m_scanId;
    run->total = 1;
    m_run = run.get();
    m_runs.push_back(std::move(run));
    m_display.setCounts(0, m_run->total, 0);

    if (Result<void> spawned = startPingEngine(m_context->settings.echoesInFlight); !spawned)
        return spawned;
    m_display.setStatusText(QStringLiteral("Scanning IP Address..."));
    m_display.setProgress(0);
    m_display.setProgressVisible(true);
    return {};
}

Result<void> ScanController::toggle() {
    if (!scanInProgress()) {
        m_display.setMenuOffersStop(true);
        return start();
    }
    m_display.setMenuOffersStop(false);
    stop();
    return {};
}

void ScanController::beginScan(uint64_t onlyRowId) {
    // From here on, hand-offs of earlier sweeps are dropped, and an earlier
    // sweep still running (a start without a stop) is told to end.
    ++m_scanId;
    m_onlyRowId = onlyRowId;
    // The settings are taken once, here: a change made while the scan runs
    // applies to the next one.
    m_context = makeContext();
    for (auto& run : m_runs)
        run->requestStop();
    m_run = nullptr;
    reapFinished(m_runs);
    m_stopped = false;
    m_scanByRefresh = m_refreshStarting;
    m_display.clearCounts();
    m_display.clearTimes();
    m_scanClock.start();
    m_phaseClock.start();
    m_clockTimer.start();
    setState(State::Pinging);
    emit scanStarted(m_scanId);
}

Result<void> ScanController::prepareScan() {
    beginScan(0);

    if (m_customList)
        m_model.clearCells();
    else
        m_model.clearRows();
    m_model.resetSort();

    const bool addressList = !m_customList && m_targetAddresses;
    Ipv4Range range;
    if (!addressList) {
        const Result<Ipv4Range> typed = Ipv4Range::fromTypedEnds(m_startText, m_endText);
        if (!typed)
            return Unexpected(typed.error());
        range = *typed;
    }

    auto run = std::make_unique<PingSweep>();
    run->scanId = m_scanId;
    run->rangeStart = range.first;
    run->rangeEnd = range.last;
    run->total = m_customList  ? uint64_t(m_model.count())
                 : addressList ? uint64_t(m_targetAddresses->size())
                               : range.size();
    m_run = run.get();
    m_runs.push_back(std::move(run));
    m_display.setCounts(0, m_run->total, 0);

    if (Result<void> spawned = startPingEngine(m_context->settings.echoesInFlight); !spawned)
        return spawned;
    m_display.setStatusText(QStringLiteral("Scanning IP Address..."));
    m_display.setProgress(0);
    m_display.setProgressVisible(true);
    return {};
}

PingSweep::~PingSweep() = default;

bool PingSweep::finished() const {
    return !engine || engine->finished();
}

void PingSweep::requestStop() {
    if (engine)
        engine->requestStop();
}

Result<void> ScanController::startPingEngine(int probesInFlight) {
    if (!m_run)
        return {};
    PingSweep& run = *m_run;
    PingEngine::Setup setup;
    setup.scanId = run.scanId;
    setup.inFlight = PingEngine::inFlightFor(probesInFlight);
    setup.timeoutMs = scanContext()->settings.echoTimeout;
    setup.showDeadHost = &m_settings.showDeadHosts;
    setup.discovery = discoveryOptions(scanContext()->settings);
    // A rescan probes its one row as a list of one.
    run.customList = m_customList || m_onlyRowId != 0;
    if (run.customList) {
        // The engine works from a copy of the list as it stands now.
        setup.customList = true;
        setup.list.reserve(size_t(m_model.count()));
        setup.probeDespiteEnding.reserve(size_t(m_model.count()));
        run.rowIds.clear();
        for (int i = 0; i < m_model.count(); ++i) {
            if (!scanContext()->takesRow(m_model.rowId(i)))
                continue;
            setup.list.push_back(m_model.caption(i));
            setup.probeDespiteEnding.push_back(m_model.probeDespiteEnding(i));
            run.rowIds.push_back(m_model.rowId(i));
            // Until its probe ends the row is not dead, only unanswered.
            if (m_onlyRowId != 0)
                m_model.setWaiting(i, true);
        }
        // The whole list in one change, not one per row.
        if (m_onlyRowId == 0)
            m_model.setEveryRowWaiting();
    } else if (m_targetAddresses) {
        setup.addresses = m_targetAddresses;
    } else {
        setup.rangeStart = run.rangeStart;
        setup.rangeSize = run.rangeSize();
    }
    run.total = setup.customList  ? setup.list.size()
                : setup.addresses ? setup.addresses->size()
                                  : setup.rangeSize;
    Result<std::unique_ptr<PingEngine>> engine = PingEngine::open(std::move(setup));
    if (!engine)
        return Unexpected(std::move(engine).error());
    const Result<void> started = (*engine)->start([this](PingBatch&& batch) {
        countHandOff();
        m_dispatcher.post([this, batch = std::move(batch)]() mutable {
            m_batches.push_back(std::move(batch));
            if (!m_drainTimer.isActive())
                m_drainTimer.start();
        });
    });
    if (!started)
        return failure(
            QStringLiteral("Unable to start a scan thread: %1").arg(started.error().message));
    run.engine = std::move(engine).value();
    return {};
}

void ScanController::drainBatches() {
    // Batches arriving faster than the list takes them are applied a slice
    // per turn of the event loop, so input and painting get their turn too.
    QElapsedTimer clock;
    clock.start();
    while (!m_batches.empty()) {
        PingBatch batch = std::move(m_batches.front());
        m_batches.pop_front();
        applyPingBatch(batch);
        if (!m_batches.empty() && clock.elapsed() >= DrainBudgetMs) {
            m_drainTimer.start();
            return;
        }
    }
}

void ScanController::showPingCounts(PingSweep& run) {
    // A stopped sweep's late batches leave the list's counts in view.
    if (!isCurrent(run) || m_stopped)
        return;
    m_display.setCounts(run.done, run.total, run.alive);
    // A stopped scan's bar is hidden and stays at 0.
    if (!run.over && m_display.progressVisible())
        m_display.setProgressOf(run.done + run.lookupsDone, run.total + run.lookups);
}

void ScanController::applyPingBatch(PingBatch& batch) {
    // A batch of an earlier scan finds its sweep replaced and is dropped.
    if (!m_run || m_run->scanId != batch.scanId || !isCurrent(*m_run))
        return;
    PingSweep& run = *m_run;
    // New rows go in together: one insertion per run of them, not one per
    // row, keeps the view's work per batch small.
    std::vector<ResultsModel::NewRow> appended;
    // What the sweep found of the live rows in `appended`, set once they are in.
    std::vector<const PingBatch::Change*> found;
    auto flush = [&] {
        m_model.appendRows(appended);
        appended.clear();
        for (const PingBatch::Change* change : found)
            recordSighting(m_model, m_model.indexOfCaption(change->caption), *change);
        found.clear();
    };
    for (const QString& note : batch.notes)
        showMessage(note);
    for (const PingBatch::Change& change : batch.changes) {
        if (change.unanswered) {
            flush();
            int i = -1;
            if (!run.customList)
                i = m_model.indexOfCaption(change.caption);
            else if (change.entry < run.rowIds.size())
                i = m_model.indexOfId(run.rowIds[change.entry]);
            m_model.setWaiting(i, false);
            continue;
        }
        if (!change.live) {
            appended.push_back({change.caption, HostState::Dead});
            continue;
        }
        if (change.groupHost) {
            // A host that answered a multicast group: its row when the list
            // has one, else a new one.
            flush();
            const int i = m_model.indexOfCaption(change.caption);
            if (i >= 0) {
                m_model.setState(i, HostState::Alive);
                recordSighting(m_model, i, change);
            } else {
                appended.push_back({change.caption, HostState::Alive});
                found.push_back(&change);
            }
            continue;
        }
        if (change.conflict) {
            flush();
            const int i = run.customList ? (change.entry < run.rowIds.size()
                                                ? m_model.indexOfId(run.rowIds[change.entry])
                                                : -1)
                                         : m_model.indexOfCaption(change.caption);
            recordConflict(m_model, i, change);
            continue;
        }
        if (run.customList) {
            flush();
            // The answer belongs to the row whose probe it is, whatever its
            // text; the address stays with the row for every later step. A
            // row listed twice was probed twice and answers for itself.
            const int i =
                change.entry < run.rowIds.size() ? m_model.indexOfId(run.rowIds[change.entry]) : -1;
            if (i >= 0) {
                m_model.setAddress(i, change.address);
                m_model.setState(i, HostState::Alive);
                recordSighting(m_model, i, change);
            }
        } else if (change.rowAppended) {
            flush();
            const int i = m_model.indexOfCaption(change.caption);
            if (i >= 0) {
                m_model.setState(i, HostState::Alive);
                recordSighting(m_model, i, change);
            }
        } else {
            appended.push_back({change.caption, HostState::Alive});
            found.push_back(&change);
        }
    }
    flush();
    run.done = batch.done;
    run.alive = batch.alive;
    run.lookupsDone = batch.lookupsDone;
    run.lookups = batch.lookups;
    showPingCounts(run);
    if (batch.last)
        pingEnded(run);
}

void ScanController::pingEnded(PingSweep& run) {
    run.over = true;
    if (!isCurrent(run))
        return;
    // The sweep's counts have done their part; the list's follow.
    m_display.clearCounts();
    m_display.setProgress(ScanDisplayState::ProgressMax);
    if (m_model.count() == 0 || !m_display.progressVisible()) {
        finishScan();
        return;
    }
    // A rescan of one host keeps the list's order.
    if (m_onlyRowId == 0)
        m_model.sortByColumn(ResultsModel::ColIP);
    const ScanSettings& settings = scanContext()->settings;
    // Only-IP pings only, whatever "Scan port" says.
    if (settings.pingOnly) {
        finishScan();
        return;
    }
    startInfoPhase();
}

void ScanController::startInfoPhase() {
    setState(State::Querying);
    m_phaseClock.start();
    m_display.setStatusText(QStringLiteral("Scanning IP Information..."));
    m_display.setProgress(0);
    if (!m_infoPhase) {
        // No host information phase in this build: it ends at once.
        infoScanDone(PhaseEnd::Completed);
        return;
    }
    m_infoPhase->setWaitTime(100);
    m_infoPhase->start(scanContext(), [this](PhaseEnd end) { infoScanDone(end); });
}

void ScanController::infoScanDone(PhaseEnd end) {
    if (end == PhaseEnd::Completed && scansPorts(scanContext()->settings))
        startPortScan();
    else
        finishScan();
}

void ScanController::startPortScan() {
    setState(State::Probing);
    m_phaseClock.start();
    if (m_portPhase) {
        m_portPhase->start(scanContext(), [this](PhaseEnd end) { portScanDone(end); });
        return;
    }
    // No port phase in this build: it ends at once.
    m_display.setStatusText(QStringLiteral("Scanning IP Port..."));
    m_display.setProgress(0);
    portScanDone(PhaseEnd::Completed);
}

void ScanController::portScanDone(PhaseEnd) {
    finishScan();
    emit restoreWindowRequested();
}

void ScanController::finishScan() {
    // A stopped scan is not finished; its phases' late ends say so again.
    m_display.setStatusText(m_stopped ? QStringLiteral("Scan stopped")
                                      : QStringLiteral("Scan Finish!"));
    m_display.setProgress(0);
    m_display.setProgressVisible(false);
    m_display.setStartOffered(true);
    m_display.setMenuOffersStop(false);
    m_clockTimer.stop();
    m_display.clearCounts();
    m_display.clearTimes();
    setState(State::Idle);
    // The finish step runs again for a stopped scan (its sweep's last batch,
    // its phases' ends): the scan ended the first time.
    if (m_endedScanId == m_scanId)
        return;
    m_endedScanId = m_scanId;
    emit scanFinished(m_scanId);
}

void ScanController::stop() {
    m_stopped = true;
    m_display.setStartOffered(true);
    finishScan();
    // The sweep ends at once, however many probes are in flight; its last
    // batch then runs the finish step again.
    if (m_run)
        m_run->requestStop();
    if (m_infoPhase)
        m_infoPhase->stop();
    if (m_portPhase)
        m_portPhase->stop();
}

void ScanController::onRefreshTimer() {
    if (scanInProgress())
        return;
    // The scan this starts is marked as one of auto refresh, also when
    // start() fails.
    struct Starting {
        bool& flag;
        ~Starting() { flag = false; }
    } starting{m_refreshStarting};
    m_refreshStarting = true;
    report(start());
}

void ScanController::armTimer() {
    const qint64 period = qint64(m_settings.autoRefreshMinutes) * 60 * 1000;
    const int interval =
        static_cast<int>(std::clamp<qint64>(period, 0, std::numeric_limits<int>::max()));
    // Equal values leave a running countdown alone; QTimer restarts on a new interval.
    if (interval != m_timer.interval())
        m_timer.setInterval(interval);
    // A period of 0 never fires.
    const bool enable = m_settings.autoRefresh && interval > 0;
    if (enable && !m_timer.isActive())
        m_timer.start();
    else if (!enable && m_timer.isActive())
        m_timer.stop();
}

void ScanController::shutdown() {
    if (m_shutdown.exchange(true))
        return;
    m_timer.stop();
    m_clockTimer.stop();
    m_drainTimer.stop();
    m_batches.clear();
    m_dispatcher.close();
    for (auto& run : m_runs)
        run->requestStop();
    if (m_infoPhase) {
        m_infoPhase->stop();
        m_infoPhase->shutdown();
    }
    if (m_portPhase) {
        m_portPhase->stop();
        m_portPhase->shutdown();
    }
    // Joins every sweep's thread.
    m_runs.clear();
    m_run = nullptr;
}
