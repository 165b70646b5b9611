// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The ranges scanned last, most recent first, as entries "first-last"
// ("10.0.0.1-10.0.0.254"), for the Recent Ranges menu.
namespace RecentRanges {

inline constexpr int MaxCount = 10;

// The entry for a range typed in the two fields, written without leading
// zeros; empty when either text is not a dotted address.
QString entry(const QString& first, const QString& last);
// Splits an entry into its two addresses; false for anything else (a
// hand-edited file may hold anything).
bool split(const QString& entry, QString* first, QString* last);
// The list with entry in front: an earlier copy of it moves there, entries
// that are not ranges are dropped, and at most MaxCount are kept.
QStringList remember(const QStringList& recent, const QString& entry);

} // namespace RecentRanges
