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
    previous.reserve(qsizetype(before.previousHosts.size()));
    for (const HostSnapshot& h : before.previousHosts)
        previous.insert(h.address);

    QSet<QString> aliveNow;
    aliveNow.reserve(qsizetype(scan.hosts.size()));
    out.seen.reserve(qsizetype(scan.hosts.size()));
    for (const HostSnapshot& h : scan.hosts) {
        if (!h.alive) {
            addSeen(out, before, h.address);
            continue;
        }
        if (aliveNow.contains(h.address))
            continue;
        aliveNow.insert(h.address);

        HostSeen seen{seenAt, seenAt};
        if (const auto it = before.seen.constFind(h.address); it != before.seen.cend()) {
            if (it->firstSeen.isValid() && it->firstSeen < seenAt)
                seen.firstSeen = it->firstSeen;
            if (it->lastSeen.isValid() && it->lastSeen > seenAt)
                seen.lastSeen = it->lastSeen;
        }
        out.seen.insert(h.address, seen);

        // The first scan of its targets reports nothing: it has nothing to
        // be compared with.
        if (!before.hasPrevious)
            continue;
        if (!h.mac.isEmpty()) {
            const QString last = before.lastMacs.value(h.address);
            if (!last.isEmpty() && !SameMac(last, h.mac)) {
                out.changes.insert(h.address, HostChange::Changed);
                out.previousMac.insert(h.address, last);
                continue;
            }
        }
        if (!previous.contains(h.address))
            out.changes.insert(h.address, HostChange::New);
    }

    // A stopped scan never reached some of its addresses: a host it did not
    // see alive may well be there still.
    if (!before.hasPrevious || scan.stopped)
        return out;
    for (const HostSnapshot& h : before.previousHosts) {
        if (aliveNow.contains(h.address) || out.changes.contains(h.address))
            continue;
        out.changes.insert(h.address, HostChange::Gone);
        out.gone.push_back(h);
        addSeen(out, before, h.address);
    }
    return out;
}
