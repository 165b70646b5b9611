// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a scan records of a host, and what it changed against the scan before.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What the scan history knows of a host, and what a scan changed against
// the scan of the same targets before it.

enum class HostChange : uint8_t {
    None,
    // Alive now, not alive in the previous scan.
    New,
    // Alive in the previous scan, not alive now.
    Gone,
    // Alive now with another MAC than the last one recorded for the address.
    Changed,
};

// "new", "gone", "changed"; empty for None. The texts of JSON and the CLI.
QString hostChangeName(HostChange change);

// One host as a scan saves it: the row's caption and its filled cells (empty
// where the scan found nothing; see filledCell).
struct HostSnapshot {
    QString address;
    bool alive = false;
    QString workgroup;
    QString hostName;
    QString user;
    QString mac;
    QString vendor;
    QList<int> ports;
};

// When a host was first and last seen alive in the history.
struct HostSeen {
    QDateTime firstSeen;
    QDateTime lastSeen;
};

// What a saved scan changed against the previous scan of the same targets.
struct ScanChanges {
    // False for the first scan of its targets: nothing is new or gone then.
    bool hasPrevious = false;
    // Addresses of the scan whose change is not None.
    QHash<QString, HostChange> changes;
    // For Changed: the MAC recorded before.
    QHash<QString, QString> previousMac;
    // Hosts alive in the previous scan and not alive now, as that scan saw
    // them.
    std::vector<HostSnapshot> gone;
    // Every address of the scan (and every gone one) that was ever seen alive.
    QHash<QString, HostSeen> seen;

    HostChange changeOf(const QString& address) const {
        return changes.value(address, HostChange::None);
    }
};
