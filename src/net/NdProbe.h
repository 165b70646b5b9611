// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpPacket.h"
#include "net/ArpProbe.h"
#include "net/Ipv6Endpoint.h"
#include "net/Ipv6Interfaces.h"
#include "net/LinkAddressKey.h"
#include "net/ProbeLoop.h"
#include "platform/Result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// The ND probe sends as the ARP probe does: the same retries and pace.
using NdProbeOptions = ArpProbeOptions;

// Neighbour discovery as a probe kind of the loop, the IPv6 twin of
// ArpProbe: for each probe one Neighbor Solicitation to the target's
// solicited-node group out of its interface, sent again `retries` times
// spaced evenly over the probe's window (the pacer's timeout), over one raw
// ICMPv6 socket. A host answers it whatever its firewall does to echo
// requests, so this finds hosts of an on-link prefix that an echo never
// would.
//
// A solicitation goes out with hop limit 255, the interface's link-local
// address as its source (another of its addresses when it has none) and the
// interface's MAC in a source link-layer address option. An advertisement
// counts only when it is one as RFC 4861 has it valid: it came in with hop
// limit 255 (so from the link itself, not routed), code 0, a target that is
// not multicast, the solicited flag clear when sent to a group. It then
// answers the probes of its target on the interface it came in on, and
// only when it carries a target link-layer address option with a unicast
// MAC. Our solicitations go to a group, and RFC 4861 (7.2.4) has every
// answer to a multicast solicitation carry that option: one without it is
// no answer to ours, and is dropped like any other stray message.
//
// Conflicts, pacing and the window are as ArpProbe's: a probe ends live at
// its first answer, a later one for its address with another MAC is
// reported as a conflict until close(), and sends are paced as on a link of
// Options::bitsPerSecond.
//
// open() runs on any thread before the loop uses the kind; everything else
// on the loop thread, like the pacer that drives it.
class NdProbe final : public ProbeKind {
public:
    struct Target {
        Ipv6Endpoint address;
        // The interface to ask on; 0: the address's scope id.
        int ifindex = 0;
    };
    // Probe n's target, asked once per send; none, or an interface open()
    // was not given: the probe ends at once unanswered.
    using TargetOf = std::function<std::optional<Target>(size_t n)>;
    // Probe n ended: the MAC of the first answer, or none (no answer within
    // the window, or the solicitation could not be sent). Dropped probes are
    // not reported.
    using Ended = std::function<void(size_t n, std::optional<MacAddress> mac)>;
    // Probe n ended without its solicitations on the wire: its silence says
    // nothing.
    using Unsent = std::function<void(size_t n)>;
    // An answer for probe n, already reported live, came from another MAC.
    using Conflict = std::function<void(size_t n, const MacAddress& other)>;

    using Options = NdProbeOptions;
    // An Ethernet frame of a solicitation with its checksum: 14 bytes of
    // Ethernet header, 40 of IPv6 header, 32 of ICMPv6 and 4 of checksum.
    static constexpr int FrameBytes = 90;

    NdProbe(ProbeLoop& loop, TargetOf targetOf, Ended ended, Conflict conflict = {},
            Options options = Options());
    // Closes its socket (on the loop thread, or once the loop's thread has ended).
    ~NdProbe() override;
    NdProbe(const NdProbe&) = delete;
    NdProbe& operator=(const NdProbe&) = delete;

    // Opens the raw ICMPv6 socket and takes note of the interfaces it may
    // ask on (their addresses of one ifindex together give its source). A
    // raw socket needs CAP_NET_RAW: without it this fails with code EPERM,
    // for the caller to go on with NeighbourProbe. A later call adds its
    // interfaces to those of the first.
    ::Result<void> open(const std::vector<Ipv6InterfaceAddress>& interfaces);
    // Loop thread: unwatches and closes the socket; no answer is read after it.
    void close();

    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }
    void setUnsent(Unsent unsent) { m_unsent = std::move(unsent); }

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override;

    size_t maxInFlight() const;
    size_t inFlight() const { return m_probes.size(); }
    // Solicitations put on the wire, and messages read that answered no probe.
    uint64_t requestsSent() const { return m_requestsSent; }
    uint64_t unmatched() const { return m_unmatched; }
    size_t queued() const { return m_wire.size(); }

private:
    struct Source {
        std::array<uint8_t, 16> address{};
        bool linkLocal = false;
        MacAddress mac{};
    };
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
        std::vector<MacAddress> macs;
    };

    static int ifindexOf(const Target& t) {
        return t.ifindex > 0 ? t.ifindex : int(t.address.scopeId);
    }
    static LinkAddressKey keyOf(const Target& t) {
        return LinkAddressKey::ipv6(ifindexOf(t), t.address.bytes);
    }
    ::Result<void> openSocket();
    std::chrono::nanoseconds frameInterval() const;
    bool watchSocket();
    void enqueue(size_t n, uint64_t serial);
    void pump();
    // 0: sent; EAGAIN: try again later; other: cannot go.
    int sendFrame(const Probe& probe);
    void onReadable();
    void handle(int ifindex, int hopLimit, const std::array<uint8_t, 16>& destination,
                const uint8_t* data, size_t size);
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

    int m_fd = -1;
    bool m_watched = false;
    std::unordered_map<int, Source> m_sources; // by ifindex
    std::unordered_map<size_t, Probe> m_probes;
    std::unordered_multimap<LinkAddressKey, size_t, LinkAddressKey::Hash> m_asked;
    std::unordered_map<LinkAddressKey, Seen, LinkAddressKey::Hash> m_seen;
    uint64_t m_nextSerial = 1;

    std::deque<Frame> m_wire;
    ProbeLoop::TimerId m_wireTimer = 0;
    ProbeLoop::Clock::time_point m_nextSlot{};
    bool m_pumping = false;
    std::vector<size_t> m_failed;

    uint64_t m_requestsSent = 0;
    uint64_t m_unmatched = 0;
};
