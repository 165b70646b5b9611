// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// One ICMP or ICMPv6 echo socket, which IcmpEchoProbe drives many probes
// over. Prefers the unprivileged datagram socket (allowed, for both families,
// by net.ipv4.ping_group_range) and falls back to a raw socket (root or
// cap_net_raw). On the raw socket, which sees every ICMP packet of the host,
// a kernel filter passes only echo replies with our identifier so that many
// sockets side by side do not each wake for every reply.
//
// What a socket hands over differs by family: raw IPv4 reads start with the
// IP header, raw ICMPv6 reads with the ICMPv6 message, and the kernel computes
// and checks ICMPv6 checksums itself on both kinds of socket.
//
// A host that sees some of our requests must not be able to forge replies to
// the others: each endpoint takes a random identifier and a random first
// sequence number when it opens.
//
// Not thread-safe: one endpoint is used by one thread at a time.
class IcmpEcho {
public:
    enum class Kind { None, Datagram, Raw };
    enum class Preference { Auto, DatagramOnly, RawOnly };
    enum class Family { V4, V6 };

    // ICMP and ICMPv6 message types and the size of the echo header (the
    // same in both).
    static constexpr uint8_t EchoReplyType = 0;
    static constexpr uint8_t EchoRequestType = 8;
    static constexpr uint8_t EchoReplyType6 = 129;
    static constexpr uint8_t EchoRequestType6 = 128;
    static constexpr int HeaderSize = 8;

    // Largest data size an echo request can carry in one IPv4 datagram (an
    // IPv6 one could carry 20 bytes more; both keep to this).
    static constexpr int MaxDataSize = 65535 - 20 - 8;
    // Fewest unpredictable bytes a request carries when its size allows.
    static constexpr int MinRandomBytes = 8;

    IcmpEcho() = default;
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Opens an ICMP (V4) or ICMPv6 (V6) socket, or fails when none of the
    // allowed kinds opens. The error's code is the errno of the reason (its
    // message the system's text): a missing right only when every kind
    // allowed was refused for that, else the error of the kind that was
    // allowed but failed (too many open files, for one).
    Result<void> open(Preference preference = Preference::Auto, Family family = Family::V4);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    Kind kind() const { return m_kind; }
    // The family of the open socket, or of the last one opened.
    Family family() const { return m_family; }
    // The open socket (non-blocking), for an engine that drives many probes
    // over it; -1 when closed. It stays owned by this endpoint.
    int socketDescriptor() const { return m_fd; }

    // The identifier our requests carry (on the datagram socket the one the
    // kernel bound it to), and the one before the random first sequence number.
    uint16_t identifier() const { return m_ident; }
    uint16_t sequence() const { return m_seq; }

    // The Internet checksum (RFC 1071) of an ICMP message.
    static uint16_t checksum(const unsigned char* data, size_t len);

    // True for the errors of a socket refused for lack of the right to open it.
    static bool isMissingRight(int error);
    // One line telling the user how to allow ICMP echo for this program.
    static QString grantHint();

private:
    Result<void> openDatagram(Family family);
    Result<void> openRaw(Family family);
    // Passes only echo replies with ident to the raw socket fd.
    static bool filterRaw(int fd, Family family, uint16_t ident);
    // The identifier is set; the first request gets a random sequence number.
    void opened(int fd, Kind kind, Family family, uint16_t ident);
    // Reads and drops every packet queued so far.
    void drain();

    int m_fd = -1;
    Kind m_kind = Kind::None;
    Family m_family = Family::V4;
    uint16_t m_ident = 0;
    uint16_t m_seq = 0;
    bool m_identReserved = false;
};
