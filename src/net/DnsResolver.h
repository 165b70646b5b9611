// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ProbeLoop.h"
#include "platform/Result.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

struct ares_channeldata;

// Name and address lookups that never block a thread: the queries go out on
// the resolver library's sockets, which a ProbeLoop watches, and its
// retransmissions and time-outs run on a loop timer. The hosts file comes
// first, then the name servers of resolv.conf, as the system resolver does
// here, and the answers are the ones the system resolver gives: the first
// IPv4 address of a name, the registered name of an address.
//
// Everything after construction runs on the loop thread (open() also before
// the loop uses the resolver), and so does every done callback, never from
// inside the call that started its lookup. The loop must outlive the
// resolver, and a done callback must not destroy the resolver. Destroying
// it, on the loop thread or once the loop's thread has ended, drops every
// lookup in flight unreported and never waits for a server.
class DnsResolver {
public:
    // ipv4NetworkOrder: the name's first IPv4 address; nothing when it has none.
    using NameDone = std::function<void(std::optional<uint32_t> ipv4NetworkOrder)>;
    // The address's name with its control characters blanked; empty when it has none.
    using AddressDone = std::function<void(const QString& name)>;

    explicit DnsResolver(ProbeLoop& loop);
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // Reads the hosts file and resolv.conf; fails when the resolver cannot
    // be set up. Call once, before the first lookup.
    Result<void> open();
    // A resolver on loop, opened; fails as open() does.
    static Result<std::unique_ptr<DnsResolver>> opened(ProbeLoop& loop);

    // Each returns the lookup's id (never 0). done runs once, unless the
    // lookup is cancelled.
    uint64_t lookUpName(const QString& name, NameDone done);
    uint64_t lookUpAddress(uint32_t ipv4NetworkOrder, AddressDone done);
    // The same for an IPv6 address given as its 16 bytes (its ip6.arpa name).
    uint64_t lookUpAddress6(const std::array<uint8_t, 16>& bytes, AddressDone done);
    // done never runs; an unknown or finished id is ignored.
    void cancel(uint64_t id);
    // No done runs for any lookup started before.
    void cancelAll();
    // Lookups whose done has neither run nor been cancelled.
    size_t pending() const { return m_lookups.size(); }

private:
    struct Lookup {
        QString name;
        // An address lookup: IPv4 in network order, or IPv6.
        uint32_t address = 0;
        std::array<uint8_t, 16> address6{};
        bool ipv6 = false;
        bool byName = true;
        NameDone nameDone;
        AddressDone addressDone;
        // Until the lookup starts (on the loop's next turn).
        ProbeLoop::TimerId startTimer = 0;
        // Its query is with the library.
        bool started = false;
    };
    struct Ticket;

    // Files the lookup, to start on the loop's next turn; its id.
    uint64_t add(Lookup lookup);
    void start(uint64_t id);
    // Takes the lookup out of the table; false when it was cancelled.
    bool take(uint64_t id, Lookup* out);
    void onSocketState(int fd, bool readable, bool writable);
    void process(int readFd, int writeFd);
    void rearmTimer();
    // Drops the library's own queries once nobody waits for one.
    void dropQueriesIfIdle();

    static void nameAnswered(void* arg, int status, int timeouts, struct ares_addrinfo* result);
    static void addressAnswered(void* arg, int status, int timeouts, struct hostent* host);
    static void socketStateChanged(void* data, int fd, int readable, int writable);

    ProbeLoop& m_loop;
    ares_channeldata* m_channel = nullptr;
    std::unordered_map<uint64_t, Lookup> m_lookups;
    std::unordered_set<int> m_watched;
    uint64_t m_nextId = 1;
    ProbeLoop::TimerId m_timer = 0;
    // When m_timer is due, and how long a query's first try waits: a query
    // started while the timer is due before that needs no new timer.
    std::chrono::steady_clock::time_point m_timerDue{};
    std::chrono::milliseconds m_firstTryTimeout{0};
    ProbeLoop::TimerId m_dropTimer = 0;
    // Queries the library holds, and how many of them a live lookup waits for.
    size_t m_libraryQueries = 0;
    size_t m_startedLookups = 0;
    // Calls into the library under way: a callback from one must not call
    // back into it where the library forbids that.
    int m_inLibrary = 0;
    bool m_destroying = false;
};
