// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpEchoProbe.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int MaxIpHeaderSize = 60;
// Probes sent, and packets read, per system call.
constexpr size_t SendBatch = 64;
constexpr int RecvBatch = 64;
// Receive batches read from one socket per wake-up before the loop turns,
// so a flood of replies cannot hold back timers and other sockets.
constexpr int RecvBudget = 16;
// Room for replies that arrive faster than one turn of the loop reads them.
constexpr int ReceiveBufferBytes = 8 << 20;
constexpr size_t RandomPoolBytes = 16384;

uint16_t readU16(const unsigned char* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// A link-local address, or a group of interface or link scope: it names a
// host or a group only together with an interface.
bool needsScope(const Ipv6Endpoint& e) {
    const bool linkLocal = e.bytes[0] == 0xFE && (e.bytes[1] & 0xC0) == 0x80;
    const int groupScope = e.bytes[1] & 0x0F;
    return linkLocal || (e.bytes[0] == 0xFF && (groupScope == 1 || groupScope == 2));
}

// The interface an IPv6 packet came in on, from its IPV6_PKTINFO; 0 when absent.
uint32_t arrivalInterface(msghdr& msg) {
    if (msg.msg_controllen == 0)
        return 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return info.ipi6_ifindex;
        }
    }
    return 0;
}

// Errors a socket reports for an ICMP error it received: read and passed over.
bool isReportedIcmpError(int error) {
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == EPROTO || error == EMSGSIZE || error == EACCES || error == ENOPROTOOPT ||
           error == ETIMEDOUT;
}

} // namespace

IcmpEchoProbe::IcmpEchoProbe(ProbeLoop& loop, TargetOf targetOf, Result result)
    : m_loop(loop), m_family(IcmpEcho::Family::V4), m_targetOf(std::move(targetOf)),
      m_result(std::move(result)) {}

IcmpEchoProbe::IcmpEchoProbe(ProbeLoop& loop, Target6Of targetOf, Result result)
    : m_loop(loop), m_family(IcmpEcho::Family::V6), m_target6Of(std::move(targetOf)),
      m_result(std::move(result)) {}

IcmpEchoProbe::~IcmpEchoProbe() {
    for (const auto& socket : m_sockets) {
        if (socket->watched)
            m_loop.unwatch(socket->fd);
    }
    // The endpoints close the sockets.
}

IcmpEcho::Kind IcmpEchoProbe::kind() const {
    return m_sockets.empty() ? IcmpEcho::Kind::None : m_sockets.front()->kind;
}

