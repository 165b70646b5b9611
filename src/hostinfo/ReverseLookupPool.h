// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/BackgroundThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

class ReverseLookup;
class UiDispatcher;

// Runs reverse lookups on at most MaxThreads threads at once; further
// lookups queue. The resolver call has no time-out of its own, so shutdown
// does not wait for the threads: they belong to the shared state, which they
// keep alive, and once the pool is shut down they drop their answers and end
// after their current call, never touching the dispatcher again.
class ReverseLookupPool {
public:
    static constexpr int MaxThreads = 8;

    explicit ReverseLookupPool(UiDispatcher& dispatcher);
    ~ReverseLookupPool();
    ReverseLookupPool(const ReverseLookupPool&) = delete;
    ReverseLookupPool& operator=(const ReverseLookupPool&) = delete;

    // Runs job->Execute() on a lookup thread, then job->updateItem() on the UI thread.
    void submit(std::shared_ptr<ReverseLookup> job);
    // Drops queued lookups; answers still to come are dropped too.
    void shutdown();

    // Lookups queued or running (for tests and measurements).
    int pending() const;
    int threadCount() const;
    // Lookups submitted whose answer has not yet been written: queued, in the
    // resolver, or answered with the write still on its way to the UI thread.
    int unanswered() const;
    // Runs done on the UI thread once every lookup submitted so far has been
    // written (or failed and written its marker); at once, on the calling UI
    // thread, when none is outstanding. Dropped at shutdown.
    void whenAnswered(std::function<void()> done);

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<std::shared_ptr<ReverseLookup>> queue;
        // Threads whose bodies have returned are reaped on the next submit.
        std::list<std::unique_ptr<BackgroundThread>> workers;
        int threads = 0;
        int running = 0;
        int unanswered = 0;
        std::vector<std::function<void()>> whenAnswered;
        UiDispatcher* dispatcher = nullptr;
        std::atomic<bool> closed{false};
    };
    static void work(const std::shared_ptr<State>& state, const std::stop_token& stop);
    // One lookup is over (written or dropped); called with the mutex held.
    // Returns the callbacks to run, now that none is outstanding.
    static std::vector<std::function<void()>> answeredLocked(State& state, int count = 1);

    std::shared_ptr<State> m_state;
};
