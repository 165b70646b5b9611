// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpInterfaces.h"
#include "net/ArpPacket.h"
#include "net/ProbeLoop.h"
#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// How an ArpProbe sends (outside the class, so that it can be defaulted in
// the constructor's arguments).
struct ArpProbeOptions {
    // Requests sent after the first within a probe's window.
    int retries = 2;
    // The link speed the sends are paced for; 0 or less: not paced.
    int64_t bitsPerSecond = 256000;
};

// The ARP probe as a probe kind of the loop: for each probe one broadcast
// "who has" request on the local interface of its target, sent again
// `retries` times spaced evenly over the probe's window (the pacer's
// timeout), over one AF_PACKET datagram socket per interface. A host answers
// ARP whatever its firewall does to pings, so this finds hosts of the local
// subnets that an echo never would.
//
// A reply counts only when it came in on the interface its probe was sent
// on, is an ARP reply (op 2) whose sender is an address asked on that
// interface, carries a unicast sender MAC (not all zeros, broadcast or
// multicast) and is addressed to the interface's own address. Anything else,
// a reply for an address nobody asked among them, is dropped.
//
// Conflicts: a probe ends, live, at its first reply, so a live host costs no
// more than its answer. Its address and MAC stay on record until close(),
// and a later reply for it with another MAC is reported as a conflict: two
// hosts hold one address. Replies that come after close() are not read, so a
// conflict whose second reply comes late is missed; keeping every probe open
// for its whole window instead would cost every live host the window.
//
// Sends are paced as on a link of Options::bitsPerSecond, one minimum-size
// frame at a time, so that a large subnet does not flood the link. Within
// one window a probe sends retries + 1 frames, so the link carries
// maxInFlight() probes at once: when the pacer sends more, the kind gives
// the extra one back and the pacer keeps no more in flight from then on.
//
// open() runs on any thread before the loop uses the kind; everything else
// on the loop thread, like the pacer that drives it.
class ArpProbe final : public ProbeKind {
public:
    struct Target {
        uint32_t address = 0; // network order
        ArpInterface interface;
    };
    // Probe n's target and the interface to ask on, asked once per send;
    // none, or an interface open() was not given: the probe ends at once
    // unanswered.
    using TargetOf = std::function<std::optional<Target>(size_t n)>;
    // Probe n ended: the MAC of the first reply, or none (no reply within the
    // window, or the request could not be sent). Dropped probes are not
    // reported.
    using Ended = std::function<void(size_t n, std::optional<MacAddress> mac)>;
    // Probe n ended without its requests on the wire (no socket for its
    // interface, a send the system refused): its silence says nothing.
    using Unsent = std::function<void(size_t n)>;
    // A reply for probe n, already reported live, came from another MAC.
    // Reported once for each further MAC.
    using Conflict = std::function<void(size_t n, const MacAddress& other)>;

    using Options = ArpProbeOptions;
    // The size of a minimum Ethernet frame with its checksum, which an ARP
    // request fills.
    static constexpr int FrameBytes = 64;

    ArpProbe(ProbeLoop& loop, TargetOf targetOf, Ended ended, Conflict conflict = {},
             Options options = Options());
    // Closes its sockets (on the loop thread, or once the loop's thread has ended).
    ~ArpProbe() override;
    ArpProbe(const ArpProbe&) = delete;
    ArpProbe& operator=(const ArpProbe&) = delete;

    // Opens one socket for each interface of the list (by ifindex): a packet
    // socket needs CAP_NET_RAW, and without it this fails with code EPERM,
    // for the caller to go on without ARP. Call once.
    ::Result<void> open(const std::vector<ArpInterface>& interfaces);
    // Loop thread: unwatches and closes the sockets; no reply is read after it.
    void close();

    // The pacer that sends this kind's probes; set before it starts. Its
    // timeout is each probe's window.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }
    // Where unsent probes are reported; without it they end as silent ones.
    void setUnsent(Unsent unsent) { m_unsent = std::move(unsent); }

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override;

    // Probes the link's pace carries at once, for the pacer's timeout.
    size_t maxInFlight() const;
    size_t inFlight() const { return m_probes.size(); }
    // Requests put on the wire, and replies read that matched no probe.
    uint64_t requestsSent() const { return m_requestsSent; }
    uint64_t unmatched() const { return m_unmatched; }
    // Frames waiting for their turn on the wire.
    size_t queued() const { return m_wire.size(); }

private:
    struct Probe {
        Target target;
        uint64_t serial = 0;
        std::vector<ProbeLoop::TimerId> retries;
    };
    struct Frame {
        size_t n;
        uint64_t serial;
    };
    struct Seen {
        size_t n;
        uint32_t local; // the interface's address the replies go to
        std::vector<MacAddress> macs;
    };
    struct Socket {
        int fd = -1;
        bool watched = false;
    };

    static uint64_t keyOf(int ifindex, uint32_t address) {
        return uint64_t(uint32_t(ifindex)) << 32 | address;
    }
    std::chrono::nanoseconds frameInterval() const;
    bool watchSockets();
    void enqueue(size_t n, uint64_t serial);
    // Puts due frames on the wire and sets the timer for the next.
    void pump();
    // 0: sent; EAGAIN: try again later; other: cannot go.
    int sendFrame(const Probe& probe);
    void onReadable(int ifindex);
    void handle(int ifindex, const uint8_t* data, size_t size);
    // Forgets probe n and cancels its timers; false when n was not in flight.
    bool release(size_t n);
    void finish(size_t n, std::optional<MacAddress> mac);
    void finishUnsent(size_t n);

    ProbeLoop& m_loop;
    TargetOf m_targetOf;
    Ended m_ended;
    Conflict m_conflict;
    Unsent m_unsent;
    Options m_options;
    ProbePacer* m_pacer = nullptr;

    std::unordered_map<int, Socket> m_sockets; // by ifindex
    std::unordered_map<size_t, Probe> m_probes;
    // The probes in flight by interface and address asked.
    std::unordered_multimap<uint64_t, size_t> m_asked;
    // Addresses that answered, by interface and address, until close().
    std::unordered_map<uint64_t, Seen> m_seen;
    uint64_t m_nextSerial = 1;

    std::deque<Frame> m_wire;
    ProbeLoop::TimerId m_wireTimer = 0;
    ProbeLoop::Clock::time_point m_nextSlot{};
    bool m_pumping = false;
    std::vector<size_t> m_failed;

    uint64_t m_requestsSent = 0;
    uint64_t m_unmatched = 0;
};
