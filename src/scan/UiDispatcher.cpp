// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/UiDispatcher.h"

#include <QMetaObject>
#include <QThread>

UiDispatcher::UiDispatcher(QObject* parent) : QObject(parent) {}

UiDispatcher::~UiDispatcher() {
    close();
}

// The UI thread is whichever thread this object lives on (and whose event loop
// runs the posted steps).
bool UiDispatcher::onUiThread() const {
    return QThread::currentThread() == thread();
}

bool UiDispatcher::isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

uint64_t UiDispatcher::stepsRun() const {
    std::lock_guard lock(m_mutex);
    return m_stepsRun;
}

int UiDispatcher::waitingCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_pending.size());
}

bool UiDispatcher::runAndWait(std::function<void()> step) {
    if (onUiThread()) {
        if (isClosed())
            return false;
        step();
        std::lock_guard lock(m_mutex);
        ++m_stepsRun;
        return true;
    }
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_pending.insert(pending);
    }
    QMetaObject::invokeMethod(
        this,
        [this, pending, step = std::move(step)]() {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed || pending->done)
                    return;
                pending->running = true;
            }
            // Steps give their failures back as values; this is the last
            // guard for one that throws anyway (out of memory). Let through,
            // it would end the program from inside the event loop and leave
            // the caller waiting for ever: it is raised again in the thread
            // that handed the step over.
            std::exception_ptr error;
            try {
                step();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(m_mutex);
                pending->error = error;
                pending->running = false;
                pending->ran = true;
                pending->done = true;
                ++m_stepsRun;
                m_pending.erase(pending);
                // Woken under the lock: once the caller sees done it may
                // return and free its state, so nothing here may touch it
                // after the lock is released.
                pending->cv.notify_one();
            }
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    pending->cv.wait(lock, [&] { return pending->done; });
    if (pending->error)
        std::rethrow_exception(pending->error);
    return pending->ran;
}

void UiDispatcher::post(std::function<void()> step) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)]() {
            if (isClosed())
                return;
            step();
            std::lock_guard lock(m_mutex);
            ++m_stepsRun;
        },
        Qt::QueuedConnection);
}

void UiDispatcher::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    // A step that is running right now (close() called from another thread)
    // finishes and releases its caller itself.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if ((*it)->running) {
            ++it;
            continue;
        }
        (*it)->done = true;
        (*it)->cv.notify_one();
        it = m_pending.erase(it);
    }
}
