// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

// The thread of one background activity: a probe loop (which runs every
// probe of a sweep), a scan history task, a history call's watchdog. Its
// body gets the thread's stop
// token; a stop request means "end now": waits in progress end early and no
// further step is taken. Destroying the object requests a stop and joins, so
// an activity never outlives the state its owner gave it.
class BackgroundThread {
public:
    using Body = std::function<void(std::stop_token)>;

    BackgroundThread() = default;
    ~BackgroundThread();
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    // Runs body on a new thread; call once. Throws std::system_error when
    // the system has no thread to give.
    void start(Body body);
    bool started() const { return m_started; }
    void requestStop();
    bool stopRequested() const;
    // The body has returned (or was never started): join() returns at once.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits for the body to return; does nothing on the thread itself.
    void join();

private:
    std::stop_source m_stop{std::nostopstate};
    std::jthread m_thread;
    bool m_started = false;
    std::atomic<bool> m_finished{true};
};

// Joins and drops every finished activity of a list (each element a pointer
// to something with finished()); the others stay. Finished ones join at once.
template <typename List> void reapFinished(List& activities) {
    activities.erase(std::remove_if(activities.begin(), activities.end(),
                                    [](const auto& a) { return a->finished(); }),
                     activities.end());
}
