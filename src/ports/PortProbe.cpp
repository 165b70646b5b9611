// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/PortProbe.h"

#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "platform/HostAddress.h"
#include "platform/OpenFileLimit.h"
#include "ports/PortList.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Longest single poll, so that a shutdown never waits out a long PortTimeout.
constexpr int kAbortSliceMs = 50;

class SocketCloser {
public:
    explicit SocketCloser(int fd) : m_fd(fd) {}
    ~SocketCloser() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int m_fd;
};

struct RowTarget {
    bool isAddress = false;
    uint32_t addr = INADDR_NONE; // host order
    QString ip;                  // as formatted from addr
};

// Address as the system's dotted-text parser reads it. Any other text is a
// host name (a list file may hold one), looked up as the echo probe looked it
// up; a name that does not resolve gives all ones and no connection is tried.
RowTarget rowTarget(const QString& caption) {
    RowTarget t;
    in_addr parsed{};
    QByteArray text = caption.toLatin1();
    t.isAddress = !caption.isEmpty() && ::inet_aton(text.constData(), &parsed) != 0;
    if (!t.isAddress && !caption.isEmpty()) {
        text = HostAddress::resolveFirstIPv4(caption).toLatin1();
        t.isAddress = !text.isEmpty() && ::inet_aton(text.constData(), &parsed) != 0;
    }
    t.addr = t.isAddress ? ntohl(parsed.s_addr) : INADDR_NONE;
    in_addr shown{};
    shown.s_addr = htonl(t.addr);
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &shown, dotted, sizeof dotted);
    t.ip = QString::fromLatin1(dotted);
    return t;
}

} // namespace

struct PortProbe::Shared {
    Shared(ResultsModel& m, ScanDisplayState& d) : model(m), display(d) {}

    ResultsModel& model;
    ScanDisplayState& display;
    std::function<void(const PortProbeStatus&)> onScanning;
    std::function<void(const PortProbeStatus&)> onPortOpen;
    std::function<void()> onDone;
    std::function<bool()> isCurrent;
    std::vector<RowSnapshot> rows;
    // Set on the UI thread when a batch finds its row removed: the sweep
    // tries none of that row's remaining ports.
    std::unique_ptr<std::atomic<bool>[]> gone;
    // Set on the UI thread once the sweep's scan is over.
    std::atomic<bool> superseded{false};

    struct Batch {
        std::vector<std::pair<size_t, PortProbeStatus>> opened; // row index, status
        std::optional<std::pair<size_t, PortProbeStatus>> latest;
        std::optional<uint64_t> rowsDone;
        bool empty() const { return opened.empty() && !latest && !rowsDone; }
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
        if (b.latest && current() && exists(b.latest->first) && onScanning)
            onScanning(b.latest->second);
        return current();
    }
};

PortProbe::PortProbe(UiDispatcher& dispatcher, ResultsModel& model, ScanDisplayState& display,
                     const QString& portText, int portTimeout, int parallel)
    : m_dispatcher(dispatcher), m_model(model), m_display(display),
      m_ports(ParsePortList(portText)), m_portTimeout(std::max(portTimeout, 0)),
      m_parallel(std::max(parallel, 1)) {}

PortProbe::~PortProbe() = default;

void PortProbe::start() {
    if (m_thread.started())
        return;
    if (m_parallel == 1) {
        m_thread.start([this](std::stop_token stop) { run(stop); });
        return;
    }
    // Each attempt in flight holds a socket.
    OpenFileLimit::raiseToHardLimit();
    auto shared = std::make_shared<Shared>(m_model, m_display);
    shared->onScanning = OnScanning;
    shared->onPortOpen = OnPortOpen;
    shared->onDone = OnDone;
    shared->isCurrent = IsCurrent;
    // The rows as they stand now: rows added later are not visited, and
    // sorting does not make a row be visited twice.
    shared->rows.reserve(size_t(m_model.count()));
    for (int i = 0; i < m_model.count(); ++i) {
        const uint64_t id = m_model.rowId(i);
        if (takesRow(id))
            shared->rows.push_back({id, m_model.caption(i), m_model.stateImage(i)});
    }
    shared->gone = std::make_unique<std::atomic<bool>[]>(shared->rows.size());
    m_shared = std::move(shared);
    m_thread.start([this](std::stop_token stop) { runParallel(stop); });
}

