// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IcmpEcho.h"

#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/filter.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t IcmpEchoReply = 0;
constexpr uint8_t IcmpEchoRequest = 8;
constexpr int IcmpHeaderSize = 8;
// Longest wait between two looks at the abort flag.
constexpr int AbortSliceMs = 50;

// SOL_RAW option of raw ICMP sockets: a bit mask of ICMP types to drop.
constexpr int RawIcmpFilterOption = 1;
struct RawIcmpFilter {
    uint32_t data;
};

uint16_t readU16(const unsigned char* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Identifiers and sequence numbers are drawn from the system's random source:
// a host that sees one of our requests learns nothing about the others.
uint16_t randomU16() {
    return uint16_t(QRandomGenerator::system()->generate());
}

uint16_t randomIdentifier() {
    return uint16_t(1 + QRandomGenerator::system()->bounded(65535u));
}

void fillRandom(char* out, qsizetype n) {
    quint32 words[64];
    while (n > 0) {
        const qsizetype bytes = std::min<qsizetype>(n, qsizetype(sizeof words));
        QRandomGenerator::system()->fillRange(words, (bytes + 3) / 4);
        std::memcpy(out, words, size_t(bytes));
        out += bytes;
        n -= bytes;
    }
}

// Every raw socket sees every echo reply, so the raw endpoints of this process
// must carry distinct identifiers; the kernel takes care of datagram sockets.
class RawIdentifiers {
public:
    static RawIdentifiers& instance() {
        static RawIdentifiers ids;
        return ids;
    }
    bool reserve(uint16_t* ident) {
        std::lock_guard lock(m_mutex);
        // A random start, and the next free one when it is taken.
        uint16_t candidate = randomIdentifier();
        for (int tries = 0; tries < 65536; ++tries, ++candidate) {
            if (candidate != 0 && m_inUse.insert(candidate).second) {
                *ident = candidate;
                return true;
            }
        }
        return false;
    }
    void release(uint16_t ident) {
        std::lock_guard lock(m_mutex);
        m_inUse.erase(ident);
    }

private:
    RawIdentifiers() = default;
    std::mutex m_mutex;
    std::set<uint16_t> m_inUse;
};

} // namespace

uint16_t IcmpEcho::checksum(const unsigned char* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (len & 1)
        sum += uint32_t(data[len - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

IcmpEcho::~IcmpEcho() {
    close();
}

bool IcmpEcho::open(Preference preference) {
    close();
    int reason = 0;
    // A kind that is allowed but fails (too many open files, say) tells more
    // than a kind this user may not open at all.
    auto keepReason = [&] {
        if (reason == 0 || (isMissingRight(reason) && !isMissingRight(m_lastError)))
            reason = m_lastError;
    };
    if (preference != Preference::RawOnly) {
        if (openDatagram())
            return true;
        keepReason();
    }
    if (preference != Preference::DatagramOnly) {
        if (openRaw())
            return true;
        keepReason();
    }
    m_lastError = reason;
    return false;
}

bool IcmpEcho::isMissingRight(int error) {
    return error == EPERM || error == EACCES;
}

void IcmpEcho::opened(int fd, Kind kind, uint16_t ident) {
    m_fd = fd;
    m_kind = kind;
    m_ident = ident;
    m_seq = randomU16();
    m_lastError = 0;
}

bool IcmpEcho::openDatagram() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    // The port we bind to is our identifier; the kernel delivers to this
    // socket only the replies that carry it. Left to itself it hands them out
    // one after the other, so we pick one at random. Without SO_REUSEADDR the
    // kernel refuses one another socket holds: then try another, and after a
    // few let the kernel choose.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    int rc = -1;
    for (int tries = 0; tries < 16; ++tries) {
        local.sin_port = htons(randomIdentifier());
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        if (rc == 0 || errno != EADDRINUSE)
            break;
    }
    if (rc != 0 && errno == EADDRINUSE) {
        local.sin_port = 0;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    socklen_t len = sizeof local;
    if (rc != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    opened(fd, Kind::Datagram, ntohs(local.sin_port));
    return true;
}

bool IcmpEcho::openRaw() {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    uint16_t ident = 0;
    if (!RawIdentifiers::instance().reserve(&ident)) {
        m_lastError = EADDRINUSE;
        ::close(fd);
        return false;
    }
    // Drop every ICMP type but echo replies, then every echo reply that is not ours.
    RawIcmpFilter typeFilter{~(1u << IcmpEchoReply)};
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                   // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                    // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IcmpEchoReply, 0, 3), //
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                    // A = identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 0, 1),         //
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                   // ours: keep it whole
        BPF_STMT(BPF_RET | BPF_K, 0),                             // anything else: drop
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::setsockopt(fd, SOL_RAW, RawIcmpFilterOption, &typeFilter, sizeof typeFilter) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
        m_lastError = errno;
        RawIdentifiers::instance().release(ident);
        ::close(fd);
        return false;
    }
    opened(fd, Kind::Raw, ident);
    m_identReserved = true;
    // Packets queued before the filter was attached.
    bool failed = false;
    drain(0, 0, &failed);
    return true;
}

void IcmpEcho::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_identReserved)
        RawIdentifiers::instance().release(m_ident);
    m_fd = -1;
    m_kind = Kind::None;
    m_identReserved = false;
    m_ident = 0;
    m_ttl = -1;
    m_flags = -1;
}

bool IcmpEcho::applyTtl(int ttl) {
    ttl &= 0xFF;
    if (ttl == m_ttl)
        return true;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        return false;
    m_ttl = ttl;
    return true;
}

bool IcmpEcho::applyFlags(int flags) {
    flags &= 0xFF;
    if (flags == m_flags)
        return true;
    int discover = (flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover) != 0)
        return false;
    m_flags = flags;
    return true;
}

