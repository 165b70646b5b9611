// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

struct ScanContext;

// One reverse lookup for a live host. The resolver gives the name; updateItem()
// on the UI thread hands it to the row it was started for as its DNS name
// (found again by its id, and only while the scan it was started under is
// still the current one, so an answer never lands on another host's row after
// sorting, removal or a new scan). When there is no name, a host outside the
// local subnets (markUnknown) shows the unknown-name marker, or its own name
// when it was given as one; a local host's row is left for the other sources.
class ReverseLookup {
public:
    ReverseLookup(std::shared_ptr<const ScanContext> context, uint64_t rowId, QString ip,
                  bool markUnknown = true);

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
    bool m_markUnknown = true;
};
