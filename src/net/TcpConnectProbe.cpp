// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/TcpConnectProbe.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool resourcesExhausted(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EAGAIN ||
           err == EADDRNOTAVAIL || err == ENOSPC;
}

// What a connect call says about an attempt under way.
enum class ConnectState { Connected, Pending, Failed, NoResources };

// Entries read from one error queue at most: a SYN and its few resends draw
// no more ICMP errors than that.
constexpr int ErrorQueueReads = 16;

// Empties the socket's error queue; true when an entry came from ICMP or
// ICMPv6 (an unreachable of any kind, sent by a router, a firewall or the
// host).
bool icmpErrorQueued(int fd) {
    bool icmp = false;
    for (int i = 0; i < ErrorQueueReads; ++i) {
        char data[64];
        alignas(cmsghdr) char control[256];
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const bool error = (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                               (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR);
            if (!error || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err e;
            std::memcpy(&e, CMSG_DATA(c), sizeof e);
            if (e.ee_origin == SO_EE_ORIGIN_ICMP || e.ee_origin == SO_EE_ORIGIN_ICMP6)
                icmp = true;
        }
    }
    return icmp;
}

int connectCall(int fd, const TcpConnectProbe::Target& t) {
    if (t.ipv6) {
        const sockaddr_in6 target = t.ipv6->toSockaddr(t.port);
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(t.port);
    target.sin_addr.s_addr = htonl(t.addr);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

ConnectState connectTo(int fd, const TcpConnectProbe::Target& t) {
    if (connectCall(fd, t) == 0)
        return ConnectState::Connected;
    const int err = errno;
    if (err == EISCONN)
        return ConnectState::Connected;
    if (err == EINPROGRESS || err == EALREADY || err == EINTR)
        return ConnectState::Pending;
    return resourcesExhausted(err) ? ConnectState::NoResources : ConnectState::Failed;
}

int openSocket(bool ipv6) {
    const int fd =
        ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fd;
    // ICMP errors for the SYN are queued on the socket, so that a refusal
    // can be told from a reject that ICMP brought.
    const int on = 1;
    const int rc = ipv6 ? ::setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on)
                        : ::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The socket's own address (peer false) or its peer's, of either family.
bool socketAddress(int fd, bool peer, sockaddr_storage& out) {
    socklen_t len = sizeof out;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&out), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&out), &len);
    return rc == 0;
}

// The same address and port. The scope of an IPv6 address is left aside: a
// connection's two ends that share address and port share the link too.
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// The target is the address and port a socket address names.
bool isTargetOf(const TcpConnectProbe::Target& t, const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        return !t.ipv6 && t.port == ntohs(x.sin_port) && t.addr == ntohl(x.sin_addr.s_addr);
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        return t.ipv6 && t.port == ntohs(x.sin6_port) &&
               std::memcmp(t.ipv6->bytes.data(), &x.sin6_addr, t.ipv6->bytes.size()) == 0;
    }
    return false;
}

} // namespace

TcpConnectProbe::TcpConnectProbe(ProbeLoop& loop, TargetOf targetOf, Result result)
    : m_loop(loop), m_targetOf(std::move(targetOf)), m_result(std::move(result)) {}

TcpConnectProbe::~TcpConnectProbe() {
    for (auto& [n, a] : m_attempts) {
        if (a.watched)
            m_loop.unwatch(a.fd);
        ::close(a.fd);
    }
    for (int fd : m_idle)
        ::close(fd);
    for (int fd : m_idle6)
        ::close(fd);
}

int TcpConnectProbe::takeSocket(bool ipv6) {
    std::vector<int>& idle = ipv6 ? m_idle6 : m_idle;
    if (!idle.empty()) {
        const int fd = idle.back();
        idle.pop_back();
        return fd;
    }
    return openSocket(ipv6);
}

