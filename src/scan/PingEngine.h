// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSettings.h"
#include "model/TargetList.h"
#include "net/ArpPacket.h"
#include "net/IcmpEchoProbe.h"
#include "net/Ipv6Endpoint.h"
#include "net/ProbeLoop.h"
#include "platform/Result.h"
#include "scan/BatchClock.h"
#include "scan/HostDiscovery.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class DnsResolver;

// What one sweep hands to the UI thread at a time: list changes in the order
// they happened, and the counts as they stood when the batch closed.
struct PingBatch {
    struct Change {
        QString caption;
        // false: a dead row is appended (dead hosts shown); true: the host answered.
        bool live = false;
        // For an answer: its dead row was appended before the probe went out.
        bool rowAppended = false;
        // The probe ended without an answer (or was never sent): the row is
        // dead, no longer waiting. In range mode the row appended for
        // caption; for a custom list the row of entry.
        bool unanswered = false;
        // For a custom list, answered or not: the entry whose probe ended
        // (the caption is left empty), never found again by its text.
        uint32_t entry = 0;
        // For a custom list's answer: the IPv4 address probed, what the
        // entry's host name or text stood for (none for an IPv6 entry).
        std::optional<Ipv4Address> address;
        // A host that answered the echo to a multicast group of the list
        // (ff02::1%eth0): its row is found by caption, or appended.
        bool groupHost = false;
        // For an answer: how the host was seen ("echo arp", "tcp:443"), and
        // the MAC its ARP reply or neighbour entry carried.
        QString seenBy;
        std::optional<MacAddress> mac;
        // Not an answer: the host, already reported live, has another MAC
        // answering for its address as well (mac). Its row is found as for
        // an answer.
        bool conflict = false;
    };
    uint64_t scanId = 0;
    std::vector<Change> changes;
    // Addresses done (probe ended or skipped) and answered so far.
    uint64_t done = 0;
    uint64_t alive = 0;
    // A custom list's host names: how many are looked up (before any probe
    // goes out), of how many.
    uint64_t lookupsDone = 0;
    uint64_t lookups = 0;
    // Notices for the user about how the sweep goes, once.
    QStringList notes;
    // The sweep is over: nothing follows this batch.
    bool last = false;
};

// The engine of one ping sweep: on a probe loop of its own it finds the hosts
// of the range or custom list taken at start (HostDiscovery: echo, ARP on the
// local subnets, TCP connects beyond them, up to inFlight addresses at a
// time), and delivers its results in batches. It never touches the results list and never waits for
// the UI thread.
//
// The host names of a custom list are looked up first, each distinct name
// once, on the same loop, many at a time. A stop drops every lookup and
// every probe in flight at once instead of waiting for a name server or a
// timeout.
class PingEngine {
public:
    static constexpr size_t BatchRows = 256;
    static constexpr int BatchMs = 5;
    // Name lookups of a custom list under way at once.
    static constexpr size_t NameLookupsInFlight = 32;

    // Probes in flight for a "Scan Thread" value: each costs a table entry,
    // not a thread, so only the engine's own limit applies (the stored value
    // is kept as it is).
    static int inFlightFor(int scanThreads) {
        return std::clamp(scanThreads, 1, IcmpEchoProbe::MaxInFlight);
    }

    struct Setup {
        uint64_t scanId = 0;
        int inFlight = 40;
        int timeoutMs = 2000;
        // Range mode: the first address and the number of addresses.
        Ipv4Address rangeStart;
        uint64_t rangeSize = 0;
        // Address-list mode, in place of the range: its addresses in order,
        // reported as range addresses are (a row only for a host that
        // answers, unless dead hosts are shown). Shared, never copied.
        std::shared_ptr<const TargetAddresses> addresses;
        // Custom-list mode: the row captions in list order.
        bool customList = false;
        std::vector<QString> list;
        // Per entry of list: probed even when its text ends in ".0" or "255".
        std::vector<bool> probeDespiteEnding;
        // Read live, as each address is taken.
        const SharedFlag* showDeadHost = nullptr;
        IcmpEcho::Preference preference = IcmpEcho::Preference::Auto;
        DiscoveryOptions discovery;
    };
    // Called on the engine's thread with each closed batch.
    using Deliver = std::function<void(PingBatch&&)>;

    // The index of the interface an IPv6 address's zone names; fails
    // naming the address and the zone (code EINVAL) when there is none.
    static Result<uint32_t> zoneIndex(const Ipv6Address& address);

    // Opens the sockets and the probe loop (and for a custom list with host
    // names the resolver); fails with the message for the user when one of
    // them does not open.
    static Result<std::unique_ptr<PingEngine>> open(Setup setup);
    ~PingEngine();
    PingEngine(const PingEngine&) = delete;
    PingEngine& operator=(const PingEngine&) = delete;

