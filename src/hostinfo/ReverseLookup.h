// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

struct ScanContext;

// One reverse lookup for a live host outside the local subnet. run() runs
// on a lookup thread; updateItem() on the UI thread writes the answer into the
// "Host Name" cell of the row it was started for, found again by its id, and
// only while the scan it was started under is still the current one, so an
// answer never lands on another host's row after sorting, removal or a new scan.
class ReverseLookup {
public:
    ReverseLookup(std::shared_ptr<const ScanContext> context, uint64_t rowId, QString ip);

    // The name found for the address (the unknown-name marker when none).
    void setName(const QString& name) { m_ip = name; }
    void updateItem();

    uint64_t itemId() const { return m_itemId; }
    // The address before the lookup, the name found after it.
    const QString& ip() const { return m_ip; }

private:
    std::shared_ptr<const ScanContext> m_context;
    uint64_t m_itemId;
    QString m_ip;
};
