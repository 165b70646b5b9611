// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ScanComparison.h"

#include <QSet>

bool SameMac(const QString& a, const QString& b) {
    return a == b || a.compare(b, Qt::CaseInsensitive) == 0;
}

namespace {

void addSeen(ScanChanges& out, const HistoryBefore& before, const QString& address) {
    if (out.seen.contains(address))
        return;
    const auto it = before.seen.constFind(address);
    if (it != before.seen.cend())
        out.seen.insert(address, *it);
}

} // namespace

ScanChanges CompareScan(const HistoryBefore& before, const ScanSnapshot& scan,
                        const QDateTime& seenAt) {
    ScanChanges out;
    out.hasPrevious = before.hasPrevious;

    QSet<QString> previous;
    previous.reserve(before.previousAddresses.size());
    for (const QString& a : before.previousAddresses)
        previous.insert(a);

    QSet<QString> aliveNow;
    aliveNow.reserve(qsizetype(scan.hostCount()));
    out.seen.reserve(qsizetype(scan.hostCount()));
    for (size_t i = 0; i < scan.hostCount(); ++i) {
        if (!scan.hostAlive(i)) {
            addSeen(out, before, scan.hostAddress(i));
            continue;
        }
        const QString address = scan.hostAddress(i);
        if (aliveNow.contains(address))
            continue;
        aliveNow.insert(address);
        const QString mac = scan.hostMac(i);

        HostSeen seen{seenAt, seenAt};
        if (const auto it = before.seen.constFind(address); it != before.seen.cend()) {
            if (it->firstSeen.isValid() && it->firstSeen < seenAt)
                seen.firstSeen = it->firstSeen;
            if (it->lastSeen.isValid() && it->lastSeen > seenAt)
                seen.lastSeen = it->lastSeen;
        }
        out.seen.insert(address, seen);

        // The first scan of its targets reports nothing: it has nothing to
        // be compared with.
        if (!before.hasPrevious)
            continue;
        if (!mac.isEmpty()) {
            const QString last = before.lastMacs.value(address);
            if (!last.isEmpty() && !SameMac(last, mac)) {
                out.changes.insert(address, HostChange::Changed);
                out.previousMac.insert(address, last);
                continue;
            }
        }
        if (!previous.contains(address))
            out.changes.insert(address, HostChange::New);
    }

    // A stopped scan never reached some of its addresses: a host it did not
    // see alive may well be there still.
    if (!before.hasPrevious || scan.stopped)
        return out;
    for (const QString& a : before.previousAddresses) {
        if (aliveNow.contains(a) || out.changes.contains(a))
            continue;
        out.changes.insert(a, HostChange::Gone);
        HostSnapshot h;
        h.address = a;
        h.alive = true;
        out.gone.push_back(std::move(h));
        addSeen(out, before, a);
    }
    return out;
}
