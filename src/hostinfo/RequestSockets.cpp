// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/RequestSockets.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The system's range for ports it hands out itself; request ports are drawn
// from it, so they never take a port a server may want.
bool readEphemeralPortRange(uint16_t* first, uint16_t* last) {
    std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re");
    if (!f)
        return false;
    unsigned a = 0;
    unsigned b = 0;
    const bool ok = std::fscanf(f, "%u %u", &a, &b) == 2 && a >= 1024 && a <= b && b <= 65535;
    std::fclose(f);
    if (ok) {
        *first = uint16_t(a);
        *last = uint16_t(b);
    }
    return ok;
}

constexpr std::chrono::milliseconds ReapInterval{250};

} // namespace

RequestSockets::RequestSockets(ProbeLoop& loop, Counters& counters)
    : m_loop(loop), m_counters(counters) {
    readEphemeralPortRange(&m_portFirst, &m_portLast);
}

RequestSockets::~RequestSockets() {
    if (m_reapTimer)
        m_loop.cancelTimer(m_reapTimer);
    for (const auto& [fd, entry] : m_sockets) {
        m_loop.unwatch(fd);
        ::close(fd);
    }
    m_counters.open.fetch_sub(int(m_sockets.size()));
}

int RequestSockets::open(Reader reader) {
    int fd = openOne();
    // Out of descriptors: a lingering socket is worth less than a request.
    while (fd < 0 && (errno == EMFILE || errno == ENFILE) && closeOldestLingering())
        fd = openOne();
    if (fd < 0)
        return -1;
    m_sockets[fd] = Entry{m_nextSerial++, std::move(reader), {}};
    m_counters.open.fetch_add(1);
    return fd;
}

int RequestSockets::openOne() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Without this an unconnected UDP socket never learns of ICMP errors.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const auto bindTo = [&](uint16_t port) {
        local.sin_port = htons(port);
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    };
    const quint32 span = quint32(m_portLast - m_portFirst) + 1;
    bool bound = false;
    for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
        bound = bindTo(uint16_t(m_portFirst + QRandomGenerator::system()->bounded(span)));
        if (!bound && errno != EADDRINUSE)
            break;
    }
    // A crowded range: the kernel's own pick is random as well.
    if (!bound)
        bound = bindTo(0);
    socklen_t len = sizeof local;
    if (!bound || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        !m_loop.watch(fd, EPOLLIN, [this, fd](uint32_t) { onReady(fd); })) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    m_counters.lastPort.store(ntohs(local.sin_port));
    return fd;
}

void RequestSockets::onReady(int fd) {
    const auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return;
    m_counters.reads.fetch_add(1);
    if (!it->second.reader) {
        drain(fd);
        return;
    }
    // A copy: the reader may open and close sockets.
    const Reader reader = it->second.reader;
    reader(fd);
}

void RequestSockets::drain(int fd) {
    uint8_t buffer[600];
    if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC) >= 0)
        return;
    // Bounded: the queue is short, and the loop calls again while there is more.
    uint8_t control[512];
    for (int k = 0; k < 64; ++k) {
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
    }
}

void RequestSockets::retire(int fd) {
    const auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || !it->second.reader)
        return;
    it->second.reader = nullptr;
    it->second.retiredAt = ProbeLoop::Clock::now();
    m_lingering.emplace_back(fd, it->second.serial);
    while (m_lingering.size() > size_t(MaxLingering))
        closeOldestLingering();
    armReap();
}

void RequestSockets::close(int fd) {
    if (m_sockets.count(fd))
        closeEntry(fd);
}

void RequestSockets::closeEntry(int fd) {
    m_loop.unwatch(fd);
    ::close(fd);
    m_sockets.erase(fd);
    m_counters.open.fetch_sub(1);
}

bool RequestSockets::closeOldestLingering() {
    while (!m_lingering.empty()) {
        const auto [fd, serial] = m_lingering.front();
        m_lingering.pop_front();
        const auto it = m_sockets.find(fd);
        // Closed at once meanwhile, its number perhaps taken by a new socket.
        if (it == m_sockets.end() || it->second.serial != serial)
            continue;
        closeEntry(fd);
        return true;
    }
    return false;
}

void RequestSockets::armReap() {
    if (m_reapTimer || m_lingering.empty())
        return;
    m_reapTimer = m_loop.addTimer(ReapInterval, [this] {
        m_reapTimer = 0;
        reap();
    });
}

void RequestSockets::reap() {
    const auto now = ProbeLoop::Clock::now();
    while (!m_lingering.empty()) {
        const auto [fd, serial] = m_lingering.front();
        const auto it = m_sockets.find(fd);
        const bool live = it != m_sockets.end() && it->second.serial == serial;
        if (live && now - it->second.retiredAt < Linger)
            break;
        m_lingering.pop_front();
        if (live)
            closeEntry(fd);
    }
    armReap();
}
