// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/ReverseLookupPool.h"

#include "core/UiDispatcher.h"
#include "hostinfo/ReverseLookup.h"

#include <system_error>
#include <utility>

ReverseLookupPool::ReverseLookupPool(UiDispatcher& dispatcher)
    : m_state(std::make_shared<State>()) {
    m_state->dispatcher = &dispatcher;
}

ReverseLookupPool::~ReverseLookupPool() {
    shutdown();
}

void ReverseLookupPool::submit(std::shared_ptr<ReverseLookup> job) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->queue.push_back(std::move(job));
    ++m_state->unanswered;
    if (m_state->threads >= MaxThreads)
        return;
    reapFinished(m_state->workers);
    try {
        auto worker = std::make_unique<BackgroundThread>();
        worker->start([state = m_state](std::stop_token stop) { work(state, stop); });
        m_state->workers.push_back(std::move(worker));
        ++m_state->threads;
    } catch (const std::system_error&) {
        // No thread to be had: a running one, if any, takes the job; with
        // none the lookup is dropped and the cell keeps "N/A". The callbacks
        // belong on the UI thread, and the caller may be the sweep's.
        if (m_state->threads == 0) {
            m_state->queue.pop_back();
            for (auto& done : answeredLocked(*m_state))
                m_state->dispatcher->post(std::move(done));
        }
    }
}

void ReverseLookupPool::shutdown() {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->queue.clear();
    m_state->dispatcher = nullptr;
    m_state->whenAnswered.clear();
    for (auto& w : m_state->workers)
        w->requestStop();
}

std::vector<std::function<void()>> ReverseLookupPool::answeredLocked(State& state, int count) {
    state.unanswered -= count;
    if (state.unanswered > 0)
        return {};
    return std::exchange(state.whenAnswered, {});
}

int ReverseLookupPool::unanswered() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->unanswered;
}

void ReverseLookupPool::whenAnswered(std::function<void()> done) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        if (m_state->unanswered > 0) {
            m_state->whenAnswered.push_back(std::move(done));
            return;
        }
    }
    done();
}

int ReverseLookupPool::pending() const {
    std::lock_guard lock(m_state->mutex);
    return int(m_state->queue.size()) + m_state->running;
}

int ReverseLookupPool::threadCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

void ReverseLookupPool::work(const std::shared_ptr<State>& state, const std::stop_token& stop) {
    std::unique_lock lock(state->mutex);
    while (!state->closed && !stop.stop_requested() && !state->queue.empty()) {
        std::shared_ptr<ReverseLookup> job = std::move(state->queue.front());
        state->queue.pop_front();
        ++state->running;
        lock.unlock();
        job->run();
        lock.lock();
        --state->running;
        if (!state->closed && state->dispatcher) {
            // post() does not wait, so holding the lock here cannot stall the UI thread.
            state->dispatcher->post([state, job] {
                if (state->closed)
                    return;
                job->updateItem();
                std::vector<std::function<void()>> callbacks;
                {
                    std::lock_guard lock(state->mutex);
                    callbacks = answeredLocked(*state);
                }
                for (auto& done : callbacks)
                    done();
            });
        }
    }
    --state->threads;
}
