// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/NeighbourProbe.h"

#include "platform/ByteReader.h"
#include "platform/NeighbourTable.h"
#include "platform/NetlinkReading.h"

#include <QCoreApplication>
#include <QFile>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using netlink::align4;
using netlink::HeaderSize;
using netlink::nativeAt;
using netlink::NdmsgSize;

// Datagrams read per wake-up, and the room for the largest the kernel sends.
constexpr int ReadsPerWake = 64;
constexpr size_t DatagramRoom = 64 * 1024;
// The receive buffer asked for: notifications of a few thousand probes.
constexpr int ReceiveBuffer = 4 * 1024 * 1024;
constexpr size_t DefaultTableLimit = 1024;
constexpr size_t LeastInFlight = 16;
// The discard service: whatever the host does with the datagram, it is
// never an answer we need.
constexpr uint16_t DiscardPort = 9;

// Reads the attributes of one neighbour message lying in [begin, end) into
// m; false when an attribute does not fit the message or bytes are left over.
bool readAttributes(const ByteReader& r, size_t begin, size_t end, NeighbourProbe::Message& m) {
    std::optional<uint32_t> address;
    std::optional<std::array<uint8_t, 16>> address6;
    const std::optional<size_t> stopped =
        netlink::readNeighbourAttributes(r, begin, end, address, address6, m.mac);
    if (m.family == AF_INET)
        m.address = address;
    else
        m.address6 = address6;
    return stopped && *stopped == end;
}

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

NeighbourProbe::NeighbourProbe(ProbeLoop& loop, TargetOf targetOf, Ended ended)
    : m_loop(loop), m_targetOf(std::move(targetOf)), m_ended(std::move(ended)) {}

NeighbourProbe::~NeighbourProbe() {
    close();
}

