// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ScanComparison.h"

#include <algorithm>
#include <numeric>

bool sameMac(const QString& a, const QString& b) {
    return a == b || a.compare(b, Qt::CaseInsensitive) == 0;
}

namespace {

QDateTime fromMs(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

HostSeen seenOf(const HistoryBefore::Address& a) {
    return HostSeen{fromMs(a.firstSeen), fromMs(a.lastSeen)};
}

// One of the scan's rows, by its address.
struct Row {
    AddressKey key;
    uint32_t index;
};

} // namespace

// The scan's rows and the history's addresses, each sorted by address, are
// walked side by side: no table keyed by address texts, which for a large
// scan cost more than the rest of the comparison.
ScanChanges compareScan(const HistoryBefore& before, const ScanSnapshot& scan,
                        const QDateTime& seenAt) {
    ScanChanges out;
    out.hasPrevious = before.hasPrevious;
    const qint64 seenMs = seenAt.toMSecsSinceEpoch();

    // Both are often in address order already (a range's rows, what a
    // save read): then nothing is sorted.
    std::vector<Row> rows;
    rows.reserve(scan.hostCount());
    bool sorted = true;
    for (size_t i = 0; i < scan.hostCount(); ++i) {
        rows.push_back(Row{AddressKey::ofHost(scan, i), uint32_t(i)});
        sorted = sorted && (i == 0 || rows[i - 1].key < rows[i].key);
    }
    // An address listed twice: its first row comes first.
    if (!sorted)
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return a.key < b.key || (a.key == b.key && a.index < b.index);
        });
    const std::vector<HistoryBefore::Address>& known = before.addresses;
    const auto knownByKey = [&](uint32_t a, uint32_t b) { return known[a].key < known[b].key; };
    std::vector<uint32_t> order(known.size());
    std::iota(order.begin(), order.end(), 0u);
    if (!std::is_sorted(order.begin(), order.end(), knownByKey))
        std::stable_sort(order.begin(), order.end(), knownByKey);
    // Per address of the history: alive in this scan.
    std::vector<bool> aliveNow(known.size(), false);

    out.seen.reserve(qsizetype(rows.size()));
    size_t k = 0;
    for (size_t r = 0; r < rows.size();) {
        const AddressKey& key = rows[r].key;
        size_t end = r + 1;
        while (end < rows.size() && rows[end].key == key)
            ++end;
        while (k < order.size() && known[order[k]].key < key)
            ++k;
        size_t knownEnd = k;
        while (knownEnd < order.size() && known[order[knownEnd]].key == key)
            ++knownEnd;
        const HistoryBefore::Address* record = k < knownEnd ? &known[order[k]] : nullptr;
        // The address's first alive row speaks for it.
        size_t alive = end;
        for (size_t i = r; i < end && alive == end; ++i)
            if (scan.hostAlive(rows[i].index))
                alive = i;
        if (alive == end) {
            if (record && record->seen)
                out.seen.insert(key.toString(), seenOf(*record));
            r = end;
            continue;
        }
        for (size_t i = k; i < knownEnd; ++i)
            aliveNow[order[i]] = true;
        const QString address = key.toString();
        HostSeen seen{seenAt, seenAt};
        if (record && record->seen) {
            if (record->firstSeen < seenMs)
                seen.firstSeen = fromMs(record->firstSeen);
            if (record->lastSeen > seenMs)
                seen.lastSeen = fromMs(record->lastSeen);
        }
        out.seen.insert(address, seen);
        r = end;

        // The first scan of its targets reports nothing: it has nothing to
        // be compared with.
        if (!before.hasPrevious)
            continue;
        const QString mac = scan.hostMac(rows[alive].index);
        if (!mac.isEmpty() && record && !record->lastMac.isEmpty() &&
            !sameMac(record->lastMac, mac)) {
            out.changes.insert(address, HostChange::Changed);
            out.previousMac.insert(address, record->lastMac);
            continue;
        }
        if (!record || !record->inPrevious)
            out.changes.insert(address, HostChange::New);
    }

    // A stopped scan never reached some of its addresses: a host it did not
    // see alive may well be there still.
    if (!before.hasPrevious || scan.stopped)
        return out;
    for (size_t i = 0; i < known.size(); ++i) {
        const HistoryBefore::Address& a = known[i];
        if (!a.inPrevious || aliveNow[i])
            continue;
        const QString address = a.key.toString();
        if (out.changes.contains(address))
            continue;
        out.changes.insert(address, HostChange::Gone);
        HostSnapshot h;
        h.address = address;
        h.alive = true;
        out.gone.push_back(std::move(h));
        if (a.seen && !out.seen.contains(address))
            out.seen.insert(address, seenOf(a));
    }
    return out;
}
