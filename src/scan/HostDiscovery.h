// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpInterfaces.h"
#include "net/ArpPacket.h"
#include "net/ArpProbe.h"
#include "net/IcmpEchoProbe.h"
#include "net/Ipv6Endpoint.h"
#include "net/Ipv6Interfaces.h"
#include "net/NdProbe.h"
#include "net/NeighbourProbe.h"
#include "net/ProbeLoop.h"
#include "net/TcpConnectProbe.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The ways a ping sweep may find a host, and how.
struct DiscoveryOptions {
    // ICMP echo to every address.
    bool echo = true;
    // On a local subnet: ARP (with CAP_NET_RAW), else the kernel's own
    // neighbour resolution read from its table.
    bool link = true;
    // Off the local subnets: a connect to each of these ports; a connection
    // or the host's refusal shows it is there.
    bool tcp = true;
    std::vector<uint16_t> tcpPorts{22, 80, 443, 445};
    // The window of one ARP probe (all its requests), and the requests sent
    // after the first within it.
    std::chrono::milliseconds arpWindow{500};
    int arpRetries = 2;
    // The link speed ARP requests are paced for.
    int64_t arpBitsPerSecond = 256000;
    // Once ARP or a connect found a host, how long its echo may still take
    // to be seen as well.
    std::chrono::milliseconds echoGrace{250};
};

// How a host was seen: which probes it answered, the first TCP port that
// answered, and the MAC its ARP reply or neighbour entry carried.
struct HostSighting {
    enum By : uint8_t { Echo = 1, Arp = 2, Neighbour = 4, Tcp = 8, Nd = 16 };
    uint8_t by = 0;
    uint16_t tcpPort = 0;
    std::optional<MacAddress> mac;

    // "echo arp", "echo nd", "tcp:443": the words of the Seen By column, in
    // this order.
    QString words() const;
};

// Finds which of a sweep's addresses hold a host, each by every way the
// options allow, on one probe loop: echo to every address; on the local
// subnets ARP (or the neighbour table) as well, whose silence settles an
// address as empty without waiting out the echo; beyond them TCP connects
// in the echo's in-flight budget and time-out, for hosts that drop echo.
//
// An address ends once: live at the echo off the local subnets,
// and on them once both echo and the link probe have spoken (the echo waits
// no longer than echoGrace after another probe found the host); dead when ARP got
// no reply, or when every probe ended unanswered. ICMP errors never make a
// host live. Loop thread only, apart from open().
class HostDiscovery {
public:
    // Probe n's address in network order; none: the address is not probed
    // (it ends at once, dead). Asked any number of times, so it must be cheap
    // and give the same answer each time.
    using TargetOf = std::function<std::optional<uint32_t>(size_t n)>;
    // The first probe for address n goes out (or n is found not probed).
    using Started = std::function<void(size_t n)>;
    // Address n ended: how it was seen, or none when no probe was answered.
    using Ended = std::function<void(size_t n, std::optional<HostSighting> seen)>;
    // After n ended live, another MAC answered ARP for it: two hosts hold
    // the address.
    using Conflict = std::function<void(size_t n, const MacAddress& other)>;
    using Done = std::function<void()>;
    // Probe n's IPv6 address; none for an IPv4 one. Asked as often and as
    // cheaply as TargetOf; for an n it gives an address TargetOf gives none.
    using Target6Of = std::function<std::optional<Ipv6Endpoint>(size_t n)>;
    // A host answered the echo sent to the multicast group of address n
    // (ff02::1%eth0: every node of a link); each source once. The group's
    // own address ends, live when any host answered, at its time-out.
    using GroupHost = std::function<void(size_t n, const Ipv6Endpoint& source)>;

    struct Setup {
        size_t count = 0;
        int inFlight = 40;
        std::chrono::milliseconds timeout{2000};
        DiscoveryOptions options;
        IcmpEcho::Preference preference = IcmpEcho::Preference::Auto;
        QByteArray echoPayload;
        // Some addresses are IPv6 ones (setIpv6() tells which).
        bool ipv6 = false;
    };

    HostDiscovery(ProbeLoop& loop, Setup setup, TargetOf targetOf, Started started, Ended ended,
                  Conflict conflict);
    ~HostDiscovery();
    HostDiscovery(const HostDiscovery&) = delete;
    HostDiscovery& operator=(const HostDiscovery&) = delete;

    // Any thread, before openEcho(), when setup.ipv6 is set. The IPv6
    // addresses get the ICMPv6 echo, and on an on-link prefix neighbour
    // discovery as well (a solicitation with CAP_NET_RAW, else the kernel's
    // own read from its table); no TCP probe yet.
    void setIpv6(Target6Of target6Of, GroupHost groupHost);

    // Any thread, before start(): opens the echo sockets (fails with the
    // echo's error code), and ARP's when the program may (else the
    // neighbour probe's). Not being allowed ARP is no failure: notes() says so.
    Result<void> openEcho();
    void openLink();
    // Notices for the user about how the sweep will go (without ARP, a local
    // subnet larger than the neighbour table...).
    const QStringList& notes() const { return m_notes; }

    // Loop thread. Classifies the addresses (all are known by now) and sends.
    void start(Done done);
    // Drops every probe in flight; done does not run.
    void cancel();

