// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The Host Name cell of an address the resolver has no name for, in the
// user's language ("[unknown]" where no translation is loaded).
QString unknownHostName();

// True for that marker in any form the program writes: the English text,
// the translation loaded now and the older marker "[不知]". No host name
// is any of them (none holds brackets), so a report or the history can
// treat the cell as not filled whatever language the list was made in.
bool isUnknownHostName(const QString& cell);
