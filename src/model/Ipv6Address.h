// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Ipv4Address.h"
#include "platform/Result.h"

#include <QCoreApplication>
#include <QString>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <utility>

// One IPv6 address: its 16 bytes in network order (the first group in bytes
// 0 and 1), so that comparing the bytes compares the addresses as numbers,
// and optionally the zone it was given with (an interface name such as
// "eth0"). A zone only tells something for the addresses that exist once
// per link (link-local fe80::/10 and the link's multicast ff02::/16); the
// other addresses carry one only when it was written.
class Ipv6Address {
    Q_DECLARE_TR_FUNCTIONS(Ipv6Address)

public:
    using Bytes = std::array<uint8_t, 16>;

    // The most characters of a zone: an interface name (IFNAMSIZ - 1).
    static constexpr int MaxZoneLength = 15;

    Ipv6Address() = default;
    explicit Ipv6Address(const Bytes& bytes, QString zone = QString())
        : m_bytes(bytes), m_zone(std::move(zone)) {}

    // 1 to MaxZoneLength letters, digits, ".", "_" or "-".
    static bool isValidZone(const QString& zone);
    // Whether a text is written as an IPv6 address would be: two colons or
    // more, which no IPv4 form or host name has (one is too few for any, as
    // in 10.0.0.1:80). Says nothing of whether it parses.
    static bool hasIpv6Form(QStringView text) { return text.count(u':') >= 2; }

    // ::ffff:a.b.c.d, the form IPv4 addresses take on an IPv6 socket.
    static Ipv6Address fromIpv4Mapped(Ipv4Address address);

    // Every text form of an address: eight groups of one to four hex digits
    // (either case) joined by ":", one run of zero groups written "::", the
    // last two groups as a dotted IPv4 address (::ffff:10.0.0.1), and a zone
    // after "%" of 1 to 15 letters, digits, ".", "_" or "-". Nothing else,
    // not even blanks around it. Fails naming the text and what is wrong
    // with it (code EINVAL).
    static Result<Ipv6Address> parse(const QString& text);

    // The one text each address has: lower case, no leading zeros, the
    // longest run of two or more zero groups (the first of equal ones)
    // written "::", an IPv4-mapped address as ::ffff:a.b.c.d, and "%zone"
    // when there is one.
    QString toString() const;

    const Bytes& bytes() const { return m_bytes; }
    // Group 0 to 7, as a number.
    uint16_t group(int index) const {
        return uint16_t((m_bytes[size_t(2 * index)] << 8) | m_bytes[size_t(2 * index + 1)]);
    }
    // The same address with one group changed; the zone is kept.
    Ipv6Address withGroup(int index, uint16_t value) const;

    const QString& zone() const { return m_zone; }
    bool hasZone() const { return !m_zone.isEmpty(); }
    Ipv6Address withZone(QString zone) const { return Ipv6Address(m_bytes, std::move(zone)); }
    Ipv6Address withoutZone() const { return Ipv6Address(m_bytes); }

    // fe80::/10.
    bool isLinkLocal() const { return m_bytes[0] == 0xfe && (m_bytes[1] & 0xc0) == 0x80; }
    // ff00::/8.
    bool isMulticast() const { return m_bytes[0] == 0xff; }
    // ff02::/16: multicast to the one link, such as ff02::1 (every node).
    bool isLinkLocalMulticast() const { return m_bytes[0] == 0xff && m_bytes[1] == 0x02; }
    // ::1.
    bool isLoopback() const;
    // ::, the any address.
    bool isAny() const;
    // ::ffff:0:0/96.
    bool isIpv4Mapped() const;
    // The IPv4 address of an IPv4-mapped one, else nothing.
    std::optional<Ipv4Address> toIpv4() const;
    // Whether the address can only be reached through a zone: link-local,
    // unicast or multicast.
    bool needsZone() const { return isLinkLocal() || isLinkLocalMulticast(); }

    // The first and last address of the block of the given prefix length
    // (0 to 128) the address is in; the zone is kept.
    Ipv6Address blockFirst(int prefix) const;
    Ipv6Address blockLast(int prefix) const;

    // The address n further on, carrying across all 128 bits; nothing when
    // that passes ffff:...:ffff. The zone is kept.
    std::optional<Ipv6Address> plus(uint64_t n) const;
    // How far `to` is from `from` (to - from), when `to` is not below `from`
    // and the difference fits in 64 bits. Zones do not count.
    static std::optional<uint64_t> distance(const Ipv6Address& from, const Ipv6Address& to);

    // By the bytes, then by the zone (none first).
    friend std::strong_ordering operator<=>(const Ipv6Address& a, const Ipv6Address& b);
    friend bool operator==(const Ipv6Address& a, const Ipv6Address& b) {
        return a.m_bytes == b.m_bytes && a.m_zone == b.m_zone;
    }

private:
    Bytes m_bytes{};
    QString m_zone;
};