bool IcmpEcho::matches(const unsigned char* data, ssize_t len, uint32_t from, uint32_t destination,
                       uint16_t sequence) {
    const unsigned char* icmp = data;
    ssize_t icmpLen = len;
    if (m_kind == Kind::Raw) {
        if (len < 20 || (data[0] >> 4) != 4)
            return false;
        const ssize_t headerLen = (data[0] & 0x0F) * 4;
        if (headerLen < 20 || len < headerLen || data[9] != IPPROTO_ICMP)
            return false;
        uint32_t source;
        std::memcpy(&source, data + 12, sizeof source);
        if (source != from)
            return false;
        icmp = data + headerLen;
        icmpLen = len - headerLen;
        // The kernel checks the checksum only of what it hands to datagram
        // sockets; a raw socket gets the packet as it came.
        if (icmpLen < IcmpHeaderSize || checksum(icmp, size_t(icmpLen)) != 0)
            return false;
    }
    if (icmpLen < IcmpHeaderSize)
        return false;
    if (icmp[0] != IcmpEchoReply || icmp[1] != 0)
        return false;
    if (from != destination || readU16(icmp + 4) != m_ident || readU16(icmp + 6) != sequence)
        return false;
    // A reply echoes the request's data, random bytes and all.
    const ssize_t dataLen = icmpLen - IcmpHeaderSize;
    if (dataLen != m_requestData.size() ||
        std::memcmp(icmp + IcmpHeaderSize, m_requestData.constData(), size_t(dataLen)) != 0)
        return false;
    m_replyData = m_requestData;
    return true;
}

int IcmpEcho::drain(uint32_t destination, uint16_t sequence, bool* failed) {
    for (;;) {
        sockaddr_in peer{};
        iovec iov{m_recvBuffer.data(), size_t(m_recvBuffer.size())};
        msghdr msg{};
        msg.msg_name = &peer;
        msg.msg_namelen = sizeof peer;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            // A reported ICMP error (unreachable etc.) is read and ignored:
            // it never counts as a reply and the wait goes on.
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH ||
                errno == EPROTO || errno == EMSGSIZE || errno == EACCES || errno == ENOPROTOOPT)
                continue;
            m_lastError = errno;
            *failed = true;
            return 0;
        }
        // Longer than the reply we wait for: never ours, and not to be judged by its start.
        if (msg.msg_flags & MSG_TRUNC)
            continue;
        if (destination != 0 &&
            matches(reinterpret_cast<const unsigned char*>(m_recvBuffer.constData()), n,
                    peer.sin_addr.s_addr, destination, sequence))
            return 1;
    }
}

