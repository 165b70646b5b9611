// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/IcmpEcho.h"
#include "net/Ipv6Endpoint.h"
#include "net/ProbeLoop.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

// The ICMP echo probe as a probe kind of the loop: many echo requests in
// flight at once over non-blocking sockets (datagram first, raw second, as
// IcmpEcho opens them), sent and read in batches. The sends of one round of
// the pacer, and those that the replies of one read make room for, go out
// in one sendmmsg per socket. One probe is either IPv4 or IPv6 (ICMPv6 echo),
// as the constructor that made it says; both share all of what follows.
//
// Matching is as strict as for a single echo: a reply counts only when it is
// an echo reply carrying our identifier, the sequence of a probe in flight,
// that probe's destination as its source and that probe's data (the payload
// text and random bytes of its own), with a correct checksum (which the
// kernel checks for IPv4 datagram sockets and for every ICMPv6 socket). A
// reply to a link-local destination must also come from the interface the
// probe went out of. ICMP errors never end a probe as answered; a second copy
// of a reply finds its probe gone and is dropped.
//
// An IPv6 probe of a multicast group (ff02::1%eth0: every node of a link) is
// answered by many hosts: each distinct source whose reply matches in all
// but its source address is reported once through the group reply handler
// (from the group's interface, for a group of link or interface scope), and
// the probe stays in flight until its timeout, then ends as answered when at
// least one source answered. Linux lets datagram (ping) sockets send to a
// group as raw ones do; the scope id of a group of link or interface scope
// picks the interface it goes out of, and requests to a group go one hop.
// A link-local destination, or such a group, without a scope id is not sent
// (the kernel would pick an interface for it) and ends unanswered.
//
// In-flight probes are keyed per socket by sequence number; a sequence is
// never handed out again while a probe holding it is in flight, and each
// socket carries at most MaxInFlightPerSocket probes, so more probes in
// flight means more sockets.
//
// open() runs on any thread before the loop uses the kind; everything else
// on the loop thread, like the pacer that drives it.
class IcmpEchoProbe final : public ProbeKind {
public:
    static constexpr int MaxInFlight = 65536;
    static constexpr int MaxInFlightPerSocket = 16384;
    // Largest number of random bytes one request carries.
    static constexpr int MaxRandomBytes = 32;

    struct Options {
        int size = 56;
        int ttl = 64;
        int flags = 0;
        QByteArray payload;
    };

    // Probe n's destination (network order), asked once per send; none:
    // nothing to probe, the probe ends at once unanswered.
    using TargetOf = std::function<std::optional<uint32_t>(size_t n)>;
    // The same for an IPv6 probe: the address and, for a link-local one or a
    // group of link scope, the index of the interface it is reached through.
    using Target6Of = std::function<std::optional<Ipv6Endpoint>(size_t n)>;
    // Probe n ended: answered, or not (timed out, never sent). Dropped probes
    // are not reported.
    using Result = std::function<void(size_t n, bool replied)>;
    // A host answered group probe n, which is still in flight.
    using GroupReply = std::function<void(size_t n, const Ipv6Endpoint& source)>;

    // An IPv4 probe.
    IcmpEchoProbe(ProbeLoop& loop, TargetOf targetOf, Result result);
    // An IPv6 probe.
    IcmpEchoProbe(ProbeLoop& loop, Target6Of targetOf, Result result);
    // Unwatches and closes its sockets (on the loop thread, or once the
    // loop's thread has ended).
    ~IcmpEchoProbe() override;
    IcmpEchoProbe(const IcmpEchoProbe&) = delete;
    IcmpEchoProbe& operator=(const IcmpEchoProbe&) = delete;

    // Opens enough sockets for maxInFlight probes (clamped to 1..MaxInFlight),
    // of the probe's family, and lays out the requests. Fails as IcmpEcho::open() does when one
    // does not open. Call once.
    ::Result<void> open(int maxInFlight, IcmpEcho::Preference preference, const Options& options);
    IcmpEcho::Kind kind() const;
    bool isIpv6() const { return m_family == IcmpEcho::Family::V6; }
    int maxInFlight() const { return m_maxInFlight; }
    int socketCount() const { return int(m_sockets.size()); }

