// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Properties the ARP message reader keeps for any datagram, shared by the
// fuzz target and the test that replays its corpus.

#include "net/ArpPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Returns what went wrong, or nullptr when every property holds.
inline const char* CheckArpPacket(const uint8_t* data, size_t size) {
    // A copy of exactly the datagram's size, so a read past it is caught by
    // AddressSanitizer.
    const std::vector<uint8_t> exact(data, data + size);
    const std::optional<ArpPacket> p = ArpPacket::parse(exact.data(), exact.size());
    static const uint8_t Header[6] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04};
    const bool wellFormed = size >= ArpPacket::Size && std::memcmp(exact.data(), Header, 6) == 0;
    if (p.has_value() != wellFormed)
        return wellFormed ? "an Ethernet/IPv4 message rejected" : "a malformed message accepted";
    if (!p)
        return nullptr;
    // Built again, the message is the datagram's first bytes.
    const QByteArray again = ArpPacket::build(*p);
    if (size_t(again.size()) != ArpPacket::Size ||
        std::memcmp(again.constData(), exact.data(), ArpPacket::Size) != 0)
        return "does not build back to what was read";
    return nullptr;
}
