// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ArpProbe.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Frames one call puts on the wire before it lets the loop turn (unpaced).
constexpr size_t SendsPerPump = 512;
// Datagrams read from one socket per wake-up.
constexpr int ReadsPerWake = 64;

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

ArpProbe::ArpProbe(ProbeLoop& loop, TargetOf targetOf, Ended ended, Conflict conflict,
                   Options options)
    : m_loop(loop), m_targetOf(std::move(targetOf)), m_ended(std::move(ended)),
      m_conflict(std::move(conflict)), m_options(options) {
    m_options.retries = std::max(m_options.retries, 0);
}

ArpProbe::~ArpProbe() {
    for (const auto& [n, probe] : m_probes) {
        for (ProbeLoop::TimerId t : probe.retries)
            m_loop.cancelTimer(t);
    }
    if (m_wireTimer)
        m_loop.cancelTimer(m_wireTimer);
    close();
}

::Result<void> ArpProbe::open(const std::vector<ArpInterface>& interfaces) {
    for (const ArpInterface& i : interfaces) {
        if (m_sockets.count(i.ifindex))
            continue;
        // Protocol 0 until bound: nothing from another interface is queued
        // in between.
        const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            const int err = errno;
            close();
            if (err == EPERM || err == EACCES)
                return failure(QCoreApplication::translate(
                                   "ArpProbe", "Unable to send ARP requests on %1: this needs "
                                               "root or the CAP_NET_RAW capability.")
                                   .arg(i.name),
                               err);
            return failure(
                QCoreApplication::translate("ArpProbe", "Unable to send ARP requests on %1: %2")
                    .arg(i.name, errorText(err)),
                err);
        }
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ARP);
        at.sll_ifindex = i.ifindex;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            const int err = errno;
            ::close(fd);
            close();
            return failure(QCoreApplication::translate("ArpProbe",
                                                       "Unable to listen for ARP replies on %1: %2")
                               .arg(i.name, errorText(err)),
                           err);
        }
        m_sockets.emplace(i.ifindex, Socket{fd, false});
    }
    return {};
}

void ArpProbe::close() {
    for (auto& [ifindex, socket] : m_sockets) {
        if (socket.watched)
            m_loop.unwatch(socket.fd);
        ::close(socket.fd);
    }
    m_sockets.clear();
    m_seen.clear();
}

std::chrono::nanoseconds ArpProbe::frameInterval() const {
    if (m_options.bitsPerSecond <= 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(int64_t(FrameBytes) * 8 * 1'000'000'000 /
                                    m_options.bitsPerSecond);
}

size_t ArpProbe::maxInFlight() const {
    const std::chrono::nanoseconds interval = frameInterval();
    if (interval.count() <= 0 || !m_pacer)
        return std::numeric_limits<size_t>::max();
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(m_pacer->timeout());
    const int64_t perProbe = interval.count() * (m_options.retries + 1);
    return size_t(std::max<int64_t>(1, window.count() / perProbe));
}

bool ArpProbe::watchSockets() {
    for (auto& [ifindex, socket] : m_sockets) {
        if (socket.watched)
            continue;
        const int index = ifindex;
        if (!m_loop.watch(socket.fd, EPOLLIN, [this, index](uint32_t) { onReadable(index); }))
            return false;
        socket.watched = true;
    }
    return true;
}

void ArpProbe::send(size_t n) {
    const std::optional<Target> target = m_targetOf ? m_targetOf(n) : std::nullopt;
    if (!target || !m_sockets.count(target->interface.ifindex) || !watchSockets() ||
        m_probes.count(n)) {
        finishUnsent(n);
        return;
    }
    // More than the link's pace carries: the pacer holds it, and no more
    // than are in flight now from here on.
    if (m_probes.size() >= maxInFlight() && m_pacer && m_pacer->giveBack(n))
        return;
    const uint64_t serial = m_nextSerial++;
    Probe probe;
    probe.target = *target;
    probe.serial = serial;
    // The requests of one window spaced evenly, the first at once.
    const auto window = m_pacer ? m_pacer->timeout() : std::chrono::milliseconds(0);
    const auto start = ProbeLoop::Clock::now();
    const int sends = m_options.retries + 1;
    for (int i = 1; i < sends; ++i) {
        probe.retries.push_back(m_loop.addTimer(start + window * i / sends, [this, n, serial] {
            const auto it = m_probes.find(n);
            if (it != m_probes.end() && it->second.serial == serial)
                enqueue(n, serial);
        }));
    }
    m_asked.emplace(keyOf(target->interface.ifindex, target->address), n);
    m_probes.emplace(n, std::move(probe));
    enqueue(n, serial);
}

void ArpProbe::enqueue(size_t n, uint64_t serial) {
    m_wire.push_back({n, serial});
    pump();
}

void ArpProbe::pump() {
    if (m_pumping)
        return;
    m_pumping = true;
    const std::chrono::nanoseconds interval = frameInterval();
    auto later = [this](ProbeLoop::Clock::time_point at) {
        if (m_wireTimer)
            m_loop.cancelTimer(m_wireTimer);
        m_wireTimer = m_loop.addTimer(at, [this] {
            m_wireTimer = 0;
            pump();
        });
    };
    size_t budget = SendsPerPump;
    for (;;) {
        while (!m_wire.empty()) {
            const Frame frame = m_wire.front();
            const auto it = m_probes.find(frame.n);
            if (it == m_probes.end() || it->second.serial != frame.serial) {
                m_wire.pop_front();
                continue;
            }
            const auto now = ProbeLoop::Clock::now();
            if (interval.count() > 0 && now < m_nextSlot) {
                later(m_nextSlot);
                break;
            }
            if (budget == 0) {
                later(now);
                break;
            }
            --budget;
            const int err = sendFrame(it->second);
            if (err == EAGAIN) {
                // The send queue is full: the frame waits for room.
                later(now +
                      std::max<std::chrono::nanoseconds>(interval, std::chrono::milliseconds(1)));
                break;
            }
            m_wire.pop_front();
            if (err)
                m_failed.push_back(frame.n);
            else
                ++m_requestsSent;
            if (interval.count() > 0)
                m_nextSlot = std::max(m_nextSlot, now) + interval;
        }
        if (m_failed.empty())
            break;
        // Their ends may send anew: those frames join the queue and go out
        // from this loop.
        const std::vector<size_t> failed = std::move(m_failed);
        m_failed.clear();
        for (size_t n : failed) {
            if (m_probes.count(n))
                finishUnsent(n);
        }
    }
    m_pumping = false;
}

int ArpProbe::sendFrame(const Probe& probe) {
    const ArpInterface& i = probe.target.interface;
    const auto socket = m_sockets.find(i.ifindex);
    if (socket == m_sockets.end())
        return EBADF;
    const QByteArray request = ArpPacket::request(i.mac, i.address, probe.target.address);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = i.ifindex;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    const ssize_t sent = ::sendto(socket->second.fd, request.constData(), size_t(request.size()), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == request.size())
        return 0;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR))
        return EAGAIN;
    return sent < 0 ? errno : EIO;
}

