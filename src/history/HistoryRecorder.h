// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSettings.h"
#include "model/ScanSnapshot.h"
#include "platform/BackgroundThread.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class ChangeNotifier;
class ScanController;
class SlicedRowWalk;

// Saves every finished scan of the window in the scan history and marks the
// list with what changed against the previous scan of the same targets.
//
// At a scan's end (once per scan; a rescan of one row is not saved) it takes
// the list's hosts on the UI thread, a slice per turn of the event loop (at
// once before the list loses rows or the next scan starts), and hands them to
// its own thread, which saves them; the window never waits for that. The changes come back through
// the dispatcher and mark the list only if no newer scan has started
// meanwhile. A failure leaves the list as it is and is told once per run.
class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    // Saves scans in one store. Made, used and destroyed on the recorder's
    // thread only (a database connection belongs to the thread that opened it).
    class Saver {
    public:
        virtual ~Saver() = default;
        // The scan's changes, or why it could not be saved, worded for the user.
        virtual Result<ScanChanges> save(const ScanSnapshot& scan, int keep) = 0;
    };
    // Opens the store at location (a file or URL; empty: the default), or
    // says why it cannot. Called on the recorder's thread.
    using SaverFactory = std::function<Result<std::unique_ptr<Saver>>(const QString& location)>;
    // Runs then on the UI thread once the list's late answers (reverse
    // lookups) are in, never after context is gone.
    using SettleHook = std::function<void(QObject* context, std::function<void()> then)>;

    HistoryRecorder(ScanController& controller, SaverFactory factory, QObject* parent = nullptr);
    // Saves what is still queued, then ends its thread.
    ~HistoryRecorder() override;

    // Without a notifier, nothing is shown. The notifier must outlive the recorder.
    void setNotifier(ChangeNotifier* notifier) { m_notifier = notifier; }
    // Without it, the list is taken at once when the scan finishes.
    void setSettleHook(SettleHook hook) { m_settle = std::move(hook); }

    // Shows a failure of the history; called once per run of the program.
    std::function<void(const QString&)> showFailure;

    // The targets of the scan the controller ran last: its range as "A-B"
    // (ends ordered), or the custom list's captions.
    static QStringList targetsOf(ScanController& controller);
    // The notification of a scan's new and changed hosts ("ADDRESS NAME"),
    // at most MaxNamed of them, then "and N more"; empty when there are none.
    static constexpr int MaxNamed = 5;
    static QString notificationText(const QStringList& hosts);

signals:
    // The scan's changes are in the list.
    void changesApplied(uint64_t scanId);
    // The scan's result came back too late (a newer scan had started): dropped.
    void changesDropped(uint64_t scanId);
    // The history could not be opened or saved (every time).
    void saveFailed(const QString& message);

private:
    struct Job {
        uint64_t scanId = 0;
        bool byRefresh = false;
        QString location;
        int keep = 0;
        ScanSnapshot scan;
    };

    void scanStarted();
    void scanFinished(uint64_t scanId);
    void takeAndSave(uint64_t scanId, bool byRefresh, QDateTime started, QDateTime finished,
                     bool stopped);
    // Takes what is left of the list being taken, at once.
    void finishTaking();
    // Hands a job to the thread (started on first use).
    void queue(Job job);
    void run(std::stop_token stop);
    void applyResult(uint64_t scanId, bool byRefresh, Result<ScanChanges>& result);
    void notifyChanges();

    ScanController& m_controller;
    const SaverFactory m_factory;
    SettleHook m_settle;
    ChangeNotifier* m_notifier = nullptr;
    QDateTime m_started;
    // The last scan taken for saving.
    uint64_t m_takenScanId = 0;
    bool m_failureShown = false;
    // The list being taken for saving, a slice per turn (a child).
    SlicedRowWalk* m_taking = nullptr;

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<Job> m_jobs;
    // Last, so it ends before what it uses goes.
    BackgroundThread m_thread;
};
