// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSnapshot.h"
#include "platform/BackgroundThread.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// korvane-scan's work in the scan history, on a thread of its own: the main
// thread goes on seeing signals however long the database takes.
//
// First the scan's changes against the previous scan of its targets (only
// compared, or with the save begun and the history's write lock taken);
// then, once commit() says whether the scan counts as stopped, the save is
// committed. Each step's end is reported on the thread that made the task.
// abandon() gives the database up: its call in progress fails at once
// where the driver allows, and nothing more is saved.
class ScanHistoryTask : public QObject {
public:
    enum class Mode { Compare, Save };

    // A scan that reads its hosts from a list (ScanSnapshot::model) needs
    // that list unchanged until the task is destroyed.
    ScanHistoryTask(QString location, Mode mode, ScanSnapshot scan, int keep,
                    QObject* parent = nullptr);
    // Abandons what is left and joins the thread.
    ~ScanHistoryTask() override;

    // The changes, or why there are none (the failure, worded for the user).
    std::function<void(std::optional<ScanChanges> changes, const QString& failure)> changesReady;
    // The save is committed (failure empty), or not.
    std::function<void(const QString& failure)> committed;

    // Throws std::system_error when there is no thread to run on.
    void start();
    // After changesReady gave changes in Save mode: saves the scan.
    void commit(bool stopped);
    void abandon();
    // The thread's work is over: destroying the task waits for nothing.
    bool finished() const { return m_thread.finished(); }

private:
    void run(std::stop_token stop);
    void post(std::function<void()> step);

    const QString m_location;
    const Mode m_mode;
    const ScanSnapshot m_scan;
    const int m_keep;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::optional<bool> m_commitStopped;
    // Last, so it ends before what it uses goes.
    BackgroundThread m_thread;
};
