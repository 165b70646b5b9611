// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv6Endpoint.h"
#include "net/ProbeLoop.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// The TCP connect probe as a probe kind of the loop: a non-blocking connect
// to one address and port. A probe ends as soon as the attempt completes:
// connected (open), reset by the target (refused) or failed in any other way
// (no answer); only an attempt that gets no answer at all waits its full
// deadline.
//
// A refusal tells that the host is there, so it must come from the host: the
// kernel reports an ICMP port-unreachable for a SYN (what a router's or a
// firewall's reject sends for an address that may hold no host) with the
// same ECONNREFUSED as a reset, and so it does for an ICMPv6 one. Every
// socket asks for the ICMP errors it gets (IP_RECVERR, IPV6_RECVERR), and a
// failed attempt with one in its error queue is no answer, not a refusal.
//
// A connection counts as an open port only when it reached someone else: a
// probe of a local port that the system also picked as the probe's own
// source port connects to itself (TCP simultaneous open), and two probes in
// flight can connect to each other the same way. Neither is an open port.
//
// Loop thread only, like the pacer that drives it.
class TcpConnectProbe final : public ProbeKind {
public:
    struct Target {
        Target() = default;
        Target(uint32_t ipv4HostOrder, uint16_t toPort) : addr(ipv4HostOrder), port(toPort) {}
        Target(const Ipv6Endpoint& to, uint16_t toPort) : port(toPort), ipv6(to) {}

        uint32_t addr = 0; // host order
        uint16_t port = 0;
        // Set: the attempt goes to [ipv6]:port through its scope, and addr
        // is ignored.
        std::optional<Ipv6Endpoint> ipv6;
    };
    // Probe n's target, asked once per send; none: nothing to try, the probe
    // ends at once with no answer.
    using TargetOf = std::function<std::optional<Target>(size_t n)>;
    // How a probe ended.
    enum class Outcome {
        Open,     // connected to someone else than ourselves
        Refused,  // the target itself reset the attempt
        NoAnswer, // timed out, unreachable, an ICMP error, or it could not go out
    };
    // Probe n ended, answered or timed out (dropped probes are not reported).
    using Result = std::function<void(size_t n, Outcome outcome)>;

    TcpConnectProbe(ProbeLoop& loop, TargetOf targetOf, Result result);

    // True for a socket whose connection reached itself: probing a local
    // port that the system also picked as the source port "connects" with no
    // listener at all (TCP simultaneous open), which is no open port. IPv4
    // and IPv6 sockets alike.
    static bool connectedToItself(int fd);
    // Closes every socket it holds.
    ~TcpConnectProbe() override;
    TcpConnectProbe(const TcpConnectProbe&) = delete;
    TcpConnectProbe& operator=(const TcpConnectProbe&) = delete;

    // The pacer that sends this kind's probes; set before it starts.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override;

    // Sockets open right now, in flight or kept for reuse (for tests).
    size_t socketCount() const { return m_attempts.size() + m_idle.size() + m_idle6.size(); }

private:
    struct Attempt {
        int fd = -1;
        Target target;
        bool watched = false;
        // Its connection was met by another probe of ours: no open port.
        bool pairedWithOwn = false;
    };

    void completed(size_t n);
    // The attempt failed with err: refused by the target, or no answer.
    void failed(size_t n, int err);
    void onEvents(size_t n, uint32_t events);
    void finish(size_t n, Outcome outcome);
    // Takes probe n's attempt out of the table and closes its socket, or
    // keeps it for reuse when it is unconnected again.
    void release(size_t n, bool reusable);
    int takeSocket(bool ipv6);

    ProbeLoop& m_loop;
    TargetOf m_targetOf;
    Result m_result;
    ProbePacer* m_pacer = nullptr;
    std::unordered_map<size_t, Attempt> m_attempts;
    // Sockets of attempts that the target refused: unconnected again, with
    // nothing in their error queue, so the next attempt connects them
    // without a socket of its own (unless a link-local scope bound them to
    // its interface). Not watched, so they report nothing while they wait.
    // Kept by family: a socket only ever connects to its own.
    std::vector<int> m_idle;
    std::vector<int> m_idle6;
};
