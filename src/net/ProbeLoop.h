// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/BackgroundThread.h"
#include "platform/Result.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

// The one thread that drives a scan's probes, whatever their kind: every
// socket is watched by one epoll set, every deadline sits in one heap, and an
// eventfd wakes the thread for work posted from other threads and for a stop.
//
// A probe kind (ICMP echo, TCP connect, NetBIOS node status, a DNS query) is
// a class of its own that watches its sockets and sets its deadlines here;
// ProbePacer keeps a limited number of one kind's probes in flight.
//
// Everything but post(), stop(), join() and the state queries is for the
// loop thread only, and so are the handlers: none of them needs a lock.
class ProbeLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    using TimerId = uint64_t;
    // Gets the epoll events that were ready (EPOLLIN, EPOLLOUT, EPOLLERR...).
    using FdHandler = std::function<void(uint32_t events)>;

    ProbeLoop() = default;
    // Stops the loop and joins its thread.
    ~ProbeLoop();
    ProbeLoop(const ProbeLoop&) = delete;
    ProbeLoop& operator=(const ProbeLoop&) = delete;

    // Opens the epoll set and the wake-up eventfd and starts the thread.
    // Fails when one of them cannot be had, with the system's errno and a
    // message for the user. Call once.
    Result<void> start();
    bool running() const { return m_started && !m_thread.finished(); }

    // Any thread: runs task on the loop thread, in the order posted. False
    // (and the task dropped) once the loop has stopped or never started.
    bool post(Task task);
    // Any thread: the loop ends at its next turn; posted tasks not yet run and
    // pending timers are dropped, and no handler runs again. Never waits.
    void stop();
    // Waits for the thread to end; does nothing on the loop thread itself.
    void join();
    bool isLoopThread() const;

    // Loop thread only. A timer runs once, at `at` or soon after; one that is
    // due sooner runs first, equal ones in the order they were added.
    TimerId addTimer(Clock::time_point at, Task task);
    TimerId addTimer(std::chrono::milliseconds after, Task task) {
        return addTimer(Clock::now() + after, std::move(task));
    }
    // Cancelling a timer that has run or was cancelled does nothing.
    void cancelTimer(TimerId id);
    size_t pendingTimers() const { return m_timerTasks.size(); }

    // Loop thread only. Watches fd for events; false (errno set) when the
    // epoll set refuses it. Unwatch before closing the fd. A handler may
    // unwatch its own or any other fd.
    bool watch(int fd, uint32_t events, FdHandler handler);
    bool modify(int fd, uint32_t events);
    void unwatch(int fd);
    size_t watchedCount() const { return m_watches.size(); }

    // For tests: the next start() fails as if epoll_create1 had failed with err.
    static void failNextStartForTesting(int err);

private:
    void run(const std::stop_token& stop);
    void wake();
    void runPosted();
    // Runs the timers that are due; returns the wait until the next one in
    // milliseconds for epoll_wait (-1: none).
    int runDueTimers();
    bool stopping() const;

    struct Timer {
        int64_t at; // steady clock, nanoseconds
        TimerId id;
        bool operator>(const Timer& o) const { return at != o.at ? at > o.at : id > o.id; }
    };
    struct Watch {
        FdHandler handler;
        uint64_t generation;
    };

    int m_epoll = -1;
    int m_wakeFd = -1;
    bool m_started = false;
    BackgroundThread m_thread;
    std::atomic<std::thread::id> m_loopThread{};

    std::mutex m_postMutex;
    std::vector<Task> m_posted;
    bool m_closed = false;

    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    std::unordered_map<TimerId, Task> m_timerTasks;
    TimerId m_nextTimer = 1;

    std::unordered_map<int, Watch> m_watches;
    uint64_t m_nextGeneration = 1;
};

// One probe kind as ProbePacer drives it. Probes are numbered 0..count-1 by
// the kind's owner (an index into its own list of targets).
class ProbeKind {
public:
    virtual ~ProbeKind() = default;
    // Sends probe n. When it cannot go out the kind reports its end through
    // the pacer's ended() before or after returning, as for any other end.
    virtual void send(size_t n) = 0;
    // Probe n's deadline passed without an answer; its end is reported by
    // the pacer. The kind closes what the probe held.
    virtual void timedOut(size_t n) = 0;
    // The run is cancelled: probe n, still in flight, is dropped unreported.
    virtual void dropped(size_t n) = 0;
    // The pacer has sent what one round of it sends: a kind that gathers its
    // sends into batches puts what it holds on the wire now.
    virtual void flush() {}
};

// Keeps up to `limit` probes of one kind in flight over probes 0..count-1,
// in order, each with its deadline `timeout` after its send; done runs once
// every probe has ended, unless the run was cancelled. Loop thread only.
//
// One call sends at most a bounded number of probes and goes on from a timer
// due at once, so that probes which end as they are sent (a refused connect
// on loopback) leave the loop its turns: posted work, other sockets, stop.
class ProbePacer {
public:
    using Done = std::function<void()>;

    ProbePacer(ProbeLoop& loop, ProbeKind& kind, size_t count, int limit,
               std::chrono::milliseconds timeout, Done done);
    ~ProbePacer();
    ProbePacer(const ProbePacer&) = delete;
    ProbePacer& operator=(const ProbePacer&) = delete;

    void start();
    // The kind reports that probe n ended (answered, refused, failed to
    // send): its deadline goes and the next probe is sent. A probe that is
    // not in flight (a late or second answer) is ignored; returns whether n
    // was in flight.
    bool ended(size_t n);
    // The kind could not send probe n for want of what the probes in flight
    // hold (sockets, source ports): n goes out again, first, when one of them
    // has ended, and from now on no more than are in flight now are kept in
    // flight. Only while n is in flight and others are too; false otherwise
    // (the kind then ends n as for any other failed send).
    bool giveBack(size_t n);
    // Probe n is no longer wanted (another probe settled its target): when
    // in flight it is dropped (the kind's dropped()) and counts as ended.
    // Returns whether it was in flight.
    bool abandon(size_t n);
    // Nothing new goes out and every probe in flight is dropped (the kind's
    // dropped()); done does not run.
    void cancel();
    // A later probe is not sent until resume() (a question to the user is
    // open); probes in flight run their course.
    void pause() { m_paused = true; }
    void resume();

    bool inFlight(size_t n) const { return m_deadlines.count(n) != 0; }
    size_t limit() const { return m_limit; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    size_t inFlightCount() const { return m_deadlines.size(); }
    size_t sent() const { return m_next; }
    size_t endedCount() const { return m_ended; }
    bool finished() const { return m_finished; }

private:
    void fill();

    ProbeLoop& m_loop;
    ProbeKind& m_kind;
    const size_t m_count;
    size_t m_limit;
    const std::chrono::milliseconds m_timeout;
    Done m_done;
    size_t m_next = 0;
    size_t m_ended = 0;
    bool m_started = false;
    bool m_paused = false;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_filling = false;
    ProbeLoop::TimerId m_refill = 0;
    // Probes given back, sent again before the next new one.
    std::vector<size_t> m_givenBack;
    std::unordered_map<size_t, ProbeLoop::TimerId> m_deadlines;
};