bool PortProbe::handOff(const std::function<void()>& step) {
    if (m_thread.stopRequested())
        return false;
    bool current = true;
    const bool ran = m_dispatcher.runAndWait([&] {
        current = !IsCurrent || IsCurrent();
        if (current)
            step();
    });
    return ran && current && !m_thread.stopRequested();
}

bool PortProbe::probeTcpPort(uint32_t addr, uint16_t port, int timeoutMs,
                             const std::stop_token& stop) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    SocketCloser closer(fd);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return !connectedToItself(fd);
    if (errno != EINPROGRESS)
        return false; // refused, unreachable, ...: the attempt is over

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Round up, so a wait never ends a little before its time.
        const int slice = left <= 0 ? 0 : int(std::min<long long>(left + 1, kAbortSliceMs));
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return false;
            return err == 0 && (p.revents & POLLOUT) && !connectedToItself(fd);
        }
        if (rc < 0 && errno != EINTR)
            return false;
        if (stop.stop_requested())
            return false;
        if (Clock::now() >= deadline)
            return false; // still pending: abandoned
    }
}

bool PortProbe::connectedToItself(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void PortProbe::run(const std::stop_token& stop) {
    // The rows as they stand now; rows added later are not visited, rows
    // removed meanwhile are skipped, and sorting does not make a row be
    // visited twice.
    std::vector<uint64_t> ids;
    if (!handOff([&] {
            ids.reserve(size_t(m_model.count()));
            for (int i = 0; i < m_model.count(); ++i) {
                const uint64_t id = m_model.rowId(i);
                if (takesRow(id))
                    ids.push_back(id);
            }
        }))
        return;

    uint64_t rowsDone = 0;
    for (uint64_t id : ids) {
        if (m_portStop.load())
            break;
        bool exists = false;
        QString caption;
        int state = 0;
        ++rowsDone;
        if (!handOff([&] {
                m_display.setProgressOf(rowsDone, ids.size());
                const int at = m_model.indexOfId(id);
                if (at < 0)
                    return;
                exists = true;
                caption = m_model.caption(at);
                state = m_model.stateImage(at);
            }))
            return;
        if (!exists || state != 1 || m_ports.isEmpty())
            continue;

        const RowTarget target = rowTarget(caption);
        const bool isAddress = target.isAddress;
        const uint32_t addr = target.addr;
        const QString& ip = target.ip;

        for (const QString& entry : m_ports) {
            const PortProbeStatus status{ip, entry, id};
            bool rowGone = false;
            if (!handOff([&] {
                    // The user removed the row: its remaining ports are not tried.
                    if (m_model.indexOfId(id) < 0) {
                        rowGone = true;
                        return;
                    }
                    if (OnScanning)
                        OnScanning(status);
                }))
                return;
            if (rowGone)
                break;
            const int port = PortEntryValue(entry);
            const bool open =
                isAddress && port >= 0 && probeTcpPort(addr, uint16_t(port), m_portTimeout, stop);
            if (stop.stop_requested())
                return;
            if (open && !handOff([&] {
                    if (OnPortOpen)
                        OnPortOpen(status);
                }))
                return;
            if (m_portStop.load())
                break;
        }
    }
    handOff([&] {
        if (OnDone)
            OnDone();
    });
}

namespace {

using Clock = std::chrono::steady_clock;

// How often results are posted to the UI thread while a sweep runs.
constexpr auto kBatchInterval = std::chrono::milliseconds(25);

enum class Outcome : uint8_t { Pending, Open, Closed };

// The attempts of one live row, started in port-list order.
struct RowWork {
    size_t row = 0;
    RowTarget target;
    std::vector<Outcome> outcome;
    size_t started = 0;
    size_t reported = 0;
};

// One place for an attempt in flight. Its socket outlives the attempt: a
// connect that was refused leaves the socket unconnected, and it is used for
// the next attempt, so a refused port costs two system calls, not six.
struct Attempt {
    int fd = -1;
    bool busy = false;
    RowWork* work = nullptr;
    size_t port = 0;
    uint16_t portValue = 0;
    Clock::time_point deadline;
    uint32_t generation = 0;
    // Its connection was met by another attempt of this sweep (two sockets
    // whose source ports are each other's destinations): no open port.
    bool pairedWithOwn = false;
};

bool resourcesExhausted(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EAGAIN ||
           err == EADDRNOTAVAIL;
}

// What a connect call says about an attempt under way.
enum class ConnectState { Connected, Pending, Failed, NoResources };

ConnectState connectState(int rc, int err) {
    if (rc == 0 || err == EISCONN)
        return ConnectState::Connected;
    if (err == EINPROGRESS || err == EALREADY || err == EINTR)
        return ConnectState::Pending;
    return resourcesExhausted(err) ? ConnectState::NoResources : ConnectState::Failed;
}

} // namespace

void PortProbe::runParallel(const std::stop_token& stop) {
    const std::shared_ptr<Shared> shared = m_shared;
    const size_t rowCount = shared->rows.size();

    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        return;
    SocketCloser epCloser(ep);

    size_t limit = size_t(m_parallel);
    std::vector<Attempt> attempts(limit);
    std::vector<int> freeSlots;
    for (size_t i = attempts.size(); i-- > 0;)
        freeSlots.push_back(int(i));
    // Every attempt has the same time and they start in order, so their
    // deadlines come in start order: a queue keeps the earliest in front.
    std::deque<std::pair<int, uint32_t>> deadlines;
    size_t inFlight = 0;

    std::deque<RowWork> active;
    size_t nextRow = 0;
    uint64_t rowsDone = 0;
    bool progressDirty = false;
    Shared::Batch batch;
    auto lastPost = Clock::now();

    auto closeSocket = [&](Attempt& a) {
        if (a.fd >= 0)
            ::close(a.fd); // also leaves the epoll set
        a.fd = -1;
    };
    // Ends the attempt in slot; keepSocket when the socket is unconnected again.
    auto finishAttempt = [&](int slot, bool open, bool keepSocket) {
        Attempt& a = attempts[size_t(slot)];
        a.work->outcome[a.port] = open ? Outcome::Open : Outcome::Closed;
        if (!keepSocket)
            closeSocket(a);
        a.busy = false;
        a.pairedWithOwn = false;
        ++a.generation;
        freeSlots.push_back(slot);
        --inFlight;
    };
    auto closeAll = [&] {
        for (Attempt& a : attempts)
            closeSocket(a);
    };

    // The next attempt to start, or null when every row has been reached.
    auto nextWork = [&]() -> RowWork* {
        for (;;) {
            if (!active.empty() && active.back().started < active.back().outcome.size() &&
                !shared->gone[active.back().row].load())
                return &active.back();
            if (!active.empty() && shared->gone[active.back().row].load()) {
                // A removed row: its ports not yet tried are passed over.
                RowWork& w = active.back();
                for (size_t k = w.started; k < w.outcome.size(); ++k)
                    w.outcome[k] = Outcome::Closed;
                w.started = w.outcome.size();
            }
            if (nextRow >= rowCount)
                return nullptr;
            const size_t r = nextRow++;
            const RowSnapshot& snap = shared->rows[r];
            RowWork w;
            w.row = r;
            // Rows with nothing to try are done as soon as they are reached.
            if (snap.state == 1 && !m_ports.isEmpty() && !shared->gone[r].load()) {
                w.target = rowTarget(snap.caption);
                w.outcome.assign(size_t(m_ports.size()), Outcome::Pending);
            }
            active.push_back(std::move(w));
        }
    };

    auto report = [&](RowWork& w) {
        while (w.reported < w.outcome.size() && w.outcome[w.reported] != Outcome::Pending) {
            if (w.outcome[w.reported] == Outcome::Open)
                batch.opened.push_back(
                    {w.row, PortProbeStatus{w.target.ip, m_ports[int(w.reported)],
                                            shared->rows[w.row].id}});
            ++w.reported;
        }
    };
    // Moves what has completed, in each row's port order, into the batch;
    // rows finish in row order.
    auto collect = [&] {
        while (!active.empty()) {
            RowWork& w = active.front();
            report(w);
            if (w.reported < w.outcome.size())
                break;
            active.pop_front();
            ++rowsDone;
            progressDirty = true;
        }
        // Later rows report as soon as their ports are settled in order, too.
        for (size_t i = 1; i < active.size(); ++i)
            report(active[i]);
    };

    auto post = [&] {
        if (progressDirty)
            batch.rowsDone = rowsDone;
        progressDirty = false;
        if (batch.empty())
            return;
        m_dispatcher.post([shared, b = std::move(batch)] { shared->apply(b); });
        batch = Shared::Batch{};
        lastPost = Clock::now();
    };

    // A connection that completed: open unless it met itself or another
    // attempt of ours. Rare, so the checks may cost system calls.
    auto connected = [&](int slot) {
        Attempt& a = attempts[size_t(slot)];
        bool open = !a.pairedWithOwn && !connectedToItself(a.fd);
        sockaddr_in local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (open && ::getsockname(a.fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0 &&
            ::getpeername(a.fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
            // Another attempt in flight from the peer's port to ours is the
            // other half of a connection between two of our own sockets.
            const uint32_t localAddr = ntohl(local.sin_addr.s_addr);
            for (size_t i = 0; i < attempts.size(); ++i) {
                Attempt& o = attempts[i];
                if (int(i) == slot || !o.busy || o.portValue != ntohs(local.sin_port) ||
                    o.work->target.addr != localAddr)
                    continue;
                sockaddr_in theirs{};
                socklen_t len = sizeof theirs;
                if (::getsockname(o.fd, reinterpret_cast<sockaddr*>(&theirs), &len) == 0 &&
                    theirs.sin_port == peer.sin_port &&
                    theirs.sin_addr.s_addr == peer.sin_addr.s_addr) {
                    o.pairedWithOwn = true;
                    open = false;
                }
            }
        } else {
            open = false;
        }
        finishAttempt(slot, open, false);
    };

    // Looks at an attempt under way: a second connect call reports how the
    // first is doing, and after a failure leaves the socket ready for reuse.
    auto check = [&](int slot) {
        Attempt& a = attempts[size_t(slot)];
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(a.portValue);
        target.sin_addr.s_addr = htonl(a.work->target.addr);
        const int rc = ::connect(a.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        switch (connectState(rc, rc == 0 ? 0 : errno)) {
        case ConnectState::Connected:
            connected(slot);
            break;
        case ConnectState::Pending:
            break;
        case ConnectState::Failed:
        case ConnectState::NoResources:
            finishAttempt(slot, false, true); // refused, unreachable, ...
            break;
        }
    };

    // Starts one attempt of w; false when the system has no socket (or no
    // source port) to give right now and attempts in flight will free one.
    auto startAttempt = [&](RowWork& w) -> bool {
        const size_t k = w.started;
        const int port = PortEntryValue(m_ports[int(k)]);
        auto shown = [&] {
            batch.latest = {w.row,
                            PortProbeStatus{w.target.ip, m_ports[int(k)], shared->rows[w.row].id}};
        };
        if (!w.target.isAddress || port < 0) {
            shown();
            w.outcome[k] = Outcome::Closed;
            ++w.started;
            return true;
        }
        const int slot = freeSlots.back();
        Attempt& a = attempts[size_t(slot)];
        if (a.fd < 0) {
            a.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            epoll_event ev{};
            ev.events = EPOLLOUT;
            ev.data.u32 = uint32_t(slot);
            if (a.fd >= 0 && ::epoll_ctl(ep, EPOLL_CTL_ADD, a.fd, &ev) != 0)
                closeSocket(a);
            if (a.fd < 0) {
                if (resourcesExhausted(errno) && inFlight > 0)
                    return false;
                shown();
                w.outcome[k] = Outcome::Closed;
                ++w.started;
                return true;
            }
        }
        freeSlots.pop_back();
        ++inFlight;
        a.busy = true;
        a.work = &w;
        a.port = k;
        a.portValue = uint16_t(port);
        a.deadline = Clock::now() + std::chrono::milliseconds(m_portTimeout);
        deadlines.emplace_back(slot, a.generation);
        shown();
        ++w.started;

        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(a.portValue);
        target.sin_addr.s_addr = htonl(w.target.addr);
        const int rc = ::connect(a.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        const int err = rc == 0 ? 0 : errno;
        switch (connectState(rc, err)) {
        case ConnectState::Connected:
            connected(slot);
            break;
        case ConnectState::Pending:
            // On loopback (and other fast paths) the answer is often in by now.
            check(slot);
            break;
        case ConnectState::NoResources:
            if (inFlight > 1) {
                // Not tried after all: given back, and tried again later.
                --w.started;
                a.busy = false;
                ++a.generation;
                freeSlots.push_back(slot);
                --inFlight;
                return false;
            }
            finishAttempt(slot, false, true);
            break;
        case ConnectState::Failed:
            finishAttempt(slot, false, true);
            break;
        }
        return true;
    };

    std::vector<epoll_event> events(std::min<size_t>(limit, 256));
    for (;;) {
        if (stop.stop_requested() || shared->superseded.load()) {
            closeAll();
            return;
        }
        bool blocked = false;
        while (!m_portStop.load() && inFlight < limit && !freeSlots.empty() && !blocked) {
            RowWork* w = nextWork();
            if (!w)
                break;
            if (!startAttempt(*w)) {
                // Fewer sockets than asked for: go on with as many as there are.
                limit = std::max<size_t>(inFlight, 1);
                blocked = true;
            }
        }
        if (m_portStop.load()) {
            // Attempts not yet started are not tried; those in flight run their course.
            for (RowWork& w : active) {
                for (size_t k = w.started; k < w.outcome.size(); ++k)
                    w.outcome[k] = Outcome::Closed;
                w.started = w.outcome.size();
            }
            nextRow = rowCount;
        }
        // An idle socket would report itself unconnected (hang-up) at every wait.
        for (int slot : freeSlots)
            closeSocket(attempts[size_t(slot)]);
        collect();
        const bool workLeft = !active.empty() || nextRow < rowCount;
        if (inFlight == 0 && !workLeft)
            break;
        auto now = Clock::now();
        if (now - lastPost >= kBatchInterval)
            post();
        if (inFlight == 0)
            continue; // everything started so far settled at once

        int waitMs = kAbortSliceMs;
        if (!deadlines.empty()) {
            const auto& [slot, gen] = deadlines.front();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  attempts[size_t(slot)].deadline - now)
                                  .count();
            // Round up, so a wait never ends a little before its time.
            waitMs = int(std::clamp<long long>(left + 1, 0, waitMs));
        }
        const int n = ::epoll_wait(ep, events.data(), int(events.size()), waitMs);
        for (int i = 0; i < n; ++i) {
            const int slot = int(events[size_t(i)].data.u32);
            if (attempts[size_t(slot)].busy)
                check(slot);
        }
        now = Clock::now();
        while (!deadlines.empty()) {
            const auto [slot, gen] = deadlines.front();
            Attempt& a = attempts[size_t(slot)];
            if (a.busy && a.generation == gen) {
                if (a.deadline > now)
                    break;
                finishAttempt(slot, false, false); // still pending: abandoned
            }
            deadlines.pop_front();
        }
    }
    closeAll();
    collect();
    if (progressDirty)
        batch.rowsDone = rowsDone;
    m_dispatcher.runAndWait([shared, b = std::move(batch)] {
        if (shared->apply(b) && shared->onDone)
            shared->onDone();
    });
}
