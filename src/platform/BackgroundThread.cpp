// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BackgroundThread.h"

#include <csignal>
#include <pthread.h>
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
    // The stop state exists before the thread does: the body may ask for it
    // at once, while m_thread is still being assigned here.
    m_stop = std::stop_source();
    try {
        m_thread = std::jthread([this, body = std::move(body), token = m_stop.get_token()] {
            // The signals that end the program are the main thread's: a
            // wait there (a FIFO, a device) is interrupted by them only if
            // no other thread takes them first.
            sigset_t ending;
            sigemptyset(&ending);
            sigaddset(&ending, SIGINT);
            sigaddset(&ending, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &ending, nullptr);
            body(token);
            m_finished.store(true, std::memory_order_release);
        });
    } catch (...) {
        // No thread to be had (std::system_error): nothing runs, so nothing
        // is left to finish; the caller learns why.
        m_finished.store(true, std::memory_order_relaxed);
        throw;
    }
    m_started = true;
}

void BackgroundThread::requestStop() {
    m_stop.request_stop();
}

bool BackgroundThread::stopRequested() const {
    return m_stop.stop_requested();
}

void BackgroundThread::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}
