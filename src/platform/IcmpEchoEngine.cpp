// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IcmpEchoEngine.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t IcmpEchoReply = 0;
constexpr uint8_t IcmpEchoRequest = 8;
constexpr int IcmpHeaderSize = 8;
constexpr int MaxIpHeaderSize = 60;
// Probes sent, and packets read, per system call.
constexpr int SendBatch = 64;
constexpr int RecvBatch = 64;
// Receive batches read from one socket per turn of the loop before sending
// again, so a flood of replies cannot hold back the next sends.
constexpr int RecvBudget = 16;
// Room for replies that arrive faster than one turn of the loop reads them.
constexpr int ReceiveBufferBytes = 8 << 20;
constexpr size_t RandomPoolBytes = 16384;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint16_t readU16(const unsigned char* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Errors a socket reports for an ICMP error it received: read and passed over.
bool isReportedIcmpError(int error) {
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == EPROTO || error == EMSGSIZE || error == EACCES || error == ENOPROTOOPT ||
           error == ETIMEDOUT;
}

} // namespace

IcmpEchoEngine::~IcmpEchoEngine() {
    close();
}

IcmpEcho::Kind IcmpEchoEngine::kind() const {
    return m_sockets.empty() ? IcmpEcho::Kind::None : m_sockets.front()->kind;
}

bool IcmpEchoEngine::open(int maxInFlight, IcmpEcho::Preference preference) {
    close();
    m_maxInFlight = std::clamp(maxInFlight, 1, MaxInFlight);
    const int count = (m_maxInFlight + MaxInFlightPerSocket - 1) / MaxInFlightPerSocket;
    for (int i = 0; i < count; ++i) {
        auto endpoint = std::make_unique<IcmpEcho>();
        if (!endpoint->open(preference)) {
            m_lastError = endpoint->lastError();
            close();
            return false;
        }
        // Every socket of one engine is of one kind.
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
        m_endpoints.push_back(std::move(endpoint));
        m_sockets.push_back(std::move(socket));
    }
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        m_lastError = errno;
        close();
        return false;
    }
    m_slots.assign(size_t(m_maxInFlight), Slot{});
    m_random.assign(size_t(m_maxInFlight) * MaxRandomBytes, 0);
    m_freeSlots.clear();
    for (int i = m_maxInFlight - 1; i >= 0; --i)
        m_freeSlots.push_back(uint32_t(i));
    m_lastError = 0;
    return true;
}

void IcmpEchoEngine::close() {
    m_sockets.clear();
    m_endpoints.clear();
    m_slots.clear();
    m_random.clear();
    m_freeSlots.clear();
    m_deadlines.clear();
    m_pending.clear();
    m_inFlight = 0;
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = -1;
}

void IcmpEchoEngine::fillRandom(unsigned char* out, int n) {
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

bool IcmpEchoEngine::queueProbe(uint64_t tag, uint32_t destination, int64_t now) {
    if (m_freeSlots.empty())
        return false;
    // The next socket with room; there is one, since the sockets together
    // hold maxInFlight probes.
    const size_t n = m_sockets.size();
    size_t pick = n;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (m_nextSocket + k) % n;
        if (m_sockets[i]->inFlight < MaxInFlightPerSocket) {
            pick = i;
            break;
        }
    }
    if (pick == n)
        return false;
    m_nextSocket = (pick + 1) % n;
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
    slot.tag = tag;
    slot.destination = destination;
    slot.generation += 1;
    slot.seq = seq;
    slot.socket = uint16_t(pick);
    slot.active = true;
    unsigned char* random = m_random.data() + size_t(index) * MaxRandomBytes;
    fillRandom(random, m_randomBytes);

    const size_t packetSize = size_t(IcmpHeaderSize + m_template.size());
    unsigned char* p = m_sendBuffers.data() + m_pending.size() * packetSize;
    p[0] = IcmpEchoRequest;
    p[1] = 0;
    p[2] = p[3] = 0;
    p[4] = uint8_t(socket.ident >> 8);
    p[5] = uint8_t(socket.ident);
    p[6] = uint8_t(seq >> 8);
    p[7] = uint8_t(seq);
    std::memcpy(p + IcmpHeaderSize, m_template.constData(), size_t(m_template.size()));
    std::memcpy(p + IcmpHeaderSize + m_randomFrom, random, size_t(m_randomBytes));
    const uint16_t sum = IcmpEcho::checksum(p, packetSize);
    p[2] = uint8_t(sum >> 8);
    p[3] = uint8_t(sum);

    m_deadlines.push_back({now + int64_t(m_options.timeoutMs) * 1000000, index, slot.generation});
    m_pending.push_back({index});
    m_inFlight += 1;
    m_peakInFlight = std::max(m_peakInFlight, m_inFlight);
    return true;
}

