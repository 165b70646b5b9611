// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/NdProbe.h"

#include "net/NdPacket.h"

#include <QCoreApplication>

#include <netinet/icmp6.h>
#include <netinet/in.h>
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
// Datagrams read per wake-up.
constexpr int ReadsPerWake = 64;
// The hop limit of every neighbour discovery message: a receiver knows by
// it that the message was not routed.
constexpr int LinkHopLimit = 255;

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

NdProbe::NdProbe(ProbeLoop& loop, TargetOf targetOf, Ended ended, Conflict conflict,
                 Options options)
    : m_loop(loop), m_targetOf(std::move(targetOf)), m_ended(std::move(ended)),
      m_conflict(std::move(conflict)), m_options(options) {
    m_options.retries = std::max(m_options.retries, 0);
}

NdProbe::~NdProbe() {
    for (const auto& [n, probe] : m_probes) {
        for (ProbeLoop::TimerId t : probe.retries)
            m_loop.cancelTimer(t);
    }
    if (m_wireTimer)
        m_loop.cancelTimer(m_wireTimer);
    close();
}

::Result<void> NdProbe::open(const std::vector<Ipv6InterfaceAddress>& interfaces) {
    if (m_fd < 0) {
        if (::Result<void> opened = openSocket(); !opened)
            return opened;
    }
    for (const Ipv6InterfaceAddress& i : interfaces) {
        if (i.ifindex <= 0 || !i.mac)
            continue;
        const auto it = m_sources.find(i.ifindex);
        // The link-local address is the one every neighbour of the link can
        // answer; another serves only where the interface has none.
        if (it != m_sources.end() && (it->second.linkLocal || !i.linkLocal))
            continue;
        m_sources[i.ifindex] = Source{i.address, i.linkLocal, *i.mac};
    }
    return {};
}

::Result<void> NdProbe::openSocket() {
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) {
        const int err = errno;
        if (err == EPERM || err == EACCES)
            return failure(QCoreApplication::translate(
                               "NdProbe", "Unable to send neighbour solicitations: this needs "
                                          "root or the CAP_NET_RAW capability."),
                           err);
        return failure(
            QCoreApplication::translate("NdProbe", "Unable to send neighbour solicitations: %1")
                .arg(errorText(err)),
            err);
    }
    // Advertisements only: every other ICMPv6 message stays in the kernel.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(NdPacket::AdvertisementType, &filter);
    const int on = 1;
    const int off = 0;
    const bool set = ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0 &&
                     ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &LinkHopLimit,
                                  sizeof LinkHopLimit) == 0 &&
                     ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &LinkHopLimit,
                                  sizeof LinkHopLimit) == 0 &&
                     ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off) == 0 &&
                     ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0 &&
                     ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
    if (!set) {
        const int err = errno;
        ::close(fd);
        return failure(
            QCoreApplication::translate("NdProbe", "Unable to send neighbour solicitations: %1")
                .arg(errorText(err)),
            err);
    }
    m_fd = fd;
    return {};
}

void NdProbe::close() {
    if (m_watched)
        m_loop.unwatch(m_fd);
    m_watched = false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_seen.clear();
}

std::chrono::nanoseconds NdProbe::frameInterval() const {
    if (m_options.bitsPerSecond <= 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(int64_t(FrameBytes) * 8 * 1'000'000'000 /
                                    m_options.bitsPerSecond);
}

size_t NdProbe::maxInFlight() const {
    const std::chrono::nanoseconds interval = frameInterval();
    if (interval.count() <= 0 || !m_pacer)
        return std::numeric_limits<size_t>::max();
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(m_pacer->timeout());
    const int64_t perProbe = interval.count() * (m_options.retries + 1);
    return size_t(std::max<int64_t>(1, window.count() / perProbe));
}

bool NdProbe::watchSocket() {
    if (m_watched)
        return true;
    if (m_fd < 0 || !m_loop.watch(m_fd, EPOLLIN, [this](uint32_t) { onReadable(); }))
        return false;
    m_watched = true;
    return true;
}

void NdProbe::send(size_t n) {
    const std::optional<Target> target = m_targetOf ? m_targetOf(n) : std::nullopt;
    if (!target || !m_sources.count(ifindexOf(*target)) || !watchSocket() || m_probes.count(n) ||
        NdPacket::isMulticast(target->address.bytes)) {
        finishUnsent(n);
        return;
    }
    if (m_probes.size() >= maxInFlight() && m_pacer && m_pacer->giveBack(n))
        return;
    const uint64_t serial = m_nextSerial++;
    Probe probe;
    probe.target = *target;
    probe.serial = serial;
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
    m_asked.emplace(keyOf(*target), n);
    m_probes.emplace(n, std::move(probe));
    enqueue(n, serial);
}

void NdProbe::enqueue(size_t n, uint64_t serial) {
    m_wire.push_back({n, serial});
    pump();
}

void NdProbe::pump() {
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
        const std::vector<size_t> failed = std::move(m_failed);
        m_failed.clear();
        for (size_t n : failed) {
            if (m_probes.count(n))
                finishUnsent(n);
        }
    }
    m_pumping = false;
}

