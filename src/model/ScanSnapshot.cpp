// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ScanSnapshot.h"

#include "model/ResultsModel.h"
#include "model/UnknownHostName.h"

QString filledCell(const QString& cell) {
    const bool unfilled = cell.isEmpty() || cell == QLatin1String("N/A") ||
                          cell == QLatin1String("N/S") || isUnknownHostName(cell);
    return unfilled ? QString() : cell;
}

QList<int> openPorts(const QString& portCell) {
    QList<int> out;
    for (QStringView part : QStringView(portCell).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int port = part.trimmed().toInt(&ok);
        if (ok && port >= 0 && port <= 65535)
            out << port;
    }
    return out;
}

HostSnapshot hostSnapshotOf(const ResultsModel& model, int i) {
    HostSnapshot h;
    h.address = model.caption(i);
    h.alive = model.state(i) == HostState::Alive;
    h.workgroup = filledCell(model.cell(i, ResultsModel::CellWorkGroup));
    h.hostName = filledCell(model.cell(i, ResultsModel::CellHostName));
    h.user = filledCell(model.cell(i, ResultsModel::CellUser));
    h.mac = filledCell(model.cell(i, ResultsModel::CellMac));
    h.vendor = filledCell(model.cell(i, ResultsModel::CellVendor));
    h.ports = openPorts(model.cell(i, ResultsModel::CellPort));
    return h;
}

std::vector<HostSnapshot> takeHostSnapshots(const ResultsModel& model) {
    std::vector<HostSnapshot> hosts;
    hosts.reserve(size_t(model.count()));
    for (int i = 0; i < model.count(); ++i)
        hosts.push_back(hostSnapshotOf(model, i));
    return hosts;
}

size_t ScanSnapshot::hostCount() const {
    return model ? size_t(model->count()) : hosts.size();
}

HostSnapshot ScanSnapshot::host(size_t i) const {
    return model ? hostSnapshotOf(*model, int(i)) : hosts[i];
}

QString ScanSnapshot::hostAddress(size_t i) const {
    return model ? model->caption(int(i)) : hosts[i].address;
}

bool ScanSnapshot::hostAlive(size_t i) const {
    return model ? model->state(int(i)) == HostState::Alive : hosts[i].alive;
}

QString ScanSnapshot::hostMac(size_t i) const {
    return model ? filledCell(model->cell(int(i), ResultsModel::CellMac)) : hosts[i].mac;
}
