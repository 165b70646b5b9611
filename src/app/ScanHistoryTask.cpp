// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ScanHistoryTask.h"

#include "history/HistoryStore.h"

#include <QMetaObject>

ScanHistoryTask::ScanHistoryTask(QString location, Mode mode, ScanSnapshot scan, int keep,
                                 QObject* parent)
    : QObject(parent), m_location(std::move(location)), m_mode(mode), m_scan(std::move(scan)),
      m_keep(keep) {}

ScanHistoryTask::~ScanHistoryTask() {
    m_thread.requestStop();
    m_thread.join();
}

void ScanHistoryTask::start() {
    m_thread.start([this](std::stop_token stop) { run(stop); });
}

void ScanHistoryTask::commit(bool stopped) {
    {
        std::lock_guard lock(m_mutex);
        m_commitStopped = stopped;
    }
    m_wake.notify_all();
}

void ScanHistoryTask::abandon() {
    m_thread.requestStop();
}

void ScanHistoryTask::post(std::function<void()> step) {
    // Queued to this object: a step that arrives after the task is gone is
    // dropped with it.
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void ScanHistoryTask::run(std::stop_token stop) {
    // The store lives and dies on this thread: a connection belongs to the
    // thread that opened it.
    auto opened = HistoryStore::open(m_location, stop);
    if (!opened) {
        post([this, failure = opened.error().message] {
            if (changesReady)
                changesReady(std::nullopt, failure);
        });
        return;
    }
    HistoryStore& store = **opened;
    auto changes = m_mode == Mode::Compare ? store.compare(m_scan) : store.beginSave(m_scan);
    if (!changes) {
        post([this, failure = changes.error().message] {
            if (changesReady)
                changesReady(std::nullopt, failure);
        });
        return;
    }
    post([this, found = std::move(changes).value()]() mutable {
        if (changesReady)
            changesReady(std::move(found), QString());
    });
    if (m_mode == Mode::Compare)
        return;
    bool stopped = false;
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, stop, [this] { return m_commitStopped.has_value(); });
        // Abandoned before the commit: the store rolls back as it goes.
        if (!m_commitStopped)
            return;
        stopped = *m_commitStopped;
    }
    const Result<void> saved = store.commitSave(m_scan, stopped, m_keep);
    post([this, failure = saved ? QString() : saved.error().message] {
        if (committed)
            committed(failure);
    });
}