::Result<void> NeighbourProbe::open() {
    if (m_netlink >= 0)
        return {};
    const int netlink =
        ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlink < 0) {
        const int err = errno;
        return failure(
            QCoreApplication::translate("NeighbourProbe", "Unable to read the neighbour table: %1")
                .arg(errorText(err)),
            err);
    }
    // Room for the notifications of many probes at once; beyond what an
    // ordinary user may ask for only with CAP_NET_ADMIN, so both are tried.
    if (::setsockopt(netlink, SOL_SOCKET, SO_RCVBUFFORCE, &ReceiveBuffer, sizeof ReceiveBuffer) !=
        0)
        ::setsockopt(netlink, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = 1u << (RTNLGRP_NEIGH - 1);
    if (::bind(netlink, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int err = errno;
        ::close(netlink);
        return failure(QCoreApplication::translate("NeighbourProbe",
                                                   "Unable to follow the neighbour table: %1")
                           .arg(errorText(err)),
                       err);
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (udp < 0) {
        const int err = errno;
        ::close(netlink);
        return failure(QCoreApplication::translate(
                           "NeighbourProbe", "Unable to open a socket for address resolution: %1")
                           .arg(errorText(err)),
                       err);
    }
    m_netlink = netlink;
    m_udp = udp;
    // Without IPv6 on the system, IPv4 goes on alone.
    m_udp6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return {};
}

void NeighbourProbe::close() {
    if (m_watched)
        m_loop.unwatch(m_netlink);
    m_watched = false;
    if (m_netlink >= 0)
        ::close(m_netlink);
    if (m_udp >= 0)
        ::close(m_udp);
    if (m_udp6 >= 0)
        ::close(m_udp6);
    m_netlink = -1;
    m_udp = -1;
    m_udp6 = -1;
    m_dumpSeq = 0;
    m_dumpAgain = false;
}

size_t NeighbourProbe::tableLimit() {
    QFile f(QStringLiteral("/proc/sys/net/ipv4/neigh/default/gc_thresh3"));
    if (!f.open(QIODevice::ReadOnly))
        return DefaultTableLimit;
    bool ok = false;
    const qulonglong limit = f.readAll().trimmed().toULongLong(&ok);
    return ok && limit > 0 ? size_t(limit) : DefaultTableLimit;
}

size_t NeighbourProbe::maxInFlight() const {
    return std::max(LeastInFlight, tableLimit() / 4);
}

bool NeighbourProbe::parse(const uint8_t* data, size_t size, std::vector<Message>& out) {
    const ByteReader r(data, size);
    size_t pos = 0;
    while (r.fits(pos, HeaderSize)) {
        const auto len = nativeAt<uint32_t>(r, pos);
        const auto type = nativeAt<uint16_t>(r, pos + 4);
        const auto seq = nativeAt<uint32_t>(r, pos + 8);
        if (!len || !type || !seq || *len < HeaderSize || !r.fits(pos, *len))
            return false;
        const size_t end = pos + *len;
        Message m;
        m.type = *type;
        m.seq = *seq;
        switch (*type) {
        case NLMSG_DONE:
            out.push_back(m);
            break;
        case NLMSG_ERROR:
            if (const auto error = nativeAt<int32_t>(r, pos + HeaderSize);
                error && *len >= HeaderSize + 4) {
                m.error = *error;
                out.push_back(m);
            }
            break;
        case RTM_NEWNEIGH:
        case RTM_DELNEIGH: {
            if (*len < HeaderSize + NdmsgSize)
                break;
            const auto family = r.u8(pos + HeaderSize);
            const auto ifindex = nativeAt<int32_t>(r, pos + HeaderSize + 4);
            const auto state = nativeAt<uint16_t>(r, pos + HeaderSize + 8);
            if (!family || !ifindex || !state || (*family != AF_INET && *family != AF_INET6))
                break;
            m.family = *family;
            m.ifindex = *ifindex;
            m.state = *state;
            if (readAttributes(r, pos + HeaderSize + align4(NdmsgSize), end, m))
                out.push_back(m);
            break;
        }
        default:
            break;
        }
        // The last message of a datagram need not be padded.
        pos += std::min(align4(*len), size - pos);
    }
    // Bytes too few for a header: the datagram was cut.
    return pos == size;
}

bool NeighbourProbe::watchSocket() {
    if (m_watched)
        return true;
    if (m_netlink < 0 || !m_loop.watch(m_netlink, EPOLLIN, [this](uint32_t) { onReadable(); }))
        return false;
    m_watched = true;
    return true;
}

void NeighbourProbe::send(size_t n) {
    const std::optional<Target> target = m_targetOf ? m_targetOf(n) : std::nullopt;
    if (!target || ifindexOf(*target) <= 0 || (target->ipv6 ? m_udp6 : m_udp) < 0 ||
        !watchSocket() || m_probes.count(n)) {
        finish(n, std::nullopt);
        return;
    }
    m_probes.emplace(n, Probe{*target, false});
    m_asked.emplace(keyOf(*target), n);
    const int err = target->ipv6 ? triggerIpv6(*target) : trigger(*target);
    // A full queue only loses this datagram: an entry being resolved or
    // known already still answers through the table.
    if (err != 0 && err != EAGAIN && err != EWOULDBLOCK && err != ENOBUFS) {
        finish(n, std::nullopt);
        return;
    }
    if (!requestEntry(*target))
        requestDump();
}

int NeighbourProbe::trigger(const Target& target) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DiscardPort);
    to.sin_addr.s_addr = target.address;
    // Out of the target's interface, whatever the routes say.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = target.ifindex;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    for (int i = 0; i < 3; ++i) {
        if (::sendmsg(m_udp, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return EINTR;
}

int NeighbourProbe::triggerIpv6(const Target& target) {
    const int ifindex = ifindexOf(target);
    Ipv6Endpoint at = *target.ipv6;
    // The scope of a link-local target is its interface; other addresses
    // have none.
    const bool linkLocal = at.bytes[0] == 0xFE && (at.bytes[1] & 0xC0) == 0x80;
    at.scopeId = linkLocal ? uint32_t(ifindex) : 0;
    sockaddr_in6 to = at.toSockaddr(DiscardPort);
    // Out of the target's interface, whatever the routes say.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo info{};
    info.ipi6_ifindex = unsigned(ifindex);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    for (int i = 0; i < 3; ++i) {
        if (::sendmsg(m_udp6, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return EINTR;
}

bool NeighbourProbe::requestEntry(const Target& target) {
    if (target.ipv6) {
        struct {
            nlmsghdr header;
            ndmsg body;
            rtattr dstHeader;
            uint8_t dst[16];
        } request{};
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = RTM_GETNEIGH;
        request.header.nlmsg_flags = NLM_F_REQUEST;
        request.header.nlmsg_seq = m_nextSeq++;
        if (m_nextSeq == 0)
            m_nextSeq = 1;
        request.body.ndm_family = AF_INET6;
        request.body.ndm_ifindex = ifindexOf(target);
        request.dstHeader.rta_len = RTA_LENGTH(sizeof request.dst);
        request.dstHeader.rta_type = NDA_DST;
        std::memcpy(request.dst, target.ipv6->bytes.data(), sizeof request.dst);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(m_netlink, &request, sizeof request, MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
    }
    struct {
        nlmsghdr header;
        ndmsg body;
        rtattr dstHeader;
        uint32_t dst;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = m_nextSeq++;
    if (m_nextSeq == 0)
        m_nextSeq = 1;
    request.body.ndm_family = AF_INET;
    request.body.ndm_ifindex = target.ifindex;
    request.dstHeader.rta_len = RTA_LENGTH(sizeof request.dst);
    request.dstHeader.rta_type = NDA_DST;
    request.dst = target.address;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(m_netlink, &request, sizeof request, MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
}

void NeighbourProbe::requestDump() {
    if (m_netlink < 0)
        return;
    // One dump at a time on a socket: the next follows when this one is done.
    if (m_dumpSeq != 0) {
        m_dumpAgain = true;
        return;
    }
    const uint32_t seq = m_nextSeq++;
    if (m_nextSeq == 0)
        m_nextSeq = 1;
    std::vector<uint8_t> request = NeighbourTable::dumpRequest(seq);
    // Both tables, IPv4 and IPv6, in one dump.
    request[netlink::HeaderSize] = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_netlink, request.data(), request.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0) {
        m_dumpSeq = seq;
        ++m_dumps;
    }
}

void NeighbourProbe::onReadable() {
    m_buffer.resize(DatagramRoom);
    std::vector<uint8_t>& buffer = m_buffer;
    for (int i = 0; i < ReadsPerWake && m_netlink >= 0; ++i) {
        sockaddr_nl from{};
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(m_netlink, &msg, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // Notifications were lost: the table as it is now tells
                // what they said.
                requestDump();
                continue;
            }
            return;
        }
        if (msg.msg_flags & MSG_TRUNC) {
            requestDump();
            continue;
        }
        // Only the kernel speaks for the table.
        if (msg.msg_namelen < sizeof from || from.nl_pid != 0)
            continue;
        std::vector<Message> messages;
        parse(buffer.data(), size_t(got), messages);
        for (const Message& m : messages)
            handle(m);
    }
}

std::vector<size_t> NeighbourProbe::probesFor(const LinkAddressKey& key) const {
    std::vector<size_t> out;
    const auto [from, to] = m_asked.equal_range(key);
    for (auto it = from; it != to; ++it)
        out.push_back(it->second);
    return out;
}

void NeighbourProbe::handle(const Message& m) {
    if (m.type == NLMSG_DONE || m.type == NLMSG_ERROR) {
        if (m_dumpSeq != 0 && m.seq == m_dumpSeq) {
            m_dumpSeq = 0;
            if (m_dumpAgain) {
                m_dumpAgain = false;
                requestDump();
            }
        }
        return;
    }
    if ((!m.address && !m.address6) || m.ifindex <= 0)
        return;
    const std::vector<size_t> probes =
        probesFor(m.address6 ? LinkAddressKey::ipv6(m.ifindex, *m.address6)
                             : LinkAddressKey::ipv4(m.ifindex, *m.address));
    if (probes.empty())
        return;
    if (m.type == RTM_NEWNEIGH) {
        if (NeighbourTable::confirmed(m.state) && m.mac && ArpPacket::isUnicast(*m.mac)) {
            for (size_t n : probes) {
                if (m_probes.count(n))
                    finish(n, *m.mac);
            }
            return;
        }
        // Only a change the kernel announces says the resolution failed: an
        // entry read back may still tell of an earlier attempt.
        if ((m.state & NUD_FAILED) && m.seq == 0) {
            for (size_t n : probes) {
                if (m_probes.count(n)) {
                    ++m_deadByTable;
                    finish(n, std::nullopt);
                }
            }
            return;
        }
        if (m.state & NUD_INCOMPLETE) {
            for (size_t n : probes)
                m_probes.at(n).incomplete = true;
        }
        return;
    }
    if (m.type == RTM_DELNEIGH) {
        const bool unresolved = (m.state & (NUD_INCOMPLETE | NUD_FAILED)) != 0;
        for (size_t n : probes) {
            const auto it = m_probes.find(n);
            if (it != m_probes.end() && (unresolved || it->second.incomplete)) {
                ++m_deadByTable;
                finish(n, std::nullopt);
            }
        }
    }
}

bool NeighbourProbe::release(size_t n) {
    const auto it = m_probes.find(n);
    if (it == m_probes.end())
        return false;
    const auto [from, to] = m_asked.equal_range(keyOf(it->second.target));
    for (auto a = from; a != to; ++a) {
        if (a->second == n) {
            m_asked.erase(a);
            break;
        }
    }
    m_probes.erase(it);
    return true;
}

void NeighbourProbe::finish(size_t n, std::optional<MacAddress> mac) {
    release(n);
    if (m_ended)
        m_ended(n, mac);
    if (m_pacer)
        m_pacer->ended(n);
}

void NeighbourProbe::timedOut(size_t n) {
    if (release(n) && m_ended)
        m_ended(n, std::nullopt);
}

void NeighbourProbe::dropped(size_t n) {
    release(n);
}
