// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/IcmpEcho.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// Many ICMP echo probes in flight at once from one thread: non-blocking
// sockets (datagram first, raw second, as IcmpEcho opens them), sends and
// receives in batches, and one deadline per probe kept in send order (every
// probe has the same timeout, so the oldest always expires first).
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
// One thread drives an engine; nothing here is thread-safe but the stop
// request given to run().
class IcmpEchoEngine {
public:
    static constexpr int MaxInFlight = 65536;
    static constexpr int MaxInFlightPerSocket = 16384;
    // Largest number of random bytes one request carries.
    static constexpr int MaxRandomBytes = 32;

    struct Options {
        int timeoutMs = 2000;
        int size = 56;
        int ttl = 64;
        int flags = 0;
        QByteArray payload;
    };

    // Fills tag and destination (network byte order) with the next probe to
    // send; false when there is none left. Called only while there is room
    // for one more probe in flight.
    using NextTarget = std::function<bool(uint64_t& tag, uint32_t& destination)>;
    // A probe has ended: answered, or its timeout passed (or its send failed).
    using ProbeEnded = std::function<void(uint64_t tag, bool replied)>;
    // Called once per turn of the loop; returns how many milliseconds may pass
    // before it wants to be called again (-1: no wish).
    using Tick = std::function<int()>;

    IcmpEchoEngine() = default;
    ~IcmpEchoEngine();
    IcmpEchoEngine(const IcmpEchoEngine&) = delete;
    IcmpEchoEngine& operator=(const IcmpEchoEngine&) = delete;

    // Opens enough sockets for maxInFlight probes (clamped to 1..MaxInFlight).
    // False when one does not open; lastError() then says why, as
    // IcmpEcho::open() does.
    bool open(int maxInFlight, IcmpEcho::Preference preference = IcmpEcho::Preference::Auto);
    void close();
    int lastError() const { return m_lastError; }
    IcmpEcho::Kind kind() const;
    int maxInFlight() const { return m_maxInFlight; }
    int socketCount() const { return int(m_sockets.size()); }

    // Keeps up to maxInFlight() probes in flight, a new one sent as soon as
    // one ends, until next() has no more and every probe has ended. A stop
    // request ends the run at once: probes in flight are dropped unreported.
    void run(const Options& options, const NextTarget& next, const ProbeEnded& ended,
             const Tick& tick, std::stop_token stop);

    // Most probes that were in flight at once during the last run.
    int peakInFlight() const { return m_peakInFlight; }
    // Packets read during the last run that matched no probe in flight.
    uint64_t unmatched() const { return m_unmatched; }

private:
    struct Socket {
        int fd = -1;
        IcmpEcho::Kind kind = IcmpEcho::Kind::None;
        uint16_t ident = 0;
        uint16_t nextSeq = 0;
        int inFlight = 0;
        // The slot holding each sequence number, -1 when none does.
        std::vector<int32_t> bySeq = std::vector<int32_t>(65536, -1);
    };
    struct Slot {
        uint64_t tag = 0;
        uint32_t destination = 0; // network order
        uint32_t generation = 0;
        uint16_t seq = 0;
        uint16_t socket = 0;
        bool active = false;
    };
    struct Deadline {
        int64_t at; // steady clock, nanoseconds
        uint32_t slot;
        uint32_t generation;
    };

    bool queueProbe(uint64_t tag, uint32_t destination, int64_t now);
    void flushSends(std::vector<int>& failedSlots);
    void receive(Socket& socket, int budget);
    void handlePacket(Socket& socket, const unsigned char* data, size_t len, uint32_t from);
    void endProbe(uint32_t slot, bool replied);
    void expire(int64_t now);
    void fillRandom(unsigned char* out, int n);

    std::vector<std::unique_ptr<IcmpEcho>> m_endpoints;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::vector<Slot> m_slots;
    std::vector<unsigned char> m_random; // MaxRandomBytes per slot
    std::vector<uint32_t> m_freeSlots;
    std::deque<Deadline> m_deadlines;
    int m_maxInFlight = 0;
    int m_inFlight = 0;
    int m_peakInFlight = 0;
    uint64_t m_unmatched = 0;
    int m_lastError = 0;
    size_t m_nextSocket = 0;

    // The request's layout for this run: text bytes, then random ones, then blanks.
    Options m_options;
    int m_textBytes = 0;
    int m_randomFrom = 0;
    int m_randomBytes = 0;
    QByteArray m_template; // the request data with its random part left blank
    const ProbeEnded* m_ended = nullptr;

    // Random bytes drawn from the system in blocks, not one call per probe.
    std::vector<unsigned char> m_pool;
    size_t m_poolUsed = 0;

    // The batch being built for sendmmsg.
    struct PendingSend {
        uint32_t slot;
    };
    std::vector<PendingSend> m_pending;
    std::vector<unsigned char> m_sendBuffers;
    std::vector<unsigned char> m_recvBuffers;
    int m_wakeFd = -1;
};