void ArpProbe::onReadable(int ifindex) {
    uint8_t buffer[256];
    for (int i = 0; i < ReadsPerWake; ++i) {
        // A handler may close the sockets.
        const auto socket = m_sockets.find(ifindex);
        if (socket == m_sockets.end())
            return;
        sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = ::recvfrom(socket->second.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Clear a pending socket error so the loop does not spin on it.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(socket->second.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            return;
        }
        // Our own requests as other packet sockets see them go out, and a
        // frame of another interface however it got here.
        if (from.sll_pkttype == PACKET_OUTGOING || from.sll_ifindex != ifindex) {
            ++m_unmatched;
            continue;
        }
        handle(ifindex, buffer, size_t(got));
    }
}

void ArpProbe::handle(int ifindex, const uint8_t* data, size_t size) {
    const std::optional<ArpPacket> reply = ArpPacket::parse(data, size);
    if (!reply || reply->op != ArpPacket::Reply || !ArpPacket::isUnicast(reply->senderMac)) {
        ++m_unmatched;
        return;
    }
    const uint64_t key = keyOf(ifindex, reply->senderIp);
    std::vector<size_t> answered;
    const auto [from, to] = m_asked.equal_range(key);
    for (auto it = from; it != to; ++it) {
        const Probe& probe = m_probes.at(it->second);
        if (probe.target.interface.address == reply->targetIp)
            answered.push_back(it->second);
    }
    auto seen = m_seen.find(key);
    if (answered.empty()) {
        if (seen == m_seen.end() || seen->second.local != reply->targetIp) {
            ++m_unmatched;
            return;
        }
    } else if (seen == m_seen.end()) {
        seen =
            m_seen.emplace(key, Seen{answered.front(), reply->targetIp, {reply->senderMac}}).first;
    }
    std::vector<MacAddress>& macs = seen->second.macs;
    if (std::find(macs.begin(), macs.end(), reply->senderMac) == macs.end()) {
        macs.push_back(reply->senderMac);
        if (m_conflict)
            m_conflict(seen->second.n, reply->senderMac);
    }
    for (size_t n : answered)
        finish(n, reply->senderMac);
}

bool ArpProbe::release(size_t n) {
    const auto it = m_probes.find(n);
    if (it == m_probes.end())
        return false;
    for (ProbeLoop::TimerId t : it->second.retries)
        m_loop.cancelTimer(t);
    const uint64_t key = keyOf(it->second.target.interface.ifindex, it->second.target.address);
    const auto [from, to] = m_asked.equal_range(key);
    for (auto a = from; a != to; ++a) {
        if (a->second == n) {
            m_asked.erase(a);
            break;
        }
    }
    m_probes.erase(it);
    if (m_probes.empty()) {
        m_wire.clear();
        if (m_wireTimer) {
            m_loop.cancelTimer(m_wireTimer);
            m_wireTimer = 0;
        }
    }
    return true;
}

void ArpProbe::finish(size_t n, std::optional<MacAddress> mac) {
    release(n);
    if (m_ended)
        m_ended(n, mac);
    if (m_pacer)
        m_pacer->ended(n);
}

void ArpProbe::finishUnsent(size_t n) {
    if (!m_unsent) {
        finish(n, std::nullopt);
        return;
    }
    release(n);
    m_unsent(n);
    if (m_pacer)
        m_pacer->ended(n);
}

void ArpProbe::timedOut(size_t n) {
    if (release(n) && m_ended)
        m_ended(n, std::nullopt);
}

void ArpProbe::dropped(size_t n) {
    release(n);
}
