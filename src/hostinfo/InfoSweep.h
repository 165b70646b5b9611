// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ScanPhases.h"
#include "platform/BackgroundThread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

struct ScanContext;
class NodeStatusClient;

// One host information sweep: walks the rows once, has a node status
// request sent to each live host of a local subnet and waits for its
// reply, starts a reverse lookup for each live host elsewhere, and ends in
// finishSweep, which reports how it ended. Every step that reads or changes the list runs on the UI
// thread and is dropped once a newer scan has started; the stop flag belongs
// to this sweep alone, so a new sweep never revives a stopped one. A stop
// request to its thread (shutdown) ends the wait in progress and the sweep.
//
// With ParallelProbes above 1 up to that many requests are in flight at once,
// each answered or timed out on its own. The rows (id, caption, state) are
// taken when the sweep starts; the requests, and the progress, reach the UI
// thread in posted batches, and the sweep waits for the UI thread only at
// its end.
class InfoSweep {
public:
    InfoSweep(NodeStatusClient& nbt, std::shared_ptr<const ScanContext> context, PhaseDone done);
    ~InfoSweep();
    InfoSweep(const InfoSweep&) = delete;
    InfoSweep& operator=(const InfoSweep&) = delete;

    void start();
    // NbtStop of this sweep.
    void stop() { m_stop = true; }
    bool stopped() const { return m_stop; }
    // Shutdown: ends the wait in progress; no further step is taken.
    void requestStop() { m_thread.requestStop(); }
    // True once run has returned; join() then returns at once.
    bool finished() const { return m_thread.finished(); }
    void join() { m_thread.join(); }
    uint64_t scanId() const;
    // Its scan is still the newest. UI thread.
    bool isCurrent() const;

private:
    void run(const std::stop_token& shutdown);
    void runParallel(const std::stop_token& shutdown);
    void sendRequest();
    void finishSweep();

    NodeStatusClient& m_nbt;
    const std::shared_ptr<const ScanContext> m_context;
    const PhaseDone m_done;
    QString CurrentIP;
    struct RowSnapshot {
        uint64_t id = 0;
        QString caption;
        int state = 0;
    };
    std::vector<RowSnapshot> m_rows;
    int m_parallel = 1;
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::atomic<bool> m_stop{false};
    BackgroundThread m_thread;
};
