// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// Node status replies as a NetBIOS name server sends them, for the tests.
namespace NbtReplies {

struct Entry {
    QByteArray name; // padded with blanks to 15 bytes
    uint8_t suffix;
    bool group;
};

inline QByteArray nameField(QByteArray name) {
    name = name.left(15);
    while (name.size() < 15)
        name.append(' ');
    return name;
}

// A standard reply: header, the echoed wildcard name, the NBSTAT record with
// the given entries, the unit id and the rest of the statistics block.
inline QByteArray reply(const std::vector<Entry>& entries, const QByteArray& mac,
                        int declaredCount = -1) {
    QByteArray r;
    const auto u8 = [&](int v) { r.append(char(v & 0xFF)); };
    const auto u16 = [&](int v) {
        u8(v >> 8);
        u8(v);
    };
    u16(0x0000); // transaction id
    u16(0x8400); // response, authoritative
    u16(0);
    u16(1);
    u16(0);
    u16(0);
    u8(0x20);
    r.append("CK");
    r.append(QByteArray(30, 'A'));
    u8(0);
    u16(0x0021);
    u16(0x0001);
    u16(0);
    u16(0); // TTL
    const int count = declaredCount < 0 ? int(entries.size()) : declaredCount;
    u16(1 + 18 * int(entries.size()) + 46); // RDLENGTH
    u8(count);
    for (const Entry& e : entries) {
        r.append(nameField(e.name));
        u8(e.suffix);
        u8(e.group ? 0x84 : 0x04); // group bit, active
        u8(0x00);
    }
    r.append(mac);
    r.append(QByteArray(40, '\0'));
    return r;
}

inline QByteArray exampleMac() {
    return QByteArray::fromHex("000C293A5B7F");
}

// The reply of the host 192.168.1.5 in the worked example: HOST1, WORKGRP, USER1.
inline QByteArray example() {
    return reply({{"HOST1", 0x00, false},
                  {"WORKGRP", 0x00, true},
                  {"HOST1", 0x20, false},
                  {"WORKGRP", 0x1E, true},
                  {"HOST1", 0x03, false},
                  {"USER1", 0x03, false}},
                 exampleMac());
}

} // namespace NbtReplies
