#include "platform/BackgroundThread.h"

#include <utility>

BackgroundThread::~BackgroundThread() {
    requestStop();
    // The last owner may be the activity itself; it cannot wait for itself.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    join();
}

void BackgroundThread::start(Body body) {
    m_finished.store(false, std::memory_order_relaxed);
    try {
        m_thread = std::jthread([this, body = std::move(body)](std::stop_token token) {
            body(std::move(token));
            m_finished.store(true, std::memory_order_release);
        });
    } catch (...) {
        m_finished.store(true, std::memory_order_relaxed);
        throw;
    }
    m_started = true;
}

void BackgroundThread::requestStop() {
    m_thread.request_stop();
}

bool BackgroundThread::stopRequested() const {
    return m_thread.get_stop_token().stop_requested();
}

void BackgroundThread::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}
