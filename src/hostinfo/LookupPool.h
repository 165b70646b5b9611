#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class TmyLookUp_Name;
class UiDispatcher;

// Runs reverse lookups on at most MaxThreads threads at once; further
// lookups queue. The resolver call has no time-out of its own, so the
// threads are not joined: they keep only the shared state alive, and once
// the pool is shut down they drop their answers and end after their current
// call, never touching the dispatcher again.
class LookupPool {
public:
    static constexpr int MaxThreads = 8;

    explicit LookupPool(UiDispatcher& dispatcher);
    ~LookupPool();
    LookupPool(const LookupPool&) = delete;
    LookupPool& operator=(const LookupPool&) = delete;

    // Runs job->Execute() on a lookup thread, then job->UpdateItem() on the UI thread.
    void submit(std::shared_ptr<TmyLookUp_Name> job);
    // Drops queued lookups; answers still to come are dropped too.
    void shutdown();

    // Lookups queued or running (for tests and measurements).
    int pending() const;
    int threadCount() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<std::shared_ptr<TmyLookUp_Name>> queue;
        int threads = 0;
        int running = 0;
        UiDispatcher* dispatcher = nullptr;
        std::atomic<bool> closed{false};
    };
    static void work(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
