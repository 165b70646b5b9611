// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// Hands steps from other threads (probe loops, history tasks) to the UI
// thread (the thread this object lives on), waiting until they have run or
// not.
//
// Once closed (at shutdown), runAndWait() returns false at once, and steps
// still queued are dropped and their callers released with false; a caller
// that gets false ends its run. So closing the window never waits for a UI
// thread that no longer turns.
class UiDispatcher : public QObject {
    Q_OBJECT
public:
    explicit UiDispatcher(QObject* parent = nullptr);
    ~UiDispatcher() override;

    // Runs step on the UI thread and blocks until it has run. Called on the UI
    // thread itself it runs the step inline. Returns false when the step did
    // not run because the dispatcher is closed. An exception thrown by the
    // step is thrown again here, in the caller's thread.
    bool runAndWait(std::function<void()> step);
    // Posts step to the UI thread without waiting; dropped once closed.
    void post(std::function<void()> step);

    void close();
    bool isClosed() const;
    bool onUiThread() const;

    // Number of steps run so far (for measuring hand-offs).
    uint64_t stepsRun() const;
    // Callers of runAndWait() blocked right now.
    int waitingCount() const;

private:
    struct Pending {
        bool done = false;
        bool ran = false;
        // The step is executing on the UI thread: its caller must not be
        // released before it ends, since the step may use the caller's state.
        bool running = false;
        std::exception_ptr error;
        // Each caller waits on its own condition, so a finished step wakes
        // only its own worker, not every worker waiting.
        std::condition_variable cv;
    };

    mutable std::mutex m_mutex;
    std::set<std::shared_ptr<Pending>> m_pending;
    bool m_closed = false;
    uint64_t m_stepsRun = 0;
};
