// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryCallGuard.h"

HistoryCallGuard::HistoryCallGuard(std::chrono::milliseconds limit, std::stop_token stop,
                                   std::function<void()> cut)
    : m_limit(limit), m_cutConnection(std::move(cut)) {
    m_thread.start([this](std::stop_token own) { run(own); });
    // After the thread, so that a stop requested already is seen by it.
    m_onStop.emplace(std::move(stop), std::function<void()>([this] {
                         {
                             std::lock_guard lock(m_mutex);
                             m_stopped = true;
                         }
                         m_wake.notify_all();
                     }));
}

HistoryCallGuard::~HistoryCallGuard() {
    // The callback first: it must not run into a guard that is going.
    m_onStop.reset();
    m_thread.requestStop();
    m_thread.join();
}

bool HistoryCallGuard::callStarted() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || m_cut)
            return !m_stopped;
        m_inCall = true;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
    }
    m_wake.notify_all();
    return true;
}

void HistoryCallGuard::callsEnded() {
    {
        std::lock_guard lock(m_mutex);
        m_inCall = false;
    }
    m_wake.notify_all();
}

std::optional<HistoryCallGuard::Cut> HistoryCallGuard::cut() const {
    std::lock_guard lock(m_mutex);
    return m_cut;
}

void HistoryCallGuard::run(std::stop_token own) {
    std::unique_lock lock(m_mutex);
    while (!own.stop_requested()) {
        m_wake.wait(lock, own, [this] { return m_inCall && !m_cut; });
        if (own.stop_requested())
            return;
        const auto deadline = m_deadline;
        const bool changed = m_wake.wait_until(lock, own, deadline, [this, deadline] {
            return !m_inCall || m_deadline != deadline || m_stopped;
        });
        if (own.stop_requested())
            return;
        if (changed && !m_stopped)
            continue;
        // Time is up, or the owner gave up, while the call still waits.
        if (m_inCall && !m_cut) {
            m_cut = m_stopped ? Cut::Stopped : Cut::TimedOut;
            m_cutConnection();
        }
    }
}