void IcmpEchoEngine::flushSends(std::vector<int>& failedSlots) {
    const size_t packetSize = size_t(IcmpHeaderSize + m_template.size());
    sockaddr_in to[SendBatch];
    iovec iov[SendBatch];
    mmsghdr msgs[SendBatch];
    uint32_t slotOf[SendBatch];
    for (size_t s = 0; s < m_sockets.size(); ++s) {
        int count = 0;
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const Slot& slot = m_slots[m_pending[i].slot];
            if (slot.socket != s)
                continue;
            to[count] = sockaddr_in{};
            to[count].sin_family = AF_INET;
            to[count].sin_addr.s_addr = slot.destination;
            iov[count] = {m_sendBuffers.data() + i * packetSize, packetSize};
            msgs[count] = mmsghdr{};
            msgs[count].msg_hdr.msg_name = &to[count];
            msgs[count].msg_hdr.msg_namelen = sizeof to[count];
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
            failedSlots.push_back(int(slotOf[done]));
            ++done;
        }
    }
    m_pending.clear();
}

void IcmpEchoEngine::handlePacket(Socket& socket, const unsigned char* data, size_t len,
                                  uint32_t from) {
    const unsigned char* icmp = data;
    size_t icmpLen = len;
    if (socket.kind == IcmpEcho::Kind::Raw) {
        if (len < 20 || (data[0] >> 4) != 4) {
            ++m_unmatched;
            return;
        }
        const size_t headerLen = size_t(data[0] & 0x0F) * 4;
        uint32_t source;
        std::memcpy(&source, data + 12, sizeof source);
        if (headerLen < 20 || len < headerLen || data[9] != IPPROTO_ICMP || source != from) {
            ++m_unmatched;
            return;
        }
        icmp = data + headerLen;
        icmpLen = len - headerLen;
        // The kernel checks the checksum only of what it hands to datagram
        // sockets; a raw socket gets the packet as it came.
        if (icmpLen < size_t(IcmpHeaderSize) || IcmpEcho::checksum(icmp, icmpLen) != 0) {
            ++m_unmatched;
            return;
        }
    }
    if (icmpLen < size_t(IcmpHeaderSize) || icmp[0] != IcmpEchoReply || icmp[1] != 0 ||
        readU16(icmp + 4) != socket.ident) {
        ++m_unmatched;
        return;
    }
    const int32_t index = socket.bySeq[readU16(icmp + 6)];
    if (index < 0) {
        ++m_unmatched;
        return;
    }
    const Slot& slot = m_slots[size_t(index)];
    // The reply echoes the request's data, random bytes and all.
    const unsigned char* got = icmp + IcmpHeaderSize;
    const size_t size = size_t(m_template.size());
    const auto* want = reinterpret_cast<const unsigned char*>(m_template.constData());
    const unsigned char* random = m_random.data() + size_t(index) * MaxRandomBytes;
    const size_t tailFrom = size_t(m_randomFrom + m_randomBytes);
    if (slot.destination != from || icmpLen - IcmpHeaderSize != size ||
        std::memcmp(got, want, size_t(m_randomFrom)) != 0 ||
        std::memcmp(got + m_randomFrom, random, size_t(m_randomBytes)) != 0 ||
        std::memcmp(got + tailFrom, want + tailFrom, size - tailFrom) != 0) {
        ++m_unmatched;
        return;
    }
    endProbe(uint32_t(index), true);
}

void IcmpEchoEngine::receive(Socket& socket, int budget) {
    const size_t bufferSize = size_t(m_template.size() + IcmpHeaderSize + MaxIpHeaderSize + 1);
    sockaddr_in peers[RecvBatch];
    iovec iov[RecvBatch];
    mmsghdr msgs[RecvBatch];
    for (int turn = 0; turn < budget; ++turn) {
        for (int i = 0; i < RecvBatch; ++i) {
            iov[i] = {m_recvBuffers.data() + size_t(i) * bufferSize, bufferSize};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &peers[i];
            msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(socket.fd, msgs, RecvBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR || isReportedIcmpError(errno))
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_lastError = errno;
            return;
        }
        for (int i = 0; i < n; ++i) {
            // Longer than any reply of ours: not to be judged by its start.
            if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
                ++m_unmatched;
                continue;
            }
            handlePacket(socket, static_cast<const unsigned char*>(iov[i].iov_base),
                         msgs[i].msg_len, peers[i].sin_addr.s_addr);
        }
        if (n < RecvBatch)
            return;
    }
}

