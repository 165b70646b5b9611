// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostinfo/MacFiller.h"
#include "hostinfo/NodeStatusProbe.h"
#include "hostinfo/NodeStatusReply.h"
#include "net/MdnsProbe.h"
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
// hands every live host elsewhere to the reverse lookup, and asks every live
// host of a local subnet two things side by side:
//  - a NetBIOS node status request, up to ParallelProbes at once (1 is a
//    limit of one, not another path), each with its own wait of waitTime();
//    a host whose answer holds no name goes to the reverse lookup then;
//  - a multicast DNS query for its name and its DNS-SD services, up to
//    MdnsInFlight at once, each waiting MdnsWait at most.
// The settings say which of the name sources (NetBIOS, mDNS, DNS) are asked
// and whether services are; the model picks the Host Name from what came.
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
    // How long a host that gives no multicast DNS answer is waited for. A
    // host that answers ends sooner (see MdnsProbe).
    static constexpr std::chrono::milliseconds MdnsWait{250};
    // Multicast DNS probes in flight at once, at least ParallelProbes: each
    // is a socket and a table entry, and a LAN's hosts are asked together.
    static constexpr int MdnsInFlight = 256;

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
    struct MdnsCells {
        uint64_t id = 0;
        MdnsAnswer answer;
    };
    struct Batch {
        uint64_t scanId = 0;
        std::vector<Cells> cells;
        std::vector<MdnsCells> mdns;
        size_t done = 0;
        size_t total = 0;
        bool last = false;
    };

    // UI thread: the rows are taken; the loop gets the sweep.
    void rowsTaken();
    // Loop thread.
    void run();
    // local: a host of a local subnet, whose row shows nothing when DNS
    // has no name for it.
    void lookUpName(const MacFiller::Row& row, bool local);
    void onEnd(const NodeStatusProbe::End& end);
    void onMdnsEnd(size_t n, MdnsAnswer answer);
    void askAboutSendFailure();
    void goOn();
    // A pacer is done (its flag set): the sweep ends once both are.
    void pacerDone();
    // Both pacers are done and no question is open.
    bool allDone() const { return m_pacerDone && m_mdnsDone && !m_asking; }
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
    std::vector<size_t> m_mdnsProbed; // mDNS probe n asks row m_mdnsProbed[n]
    std::unique_ptr<MdnsProbe> m_mdns;
    std::unique_ptr<ProbePacer> m_mdnsPacer;
    bool m_mdnsDone = false;
    Batch m_batch;
    ProbeLoop::TimerId m_flushTimer = 0;
    bool m_asking = false;
    bool m_pacerDone = false;
    bool m_ended = false;
};
