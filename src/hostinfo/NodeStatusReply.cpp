// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusReply.h"

#include "platform/ByteReader.h"
#include "platform/ControlCharacters.h"

namespace {
// A name's bytes as ISO 8859-1 code points: its blanks and the control
// characters every name source blanks.
bool isBlanked(uint8_t b) {
    return b == ' ' || isControlCharacter(b);
}
} // namespace

QString NodeStatusReply::nameText(const uint8_t* name) {
    QString text(NameLength, QLatin1Char(' '));
    int length = 0;
    for (int k = 0; k < NameLength; ++k) {
        if (!isBlanked(name[k])) {
            text[k] = QChar(char16_t(name[k]));
            length = k + 1;
        }
    }
    // The blanks that pad a name to its 15 bytes are no part of it: a cell,
    // the clipboard, CSV and JSON get the name itself.
    text.truncate(length);
    return text;
}

QString NodeStatusReply::macText(const uint8_t* mac) {
    QString text;
    text.reserve(17);
    for (size_t k = 0; k < MacSize; ++k) {
        if (k)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(mac[k], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

NodeStatusReply NodeStatusReply::parse(const uint8_t* data, size_t size) {
    NodeStatusReply out;
    const ByteReader in(data, size);

    size_t i = 1;
    for (; in.fits(i, 3); ++i) {
        if (data[i] == 0x21 && data[i + 1] == 0x00 && data[i + 2] == 0x01)
            break;
    }
    if (!in.fits(i, 3))
        return out;

    const auto count = in.u8(i + 9);
    if (!count || *count == 0)
        return out;

    const size_t first = i + 10;
    for (size_t k = 0; k < *count; ++k) {
        const uint8_t* entry = in.bytes(first + EntrySize * k, EntrySize);
        if (!entry)
            break;
        const uint8_t suffix = entry[15];
        const bool group = (entry[16] & 0x80) != 0;
        if (group && suffix == 0x00)
            out.workGroup = nameText(entry);
        else if (!group && suffix == 0x20)
            out.hostName = nameText(entry);
        else if (!group && suffix == 0x03)
            out.user = nameText(entry);
    }

    if (const uint8_t* mac = in.bytes(first + EntrySize * *count, MacSize))
        out.mac = macText(mac);
    return out;
}
