// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpEcho.h"

#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <mutex>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A failed system call: errno and the system's text for it.
Unexpected systemFailure(int error) {
    return failure(QString::fromLocal8Bit(std::strerror(error)), error);
}

// SOL_RAW option of raw ICMP sockets: a bit mask of ICMP types to drop.
constexpr int RawIcmpFilterOption = 1;
struct RawIcmpFilter {
    uint32_t data;
};

// Identifiers and sequence numbers are drawn from the system's random source:
// a host that sees one of our requests learns nothing about the others.
uint16_t randomU16() {
    return uint16_t(QRandomGenerator::system()->generate());
}

uint16_t randomIdentifier() {
    return uint16_t(1 + QRandomGenerator::system()->bounded(65535u));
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

Result<void> IcmpEcho::open(Preference preference, Family family) {
    close();
    int reason = 0;
    // A kind that is allowed but fails (too many open files, say) tells more
    // than a kind this user may not open at all.
    auto keepReason = [&](const Result<void>& failed) {
        const int code = failed.error().code;
        if (reason == 0 || (isMissingRight(reason) && !isMissingRight(code)))
            reason = code;
    };
    if (preference != Preference::RawOnly) {
        const Result<void> datagram = openDatagram(family);
        if (datagram)
            return datagram;
        keepReason(datagram);
    }
    if (preference != Preference::DatagramOnly) {
        const Result<void> raw = openRaw(family);
        if (raw)
            return raw;
        keepReason(raw);
    }
    return systemFailure(reason);
}

bool IcmpEcho::isMissingRight(int error) {
    return error == EPERM || error == EACCES;
}

void IcmpEcho::opened(int fd, Kind kind, Family family, uint16_t ident) {
    m_fd = fd;
    m_kind = kind;
    m_family = family;
    m_ident = ident;
    m_seq = randomU16();
}

Result<void> IcmpEcho::openDatagram(Family family) {
    const bool v6 = family == Family::V6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    if (fd < 0)
        return systemFailure(errno);
    // The port we bind to is our identifier; the kernel delivers to this
    // socket only the replies that carry it. Left to itself it hands them out
    // one after the other, so we pick one at random. Without SO_REUSEADDR the
    // kernel refuses one another socket holds: then try another, and after a
    // few let the kernel choose.
    sockaddr_storage local{};
    local.ss_family = v6 ? AF_INET6 : AF_INET;
    in_port_t& port = v6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                         : reinterpret_cast<sockaddr_in&>(local).sin_port;
    const socklen_t size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int rc = -1;
    for (int tries = 0; tries < 16; ++tries) {
        port = htons(randomIdentifier());
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), size);
        if (rc == 0 || errno != EADDRINUSE)
            break;
    }
    if (rc != 0 && errno == EADDRINUSE) {
        port = 0;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), size);
    }
    socklen_t len = sizeof local;
    if (rc != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        const int error = errno;
        ::close(fd);
        return systemFailure(error);
    }
    opened(fd, Kind::Datagram, family, ntohs(port));
    return {};
}

bool IcmpEcho::filterRaw(int fd, Family family, uint16_t ident) {
    if (family == Family::V6) {
        // Raw ICMPv6 reads start with the ICMPv6 header: the kernel's type
        // filter, then our identifier at a fixed offset.
        icmp6_filter typeFilter;
        ICMP6_FILTER_SETBLOCKALL(&typeFilter);
        ICMP6_FILTER_SETPASS(EchoReplyType6, &typeFilter);
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                     // A = ICMPv6 type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, EchoReplyType6, 0, 3), //
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                     // A = identifier
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 0, 1),          //
            BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                    // ours: keep it whole
            BPF_STMT(BPF_RET | BPF_K, 0),                              // anything else: drop
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &typeFilter, sizeof typeFilter) ==
                   0 &&
               ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
    }
    // Drop every ICMP type but echo replies, then every echo reply that is not ours.
    RawIcmpFilter typeFilter{~(1u << EchoReplyType)};
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                   // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                    // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, EchoReplyType, 0, 3), //
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                    // A = identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 0, 1),         //
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                   // ours: keep it whole
        BPF_STMT(BPF_RET | BPF_K, 0),                             // anything else: drop
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(fd, SOL_RAW, RawIcmpFilterOption, &typeFilter, sizeof typeFilter) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

Result<void> IcmpEcho::openRaw(Family family) {
    const bool v6 = family == Family::V6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    if (fd < 0)
        return systemFailure(errno);
    uint16_t ident = 0;
    if (!RawIdentifiers::instance().reserve(&ident)) {
        ::close(fd);
        return systemFailure(EADDRINUSE);
    }
    if (!filterRaw(fd, family, ident)) {
        const int error = errno;
        RawIdentifiers::instance().release(ident);
        ::close(fd);
        return systemFailure(error);
    }
    opened(fd, Kind::Raw, family, ident);
    m_identReserved = true;
    // Packets queued before the filter was attached.
    drain();
    return {};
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
}

void IcmpEcho::drain() {
    char buffer[64];
    for (int n = 0; n < 65536; ++n) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && errno != EINTR)
            return;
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
