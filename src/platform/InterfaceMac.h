// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The hardware addresses of the machine's own interfaces, for its own IPv4
// addresses: the neighbour table never lists those.
class InterfaceMac {
public:
    struct Entry {
        uint32_t address = 0; // network byte order
        std::array<uint8_t, 6> mac{};
    };

    // Every IPv4 address of every interface with a 6-byte hardware address
    // that is not all zeros (so loopback and tunnels are left out); empty when
    // the adapter table cannot be read.
    static std::vector<Entry> list();
};
