// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DnsResolver;
class ProbeLoop;
class ReverseLookup;
class UiDispatcher;

// The reverse lookups of the live hosts outside the local subnet: each goes
// to the asynchronous resolver on the host information phase's probe loop,
// so no thread waits for a name server, and its answer is written on the UI
// thread. Shutdown drops every lookup at once and never waits for a server.
class ReverseLookupPool {
public:
    // How long answers gather on the loop before they go to the UI thread
    // together, and how long the UI thread writes them per turn: one post
    // per answer would hold the window while thousands are delivered.
    static constexpr std::chrono::milliseconds AnswerDelay{20};
    static constexpr qint64 WriteBudgetMs = 8;

    // The loop must outlive the pool's lookups: releaseResolver() once its
    // thread has ended.
    ReverseLookupPool(UiDispatcher& dispatcher, ProbeLoop& loop);
    ~ReverseLookupPool();
    ReverseLookupPool(const ReverseLookupPool&) = delete;
    ReverseLookupPool& operator=(const ReverseLookupPool&) = delete;

    // Any thread: looks up the job's address, then runs job->updateItem()
    // on the UI thread with the name found (or the unknown-name marker).
    void submit(std::shared_ptr<ReverseLookup> job);
    // Drops every lookup, and the answers still to come.
    void shutdown();
    // The loop's thread has ended: the resolver goes.
    void releaseResolver();

    // Lookups submitted whose answer has not yet been written: with the
    // resolver, or answered with the write still on its way to the UI thread.
    int unanswered() const;
    // Runs done on the UI thread once every lookup submitted so far has been
    // written (or failed and written its marker); at once, on the calling UI
    // thread, when none is outstanding. Dropped at shutdown.
    void whenAnswered(std::function<void()> done);

private:
    struct State {
        mutable std::mutex mutex;
        int unanswered = 0;
        std::vector<std::function<void()>> whenAnswered;
        std::atomic<bool> closed{false};
    };
    // One lookup is over; returns the callbacks to run now. Mutex held.
    static std::vector<std::function<void()>> answeredLocked(State& state);
    // Loop thread: the resolver, opened on first use; nullptr when it cannot be.
    DnsResolver* resolver();
    // Loop thread: the job has its name; it goes to the UI thread with the
    // others answered within AnswerDelay.
    void queueAnswer(std::shared_ptr<ReverseLookup> job);
    static void postAnswers(UiDispatcher& dispatcher, std::shared_ptr<State> state,
                            std::vector<std::shared_ptr<ReverseLookup>> jobs);
    // UI thread: writes jobs[from...] for up to WriteBudgetMs, then posts the rest.
    static void writeAnswers(UiDispatcher& dispatcher, const std::shared_ptr<State>& state,
                             const std::vector<std::shared_ptr<ReverseLookup>>& jobs, size_t from);

    UiDispatcher& m_dispatcher;
    ProbeLoop& m_loop;
    std::shared_ptr<State> m_state;
    // Loop thread only.
    std::unique_ptr<DnsResolver> m_resolver;
    bool m_resolverTried = false;
    std::vector<std::shared_ptr<ReverseLookup>> m_answered;
    uint64_t m_flushTimer = 0;
};
