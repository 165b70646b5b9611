// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// How many columns text takes in a fixed-width font or a terminal: East
// Asian wide and full-width characters take two, combining marks and format
// characters none, everything else one.
int characterColumns(char32_t c);
int textColumns(QStringView text);

// The longest start of text that takes at most `columns` columns. A
// character is kept whole or left out (never half a surrogate pair, never a
// wide character in the last single column), and combining marks stay with
// the character they follow. *used, when given, receives the columns taken.
QString fitToColumns(QStringView text, int columns, int* used = nullptr);
