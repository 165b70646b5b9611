// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/PortProbe.h"

#include "model/IpAddress.h"
#include "model/PortList.h"
#include "model/ResultsModel.h"
#include "model/SlicedRowWalk.h"
#include "net/DnsResolver.h"
#include "net/ProbeLoop.h"
#include "net/TcpConnectProbe.h"
#include "platform/OpenFileLimit.h"
#include "scan/PingEngine.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace {

// How often results are posted to the UI thread while a sweep runs.
constexpr auto kBatchInterval = std::chrono::milliseconds(25);

enum class Outcome : uint8_t { Pending, Open, Closed };

// An address as the status shows it; none gives all ones.
QString shownAddress(std::optional<Ipv4Address> address) {
    return address.value_or(Ipv4Address(INADDR_NONE)).toString();
}

} // namespace

struct PortProbe::Shared {
    Shared(ResultsModel& m, ScanDisplayState& d) : model(m), display(d) {}

    ResultsModel& model;
    ScanDisplayState& display;
    std::function<void(const PortProbeStatus&)> onScanning;
    std::function<void(const PortProbeStatus&)> onPortOpen;
    std::function<void()> onFinished;
    std::function<void(const QString&)> onError;
    std::function<bool()> isCurrent;
    std::vector<RowSnapshot> rows;
    // (id, index into rows), by id: one block, not a node per row.
    std::vector<std::pair<uint64_t, size_t>> rowOfId;
    // The index into rows of the row with this id, if it has one.
    std::optional<size_t> rowWithId(uint64_t id) const {
        const auto it =
            std::lower_bound(rowOfId.begin(), rowOfId.end(), std::pair<uint64_t, size_t>(id, 0));
        if (it == rowOfId.end() || it->first != id)
            return std::nullopt;
        return it->second;
    }
    // Set on the UI thread when a row is removed (or a batch finds it
    // gone): the sweep tries none of that row's remaining ports.
    std::unique_ptr<std::atomic<bool>[]> gone;
    // Set on the UI thread once the sweep's scan is over.
    std::atomic<bool> superseded{false};
    // UI thread: the sweep was stopped, so the status keeps saying so.
    bool stopped = false;

    struct Batch {
        std::vector<std::pair<size_t, PortProbeStatus>> opened; // row index, status
        std::optional<std::pair<size_t, PortProbeStatus>> latest;
        std::optional<uint64_t> rowsDone;
        bool done = false;
        QString error;
        bool empty() const { return opened.empty() && !latest && !rowsDone && !done; }
    };

    // UI thread. False once the sweep belongs to a scan that is over; a
    // handler may start a newer scan, so this is asked before each one.
    bool current() {
        if (!superseded.load() && isCurrent && !isCurrent())
            superseded.store(true);
        return !superseded.load();
    }
    bool exists(size_t row) {
        if (model.indexOfId(rows[row].id) >= 0)
            return true;
        gone[row].store(true);
        return false;
    }
    bool apply(const Batch& b) {
        if (!current())
            return false;
        if (b.rowsDone)
            display.setProgressOf(*b.rowsDone, rows.size());
        // The findings belong to attempts started before the latest one.
        for (const auto& [row, status] : b.opened) {
            if (!current())
                return false;
            if (exists(row) && onPortOpen)
                onPortOpen(status);
        }
        if (b.latest && !stopped && current() && exists(b.latest->first) && onScanning)
            onScanning(b.latest->second);
        return current();
    }
    void deliver(const Batch& b) {
        if (!apply(b) || !b.done)
            return;
        if (onFinished)
            onFinished();
        // After the end, so that a message box never holds the scan open.
        if (!b.error.isEmpty() && onError)
            onError(b.error);
    }
};

// The loop thread's side of one sweep: the rows' targets, the pacer and the
// TCP probes it drives, each row's outcomes until they are reported, and
// the batch being filled for the UI thread.
class PortProbe::Run {
public:
    Run(std::shared_ptr<Shared> shared, UiDispatcher& dispatcher, ProbeLoop& loop,
        const QStringList& ports, int timeoutMs, int parallel,
        const std::atomic<bool>& stopRequested)
        : m_shared(std::move(shared)), m_dispatcher(dispatcher), m_loop(loop), m_ports(ports),
          m_timeoutMs(timeoutMs), m_parallel(parallel), m_stopRequested(stopRequested) {
        m_portValues.reserve(size_t(ports.size()));
        for (const QString& entry : ports)
            m_portValues.push_back(portEntryValue(entry));
    }

