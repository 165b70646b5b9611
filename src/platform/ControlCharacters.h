// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Names that come from outside (a hosts file, DNS, a NetBIOS reply) may hold
// control characters: the C0 controls, DEL and the C1 controls. None of them
// may reach a cell, a report or the terminal that prints one, where ESC, CSI
// or OSC would start an escape sequence.
inline bool isControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The text with each control character replaced by a blank, so its length
// (and the columns of a report) stay as they were.
inline QString blankControlCharacters(QString text) {
    for (QChar& c : text) {
        if (isControlCharacter(c.unicode()))
            c = QLatin1Char(' ');
    }
    return text;
}
