// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/IpAddress.h"
#include "model/Ipv4Address.h"
#include "model/Ipv6Address.h"

#include <QString>
#include <QStringView>

#include <cstdint>

struct ScanSnapshot;

// An address as the history matches and orders it, without a text per
// address where it can: a dotted IPv4 address written as
// Ipv4Address::toString() writes it is its number; an IPv6 address written
// as Ipv6Address::toString() writes it comes after every IPv4 address, in
// numeric order (then by zone, none first); any other text comes after
// those, by its text. Two keys are equal exactly when their texts are, so a
// number and a text written otherwise ("10.0.0.010", "2001:DB8::1") never
// match.
struct AddressKey {
    static constexpr quint64 Ipv6Rank = quint64(1) << 32;
    static constexpr quint64 TextRank = Ipv6Rank + 1;

    // The number, Ipv6Rank for an IPv6 address, or TextRank for a text.
    quint64 rank = TextRank;
    // Empty for a number; the address's text for an IPv6 address.
    QString text;
    // An IPv6 address's bytes, else zeros.
    Ipv6Address::Bytes ipv6{};

    static AddressKey ofAddress(Ipv4Address address) {
        return AddressKey{address.toHostOrder(), QString(), {}};
    }
    static AddressKey ofAddress(const IpAddress& address);
    static AddressKey of(const QString& text);
    // The text as UTF-8 (as SQLite gives it): no QString for an IPv4 address.
    static AddressKey ofUtf8(const char* data, qsizetype size);
    // The scan's host at i, read from the list's own address where it keeps one.
    static AddressKey ofHost(const ScanSnapshot& scan, size_t i);

    bool isNumber() const { return rank < Ipv6Rank; }
    bool isIpv6() const { return rank == Ipv6Rank; }
    // The address of a number key.
    Ipv4Address address() const { return Ipv4Address(uint32_t(rank)); }
    QString toString() const;
    // The text as UTF-8 into out (16 bytes hold any number); returns its length.
    // For an IPv6 address or a text, out is left alone and -1 returned.
    int numberUtf8(char (&out)[16]) const;

    friend bool operator==(const AddressKey& a, const AddressKey& b) {
        return a.rank == b.rank && (a.rank < Ipv6Rank || a.text == b.text);
    }
    friend bool operator<(const AddressKey& a, const AddressKey& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.rank < Ipv6Rank)
            return false;
        // Texts of one IPv6 address differ only in their zones, after a
        // common start: text order is zone order there, none first.
        if (a.rank == Ipv6Rank && a.ipv6 != b.ipv6)
            return a.ipv6 < b.ipv6;
        return a.text < b.text;
    }
};
