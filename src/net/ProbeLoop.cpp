// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ProbeLoop.h"

#include <QCoreApplication>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
std::atomic<int> injectedStartError{0};

// An fd and the generation of its watch in one epoll tag; generation 0 is the wake-up eventfd.
uint64_t tagOf(int fd, uint64_t generation) {
    return (generation << 32) | uint32_t(fd);
}

int64_t nanosOf(ProbeLoop::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Events read per epoll_wait, and how many posted tasks or due timers one
// turn runs before it looks at the sockets again.
constexpr int EventsPerWait = 256;
constexpr size_t TimersPerTurn = 4096;
// Probes one pacer call sends before it lets the loop turn.
constexpr size_t SendsPerFill = 512;
} // namespace

void ProbeLoop::failNextStartForTesting(int err) {
    injectedStartError.store(err);
}

ProbeLoop::~ProbeLoop() {
    stop();
    join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

Result<void> ProbeLoop::start() {
    // Nothing is posted to a loop that did not start.
    auto refused = [this](int err, const QString& reason) {
        std::lock_guard lock(m_postMutex);
        m_closed = true;
        return failure(QCoreApplication::translate("ProbeLoop", "Unable to open the probe loop: %1")
                           .arg(reason),
                       err);
    };
    const int injected = injectedStartError.exchange(0);
    m_epoll = injected ? -1 : ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        const int err = injected ? injected : errno;
        return refused(err, QString::fromLocal8Bit(std::strerror(err)));
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tagOf(m_wakeFd, 0);
    if (m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) {
        const int err = errno;
        return refused(err, QString::fromLocal8Bit(std::strerror(err)));
    }
    try {
        m_thread.start([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error& e) {
        return refused(e.code().value(), QString::fromLocal8Bit(e.what()));
    }
    m_started = true;
    return {};
}

bool ProbeLoop::post(Task task) {
    {
        std::lock_guard lock(m_postMutex);
        if (m_closed || !m_started)
            return false;
        m_posted.push_back(std::move(task));
    }
    wake();
    return true;
}

void ProbeLoop::stop() {
    {
        std::lock_guard lock(m_postMutex);
        m_closed = true;
    }
    m_thread.requestStop();
    wake();
}

void ProbeLoop::join() {
    m_thread.join();
}

bool ProbeLoop::isLoopThread() const {
    return m_loopThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool ProbeLoop::stopping() const {
    return m_thread.stopRequested();
}

void ProbeLoop::wake() {
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do about a failure.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

ProbeLoop::TimerId ProbeLoop::addTimer(Clock::time_point at, Task task) {
    const TimerId id = m_nextTimer++;
    m_timers.push(Timer{nanosOf(at), id});
    m_timerTasks.emplace(id, std::move(task));
    return id;
}

void ProbeLoop::cancelTimer(TimerId id) {
    m_timerTasks.erase(id);
    // Cancelled entries stay in the heap until they come up; when they
    // outnumber the live ones by far, the heap is rebuilt without them.
    if (m_timers.size() > 1024 && m_timers.size() > 4 * m_timerTasks.size()) {
        std::vector<Timer> live;
        live.reserve(m_timerTasks.size());
        while (!m_timers.empty()) {
            if (m_timerTasks.count(m_timers.top().id))
                live.push_back(m_timers.top());
            m_timers.pop();
        }
        m_timers = decltype(m_timers)(std::greater<>(), std::move(live));
    }
}

bool ProbeLoop::watch(int fd, uint32_t events, FdHandler handler) {
    const uint64_t generation = m_nextGeneration++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tagOf(fd, generation);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    m_watches[fd] = Watch{std::move(handler), generation};
    return true;
}

bool ProbeLoop::modify(int fd, uint32_t events) {
    auto it = m_watches.find(fd);
    if (it == m_watches.end()) {
        errno = ENOENT;
        return false;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tagOf(fd, it->second.generation);
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void ProbeLoop::unwatch(int fd) {
    if (m_watches.erase(fd))
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void ProbeLoop::runPosted() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(m_postMutex);
        tasks.swap(m_posted);
    }
    for (Task& task : tasks) {
        if (stopping())
            return;
        task();
    }
}

int ProbeLoop::runDueTimers() {
    size_t ran = 0;
    // A timer that a timer of this turn adds runs at the next turn at the
    // earliest, so one that keeps adding work due at once still lets posted
    // work and the sockets have their turn.
    const TimerId firstAdded = m_nextTimer;
    while (!m_timers.empty() && !stopping()) {
        const Timer next = m_timers.top();
        auto it = m_timerTasks.find(next.id);
        if (it == m_timerTasks.end()) {
            m_timers.pop();
            continue;
        }
        if (next.id >= firstAdded)
            return 0;
        const int64_t now = nanosOf(Clock::now());
        if (next.at > now) {
            // Rounded up, so the wait never ends just before the deadline.
            const int64_t ms = (next.at - now + 999'999) / 1'000'000;
            return int(std::min<int64_t>(ms, 60'000));
        }
        if (ran++ == TimersPerTurn)
            return 0;
        m_timers.pop();
        Task task = std::move(it->second);
        m_timerTasks.erase(it);
        task();
    }
    return -1;
}

void ProbeLoop::run(const std::stop_token& stop) {
    m_loopThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    std::vector<epoll_event> events(EventsPerWait);
    while (!stop.stop_requested()) {
        runPosted();
        const int wait = runDueTimers();
        if (stop.stop_requested())
            break;
        bool posted = false;
        {
            std::lock_guard lock(m_postMutex);
            posted = !m_posted.empty();
        }
        const int n = ::epoll_wait(m_epoll, events.data(), EventsPerWait, posted ? 0 : wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The set itself failed: nothing more can be watched.
            break;
        }
        for (int i = 0; i < n && !stop.stop_requested(); ++i) {
            const uint64_t tag = events[size_t(i)].data.u64;
            const int fd = int(uint32_t(tag));
            const uint64_t generation = tag >> 32;
            if (generation == 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
                continue;
            }
            auto it = m_watches.find(fd);
            // An earlier handler of this turn may have unwatched the fd and
            // a new socket taken its number: the events are the old one's.
            if (it == m_watches.end() || it->second.generation != generation)
                continue;
            // A copy: the handler may unwatch its own fd.
            FdHandler handler = it->second.handler;
            handler(events[size_t(i)].events);
        }
    }
    // Whatever is left goes with the loop; owners of the handlers are told by
    // their own stop.
    std::lock_guard lock(m_postMutex);
    m_closed = true;
    m_posted.clear();
}

ProbePacer::ProbePacer(ProbeLoop& loop, ProbeKind& kind, size_t count, int limit,
                       std::chrono::milliseconds timeout, Done done)
    : m_loop(loop), m_kind(kind), m_count(count), m_limit(size_t(std::max(limit, 1))),
      m_timeout(std::max(timeout, std::chrono::milliseconds(0))), m_done(std::move(done)) {}

ProbePacer::~ProbePacer() {
    for (const auto& [n, timer] : m_deadlines)
        m_loop.cancelTimer(timer);
    if (m_refill)
        m_loop.cancelTimer(m_refill);
}

void ProbePacer::start() {
    if (m_started)
        return;
    m_started = true;
    fill();
}

void ProbePacer::resume() {
    m_paused = false;
    fill();
}

void ProbePacer::fill() {
    // A send that fails at once reports its end from inside send(); the loop
    // below, not that nested call, sends the next one.
    if (m_filling || m_cancelled || m_finished)
        return;
    m_filling = true;
    size_t budget = SendsPerFill;
    while (!m_paused && !m_cancelled && (!m_givenBack.empty() || m_next < m_count) &&
           m_deadlines.size() < m_limit) {
        if (budget-- == 0) {
            if (!m_refill)
                m_refill = m_loop.addTimer(ProbeLoop::Clock::now(), [this] {
                    m_refill = 0;
                    fill();
                });
            break;
        }
        size_t n;
        if (!m_givenBack.empty()) {
            n = m_givenBack.front();
            m_givenBack.erase(m_givenBack.begin());
        } else {
            n = m_next++;
        }
        const ProbeLoop::TimerId timer = m_loop.addTimer(m_timeout, [this, n] {
            if (m_deadlines.erase(n) == 0)
                return;
            m_kind.timedOut(n);
            ++m_ended;
            fill();
        });
        m_deadlines.emplace(n, timer);
        m_kind.send(n);
    }
    m_filling = false;
    // A failed send the kind reports from here ends its probe and fills
    // again, with a flush of its own.
    m_kind.flush();
    if (!m_cancelled && !m_finished && m_next == m_count && m_givenBack.empty() &&
        m_deadlines.empty()) {
        m_finished = true;
        if (m_done)
            m_done();
    }
}

bool ProbePacer::giveBack(size_t n) {
    auto it = m_deadlines.find(n);
    if (it == m_deadlines.end() || m_deadlines.size() < 2)
        return false;
    m_loop.cancelTimer(it->second);
    m_deadlines.erase(it);
    m_limit = m_deadlines.size();
    m_givenBack.push_back(n);
    return true;
}

bool ProbePacer::ended(size_t n) {
    auto it = m_deadlines.find(n);
    if (it == m_deadlines.end())
        return false;
    m_loop.cancelTimer(it->second);
    m_deadlines.erase(it);
    ++m_ended;
    fill();
    return true;
}

bool ProbePacer::abandon(size_t n) {
    auto it = m_deadlines.find(n);
    if (it == m_deadlines.end())
        return false;
    m_loop.cancelTimer(it->second);
    m_deadlines.erase(it);
    ++m_ended;
    m_kind.dropped(n);
    fill();
    return true;
}

void ProbePacer::cancel() {
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_refill) {
        m_loop.cancelTimer(m_refill);
        m_refill = 0;
    }
    m_givenBack.clear();
    std::vector<size_t> inFlight;
    inFlight.reserve(m_deadlines.size());
    for (const auto& [n, timer] : m_deadlines) {
        m_loop.cancelTimer(timer);
        inFlight.push_back(n);
    }
    m_deadlines.clear();
    std::sort(inFlight.begin(), inFlight.end());
    for (size_t n : inFlight)
        m_kind.dropped(n);
}
