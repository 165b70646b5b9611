// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpPacket.h"
#include "net/Ipv6Endpoint.h"
#include "net/LinkAddressKey.h"
#include "net/ProbeLoop.h"
#include "platform/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// Host discovery on a local link without raw sockets: the kernel resolves
// the target's link-layer address (its own ARP or neighbour discovery) and
// the probe reads the outcome from the neighbour table over rtnetlink.
// Nothing here needs a capability, so an ordinary user finds the hosts that
// ArpProbe and NdProbe would.
//
// A probe sends one small UDP datagram to the target's discard port out of
// the target's interface, which makes the kernel ask for the address (ARP
// for an IPv4 target, neighbour discovery for an IPv6 one), and asks the
// table for the entry at once (one already known answers then).
// From then on the table's notifications for that address on that interface
// decide: an entry whose link-layer address is confirmed (reachable, stale,
// delay, probe, permanent) with a unicast address ends the probe live; a
// failed entry, or one deleted while it was being resolved, ends it dead;
// the pacer's deadline ends it dead too. Messages for addresses not asked,
// on other interfaces, or that cannot be read are ignored. When the kernel
// drops notifications for want of room in the socket, the table is dumped
// again so that no answer is lost.
//
// open() runs on any thread before the loop uses the kind; everything else
// on the loop thread, like the pacer that drives it.
class NeighbourProbe final : public ProbeKind {
public:
    struct Target {
        Target() = default;
        Target(uint32_t address, int ifindex) : address(address), ifindex(ifindex) {}
        Target(const Ipv6Endpoint& ipv6, int ifindex) : ifindex(ifindex), ipv6(ipv6) {}

        uint32_t address = 0; // network order
        int ifindex = 0;
        // An IPv6 target: when set, address is ignored. Its interface is
        // ifindex, or its scope id when ifindex is 0.
        std::optional<Ipv6Endpoint> ipv6;
    };
    // Probe n's target, asked once per send; none: the probe ends at once,
    // dead.
    using TargetOf = std::function<std::optional<Target>(size_t n)>;
    // Probe n ended: the target's link-layer address, or none (dead).
    // Dropped probes are not reported.
    using Ended = std::function<void(size_t n, std::optional<MacAddress> mac)>;

    // One message of the route netlink family as the probe reads it.
    struct Message {
        uint16_t type = 0; // RTM_NEWNEIGH, RTM_DELNEIGH, NLMSG_DONE, NLMSG_ERROR...
        uint32_t seq = 0;
        // NLMSG_ERROR: the (negative) error code, 0 for an acknowledgement.
        int32_t error = 0;
        // RTM_NEWNEIGH / RTM_DELNEIGH of the IPv4 and IPv6 families only:
        uint8_t family = 0; // AF_INET, AF_INET6
        int ifindex = 0;
        uint16_t state = 0;              // NUD_* bits
        std::optional<uint32_t> address; // AF_INET: network order, NDA_DST of 4 bytes
        std::optional<std::array<uint8_t, 16>> address6; // AF_INET6: NDA_DST of 16 bytes
        std::optional<MacAddress> mac;                   // NDA_LLADDR of 6 bytes
    };

    NeighbourProbe(ProbeLoop& loop, TargetOf targetOf, Ended ended);
    // Closes its sockets (on the loop thread, or once the loop's thread has ended).
    ~NeighbourProbe() override;
    NeighbourProbe(const NeighbourProbe&) = delete;
    NeighbourProbe& operator=(const NeighbourProbe&) = delete;

    // Opens the netlink socket that follows the neighbour table and the UDP
    // sockets whose datagrams start the kernel's resolution. Call once. A
    // system without IPv6 opens the IPv4 one alone: IPv6 probes then end at
    // once, dead.
    ::Result<void> open();
    // Loop thread: unwatches and closes the sockets; nothing is read after it.
    void close();

    // The pacer that sends this kind's probes; set before it starts.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override;

    // The most entries the kernel keeps in its IPv4 neighbour table
    // (gc_thresh3), 1024 when it cannot be read.
    static size_t tableLimit();
    // The probes to keep in flight at most: a share of the table that leaves
    // room for the entries the system itself needs.
    size_t maxInFlight() const;

    // Reads the messages of one received datagram into out. A message whose
    // length runs past the datagram ends the read (false); a neighbour
    // message of another family than IPv4 and IPv6, or one with an attribute
    // that does not fit it, is left out and the read goes on with the next
    // message. A destination of the other family's length is not read.
    static bool parse(const uint8_t* data, size_t size, std::vector<Message>& out);

    size_t inFlight() const { return m_probes.size(); }
    // Probes the table ended dead (a failed or deleted entry), and dumps of
    // the whole table taken after lost notifications (for tests).
    uint64_t deadByTable() const { return m_deadByTable; }
    uint64_t dumps() const { return m_dumps; }

private:
    struct Probe {
        Target target;
        // Seen being resolved: a deletion now means it failed.
        bool incomplete = false;
    };

    static int ifindexOf(const Target& t) {
        return t.ipv6 && t.ifindex <= 0 ? int(t.ipv6->scopeId) : t.ifindex;
    }
    static LinkAddressKey keyOf(const Target& t) {
        return t.ipv6 ? LinkAddressKey::ipv6(ifindexOf(t), t.ipv6->bytes)
                      : LinkAddressKey::ipv4(t.ifindex, t.address);
    }
    bool watchSocket();
    // 0 or the errno of the failed send.
    int trigger(const Target& target);
    int triggerIpv6(const Target& target);
    bool requestEntry(const Target& target);
    void requestDump();
    void onReadable();
    void handle(const Message& m);
    std::vector<size_t> probesFor(const LinkAddressKey& key) const;
    // Forgets probe n; false when n was not in flight.
    bool release(size_t n);
    void finish(size_t n, std::optional<MacAddress> mac);

    ProbeLoop& m_loop;
    TargetOf m_targetOf;
    Ended m_ended;
    ProbePacer* m_pacer = nullptr;

    int m_netlink = -1;
    int m_udp = -1;
    int m_udp6 = -1;
    bool m_watched = false;
    std::vector<uint8_t> m_buffer;
    uint32_t m_nextSeq = 1;
    // The dump under way (0: none), and whether another must follow it.
    uint32_t m_dumpSeq = 0;
    bool m_dumpAgain = false;

    std::unordered_map<size_t, Probe> m_probes;
    // The probes in flight by interface and address asked.
    std::unordered_multimap<LinkAddressKey, size_t, LinkAddressKey::Hash> m_asked;

    uint64_t m_deadByTable = 0;
    uint64_t m_dumps = 0;
};
