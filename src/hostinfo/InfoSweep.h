// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostinfo/MacFiller.h"
#include "hostinfo/NodeStatusProbe.h"
#include "hostinfo/NodeStatusReply.h"
#include "net/ProbeLoop.h"
#include "scan/ScanPhases.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

struct ScanContext;
class NodeStatusClient;
class SlicedRowWalk;

// One host information sweep, on the phase's probe loop. The rows (id,
// caption, state) are taken on the UI thread when it starts and followed by
// id from then on, so a sort or a removed row neither skips a host nor asks
// one twice. On the loop it fills the MAC cells from the neighbour table,
// hands every live host elsewhere to the reverse lookup and sends a node
// status request to every live host of a local subnet, up to ParallelProbes
// at once (1 is a limit of one, not another path), each with its own wait of
// waitTime().
//
// The replies' cells and the progress reach the UI thread in batches, each
// applied only while its scan is the newest and only to rows still there;
// the last batch runs finishSweep, which reports how the sweep ended.
//
// A request that cannot be sent pauses the sweep and asks the user on the
// UI thread, with nothing waiting for the answer: "abort" stops the sweep,
// "go on" resumes it. A stop sends nothing more and drops what is in flight
// at once. Nothing here ever waits for the UI thread.
class InfoSweep : public std::enable_shared_from_this<InfoSweep> {
public:
    // How long results gather on the loop before they go to the UI thread.
    static constexpr std::chrono::milliseconds BatchDelay{40};

    InfoSweep(NodeStatusClient& nbt, std::shared_ptr<const ScanContext> context, PhaseDone done);
    ~InfoSweep();
    InfoSweep(const InfoSweep&) = delete;
    InfoSweep& operator=(const InfoSweep&) = delete;

    // UI thread: takes the rows (a slice per turn of the event loop), then
    // hands the sweep to the loop. When the loop takes no work the sweep
    // ends at once.
    void start();
    // NbtStop of this sweep. UI thread.
    void stop();
    bool stopped() const { return m_stop.load(); }
    // The loop is done with the sweep (its last batch may still be on its
    // way to the UI thread).
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // Once the loop has ended: lets go of what the loop thread held.
    void release();
    uint64_t scanId() const;
    // Its scan is still the newest. UI thread.
    bool isCurrent() const;

private:
    struct Cells {
        uint64_t id = 0;
        NodeStatusReply reply;
    };
    struct Batch {
        uint64_t scanId = 0;
        std::vector<Cells> cells;
        size_t done = 0;
        size_t total = 0;
        bool last = false;
    };

    // UI thread: the rows are taken; the loop gets the sweep.
    void rowsTaken();
    // Loop thread.
    void run();
    void lookUpName(const MacFiller::Row& row);
    void onEnd(const NodeStatusProbe::End& end);
    void askAboutSendFailure();
    void goOn();
    void pacerDone();
    void end();
    void scheduleFlush();
    void flush(bool last);
    // UI thread.
    void apply(const Batch& batch);
    void finishSweep();

    NodeStatusClient& m_nbt;
    ProbeLoop& m_loop;
    const std::shared_ptr<const ScanContext> m_context;
    const PhaseDone m_done;
    // Taken on the UI thread before the loop gets the sweep; read-only after.
    std::vector<MacFiller::Row> m_rows;
    // UI thread, while the rows are being taken.
    std::unique_ptr<SlicedRowWalk> m_walk;
    int m_parallel = 1;
    int m_waitTime = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};

    // Loop thread.
    std::vector<size_t> m_probed; // probe n asks row m_probed[n]
    size_t m_doneWithout = 0;     // rows that need no request
    std::unique_ptr<NodeStatusProbe> m_probe;
    std::unique_ptr<ProbePacer> m_pacer;
    Batch m_batch;
    ProbeLoop::TimerId m_flushTimer = 0;
    bool m_asking = false;
    bool m_pacerDone = false;
    bool m_ended = false;
};