int IcmpEcho::echo(uint32_t destination, int size, int ttl, int flags, int timeoutMs,
                   const QByteArray& payload, const std::atomic<bool>* abort) {
    using Clock = std::chrono::steady_clock;
    m_replyData.clear();
    m_rttMs = 0;
    if (m_fd < 0) {
        m_lastError = EBADF;
        return 0;
    }
    if (abort && abort->load()) {
        m_lastError = ECANCELED;
        return 0;
    }
    size = std::clamp(size, 0, MaxDataSize);
    timeoutMs = std::max(timeoutMs, 0);
    if (!applyTtl(ttl) || !applyFlags(flags)) {
        m_lastError = errno;
        return 0;
    }
    const int bufferSize = size + IcmpHeaderSize + 60;
    if (m_recvBuffer.size() < bufferSize)
        m_recvBuffer.resize(bufferSize);

    // Replies of earlier requests still queued are read and passed over by the
    // wait below, which takes only this request's sequence number.
    bool failed = false;

    const uint16_t sequence = ++m_seq;
    m_requestData = QByteArray(size, ' ');
    const qsizetype text = std::min<qsizetype>(size, payload.size());
    std::memcpy(m_requestData.data(), payload.constData(), size_t(text));
    const qsizetype randomFrom =
        size - text >= MinRandomBytes ? text : std::max(0, size - MinRandomBytes);
    fillRandom(m_requestData.data() + randomFrom, size - randomFrom);

    QByteArray packet(IcmpHeaderSize + size, ' ');
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    p[0] = IcmpEchoRequest;
    p[1] = 0;
    p[2] = p[3] = 0;
    p[4] = uint8_t(m_ident >> 8);
    p[5] = uint8_t(m_ident);
    p[6] = uint8_t(sequence >> 8);
    p[7] = uint8_t(sequence);
    std::memcpy(p + IcmpHeaderSize, m_requestData.constData(), size_t(size));
    const uint16_t sum = checksum(p, size_t(packet.size()));
    p[2] = uint8_t(sum >> 8);
    p[3] = uint8_t(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    auto remainingMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::max<long long>(left, 0));
    };

    for (;;) {
        const ssize_t sent = ::sendto(m_fd, packet.constData(), size_t(packet.size()), 0,
                                      reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent >= 0)
            break;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == ENOBUFS) && remainingMs() > 0 &&
            !(abort && abort->load())) {
            // Send queue full: wait a moment for room, within the timeout.
            pollfd pfd{m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, std::min(remainingMs(), 10));
            continue;
        }
        m_lastError = errno;
        return 0;
    }

    auto replied = [&] {
        m_rttMs = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        m_lastError = 0;
        return 1;
    };
    // A near host (loopback above all) has answered by the time the send
    // returns: look once before sleeping in poll.
    if (drain(destination, sequence, &failed) == 1)
        return replied();
    if (failed)
        return 0;

    for (;;) {
        if (abort && abort->load()) {
            m_lastError = ECANCELED;
            return 0;
        }
        const int left = remainingMs();
        pollfd pfd{m_fd, POLLIN, 0};
        const int slice = abort ? std::min(left, AbortSliceMs) : left;
        const int ready = ::poll(&pfd, 1, slice);
        if (ready < 0 && errno != EINTR) {
            m_lastError = errno;
            return 0;
        }
        if (ready > 0) {
            if (drain(destination, sequence, &failed) == 1)
                return replied();
            if (failed)
                return 0;
            if (pfd.revents & POLLERR) {
                // Clear a pending socket error so poll does not spin on it.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (left == 0) {
            m_lastError = ETIMEDOUT;
            return 0;
        }
    }
}

QString IcmpEcho::grantHint() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const QString program =
        n > 0 ? QString::fromLocal8Bit(path, int(n)) : QStringLiteral("<program>");
    return QStringLiteral("Grant the right with: sudo setcap cap_net_raw+ep %1, or allow ICMP "
                          "sockets with: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"")
        .arg(program);
}