    int maxInFlight() const { return m_echo ? m_echo->maxInFlight() : m_setup.inFlight; }
    int peakInFlight() const {
        return (m_echo ? m_echo->peakInFlight() : 0) + (m_echo6 ? m_echo6->peakInFlight() : 0);
    }
    // For tests and statistics.
    bool usesArp() const { return bool(m_arp); }
    bool usesNeighbourTable() const { return bool(m_neighbour); }
    bool usesNeighbourSolicitations() const { return bool(m_nd); }
    uint64_t arpRequestsSent() const { return m_arp ? m_arp->requestsSent() : 0; }

private:
    // Sorted, disjoint runs [begin, end) of address indexes, and the k-th
    // index among them.
    struct IndexSet {
        std::vector<std::pair<size_t, size_t>> runs;
        std::vector<size_t> before; // indexes in the runs before each run
        size_t size = 0;
        void add(size_t n); // in increasing order only
        void addRun(size_t begin, size_t end);
        void close();
        size_t at(size_t k) const;
        std::optional<size_t> positionOf(size_t n) const;
    };
    struct Pending {
        bool echoDone = false;
        bool linkDone = true;
        int tcpLeft = 0;
        HostSighting seen;
        std::vector<MacAddress> conflicts;
        ProbeLoop::TimerId grace = 0;
    };
    enum class Where : uint8_t { Skipped, Link, Local, Remote };

    Where whereIs(std::optional<uint32_t> address) const;
    // Link probe k's address (network order) and the interface to ask on;
    // none when the address needs no probe (any more).
    std::optional<std::pair<uint32_t, ArpInterface>> linkTarget(size_t k);
    // The same for the IPv6 link probe k.
    std::optional<NdProbe::Target> link6Target(size_t k);
    void openLink4();
    void openLink6();
    // An IPv6 address on a prefix of a link the program can ask on, other
    // than one of the machine's own.
    bool onLink6(const Ipv6Endpoint& address) const;
    void classify();
    // The first probe for n: its state. Null once n has ended.
    Pending* touch(size_t n);
    void echoEnded(size_t n, bool replied);
    // n has an address of either family.
    bool hasTarget(size_t n) const { return m_targetOf(n) || (m_target6Of && m_target6Of(n)); }
    bool isIpv6(size_t n) const { return m_v6.size > 0 && m_v6.positionOf(n).has_value(); }
    void linkEnded(size_t k, std::optional<MacAddress> mac, bool authoritative);
    void link6Ended(size_t k, std::optional<MacAddress> mac, bool authoritative);
    // The link probe of n ended: by is how it was seen when mac is there.
    void linkEndedFor(size_t n, std::optional<MacAddress> mac, bool authoritative, uint8_t by);
    // Another MAC answered the link probe of n.
    void linkConflict(size_t n, const MacAddress& other);
    void tcpEnded(size_t m, bool alive);
    void oneEnded(size_t n, Pending& p);
    // The host is found; its echo, still out, gets a moment more to show.
    void awaitEcho(size_t n, Pending& p);
    // n ends now, live when some probe answered; what is still out for it is
    // abandoned (but the TCP probe reportingTcp, whose answer this is).
    void decide(size_t n, std::optional<size_t> reportingTcp = std::nullopt);
    void pacerDone();
    void closeAndFinish();
    void closeLinkProbes();

    ProbeLoop& m_loop;
    Setup m_setup;
    TargetOf m_targetOf;
    Started m_started;
    Ended m_ended;
    Conflict m_conflict;
    Done m_done;
    Target6Of m_target6Of;
    GroupHost m_groupHost;

    std::unique_ptr<IcmpEchoProbe> m_echo;
    std::unique_ptr<IcmpEchoProbe> m_echo6;
    std::unique_ptr<NdProbe> m_nd;
    std::unique_ptr<NeighbourProbe> m_neighbour6;
    std::unique_ptr<ArpProbe> m_arp;
    std::unique_ptr<NeighbourProbe> m_neighbour;
    std::unique_ptr<TcpConnectProbe> m_tcp;
    std::unique_ptr<ProbeKind> m_noEcho;
    std::unique_ptr<ProbePacer> m_primary;
    // The ICMPv6 echo over the IPv6 addresses (m_v6); the primary pacer
    // still visits them, but only to take them in.
    std::unique_ptr<ProbePacer> m_echo6Pacer;
    std::unique_ptr<ProbePacer> m_link6Pacer;
    std::vector<Ipv6InterfaceAddress> m_ndInterfaces;
    std::unique_ptr<ProbePacer> m_linkPacer;
    std::unique_ptr<ProbePacer> m_tcpPacer;
    std::vector<ArpInterface> m_arpInterfaces;
    struct Subnet {
        uint32_t network = 0; // host order
        uint32_t mask = 0;
        int ifindex = 0;
        uint32_t own = 0; // network order
    };
    // Subnets the link probe speaks on, and every subnet of an interface that is up.
    std::vector<Subnet> m_linkSubnets;
    std::vector<Subnet> m_localSubnets;
    IndexSet m_link;
    IndexSet m_remote;
    IndexSet m_v6;
    IndexSet m_link6;
    std::vector<bool> m_over;
    std::unordered_map<size_t, Pending> m_pending;
    QStringList m_notes;
    int m_pacersRunning = 0;
    // After the last probe, how long ARP replies are still read for conflicts.
    static constexpr std::chrono::milliseconds ConflictLinger{100};
    ProbeLoop::TimerId m_linger = 0;
    bool m_cancelled = false;
};