void IcmpEchoEngine::endProbe(uint32_t index, bool replied) {
    Slot& slot = m_slots[index];
    if (!slot.active)
        return;
    Socket& socket = *m_sockets[slot.socket];
    socket.bySeq[slot.seq] = -1;
    socket.inFlight -= 1;
    slot.active = false;
    m_freeSlots.push_back(index);
    m_inFlight -= 1;
    if (m_ended && *m_ended)
        (*m_ended)(slot.tag, replied);
}

void IcmpEchoEngine::expire(int64_t now) {
    while (!m_deadlines.empty()) {
        const Deadline d = m_deadlines.front();
        const Slot& slot = m_slots[d.slot];
        if (!slot.active || slot.generation != d.generation) {
            m_deadlines.pop_front();
            continue;
        }
        if (d.at > now)
            return;
        m_deadlines.pop_front();
        endProbe(d.slot, false);
    }
}

void IcmpEchoEngine::run(const Options& options, const NextTarget& next, const ProbeEnded& ended,
                         const Tick& tick, std::stop_token stop) {
    m_peakInFlight = 0;
    m_unmatched = 0;
    if (m_sockets.empty())
        return;
    m_options = options;
    m_options.timeoutMs = std::max(options.timeoutMs, 0);
    const int size = std::clamp(options.size, 0, IcmpEcho::MaxDataSize);
    m_textBytes = int(std::min<qsizetype>(size, options.payload.size()));
    m_randomFrom = size - m_textBytes >= IcmpEcho::MinRandomBytes
                       ? m_textBytes
                       : std::max(0, size - IcmpEcho::MinRandomBytes);
    m_randomBytes = std::min(size - m_randomFrom, MaxRandomBytes);
    m_template = QByteArray(size, ' ');
    std::memcpy(m_template.data(), options.payload.constData(), size_t(m_textBytes));
    m_sendBuffers.assign(size_t(SendBatch) * size_t(IcmpHeaderSize + size), 0);
    m_recvBuffers.assign(size_t(RecvBatch) * size_t(size + IcmpHeaderSize + MaxIpHeaderSize + 1),
                         0);
    const int ttl = options.ttl & 0xFF;
    const int discover = (options.flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    for (const auto& socket : m_sockets) {
        ::setsockopt(socket->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        ::setsockopt(socket->fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover);
    }
    m_ended = &ended;

    const int wakeFd = m_wakeFd;
    const std::stop_callback wake(stop, [wakeFd] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    });
    std::vector<pollfd> fds;
    for (const auto& socket : m_sockets)
        fds.push_back({socket->fd, POLLIN, 0});
    fds.push_back({m_wakeFd, POLLIN, 0});
    std::vector<int> failed;
    bool more = true;
    while (!stop.stop_requested()) {
        const int64_t now = nowNs();
        while (more && m_inFlight < m_maxInFlight && int(m_pending.size()) < SendBatch) {
            uint64_t tag = 0;
            uint32_t destination = 0;
            if (!next(tag, destination)) {
                more = false;
                break;
            }
            if (!queueProbe(tag, destination, now))
                break;
        }
        if (!m_pending.empty()) {
            failed.clear();
            flushSends(failed);
            for (int index : failed)
                endProbe(uint32_t(index), false);
        }
        for (const auto& socket : m_sockets)
            receive(*socket, RecvBudget);
        expire(nowNs());
        const int tickMs = tick ? tick() : -1;
        if (!more && m_inFlight == 0)
            break;
        if (more && m_inFlight < m_maxInFlight)
            continue;
        int timeout = tickMs;
        if (!m_deadlines.empty()) {
            const int64_t left = m_deadlines.front().at - nowNs();
            const int ms = int(std::max<int64_t>(0, (left + 999999) / 1000000));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        for (auto& f : fds)
            f.revents = 0;
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (ready <= 0)
            continue;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (fds[i].revents & POLLERR) {
                // Clear a pending socket error so poll does not spin on it.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (fds.back().revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
        }
    }
    // Probes still in flight (a stop) are dropped: their slots are free for a next run.
    for (uint32_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (!slot.active)
            continue;
        m_sockets[slot.socket]->bySeq[slot.seq] = -1;
        m_sockets[slot.socket]->inFlight -= 1;
        slot.active = false;
        m_freeSlots.push_back(i);
    }
    m_inFlight = 0;
    m_deadlines.clear();
    m_pending.clear();
    m_ended = nullptr;
}
