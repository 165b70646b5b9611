// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Reads a received datagram by absolute position. Every access is checked
// against the received length, so a short or hostile packet can never make a
// read run past its end: an access that does not fit gives nothing.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t size() const { return m_size; }
    // True when count bytes starting at pos lie within the data.
    bool fits(size_t pos, size_t count) const { return pos <= m_size && count <= m_size - pos; }

    std::optional<uint8_t> u8(size_t pos) const {
        if (!fits(pos, 1))
            return std::nullopt;
        return m_data[pos];
    }
    std::optional<uint16_t> u16be(size_t pos) const {
        if (!fits(pos, 2))
            return std::nullopt;
        return uint16_t((m_data[pos] << 8) | m_data[pos + 1]);
    }
    // Pointer to count bytes at pos, or null when they do not all fit.
    const uint8_t* bytes(size_t pos, size_t count) const {
        return fits(pos, count) ? m_data + pos : nullptr;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};
