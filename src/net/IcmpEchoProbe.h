// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/IcmpEcho.h"
#include "net/ProbeLoop.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The ICMP echo probe as a probe kind of the loop: many echo requests in
// flight at once over non-blocking sockets (datagram first, raw second, as
// IcmpEcho opens them), sent and read in batches. The sends of one round of
// the pacer, and those that the replies of one read make room for, go out
// in one sendmmsg per socket.
//
// Matching is as strict as for a single echo: a reply counts only when it is
// an echo reply carrying our identifier, the sequence of a probe in flight,
// that probe's destination as its source and that probe's data (the payload
// text and random bytes of its own), with a correct checksum (which the
// kernel checks for datagram sockets only). ICMP errors never end a probe as
// answered; a second copy of a reply finds its probe gone and is dropped.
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
    // Probe n ended: answered, or not (timed out, never sent). Dropped probes
    // are not reported.
    using Result = std::function<void(size_t n, bool replied)>;

    IcmpEchoProbe(ProbeLoop& loop, TargetOf targetOf, Result result);
    // Unwatches and closes its sockets (on the loop thread, or once the
    // loop's thread has ended).
    ~IcmpEchoProbe() override;
    IcmpEchoProbe(const IcmpEchoProbe&) = delete;
    IcmpEchoProbe& operator=(const IcmpEchoProbe&) = delete;

    // Opens enough sockets for maxInFlight probes (clamped to 1..MaxInFlight)
    // and lays out the requests. Fails as IcmpEcho::open() does when one
    // does not open. Call once.
    ::Result<void> open(int maxInFlight, IcmpEcho::Preference preference, const Options& options);
    IcmpEcho::Kind kind() const;
    int maxInFlight() const { return m_maxInFlight; }
    int socketCount() const { return int(m_sockets.size()); }

    // The pacer that sends this kind's probes; set before it starts. Its
    // limit should not pass maxInFlight(): a probe beyond it ends unanswered.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }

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
        uint32_t destination = 0; // network order
        uint32_t generation = 0;
        uint16_t seq = 0;
        uint16_t socket = 0;
        bool active = false;
    };

    bool watchSockets();
    // Takes a slot and a sequence for probe n and adds its request to the
    // batch; false when there is no room.
    bool queue(size_t n, uint32_t destination);
    // Sends the batch; the probes whose request could not go end unanswered.
    void sendPending();
    void onReadable(size_t socket, uint32_t events);
    void receive(Socket& socket);
    void handlePacket(Socket& socket, const unsigned char* data, size_t len, uint32_t from);
    // Frees probe n's slot; false when n holds none (not in flight).
    bool release(size_t n);
    void freeSlot(uint32_t slot);
    void answered(uint32_t slot);
    void ended(size_t n, bool replied);
    void fillRandom(unsigned char* out, int n);

    ProbeLoop& m_loop;
    TargetOf m_targetOf;
    Result m_result;
    ProbePacer* m_pacer = nullptr;

    std::vector<std::unique_ptr<IcmpEcho>> m_endpoints;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::vector<Slot> m_slots;
    std::vector<unsigned char> m_random; // MaxRandomBytes per slot
    std::vector<uint32_t> m_freeSlots;
    std::unordered_map<size_t, uint32_t> m_slotOf;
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
