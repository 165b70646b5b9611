// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// An address asked for on one interface, the key by which the link probe
// kinds find the probes a reply or a table entry answers. An IPv4 address is
// held as its IPv4-mapped IPv6 form, so both families share one key type
// and never meet (no link-local IPv6 address is IPv4-mapped).
struct LinkAddressKey {
    int ifindex = 0;
    std::array<uint8_t, 16> address{};

    static LinkAddressKey ipv4(int ifindex, uint32_t networkOrder) {
        LinkAddressKey k;
        k.ifindex = ifindex;
        k.address[10] = 0xFF;
        k.address[11] = 0xFF;
        std::memcpy(k.address.data() + 12, &networkOrder, 4);
        return k;
    }
    static LinkAddressKey ipv6(int ifindex, const std::array<uint8_t, 16>& bytes) {
        return LinkAddressKey{ifindex, bytes};
    }

    friend bool operator==(const LinkAddressKey&, const LinkAddressKey&) = default;

    struct Hash {
        size_t operator()(const LinkAddressKey& k) const {
            // FNV-1a over the index and the bytes: cheap, and every byte counts.
            uint64_t h = 1469598103934665603ull;
            auto mix = [&h](uint8_t b) {
                h ^= b;
                h *= 1099511628211ull;
            };
            const auto index = uint32_t(k.ifindex);
            for (int i = 0; i < 4; ++i)
                mix(uint8_t(index >> (8 * i)));
            for (uint8_t b : k.address)
                mix(b);
            return size_t(h);
        }
    };
};
