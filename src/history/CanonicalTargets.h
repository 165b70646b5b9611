// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Brings each target to one text, so that the same targets written two ways
// (10.0.0.1-40 and 10.0.0.1-10.0.0.40, 10.0.0.7/24 and 10.0.0.0/24, a host
// name in capitals) share one history. The order is kept: a list scanned in
// another order is another list. A text that is no target is kept as given,
// blanks around it removed.
QStringList canonicalTargets(const QStringList& targets);

// The key under which the history files scans of these targets: the
// canonical texts, one a line.
QString targetKey(const QStringList& targets);
