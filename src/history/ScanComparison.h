// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/HostHistory.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// What the history knows before a scan is saved: the previous scan of the
// same targets, and what every earlier scan recorded per address.
struct HistoryBefore {
    // False when no scan of these targets was saved before.
    bool hasPrevious = false;
    // The addresses of the alive hosts of the previous scan of the same
    // targets that ran to its end (the rest of their records is read for
    // the gone ones only).
    QStringList previousAddresses;
    // Per address, the last non-empty MAC any saved scan recorded for it.
    QHash<QString, QString> lastMacs;
    // Per address, when a saved scan first and last saw it alive.
    QHash<QString, HostSeen> seen;
};

// What the scan changes against the history before it; the scan's alive
// hosts count as seen at `seenAt`. A stopped scan reports no host gone; a
// gone host carries its address only. The same for a save and a
// comparison, so the two never disagree. Pure: no database, no clock.
ScanChanges CompareScan(const HistoryBefore& before, const ScanSnapshot& scan,
                        const QDateTime& seenAt);

// Two MAC texts name the same adapter (the letters' case aside).
bool SameMac(const QString& a, const QString& b);
