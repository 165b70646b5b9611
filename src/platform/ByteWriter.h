// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>

// Builds a packet front to back; multi-byte fields go out big-endian.
class ByteWriter {
public:
    ByteWriter& u8(uint8_t v) {
        m_data.append(char(v));
        return *this;
    }
    ByteWriter& u16be(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v & 0xFF)); }
    ByteWriter& bytes(const QByteArray& b) {
        m_data.append(b);
        return *this;
    }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};
