// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ProbeLoop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

// The UDP sockets of the node status requests, on the probe loop's thread.
//
// Each request goes out from a socket of its own, bound to a random port of
// the system's ephemeral range (drawn from its cryptographic source), and
// watched by the loop. While the request's wait is open its datagrams go to
// the reader given at open(); once the wait is over the socket lingers a
// little (Linger) so that a late answer is read and dropped quietly instead
// of drawing a port-unreachable, and at most MaxLingering linger at once (the
// oldest close first). So the sockets open at any time are the requests in
// flight plus at most MaxLingering.
//
// Loop thread only, but for the counters; the destructor runs there or once
// the loop has ended.
class RequestSockets {
public:
    static constexpr std::chrono::milliseconds Linger{3000};
    static constexpr int MaxLingering = 256;

    // Readable from any thread (for tests and measurements).
    struct Counters {
        // Datagram reads, one per ready socket, matching or not.
        std::atomic<int> reads{0};
        std::atomic<int> open{0};
        // Local port of the newest socket.
        std::atomic<uint16_t> lastPort{0};
    };
    // Gets the socket when it is ready to read; it reads one datagram.
    using Reader = std::function<void(int fd)>;

    RequestSockets(ProbeLoop& loop, Counters& counters);
    ~RequestSockets();
    RequestSockets(const RequestSockets&) = delete;
    RequestSockets& operator=(const RequestSockets&) = delete;

    // A socket with ICMP errors queued (IP_RECVERR), bound and watched;
    // -1 (errno set) when none opens. When the descriptors run out, the
    // oldest lingering socket makes room.
    int open(Reader reader);
    // The request's wait is over: the socket lingers, its datagrams dropped.
    void retire(int fd);
    // Nothing went out from the socket: it closes at once.
    void close(int fd);
    // Reads one datagram of fd and drops it (a lingering socket's lot), or
    // takes its queued errors when there is none.
    static void drain(int fd);
    size_t lingering() const { return m_lingering.size(); }

private:
    struct Entry {
        uint64_t serial = 0;
        Reader reader; // empty once retired
        ProbeLoop::Clock::time_point retiredAt;
    };
    int openOne();
    void onReady(int fd);
    void closeEntry(int fd);
    bool closeOldestLingering();
    void reap();
    void armReap();

    ProbeLoop& m_loop;
    Counters& m_counters;
    std::unordered_map<int, Entry> m_sockets;
    // Retired sockets, oldest first, with their serials (a number may be reused).
    std::deque<std::pair<int, uint64_t>> m_lingering;
    uint64_t m_nextSerial = 1;
    ProbeLoop::TimerId m_reapTimer = 0;
    uint16_t m_portFirst = 32768;
    uint16_t m_portLast = 60999;
};
