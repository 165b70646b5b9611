// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Ipv4Address.h"

#include <QString>
#include <QStringView>

#include <cstdint>

struct ScanSnapshot;

// An address as the history matches and orders it, without a text per
// address where it can: a dotted IPv4 address written as
// Ipv4Address::toString() writes it is its number; any other text sorts after every such address,
// by its text. Two keys are equal exactly when their texts are, so a number and a text written
// otherwise ("10.0.0.010") never match.
struct AddressKey {
    static constexpr quint64 TextRank = quint64(1) << 32;

    // The number, or TextRank for a text.
    quint64 rank = TextRank;
    // Empty for a number.
    QString text;

    static AddressKey ofAddress(Ipv4Address address) {
        return AddressKey{address.toHostOrder(), QString()};
    }
    static AddressKey of(const QString& text);
    // The text as UTF-8 (as SQLite gives it): no QString for an address.
    static AddressKey ofUtf8(const char* data, qsizetype size);
    // The scan's host at i, read from the list's own number where it keeps one.
    static AddressKey ofHost(const ScanSnapshot& scan, size_t i);

    bool isNumber() const { return rank < TextRank; }
    // The address of a number key.
    Ipv4Address address() const { return Ipv4Address(uint32_t(rank)); }
    QString toString() const;
    // The text as UTF-8 into out (16 bytes hold any number); returns its length.
    // For a text, out is left alone and -1 returned.
    int numberUtf8(char (&out)[16]) const;

    friend bool operator==(const AddressKey& a, const AddressKey& b) {
        return a.rank == b.rank && (a.rank < TextRank || a.text == b.text);
    }
    friend bool operator<(const AddressKey& a, const AddressKey& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.rank == TextRank && a.text < b.text;
    }
};
