// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces of rtnetlink messages read through the bounds-checked reader, for
// every reader of the kernel's neighbour messages.

#include "platform/ByteReader.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace netlink {

inline constexpr size_t HeaderSize = sizeof(nlmsghdr); // 16
inline constexpr size_t NdmsgSize = sizeof(ndmsg);     // 12
inline constexpr size_t AttrHeaderSize = sizeof(rtattr);

inline size_t align4(size_t n) {
    return (n + 3) & ~size_t(3);
}

// Netlink fields are in the host's byte order.
template <typename T> std::optional<T> nativeAt(const ByteReader& r, size_t pos) {
    const uint8_t* p = r.bytes(pos, sizeof(T));
    if (!p)
        return std::nullopt;
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads the address (NDA_DST, exactly 4 bytes for IPv4, exactly 16 for
// IPv6) and the link-layer address (NDA_LLADDR, exactly 6 bytes) among the
// attributes of one neighbour message lying in [begin, end). Returns where
// the reading stopped: end, or a few bytes before it, too few for an
// attribute; nothing when an attribute does not fit the message.
inline std::optional<size_t> readNeighbourAttributes(
    const ByteReader& r, size_t begin, size_t end, std::optional<uint32_t>& address,
    std::optional<std::array<uint8_t, 16>>& address6, std::optional<std::array<uint8_t, 6>>& mac) {
    size_t pos = begin;
    while (pos + AttrHeaderSize <= end) {
        const auto len = nativeAt<uint16_t>(r, pos);
        const auto type = nativeAt<uint16_t>(r, pos + 2);
        if (!len || !type || *len < AttrHeaderSize || *len > end - pos)
            return std::nullopt;
        const size_t payload = *len - AttrHeaderSize;
        const uint8_t* value = r.bytes(pos + AttrHeaderSize, payload);
        if (!value)
            return std::nullopt;
        switch (*type & NLA_TYPE_MASK) {
        case NDA_DST:
            if (payload == 4) {
                uint32_t a;
                std::memcpy(&a, value, 4);
                address = a;
            } else if (payload == 16) {
                std::array<uint8_t, 16> a;
                std::memcpy(a.data(), value, 16);
                address6 = a;
            }
            break;
        case NDA_LLADDR:
            if (payload == 6) {
                std::array<uint8_t, 6> m;
                std::memcpy(m.data(), value, 6);
                mac = m;
            }
            break;
        default:
            break;
        }
        // The last attribute need not be padded.
        pos += std::min(align4(*len), end - pos);
    }
    return pos;
}

// The same for the IPv4 table alone: a destination of 16 bytes is left out.
inline std::optional<size_t> readNeighbourAttributes(const ByteReader& r, size_t begin, size_t end,
                                                     std::optional<uint32_t>& address,
                                                     std::optional<std::array<uint8_t, 6>>& mac) {
    std::optional<std::array<uint8_t, 16>> ignored;
    return readNeighbourAttributes(r, begin, end, address, ignored, mac);
}

} // namespace netlink
