// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/BackgroundThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// Bounds the calls of one database connection from outside it. A driver
// call that waits for a server which stopped answering (a stopped process,
// a link that went away) never returns by itself, and no server-side
// timeout can help then; so while a call is in progress the guard's own
// thread watches its deadline and the owner's stop request, and on either
// runs the connection's cut (which shuts its socket down), so that the
// blocked call fails at once. The cut runs only while a call is in
// progress, never once the calls have ended.
class HistoryCallGuard {
public:
    enum class Cut { TimedOut, Stopped };

    // limit: how long one call may wait; stop: the owner gives up (a
    // signal). cut is run on the guard's thread.
    HistoryCallGuard(std::chrono::milliseconds limit, std::stop_token stop,
                     std::function<void()> cut);
    ~HistoryCallGuard();
    HistoryCallGuard(const HistoryCallGuard&) = delete;
    HistoryCallGuard& operator=(const HistoryCallGuard&) = delete;

    // A call begins: its deadline is now + limit. False when the owner has
    // given up already (the call must not start).
    bool callStarted();
    // No call is in progress any more.
    void callsEnded();
    // Why the connection was cut, if it was.
    std::optional<Cut> cut() const;
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    void run(std::stop_token own);

    const std::chrono::milliseconds m_limit;
    const std::function<void()> m_cutConnection;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_inCall = false;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::optional<Cut> m_cut;
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
    // Last, so it ends before what it uses goes.
    BackgroundThread m_thread;
};