    // Starts the sweep on the loop; deliver runs on the loop's thread.
    // Fails when the loop takes no work.
    Result<void> start(Deliver deliver);
    // Any thread. Ends the sweep now: lookups and probes in flight are
    // dropped, the last batch still goes out (unless the dispatcher is
    // closed).
    void requestStop();
    // The loop's thread has ended (the last batch is out) or never ran.
    bool finished() const;
    void join();

    uint64_t total() const {
        return m_setup.customList  ? m_setup.list.size()
               : m_setup.addresses ? m_setup.addresses->size()
                                   : m_setup.rangeSize;
    }
    int inFlight() const { return m_discovery->maxInFlight(); }
    // After the run: most echo probes in flight at once.
    int peakInFlight() const { return m_discovery->peakInFlight(); }
    const HostDiscovery& discovery() const { return *m_discovery; }

private:
    explicit PingEngine(Setup setup);
    Result<void> openParts();
    // The distinct host names of a custom list and the resolver for them.
    Result<void> prepareNames();
    // Loop thread only, from here on.
    void begin();
    void lookUpNames();
    void startProbes();
    // Address n, network order; none when it is not probed (or IPv6).
    std::optional<uint32_t> targetOf(size_t n) const;
    // Address n when it is an IPv6 one.
    std::optional<Ipv6Endpoint> target6Of(size_t n) const;
    // The IPv6 entries' interfaces by name, the custom list's IPv6 entries
    // and the multicast groups; fails naming an entry whose zone is no
    // interface of this machine.
    Result<void> prepareIpv6();
    std::optional<Ipv6Endpoint> endpointOf(const Ipv6Address& address) const;
    bool isGroup(size_t n) const { return !m_groups.empty() && m_groups.count(n) != 0; }
    void groupHostFound(size_t n, const Ipv6Endpoint& source);
    // Group n's time-out is over: the link-local hosts the kernel's
    // neighbour table holds for its link, with their MACs, are hosts of it
    // too (those that answered the echo get their MAC).
    void groupNeighbours(size_t n);
    // The first probe for n goes out: a dead row for it when dead hosts show.
    void started(size_t n);
    // A custom-list entry's address, none when it is not probed.
    std::optional<Ipv4Address> listAddress(size_t n) const;
    // Range or address-list mode: the IPv4 address of probe n (n below
    // ipv4Count()).
    Ipv4Address addressAt(size_t n) const {
        return m_setup.addresses ? m_setup.addresses->addresses[n]
                                 : Ipv4Address(m_setup.rangeStart.toHostOrder() + uint32_t(n));
    }
    size_t ipv4Count() const {
        return m_setup.addresses ? m_setup.addresses->addresses.size() : size_t(total());
    }
    // Range or address-list mode: the caption of probe n's row.
    QString captionAt(size_t n) const;
    void probeEnded(size_t n, const std::optional<HostSighting>& seen);
    void conflictFound(size_t n, const MacAddress& other);
    void changed(size_t rows);
    void flush();
    // The last batch goes out and the loop ends.
    void finish();
    void stopNow();

    Setup m_setup;
    Deliver m_deliver;
    std::unique_ptr<ProbeLoop> m_loop;
    std::unique_ptr<HostDiscovery> m_discovery;
    // The distinct host names of a custom list, for each entry the index of
    // its name (none for numeric or skipped entries), and each name's address
    // once looked up.
    static constexpr size_t NoName = ~size_t(0);
    std::vector<QString> m_names;
    std::vector<size_t> m_nameOf;
    std::vector<std::optional<uint32_t>> m_nameAddresses;
    size_t m_nextName = 0;
    std::unique_ptr<DnsResolver> m_resolver;

    PingBatch m_batch;
    BatchClock m_clock{BatchRows, std::chrono::milliseconds(BatchMs)};
    ProbeLoop::TimerId m_flushTimer = 0;
    // Range probes that appended a dead row when they went out.
    std::unordered_set<size_t> m_rowAppended;
    // Interface indexes of the zones IPv6 entries name.
    QHash<QString, uint32_t> m_zoneIndex;
    // A custom list's IPv6 entries.
    std::unordered_map<size_t, Ipv6Endpoint> m_listIpv6;
    // Entries that are multicast groups, each with the zone its hosts'
    // link-local addresses take; and the hosts found through them (and the
    // list's own IPv6 entries, which need no second row), by caption.
    std::unordered_map<size_t, QString> m_groups;
    QSet<QString> m_groupSeen;
    // Notices of the engine's own for the first batch.
    QStringList m_notes;
    bool m_over = false;
};
