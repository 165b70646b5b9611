// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Ipv4Address.h"
#include "model/Ipv6Address.h"

#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

// One address of either family, as a row, a target list or a probe holds
// it. Every IPv4 address orders before every IPv6 one; within a family the
// order is the numeric one (IPv6 by its bytes, then its zone).
class IpAddress {
public:
    // 0.0.0.0.
    IpAddress() = default;
    IpAddress(Ipv4Address address) : m_address(address) {}
    IpAddress(Ipv6Address address) : m_address(std::move(address)) {}

    bool isIpv4() const { return std::holds_alternative<Ipv4Address>(m_address); }
    bool isIpv6() const { return std::holds_alternative<Ipv6Address>(m_address); }
    // The IPv4 address; 0.0.0.0 for an IPv6 one.
    Ipv4Address ipv4() const;
    // The IPv6 address; :: for an IPv4 one.
    const Ipv6Address& ipv6() const;

    // Dotted for IPv4, the one IPv6 text (RFC 5952, with "%zone") otherwise.
    QString toString() const;

    // Exactly the texts toString() writes: a dotted address without leading
    // zeros, or an IPv6 text that reads and is its own toString() (so
    // "2001:DB8::1" and "2001:db8:0:0::1" stay texts of their own, as
    // "10.0.0.010" does).
    static std::optional<IpAddress> fromCanonical(QStringView text);
    // The same over UTF-8 bytes (as SQLite hands them out).
    static std::optional<IpAddress> fromCanonicalUtf8(const char* data, qsizetype size);

    friend std::strong_ordering operator<=>(const IpAddress& a, const IpAddress& b);
    friend bool operator==(const IpAddress& a, const IpAddress& b) = default;

private:
    std::variant<Ipv4Address, Ipv6Address> m_address;
};

size_t qHash(const IpAddress& address, size_t seed = 0);

// A range of addresses from first to last, both included.
struct Ipv4Range {
    Ipv4Address first;
    Ipv4Address last;

    // The range of the window's two typed ends, in whichever order they were
    // typed: ordered by their sort keys, read by Ipv4Address::fromTypedText
    // (failing as it does).
    static Result<Ipv4Range> fromTypedEnds(const QString& startText, const QString& endText);

    // Number of addresses, 0 for an inverted range; up to 2^32.
    uint64_t size() const {
        return first <= last ? uint64_t(last.toHostOrder()) - first.toHostOrder() + 1 : 0;
    }
    // As one text: "10.0.0.1-10.0.0.254".
    QString toString() const;
};

// The most addresses one range scan sweeps: a /8. Above it the rows alone
// would outgrow any machine's memory long before the sweep could end.
inline constexpr uint64_t MaxScanRangeSize = uint64_t(1) << 24;

// Fails naming the range and the bound when the range holds more than
// MaxScanRangeSize addresses.
Result<void> checkScanRangeSize(const Ipv4Range& range);

// The local host's first IPv4 address as dotted text, or empty.
QString localHostAddress();

// The same rule over given lookups (the real ones are in HostAddress): the
// first address the host name resolves to, unless that is a loopback address
// or nothing and an adapter has a non-loopback one.
struct LocalHostLookups {
    std::function<QString()> hostName;
    std::function<QString(const QString&)> resolveFirstIPv4;
    std::function<QString()> firstNonLoopbackIPv4;
};
QString localHostAddress(const LocalHostLookups& lookups);