::Result<void> IcmpEchoProbe::open(int maxInFlight, IcmpEcho::Preference preference,
                                   const Options& options) {
    m_maxInFlight = std::clamp(maxInFlight, 1, MaxInFlight);
    const int count = (m_maxInFlight + MaxInFlightPerSocket - 1) / MaxInFlightPerSocket;
    const int ttl = options.ttl & 0xFF;
    const int discover = (options.flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    for (int i = 0; i < count; ++i) {
        auto endpoint = std::make_unique<IcmpEcho>();
        if (::Result<void> opened = endpoint->open(preference, m_family); !opened) {
            m_sockets.clear();
            m_endpoints.clear();
            return opened;
        }
        // Every socket of one kind of probe is of one socket kind.
        preference = endpoint->kind() == IcmpEcho::Kind::Datagram
                         ? IcmpEcho::Preference::DatagramOnly
                         : IcmpEcho::Preference::RawOnly;
        auto socket = std::make_unique<Socket>();
        socket->fd = endpoint->socketDescriptor();
        socket->kind = endpoint->kind();
        socket->ident = endpoint->identifier();
        socket->nextSeq = endpoint->sequence();
        // Forced where allowed (root), else as much as the system limit gives.
        int bytes = ReceiveBufferBytes;
        if (::setsockopt(socket->fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(socket->fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        if (isIpv6()) {
            // A group of link scope is reached through the interface its
            // scope id names; one hop keeps any other group on the link too.
            const int one = 1;
            const int discover6 = (options.flags & 0x02) ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT;
            ::setsockopt(socket->fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
            ::setsockopt(socket->fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &one, sizeof one);
            ::setsockopt(socket->fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &discover6, sizeof discover6);
            // The interface each reply came in on, for replies to a group.
            ::setsockopt(socket->fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
        } else {
            ::setsockopt(socket->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
            ::setsockopt(socket->fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover);
        }
        m_endpoints.push_back(std::move(endpoint));
        m_sockets.push_back(std::move(socket));
    }
    m_slots.assign(size_t(m_maxInFlight), Slot{});
    m_random.assign(size_t(m_maxInFlight) * MaxRandomBytes, 0);
    m_freeSlots.clear();
    for (int i = m_maxInFlight - 1; i >= 0; --i)
        m_freeSlots.push_back(uint32_t(i));
    m_slotOf.reserve(size_t(m_maxInFlight));

    const int size = std::clamp(options.size, 0, IcmpEcho::MaxDataSize);
    const int textBytes = int(std::min<qsizetype>(size, options.payload.size()));
    m_randomFrom = size - textBytes >= IcmpEcho::MinRandomBytes
                       ? textBytes
                       : std::max(0, size - IcmpEcho::MinRandomBytes);
    m_randomBytes = std::min(size - m_randomFrom, MaxRandomBytes);
    m_template = QByteArray(size, ' ');
    std::memcpy(m_template.data(), options.payload.constData(), size_t(textBytes));
    m_sendBuffers.assign(SendBatch * size_t(IcmpEcho::HeaderSize + size), 0);
    m_recvBuffers.assign(
        size_t(RecvBatch) * size_t(size + IcmpEcho::HeaderSize + MaxIpHeaderSize + 1), 0);
    m_pending.reserve(SendBatch);
    return {};
}

bool IcmpEchoProbe::watchSockets() {
    for (size_t i = 0; i < m_sockets.size(); ++i) {
        Socket& socket = *m_sockets[i];
        if (socket.watched)
            continue;
        if (!m_loop.watch(socket.fd, EPOLLIN,
                          [this, i](uint32_t events) { onReadable(i, events); }))
            return false;
        socket.watched = true;
    }
    return true;
}

void IcmpEchoProbe::fillRandom(unsigned char* out, int n) {
    if (n <= 0)
        return;
    if (m_pool.size() < RandomPoolBytes)
        m_pool.resize(RandomPoolBytes);
    if (m_poolUsed + size_t(n) > m_pool.size() || m_poolUsed == 0) {
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_pool.data()),
                                              qsizetype(m_pool.size() / sizeof(quint32)));
        m_poolUsed = 0;
    }
    std::memcpy(out, m_pool.data() + m_poolUsed, size_t(n));
    m_poolUsed += size_t(n);
    // A used-up pool is drawn anew before its bytes are handed out again.
    if (m_poolUsed + MaxRandomBytes > m_pool.size())
        m_poolUsed = 0;
}

void IcmpEchoProbe::send(size_t n) {
    uint32_t destination = 0;
    Ipv6Endpoint destination6;
    bool known = false;
    if (isIpv6()) {
        const std::optional<Ipv6Endpoint> target = m_target6Of ? m_target6Of(n) : std::nullopt;
        // Without its interface the kernel would pick one (a raw socket
        // does): the probe would not know which link answered.
        known = target.has_value() && (target->scopeId != 0 || !needsScope(*target));
        destination6 = target.value_or(Ipv6Endpoint{});
    } else {
        const std::optional<uint32_t> target = m_targetOf ? m_targetOf(n) : std::nullopt;
        known = target.has_value();
        destination = target.value_or(0);
    }
    if (!known || m_sockets.empty() || !watchSockets() || !queue(n, destination, destination6)) {
        ended(n, false);
        return;
    }
    if (m_pending.size() == SendBatch)
        sendPending();
}

bool IcmpEchoProbe::queue(size_t n, uint32_t destination, const Ipv6Endpoint& destination6) {
    if (m_freeSlots.empty() || m_slotOf.count(n))
        return false;
    // The next socket with room; there is one while a slot is free, since
    // the sockets together hold maxInFlight probes.
    const size_t count = m_sockets.size();
    size_t pick = count;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = (m_nextSocket + k) % count;
        if (m_sockets[i]->inFlight < MaxInFlightPerSocket) {
            pick = i;
            break;
        }
    }
    if (pick == count)
        return false;
    m_nextSocket = (pick + 1) % count;
    Socket& socket = *m_sockets[pick];

    const uint32_t index = m_freeSlots.back();
    m_freeSlots.pop_back();
    // Never a sequence that a probe in flight on this socket still holds.
    uint16_t seq = ++socket.nextSeq;
    while (socket.bySeq[seq] >= 0)
        seq = ++socket.nextSeq;
    socket.bySeq[seq] = int32_t(index);
    socket.inFlight += 1;

    Slot& slot = m_slots[index];
    slot.n = n;
    slot.destination = destination;
    slot.destination6 = destination6;
    slot.group = isIpv6() && destination6.bytes[0] == 0xFF;
    slot.generation += 1;
    slot.seq = seq;
    slot.socket = uint16_t(pick);
    slot.active = true;
    m_slotOf.emplace(n, index);
    unsigned char* random = m_random.data() + size_t(index) * MaxRandomBytes;
    fillRandom(random, m_randomBytes);

    const size_t packetSize = size_t(IcmpEcho::HeaderSize + m_template.size());
    unsigned char* p = m_sendBuffers.data() + m_pending.size() * packetSize;
    p[0] = isIpv6() ? IcmpEcho::EchoRequestType6 : IcmpEcho::EchoRequestType;
    p[1] = 0;
    p[2] = p[3] = 0;
    p[4] = uint8_t(socket.ident >> 8);
    p[5] = uint8_t(socket.ident);
    p[6] = uint8_t(seq >> 8);
    p[7] = uint8_t(seq);
    std::memcpy(p + IcmpEcho::HeaderSize, m_template.constData(), size_t(m_template.size()));
    std::memcpy(p + IcmpEcho::HeaderSize + m_randomFrom, random, size_t(m_randomBytes));
    // The ICMPv6 checksum covers the addresses: the kernel fills it in.
    if (!isIpv6()) {
        const uint16_t sum = IcmpEcho::checksum(p, packetSize);
        p[2] = uint8_t(sum >> 8);
        p[3] = uint8_t(sum);
    }

    m_pending.push_back({index, slot.generation});
    m_inFlight += 1;
    m_peakInFlight = std::max(m_peakInFlight, m_inFlight);
    return true;
}

void IcmpEchoProbe::flush() {
    // The read that is under way sends them at its end.
    if (!m_receiving)
        sendPending();
}

void IcmpEchoProbe::sendPending() {
    if (m_flushing || m_pending.empty())
        return;
    m_flushing = true;
    const size_t packetSize = size_t(IcmpEcho::HeaderSize + m_template.size());
    sockaddr_in to[SendBatch];
    sockaddr_in6 to6[SendBatch];
    iovec iov[SendBatch];
    mmsghdr msgs[SendBatch];
    uint32_t slotOf[SendBatch];
    std::vector<size_t> failed;
    for (size_t s = 0; s < m_sockets.size(); ++s) {
        int count = 0;
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const Slot& slot = m_slots[m_pending[i].slot];
            if (slot.socket != s || !slot.active || slot.generation != m_pending[i].generation)
                continue;
            iov[count] = {m_sendBuffers.data() + i * packetSize, packetSize};
            msgs[count] = mmsghdr{};
            if (isIpv6()) {
                // The scope id picks the interface of a link-local address
                // and of a group of link scope.
                to6[count] = slot.destination6.toSockaddr();
                msgs[count].msg_hdr.msg_name = &to6[count];
                msgs[count].msg_hdr.msg_namelen = sizeof to6[count];
            } else {
                to[count] = sockaddr_in{};
                to[count].sin_family = AF_INET;
                to[count].sin_addr.s_addr = slot.destination;
                msgs[count].msg_hdr.msg_name = &to[count];
                msgs[count].msg_hdr.msg_namelen = sizeof to[count];
            }
            msgs[count].msg_hdr.msg_iov = &iov[count];
            msgs[count].msg_hdr.msg_iovlen = 1;
            slotOf[count] = m_pending[i].slot;
            ++count;
        }
        const int fd = m_sockets[s]->fd;
        int done = 0;
        int waits = 0;
        while (done < count) {
            const int sent = ::sendmmsg(fd, msgs + done, unsigned(count - done), 0);
            if (sent > 0) {
                done += sent;
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == ENOBUFS) && waits < 20) {
                // Send queue full: wait a moment for room.
                ++waits;
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 5);
                continue;
            }
            // This message cannot go (no route, refused by a rule...): its
            // probe ends unanswered, and the rest go on.
            failed.push_back(m_slots[slotOf[done]].n);
            ++done;
        }
    }
    m_pending.clear();
    m_flushing = false;
    // Reported once the batch's buffers are free: each end may send anew.
    for (size_t n : failed) {
        if (release(n))
            ended(n, false);
    }
}

void IcmpEchoProbe::onReadable(size_t index, uint32_t events) {
    Socket& socket = *m_sockets[index];
    if (events & EPOLLERR) {
        // Clear a pending socket error so the loop does not spin on it.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (events & EPOLLIN)
        receive(socket);
}

int32_t IcmpEchoProbe::matchEcho(const Socket& socket, const unsigned char* icmp,
                                 size_t len) const {
    const uint8_t replyType = isIpv6() ? IcmpEcho::EchoReplyType6 : IcmpEcho::EchoReplyType;
    if (len < size_t(IcmpEcho::HeaderSize) || icmp[0] != replyType || icmp[1] != 0 ||
        readU16(icmp + 4) != socket.ident)
        return -1;
    const int32_t index = socket.bySeq[readU16(icmp + 6)];
    if (index < 0)
        return -1;
    // The reply echoes the request's data, random bytes and all.
    const unsigned char* got = icmp + IcmpEcho::HeaderSize;
    const size_t size = size_t(m_template.size());
    const auto* want = reinterpret_cast<const unsigned char*>(m_template.constData());
    const unsigned char* random = m_random.data() + size_t(index) * MaxRandomBytes;
    const size_t tailFrom = size_t(m_randomFrom + m_randomBytes);
    if (len - IcmpEcho::HeaderSize != size || std::memcmp(got, want, size_t(m_randomFrom)) != 0 ||
        std::memcmp(got + m_randomFrom, random, size_t(m_randomBytes)) != 0 ||
        std::memcmp(got + tailFrom, want + tailFrom, size - tailFrom) != 0)
        return -1;
    return index;
}

void IcmpEchoProbe::handlePacket(Socket& socket, const unsigned char* data, size_t len,
                                 const PeerAddress& from, uint32_t arrival) {
    const unsigned char* icmp = data;
    size_t icmpLen = len;
    if (!isIpv6() && socket.kind == IcmpEcho::Kind::Raw) {
        if (len < 20 || (data[0] >> 4) != 4) {
            ++m_unmatched;
            return;
        }
        const size_t headerLen = size_t(data[0] & 0x0F) * 4;
        uint32_t source;
        std::memcpy(&source, data + 12, sizeof source);
        if (headerLen < 20 || len < headerLen || data[9] != IPPROTO_ICMP ||
            source != from.v4.sin_addr.s_addr) {
            ++m_unmatched;
            return;
        }
        icmp = data + headerLen;
        icmpLen = len - headerLen;
        // The kernel checks the checksum only of what it hands to datagram
        // sockets; a raw socket gets the packet as it came.
        if (icmpLen < size_t(IcmpEcho::HeaderSize) || IcmpEcho::checksum(icmp, icmpLen) != 0) {
            ++m_unmatched;
            return;
        }
    }
    const int32_t index = matchEcho(socket, icmp, icmpLen);
    if (index < 0) {
        ++m_unmatched;
        return;
    }
    const Slot& slot = m_slots[size_t(index)];
    if (!isIpv6()) {
        if (slot.destination != from.v4.sin_addr.s_addr) {
            ++m_unmatched;
            return;
        }
        answered(uint32_t(index));
        return;
    }
    const Ipv6Endpoint source = Ipv6Endpoint::fromSockaddr(from.v6);
    if (slot.group) {
        groupAnswered(uint32_t(index), source, arrival ? arrival : source.scopeId);
        return;
    }
    // A link-local address names a host only together with its link; the
    // kernel gives the source of every other address no scope.
    if (source.bytes != slot.destination6.bytes || source.scopeId != slot.destination6.scopeId) {
        ++m_unmatched;
        return;
    }
    answered(uint32_t(index));
}

void IcmpEchoProbe::groupAnswered(uint32_t index, const Ipv6Endpoint& source, uint32_t arrival) {
    const Slot& slot = m_slots[index];
    // A group of link or interface scope is answered on its own link only.
    if (slot.destination6.scopeId != 0 && arrival != slot.destination6.scopeId) {
        ++m_unmatched;
        return;
    }
    // A second reply from one source (a duplicate, or a host on the link
    // twice) is not reported again.
    if (!m_groupSources[index].insert(source.bytes).second)
        return;
    if (m_groupReply)
        m_groupReply(slot.n, source);
}

void IcmpEchoProbe::receive(Socket& socket) {
    const size_t bufferSize =
        size_t(m_template.size() + IcmpEcho::HeaderSize + MaxIpHeaderSize + 1);
    PeerAddress peers[RecvBatch];
    iovec iov[RecvBatch];
    mmsghdr msgs[RecvBatch];
    // Room for the IPV6_PKTINFO of each IPv6 read.
    alignas(cmsghdr) unsigned char control[RecvBatch][CMSG_SPACE(sizeof(in6_pktinfo))];
    m_receiving = true;
    for (int turn = 0; turn < RecvBudget; ++turn) {
        for (int i = 0; i < RecvBatch; ++i) {
            iov[i] = {m_recvBuffers.data() + size_t(i) * bufferSize, bufferSize};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &peers[i];
            msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            if (isIpv6()) {
                msgs[i].msg_hdr.msg_control = control[i];
                msgs[i].msg_hdr.msg_controllen = sizeof control[i];
            }
        }
        const int n = ::recvmmsg(socket.fd, msgs, RecvBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR || isReportedIcmpError(errno))
                continue;
            // Nothing more to read now, or a socket error: the probes in
            // flight end by their timeouts.
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Longer than any reply of ours: not to be judged by its start.
            if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
                ++m_unmatched;
                continue;
            }
            handlePacket(socket, static_cast<const unsigned char*>(iov[i].iov_base),
                         msgs[i].msg_len, peers[i], arrivalInterface(msgs[i].msg_hdr));
        }
        // The probes these replies made room for go out before the next read.
        sendPending();
        if (n < RecvBatch)
            break;
    }
    m_receiving = false;
    sendPending();
}

