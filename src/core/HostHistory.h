// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class ResultsModel;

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
QString HostChangeName(HostChange change);

// One host as a scan saves it: the row's caption and its filled cells (empty
// where the scan found nothing; see FilledCell).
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

// The row at `row` of the list as a scan saves it.
HostSnapshot HostSnapshotOf(const ResultsModel& model, int row);
// The rows of the list, in its current order. UI thread.
std::vector<HostSnapshot> TakeHostSnapshots(const ResultsModel& model);

// One finished (or stopped) scan, as the history saves it.
struct ScanSnapshot {
    QDateTime started;
    QDateTime finished;
    bool stopped = false;
    // The targets as the scan was given them ("10.0.0.1-10.0.0.254", a
    // block, a list's addresses); scans with equal targets are compared.
    QStringList targets;
    // The settings that shape a result, as "key=value" lines.
    QString settings;
    std::vector<HostSnapshot> hosts;
    // Or, instead of hosts, the list itself, read a row at a time: no copy
    // of a large list. It must not change while the snapshot is used (a
    // finished scan's list that nothing writes any more); other threads may
    // read it meanwhile.
    const ResultsModel* model = nullptr;

    // The hosts, from hosts or from the list's rows.
    size_t hostCount() const;
    HostSnapshot host(size_t i) const;
    QString hostAddress(size_t i) const;
    bool hostAlive(size_t i) const;
    QString hostMac(size_t i) const;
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
