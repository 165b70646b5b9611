// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// IPv4 addresses as dotted text, as a 32-bit number (first field in bits 31-24)
// and as a sortable key whose plain text order is the numeric order.

// Strict: every field must be a whole decimal number, else ConvertError.
// Fields above 255 carry into the field to their left (arithmetic modulo 2^32).
uint32_t IPStrToNum(const QString& text);
QString IPNumToStr(uint32_t number);
// The same dotted text written into out, without a QString; returns its length.
int writeDottedQuad(uint32_t number, char (&out)[16]);
// A range of addresses as one text: "10.0.0.1-10.0.0.254".
QString IPRangeToStr(uint32_t first, uint32_t last);
// 15 characters (fields right-aligned in width 3, joined by "."), or empty
// when the text is not an address.
QString IPSortKey(const QString& text);
// The order of IPSortKey as a number, for sorting without building texts:
// -1 for the empty key, else the address's number (0 .. 2^32 - 1). Two texts'
// values compare as their keys do.
int64_t IPSortValue(const QString& text);
// Negative, zero or positive; blanks order before digits and the empty key first.
int CompareIPSortKeys(const QString& a, const QString& b);

struct IPRange {
    uint32_t first = 0;
    uint32_t last = 0;
    // Number of addresses, 0 for an inverted range; up to 2^32.
    uint64_t size() const { return first <= last ? uint64_t(last) - first + 1 : 0; }
};

// Orders the two typed texts by their sortable keys. Throws ConvertError.
IPRange OrderStartEnd(const QString& startText, const QString& endText);

// A dotted address written exactly as four fields of 0-255: one to three ASCII
// digits each, joined by ".", nothing else. Unlike IPStrToNum nothing carries
// and no blank or sign is allowed, so a typing slip cannot turn into another
// address. For texts from the command line.
std::optional<uint32_t> ParseDottedQuad(const QString& text);

// The most addresses one range scan sweeps: a /8. Above it the rows alone
// would outgrow any machine's memory long before the sweep could end.
inline constexpr uint64_t MaxScanRangeSize = uint64_t(1) << 24;

// Throws KorvaneError naming the range and the bound when the range holds
// more than MaxScanRangeSize addresses.
void CheckScanRangeSize(const IPRange& range);

// The local host's first IPv4 address as dotted text, or empty.
QString GetLocalHostAddress();

// The same rule over given lookups (the real ones are in HostAddress): the
// first address the host name resolves to, unless that is a loopback address
// or nothing and an adapter has a non-loopback one.
struct LocalHostLookups {
    std::function<QString()> hostName;
    std::function<QString(const QString&)> resolveFirstIPv4;
    std::function<QString()> firstNonLoopbackIPv4;
};
QString GetLocalHostAddress(const LocalHostLookups& lookups);