int NdProbe::sendFrame(const Probe& probe) {
    const int ifindex = ifindexOf(probe.target);
    const auto source = m_sources.find(ifindex);
    if (m_fd < 0 || source == m_sources.end())
        return EBADF;
    const QByteArray message =
        NdPacket::solicitation(probe.target.address.bytes, source->second.mac);
    Ipv6Endpoint group;
    group.bytes = NdPacket::solicitedNode(probe.target.address.bytes);
    group.scopeId = uint32_t(ifindex);
    sockaddr_in6 to = group.toSockaddr();
    iovec iov{const_cast<char*>(message.constData()), size_t(message.size())};
    // Out of the target's interface from its chosen address, with the hop
    // limit said again for this message whatever the socket's defaults.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo info{};
    std::memcpy(&info.ipi6_addr, source->second.address.data(), 16);
    info.ipi6_ifindex = unsigned(ifindex);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    c = CMSG_NXTHDR(&msg, c);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &LinkHopLimit, sizeof LinkHopLimit);
    const ssize_t sent = ::sendmsg(m_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == message.size())
        return 0;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR))
        return EAGAIN;
    return sent < 0 ? errno : EIO;
}

void NdProbe::onReadable() {
    uint8_t buffer[1500];
    for (int i = 0; i < ReadsPerWake && m_fd >= 0; ++i) {
        sockaddr_in6 from{};
        iovec iov{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            return;
        }
        int ifindex = 0;
        int hopLimit = -1;
        std::array<uint8_t, 16> destination{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IPV6)
                continue;
            if (c->cmsg_type == IPV6_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
                in6_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = int(info.ipi6_ifindex);
                std::memcpy(destination.data(), &info.ipi6_addr, 16);
            } else if (c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
            }
        }
        // Cut: what is missing might have been anything.
        if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
            ++m_unmatched;
            continue;
        }
        handle(ifindex, hopLimit, destination, buffer, size_t(got));
    }
}

void NdProbe::handle(int ifindex, int hopLimit, const std::array<uint8_t, 16>& destination,
                     const uint8_t* data, size_t size) {
    const std::optional<NdPacket::Advertisement> a = NdPacket::parseAdvertisement(data, size);
    const bool valid =
        a && ifindex > 0 && hopLimit == LinkHopLimit && a->code == 0 &&
        !NdPacket::isMulticast(a->target) &&
        !(NdPacket::isMulticast(destination) && (a->flags & NdPacket::SolicitedFlag));
    if (!valid || !a->mac || !ArpPacket::isUnicast(*a->mac)) {
        ++m_unmatched;
        return;
    }
    const LinkAddressKey key = LinkAddressKey::ipv6(ifindex, a->target);
    std::vector<size_t> answered;
    const auto [from, to] = m_asked.equal_range(key);
    for (auto it = from; it != to; ++it)
        answered.push_back(it->second);
    auto seen = m_seen.find(key);
    if (answered.empty()) {
        if (seen == m_seen.end()) {
            ++m_unmatched;
            return;
        }
    } else if (seen == m_seen.end()) {
        seen = m_seen.emplace(key, Seen{answered.front(), {*a->mac}}).first;
    }
    std::vector<MacAddress>& macs = seen->second.macs;
    if (std::find(macs.begin(), macs.end(), *a->mac) == macs.end()) {
        macs.push_back(*a->mac);
        if (m_conflict)
            m_conflict(seen->second.n, *a->mac);
    }
    for (size_t n : answered)
        finish(n, *a->mac);
}

bool NdProbe::release(size_t n) {
    const auto it = m_probes.find(n);
    if (it == m_probes.end())
        return false;
    for (ProbeLoop::TimerId t : it->second.retries)
        m_loop.cancelTimer(t);
    const auto [from, to] = m_asked.equal_range(keyOf(it->second.target));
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

void NdProbe::finish(size_t n, std::optional<MacAddress> mac) {
    release(n);
    if (m_ended)
        m_ended(n, mac);
    if (m_pacer)
        m_pacer->ended(n);
}

void NdProbe::finishUnsent(size_t n) {
    if (!m_unsent) {
        finish(n, std::nullopt);
        return;
    }
    release(n);
    m_unsent(n);
    if (m_pacer)
        m_pacer->ended(n);
}

void NdProbe::timedOut(size_t n) {
    if (release(n) && m_ended)
        m_ended(n, std::nullopt);
}

void NdProbe::dropped(size_t n) {
    release(n);
}
