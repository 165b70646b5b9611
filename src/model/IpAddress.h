// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Ipv4Address.h"

#include <QString>

#include <cstdint>
#include <functional>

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
