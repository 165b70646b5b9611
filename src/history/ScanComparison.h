// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/AddressKey.h"
#include "model/ScanSnapshot.h"

#include <QDateTime>
#include <QString>

#include <vector>

// What the history knows before a scan is saved: the previous scan of the
// same targets, and what every earlier scan recorded per address.
struct HistoryBefore {
    // What the history knows of one address.
    struct Address {
        AddressKey key;
        // Alive in the previous scan of the same targets that ran to its end
        // (the rest of its record there is read for the gone ones only).
        bool inPrevious = false;
        // A saved scan saw it alive: first and last then, in milliseconds
        // since 1970 UTC.
        bool seen = false;
        qint64 firstSeen = 0;
        qint64 lastSeen = 0;
        // The last non-empty MAC any saved scan recorded for it.
        QString lastMac;
    };

    // False when no scan of these targets was saved before.
    bool hasPrevious = false;
    // Each address once, in any order: gone hosts are reported in this order.
    std::vector<Address> addresses;
};

// What the scan changes against the history before it; the scan's alive
// hosts count as seen at `seenAt`. A stopped scan reports no host gone; a
// gone host carries its address only. The same for a save and a
// comparison, so the two never disagree. Pure: no database, no clock.
ScanChanges compareScan(const HistoryBefore& before, const ScanSnapshot& scan,
                        const QDateTime& seenAt);

// Two MAC texts name the same adapter (the letters' case aside).
bool sameMac(const QString& a, const QString& b);
