#include "core/UiDispatcher.h"

#include <QMetaObject>
#include <QThread>

UiDispatcher::UiDispatcher(QObject* parent)
    : QObject(parent), m_uiThread(std::this_thread::get_id()) {}

UiDispatcher::~UiDispatcher() { close(); }

bool UiDispatcher::onUiThread() const { return std::this_thread::get_id() == m_uiThread; }

bool UiDispatcher::isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

uint64_t UiDispatcher::stepsRun() const {
    std::lock_guard lock(m_mutex);
    return m_stepsRun;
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
            }
            step();
            std::lock_guard lock(m_mutex);
            pending->ran = true;
            pending->done = true;
            ++m_stepsRun;
            m_pending.erase(pending);
            m_cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return pending->done; });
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
    for (const auto& p : m_pending)
        p->done = true;
    m_pending.clear();
    m_cv.notify_all();
}