    // Loop thread: finds every row's address, then sends the probes.
    void begin();
    // Loop thread: the stop request.
    void stop() { end(true); }

private:
    struct RowPlan {
        size_t first = 0; // the row's probes are first .. first + count - 1
        size_t count = 0;
        std::optional<Ipv4Address> addr; // none: no connection is tried
        // An IPv6 host, in place of addr.
        std::optional<Ipv6Endpoint> ipv6;
        QString ip;
    };
    struct RowWork {
        size_t row = 0;
        std::vector<Outcome> outcome;
        size_t reported = 0;
    };

    // The one step that turns a row's host name into an address (network
    // order), through the asynchronous resolver on the sweep's own loop: no
    // probe waits for it but the row's own, and a stop drops it at once. A
    // resolver that cannot be set up leaves the name unresolved.
    void lookUpName(const QString& name,
                    std::function<void(std::optional<uint32_t> ipv4NetworkOrder)> then) {
        if (!m_resolverTried) {
            m_resolverTried = true;
            // Without one the name stays unresolved, as a name no server knows.
            if (Result<std::unique_ptr<DnsResolver>> opened = DnsResolver::opened(m_loop))
                m_resolver = std::move(opened).value();
        }
        if (!m_resolver) {
            then(std::nullopt);
            return;
        }
        m_resolver->lookUpName(name, std::move(then));
    }
    void answered();
    void startProbes();
    std::optional<TcpConnectProbe::Target> targetOf(size_t n);
    void result(size_t n, bool open);
    size_t rowOf(size_t n) const;
    RowWork& work(size_t row);
    void openRowsUpTo(size_t row);
    void collect();
    void armBatch();
    void postBatch();
    // Ends the run: stopped, or every probe has ended.
    void end(bool stopped);
    // Ends the run without a word: its scan is over.
    void quit();

    const std::shared_ptr<Shared> m_shared;
    UiDispatcher& m_dispatcher;
    ProbeLoop& m_loop;
    const QStringList m_ports;
    std::vector<int> m_portValues;
    const int m_timeoutMs;
    const int m_parallel;
    const std::atomic<bool>& m_stopRequested;

    std::vector<RowPlan> m_rows;
    size_t m_total = 0;
    size_t m_lookupsLeft = 0;
    std::deque<RowWork> m_active; // rows m_active.front().row .. m_opened - 1
    size_t m_opened = 0;
    uint64_t m_rowsDone = 0;
    bool m_progressDirty = false;
    Shared::Batch m_batch;
    ProbeLoop::TimerId m_batchTimer = 0;
    bool m_ended = false;
    std::unique_ptr<TcpConnectProbe> m_kind;
    std::unique_ptr<ProbePacer> m_pacer;
    // Made on the first host name; goes with the run, after the loop's thread.
    std::unique_ptr<DnsResolver> m_resolver;
    bool m_resolverTried = false;
};

void PortProbe::Run::begin() {
    if (m_stopRequested.load()) {
        end(true);
        return;
    }
    const std::vector<RowSnapshot>& rows = m_shared->rows;
    m_rows.resize(rows.size());
    // One count more than there are lookups, given back once all have been
    // asked, so that answers given at once do not start the probes early.
    m_lookupsLeft = 1;
    for (size_t r = 0; r < rows.size(); ++r) {
        RowPlan& plan = m_rows[r];
        plan.first = m_total;
        // Rows with nothing to try are done as soon as they are reached.
        if (rows[r].state != HostState::Alive || m_ports.isEmpty())
            continue;
        plan.count = size_t(m_ports.size());
        m_total += plan.count;
        // An IPv6 row's caption is its address; a zone naming no interface
        // here leaves it without one.
        if (rows[r].ipv6) {
            const Ipv6Address& a = *rows[r].ipv6;
            const Result<uint32_t> scope = a.hasZone() ? PingEngine::zoneIndex(a) : uint32_t(0);
            if (scope)
                plan.ipv6 = Ipv6Endpoint{a.bytes(), *scope};
            plan.ip = a.toString();
            continue;
        }
        // The address the ping sweep reached is the row's host.
        if (rows[r].address) {
            plan.addr = *rows[r].address;
            plan.ip = shownAddress(plan.addr);
            continue;
        }
        // Numeric text as the system reads it, as for a name the resolver gets.
        if (const auto addr = Ipv4Address::fromNumericName(rows[r].caption)) {
            plan.addr = *addr;
            plan.ip = shownAddress(plan.addr);
            continue;
        }
        // Any other text is a host name (a list file may hold one); a name
        // that does not resolve shows all ones and no connection is tried.
        ++m_lookupsLeft;
        lookUpName(rows[r].caption, [this, r](std::optional<uint32_t> addr) {
            if (m_ended)
                return;
            RowPlan& p = m_rows[r];
            if (addr)
                p.addr = Ipv4Address::fromNetworkOrder(*addr);
            p.ip = shownAddress(p.addr);
            answered();
        });
        if (m_ended)
            return;
    }
    answered();
}