void IcmpEchoProbe::freeSlot(uint32_t index) {
    Slot& slot = m_slots[index];
    Socket& socket = *m_sockets[slot.socket];
    socket.bySeq[slot.seq] = -1;
    socket.inFlight -= 1;
    slot.active = false;
    if (slot.group)
        m_groupSources.erase(index);
    m_freeSlots.push_back(index);
    m_inFlight -= 1;
    m_slotOf.erase(slot.n);
}

bool IcmpEchoProbe::release(size_t n) {
    auto it = m_slotOf.find(n);
    if (it == m_slotOf.end())
        return false;
    freeSlot(it->second);
    return true;
}

void IcmpEchoProbe::answered(uint32_t index) {
    const size_t n = m_slots[index].n;
    freeSlot(index);
    ended(n, true);
}

void IcmpEchoProbe::ended(size_t n, bool replied) {
    if (m_result)
        m_result(n, replied);
    if (m_pacer)
        m_pacer->ended(n);
}

void IcmpEchoProbe::timedOut(size_t n) {
    // A group probe waits out its time: answered when anyone answered.
    bool replied = false;
    if (const auto it = m_slotOf.find(n); it != m_slotOf.end()) {
        const auto sources = m_groupSources.find(it->second);
        replied = sources != m_groupSources.end() && !sources->second.empty();
        freeSlot(it->second);
    }
    if (m_result)
        m_result(n, replied);
}

void IcmpEchoProbe::dropped(size_t n) {
    release(n);
}
