// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// What one node status reply says about its host. A field is empty
// (nullopt) when the reply has nothing for it; its cell is then left as it is.
struct NodeStatusReply {
    static constexpr int NameLength = 15;
    static constexpr size_t EntrySize = 18;
    static constexpr size_t MacSize = 6;

    std::optional<QString> workGroup;
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<QString> mac;

    bool empty() const { return !workGroup && !hostName && !user && !mac; }

    // Reads the node name table and the unit id of a reply. The resource
    // record is found by searching, from position 1, for its type and class
    // bytes 21 00 01; header and counts are not trusted. Only the received
    // bytes are read: of a name table that runs past the end only the entries
    // that fit whole are used, and the MAC is taken only when all six bytes
    // were received.
    static NodeStatusReply parse(const uint8_t* data, size_t size);

    // The 15 name bytes as text: control bytes (up to 0x20, 0x7F to 0x9F)
    // become blanks, the rest are read as ISO 8859-1, and the trailing
    // blanks (the name's padding) are dropped; so the text has at most 15
    // printable characters and never ends in a blank.
    static QString nameText(const uint8_t* name);
    static QString macText(const uint8_t* mac);
};