    // The pacer that sends this kind's probes; set before it starts. Its
    // limit should not pass maxInFlight(): a probe beyond it ends unanswered.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }
    // Where the sources that answer a group probe go; set before the pacer
    // starts. Without it a group probe still ends as answered or not.
    void setGroupReply(GroupReply groupReply) { m_groupReply = std::move(groupReply); }

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override;
    void flush() override;

    int inFlight() const { return m_inFlight; }
    // Most probes that were in flight at once.
    int peakInFlight() const { return m_peakInFlight; }
    // Packets read that matched no probe in flight.
    uint64_t unmatched() const { return m_unmatched; }

private:
    struct Socket {
        int fd = -1;
        IcmpEcho::Kind kind = IcmpEcho::Kind::None;
        uint16_t ident = 0;
        uint16_t nextSeq = 0;
        int inFlight = 0;
        bool watched = false;
        // The slot holding each sequence number, -1 when none does.
        std::vector<int32_t> bySeq = std::vector<int32_t>(65536, -1);
    };
    struct Slot {
        size_t n = 0;
        uint32_t destination = 0; // IPv4, network order
        Ipv6Endpoint destination6;
        uint32_t generation = 0;
        uint16_t seq = 0;
        uint16_t socket = 0;
        bool active = false;
        // An IPv6 multicast destination: many hosts answer.
        bool group = false;
    };
    // The source address of a packet read, of either family.
    union PeerAddress {
        sockaddr_in v4;
        sockaddr_in6 v6;
    };

    bool watchSockets();
    // Takes a slot and a sequence for probe n and adds its request to the
    // batch; false when there is no room.
    bool queue(size_t n, uint32_t destination, const Ipv6Endpoint& destination6);
    // Sends the batch; the probes whose request could not go end unanswered.
    void sendPending();
    void onReadable(size_t socket, uint32_t events);
    void receive(Socket& socket);
    // arrival: the interface an IPv6 packet came in on, 0 when not known.
    void handlePacket(Socket& socket, const unsigned char* data, size_t len,
                      const PeerAddress& from, uint32_t arrival);
    // The slot of the probe in flight that an ICMP message answers in all
    // but its source, -1 when none does.
    int32_t matchEcho(const Socket& socket, const unsigned char* icmp, size_t len) const;
    // A matching reply to group probe `slot` from source, come in on arrival.
    void groupAnswered(uint32_t slot, const Ipv6Endpoint& source, uint32_t arrival);
    // Frees probe n's slot; false when n holds none (not in flight).
    bool release(size_t n);
    void freeSlot(uint32_t slot);
    void answered(uint32_t slot);
    void ended(size_t n, bool replied);
    void fillRandom(unsigned char* out, int n);

    ProbeLoop& m_loop;
    const IcmpEcho::Family m_family;
    TargetOf m_targetOf;
    Target6Of m_target6Of;
    Result m_result;
    GroupReply m_groupReply;
    ProbePacer* m_pacer = nullptr;

    std::vector<std::unique_ptr<IcmpEcho>> m_endpoints;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::vector<Slot> m_slots;
    std::vector<unsigned char> m_random; // MaxRandomBytes per slot
    std::vector<uint32_t> m_freeSlots;
    std::unordered_map<size_t, uint32_t> m_slotOf;
    // The sources that answered each group probe in flight, by slot.
    std::unordered_map<uint32_t, std::set<std::array<uint8_t, 16>>> m_groupSources;
    int m_maxInFlight = 0;
    int m_inFlight = 0;
    int m_peakInFlight = 0;
    uint64_t m_unmatched = 0;
    size_t m_nextSocket = 0;

    // The request's layout: text bytes, then random ones, then blanks.
    int m_randomFrom = 0;
    int m_randomBytes = 0;
    QByteArray m_template; // the request data with its random part left blank

    // Random bytes drawn from the system in blocks, not one call per probe.
    std::vector<unsigned char> m_pool;
    size_t m_poolUsed = 0;

    // The batch being built for sendmmsg, its packets side by side in
    // m_sendBuffers. A probe that ends before the batch goes (a cancel)
    // leaves its entry behind, known by the slot's generation.
    struct PendingSend {
        uint32_t slot;
        uint32_t generation;
    };
    std::vector<PendingSend> m_pending;
    std::vector<unsigned char> m_sendBuffers;
    std::vector<unsigned char> m_recvBuffers;
    // Replies are being read: the sends they make room for wait for the
    // read's end, to go out together.
    bool m_receiving = false;
    bool m_flushing = false;
};
