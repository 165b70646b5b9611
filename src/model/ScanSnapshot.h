// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/HostRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

class ResultsModel;

// A row's cell as the history and the data reports keep it: empty for a cell
// the scan did not fill (empty, "N/A" for a live host that gave nothing, "N/S"
// for a host that is not live, the marker of an address without a registered
// name).
QString filledCell(const QString& cell);

// The open ports of a Port cell ("21,80"), in the order found.
QList<int> openPorts(const QString& portCell);

// The row at `row` of the list as a scan saves it.
HostSnapshot hostSnapshotOf(const ResultsModel& model, int row);
// The rows of the list, in its current order. UI thread.
std::vector<HostSnapshot> takeHostSnapshots(const ResultsModel& model);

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