void PortProbe::Run::answered() {
    if (--m_lookupsLeft == 0 && !m_ended)
        startProbes();
}

void PortProbe::Run::startProbes() {
    if (m_total == 0) {
        end(false);
        return;
    }
    m_kind = std::make_unique<TcpConnectProbe>(
        m_loop, [this](size_t n) { return targetOf(n); },
        [this](size_t n, TcpConnectProbe::Outcome outcome) {
            result(n, outcome == TcpConnectProbe::Outcome::Open);
        });
    m_pacer = std::make_unique<ProbePacer>(m_loop, *m_kind, m_total, m_parallel,
                                           std::chrono::milliseconds(m_timeoutMs),
                                           [this] { end(false); });
    m_kind->setPacer(*m_pacer);
    m_pacer->start();
}

size_t PortProbe::Run::rowOf(size_t n) const {
    // The last row starting at or before n; rows without probes start where
    // the next one does, so this is the row that has probe n.
    const auto it = std::upper_bound(m_rows.begin(), m_rows.end(), n,
                                     [](size_t v, const RowPlan& p) { return v < p.first; });
    return size_t(it - m_rows.begin()) - 1;
}

PortProbe::Run::RowWork& PortProbe::Run::work(size_t row) {
    openRowsUpTo(row);
    return m_active[row - m_active.front().row];
}

void PortProbe::Run::openRowsUpTo(size_t row) {
    for (; m_opened <= row && m_opened < m_rows.size(); ++m_opened)
        m_active.push_back(
            RowWork{m_opened, std::vector<Outcome>(m_rows[m_opened].count, Outcome::Pending), 0});
}

std::optional<TcpConnectProbe::Target> PortProbe::Run::targetOf(size_t n) {
    // After a stop, nothing new goes out (the stop itself is on its way).
    if (m_ended || m_stopRequested.load() || m_shared->superseded.load())
        return std::nullopt;
    const size_t row = rowOf(n);
    const RowPlan& plan = m_rows[row];
    work(row);
    // The user removed the row: its remaining ports are not tried.
    if (m_shared->gone[row].load())
        return std::nullopt;
    const size_t k = n - plan.first;
    m_batch.latest = {row, PortProbeStatus{plan.ip, m_ports[int(k)], m_shared->rows[row].id}};
    armBatch();
    const int port = m_portValues[k];
    if (port < 0)
        return std::nullopt;
    if (plan.ipv6)
        return TcpConnectProbe::Target{*plan.ipv6, uint16_t(port)};
    if (!plan.addr)
        return std::nullopt;
    return TcpConnectProbe::Target{plan.addr->toHostOrder(), uint16_t(port)};
}

void PortProbe::Run::result(size_t n, bool open) {
    const size_t row = rowOf(n);
    work(row).outcome[n - m_rows[row].first] = open ? Outcome::Open : Outcome::Closed;
    armBatch();
}

void PortProbe::Run::collect() {
    for (RowWork& w : m_active) {
        while (w.reported < w.outcome.size() && w.outcome[w.reported] != Outcome::Pending) {
            if (w.outcome[w.reported] == Outcome::Open) {
                const RowPlan& plan = m_rows[w.row];
                m_batch.opened.push_back({w.row, PortProbeStatus{plan.ip, m_ports[int(w.reported)],
                                                                 m_shared->rows[w.row].id}});
            }
            ++w.reported;
        }
    }
    // Rows finish in row order.
    while (!m_active.empty() && m_active.front().reported == m_active.front().outcome.size()) {
        m_active.pop_front();
        ++m_rowsDone;
        m_progressDirty = true;
    }
}

void PortProbe::Run::armBatch() {
    if (m_batchTimer || m_ended)
        return;
    m_batchTimer = m_loop.addTimer(kBatchInterval, [this] {
        m_batchTimer = 0;
        if (m_shared->superseded.load())
            quit();
        else
            postBatch();
    });
}

void PortProbe::Run::postBatch() {
    collect();
    if (m_progressDirty)
        m_batch.rowsDone = m_rowsDone;
    m_progressDirty = false;
    if (m_batch.empty())
        return;
    m_dispatcher.post([shared = m_shared, b = std::move(m_batch)] { shared->deliver(b); });
    m_batch = Shared::Batch{};
}