void TcpConnectProbe::send(size_t n) {
    const std::optional<Target> target = m_targetOf(n);
    if (!target) {
        finish(n, Outcome::NoAnswer);
        return;
    }
    const int fd = takeSocket(target->ipv6.has_value());
    if (fd < 0) {
        // Probes in flight hold sockets: this one waits until one of them ends.
        if (!resourcesExhausted(errno) || !m_pacer->giveBack(n))
            finish(n, Outcome::NoAnswer);
        return;
    }
    m_attempts[n] = Attempt{fd, *target, false, false};
    ConnectState state = connectTo(fd, *target);
    int err = errno;
    // On loopback (and other fast paths) the answer is often in by now: a
    // second connect call says how the first is doing.
    if (state == ConnectState::Pending) {
        state = connectTo(fd, *target);
        err = errno;
    }
    switch (state) {
    case ConnectState::Connected:
        completed(n);
        return;
    case ConnectState::Failed:
        failed(n, err); // refused, unreachable, ...: the attempt is over
        return;
    case ConnectState::NoResources:
        // No source port left to this host: probes in flight will free one.
        if (m_pacer->inFlightCount() > 1) {
            release(n, true);
            if (m_pacer->giveBack(n))
                return;
            finish(n, Outcome::NoAnswer);
            return;
        }
        failed(n, err);
        return;
    case ConnectState::Pending:
        break;
    }
    if (!m_loop.watch(fd, EPOLLOUT, [this, n](uint32_t events) { onEvents(n, events); })) {
        const int err = errno;
        release(n, false);
        if (!resourcesExhausted(err) || !m_pacer->giveBack(n))
            finish(n, Outcome::NoAnswer);
        return;
    }
    m_attempts[n].watched = true;
}

void TcpConnectProbe::onEvents(size_t n, uint32_t events) {
    auto it = m_attempts.find(n);
    if (it == m_attempts.end())
        return;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(it->second.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err == 0 && (events & EPOLLOUT) && !(events & EPOLLERR))
        completed(n);
    else if (err != 0 || (events & (EPOLLERR | EPOLLHUP)))
        failed(n, err);
    // Anything else is no answer yet.
}

void TcpConnectProbe::completed(size_t n) {
    Attempt& a = m_attempts.at(n);
    bool open = !a.pairedWithOwn;
    sockaddr_storage local{}, peer{};
    if (open && socketAddress(a.fd, false, local) && socketAddress(a.fd, true, peer)) {
        // Connected to itself; or another attempt in flight from the peer's
        // port to ours is the other half of a connection between two of our
        // own sockets. Rare (open ports only), so the look through the
        // attempts may cost calls.
        if (sameEndpoint(local, peer))
            open = false;
        for (auto& [m, o] : m_attempts) {
            if (!open || m == n || !isTargetOf(o.target, local))
                continue;
            sockaddr_storage theirs{};
            if (socketAddress(o.fd, false, theirs) && sameEndpoint(theirs, peer)) {
                o.pairedWithOwn = true;
                open = false;
            }
        }
    } else {
        // Not connected after all (the peer is gone again): no open port.
        open = false;
    }
    release(n, false);
    finish(n, open ? Outcome::Open : Outcome::NoAnswer);
}

void TcpConnectProbe::failed(size_t n, int err) {
    Attempt& a = m_attempts.at(n);
    // The queue is read whatever the error, so that a socket kept for reuse
    // starts with nothing in it.
    const bool icmp = icmpErrorQueued(a.fd);
    const bool refused = err == ECONNREFUSED && !icmp;
    // Only a refused socket is unconnected with nothing pending: any other
    // failure may still get errors from the old attempt.
    release(n, refused);
    finish(n, refused ? Outcome::Refused : Outcome::NoAnswer);
}

void TcpConnectProbe::release(size_t n, bool reusable) {
    auto it = m_attempts.find(n);
    if (it == m_attempts.end())
        return;
    const Attempt a = it->second;
    m_attempts.erase(it);
    if (a.watched)
        m_loop.unwatch(a.fd);
    // A connect through a link-local scope bound the socket to that
    // interface for good: such a socket is not kept.
    if (reusable && !(a.target.ipv6 && a.target.ipv6->scopeId != 0))
        (a.target.ipv6 ? m_idle6 : m_idle).push_back(a.fd);
    else
        ::close(a.fd);
}

void TcpConnectProbe::finish(size_t n, Outcome outcome) {
    if (m_result)
        m_result(n, outcome);
    m_pacer->ended(n);
}

void TcpConnectProbe::timedOut(size_t n) {
    // Still pending: abandoned, socket and all.
    release(n, false);
    if (m_result)
        m_result(n, Outcome::NoAnswer);
}

void TcpConnectProbe::dropped(size_t n) {
    release(n, false);
}

bool TcpConnectProbe::connectedToItself(int fd) {
    sockaddr_storage local{}, peer{};
    return socketAddress(fd, false, local) && socketAddress(fd, true, peer) &&
           sameEndpoint(local, peer);
}
