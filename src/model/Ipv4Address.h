// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>

// One IPv4 address, kept as a number in host byte order (first field in bits
// 31-24), so that comparing two addresses compares them as numbers. Sockets
// want network order: toNetworkOrder() and fromNetworkOrder() are the edge.
//
// Texts reach an address by several roads, each with its own rule kept on
// purpose; pick the one that matches where the text comes from:
//   fromDottedQuad   a target, the command line, a stored range: strict.
//   fromCanonical    a row caption or a history key: only what toString()
//                    writes, so "10.0.0.010" stays a text of its own.
//   fromTypedText    the range edits of the window: lenient, fields carry.
//   fromNumericName  a name handed to the system resolver: every numeric
//                    form it reads (127.1, 0x7f.0.0.1, ...).
class Ipv4Address {
public:
    constexpr Ipv4Address() = default;
    constexpr explicit Ipv4Address(uint32_t hostOrder) : m_value(hostOrder) {}

    static Ipv4Address fromNetworkOrder(uint32_t networkOrder);

    // Four fields of 0-255, one to three ASCII digits each (leading zeros
    // read as decimal: 010 is ten), joined by "." and nothing else. No
    // blank, sign or carry, so a typing slip cannot turn into another address.
    static std::optional<Ipv4Address> fromDottedQuad(QStringView text);
    // As fromDottedQuad, but without leading zeros: exactly the texts
    // toString() writes.
    static std::optional<Ipv4Address> fromCanonical(QStringView text);
    // The same over UTF-8 bytes (as SQLite hands them out), without a QString.
    static std::optional<Ipv4Address> fromCanonicalUtf8(const char* data, qsizetype size);
    // Every field must be a whole decimal number (sign and blanks around it
    // allowed), else it fails as notAnInteger() naming the field; a field
    // above 255 carries into the one to its left, modulo 2^32.
    static Result<Ipv4Address> fromTypedText(const QString& text);
    // The failure of a text that should have been a whole number (code EINVAL).
    static Unexpected notAnInteger(const QString& text);
    // Numeric text as the system resolver reads it (inet_aton: one to four
    // parts, decimal, octal or hexadecimal); such a name is never looked up.
    static std::optional<Ipv4Address> fromNumericName(const QString& text);

    // The order a text takes among addresses, as the address column sorts:
    // -1 for a text that is no address, else the address's number. Lenient:
    // blanks around the text and its fields, signs and missing trailing
    // fields are allowed, a fifth field is ignored.
    static int64_t sortValue(QStringView text);
    // The same order as a text whose plain character order is the numeric
    // order: 15 characters (fields right-aligned in width 3), or empty.
    static QString sortKey(const QString& text);

    constexpr uint32_t toHostOrder() const { return m_value; }
    uint32_t toNetworkOrder() const;

    // Dotted text without leading zeros: "10.0.1.5".
    QString toString() const;
    // The same text into out, without a QString; returns its length.
    int writeDottedQuad(char (&out)[16]) const;

    // Ranges skip the addresses whose last field is 0 or 255 (network and
    // broadcast addresses of the usual /24 LANs).
    constexpr bool endsIn0Or255() const {
        const uint32_t low = m_value & 0xFF;
        return low == 0 || low == 255;
    }

    friend constexpr auto operator<=>(Ipv4Address, Ipv4Address) = default;

private:
    uint32_t m_value = 0;
};