void PortProbe::Run::end(bool stopped) {
    if (m_ended)
        return;
    m_ended = true;
    if (m_batchTimer) {
        m_loop.cancelTimer(m_batchTimer);
        m_batchTimer = 0;
    }
    if (stopped) {
        // What is in flight is dropped; what was found before still counts.
        if (m_pacer)
            m_pacer->cancel();
        for (RowWork& w : m_active)
            std::replace(w.outcome.begin(), w.outcome.end(), Outcome::Pending, Outcome::Closed);
    } else if (!m_rows.empty()) {
        openRowsUpTo(m_rows.size() - 1);
    }
    m_batch.done = true;
    postBatch();
    m_loop.stop();
}

void PortProbe::Run::quit() {
    if (m_ended)
        return;
    m_ended = true;
    if (m_pacer)
        m_pacer->cancel();
    m_loop.stop();
}

PortProbe::PortProbe(UiDispatcher& dispatcher, ResultsModel& model, ScanDisplayState& display,
                     const QString& portText, int portTimeout, int parallel)
    : m_dispatcher(dispatcher), m_model(model), m_display(display),
      m_ports(parsePortList(portText)), m_portTimeout(std::max(portTimeout, 0)),
      m_parallel(std::max(parallel, 1)), m_shared(std::make_shared<Shared>(model, display)) {}

PortProbe::~PortProbe() {
    QObject::disconnect(m_removals);
    abort();
    join();
    // The loop thread has ended: its state goes, sockets and all.
    m_run.reset();
    m_loop.reset();
}

void PortProbe::start() {
    if (m_started)
        return;
    m_started = true;
    // Each attempt in flight holds a socket.
    OpenFileLimit::raiseToHardLimit();
    Shared& shared = *m_shared;
    shared.onScanning = onScanning;
    shared.onPortOpen = onPortOpen;
    shared.onFinished = onFinished;
    shared.onError = onError;
    shared.isCurrent = isCurrent;
    // The rows as they stand now: rows added later are not visited, and
    // sorting does not make a row be visited twice. Taken a slice per turn
    // of the event loop, so a long list does not hold the window.
    shared.rows.reserve(size_t(m_model.count()));
    m_walk = std::make_unique<SlicedRowWalk>(
        m_model, [this](uint64_t id) { return takesRow(id); },
        [this](int i) {
            RowSnapshot row{m_model.rowId(i), m_model.caption(i), m_model.state(i),
                            m_model.address(i)};
            if (const std::optional<IpAddress> a = m_model.hostAddress(i); a && a->isIpv6())
                row.ipv6 = a->ipv6();
            m_shared->rows.push_back(std::move(row));
        },
        [this] { rowsTaken(); });
    m_walk->start();
}

void PortProbe::rowsTaken() {
    Shared& shared = *m_shared;
    // A row removed while the walk went on is tried on no port.
    std::erase_if(shared.rows,
                  [this](const RowSnapshot& row) { return m_model.indexOfId(row.id) < 0; });
    // Not destroyed from inside its own call.
    m_walk.release()->deleteLater();
    shared.gone = std::make_unique<std::atomic<bool>[]>(shared.rows.size());
    shared.rowOfId.reserve(shared.rows.size());
    for (size_t r = 0; r < shared.rows.size(); ++r)
        shared.rowOfId.emplace_back(shared.rows[r].id, r);
    // Ids were handed out in the order rows came: mostly in order already.
    std::sort(shared.rowOfId.begin(), shared.rowOfId.end());
    m_removals = QObject::connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved, &m_model,
                                  [this](const QModelIndex&, int first, int last) {
                                      for (int i = first; i <= last; ++i) {
                                          if (const auto r = m_shared->rowWithId(m_model.rowId(i)))
                                              m_shared->gone[*r].store(true);
                                      }
                                  });

    m_loop = std::make_unique<ProbeLoop>();
    if (Result<void> started = m_loop->start(); !started) {
        // Nothing can be tried, but the sweep ends, and says why.
        Shared::Batch b;
        b.done = true;
        b.error = std::move(started).error().message;
        m_dispatcher.post([s = m_shared, b = std::move(b)] { s->deliver(b); });
        return;
    }
    m_run = std::make_unique<Run>(m_shared, m_dispatcher, *m_loop, m_ports, m_portTimeout,
                                  m_parallel, m_stopRequested);
    Run* run = m_run.get();
    m_loop->post([run] { run->begin(); });
}

void PortProbe::requestStop() {
    m_stopRequested.store(true);
    m_shared->stopped = true;
    // Still taking the rows: the run starts now, and ends at once.
    if (m_walk && m_walk->running())
        m_walk->cutShort();
    if (Run* run = m_run.get())
        m_loop->post([run] { run->stop(); });
}

void PortProbe::abort() {
    if (m_loop)
        m_loop->stop();
}

bool PortProbe::finished() const {
    if (m_walk && m_walk->running())
        return false;
    return !m_loop || !m_loop->running();
}

void PortProbe::join() {
    if (m_loop)
        m_loop->join();
}
