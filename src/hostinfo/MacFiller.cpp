// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/MacFiller.h"

#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "scan/ScanContext.h"
#include "scan/UiDispatcher.h"

#include <QCoreApplication>

#include <arpa/inet.h>

#include <algorithm>
#include <unordered_map>

MacFiller::MacFiller(std::shared_ptr<VendorRegistry> vendors)
    : neighbours(&NeighbourTable::read), interfaces(&InterfaceMac::list),
      m_vendors(vendors ? std::move(vendors) : std::make_shared<VendorRegistry>()) {}

QString MacFiller::macText(const std::array<uint8_t, 6>& mac) {
    QString text;
    for (size_t k = 0; k < mac.size(); ++k) {
        if (k > 0)
            text += u'-';
        text += QStringLiteral("%1").arg(mac[k], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

QString MacFiller::netBiosNote(const QString& mac) {
    return QCoreApplication::translate("MacFiller", "NetBIOS reply: %1").arg(mac);
}

bool MacFiller::isZeroMac(const QString& mac) {
    const auto bytes = VendorRegistry::parseMac(mac);
    return bytes && std::all_of(bytes->begin(), bytes->end(), [](uint8_t b) { return b == 0; });
}

std::vector<MacFiller::Row> MacFiller::rowsOf(const ScanContext& context) {
    const ResultsModel& model = context.model;
    std::vector<Row> rows;
    rows.reserve(size_t(model.count()));
    for (int r = 0; r < model.count(); ++r) {
        const uint64_t id = model.rowId(r);
        if (context.takesRow(id))
            rows.push_back(rowOf(model, r));
    }
    return rows;
}

MacFiller::Row MacFiller::rowOf(const ResultsModel& model, int row) {
    const std::optional<IpAddress> host = model.hostAddress(row);
    return {model.rowId(row), model.caption(row), model.state(row), model.address(row),
            host && host->isIpv6()};
}

void MacFiller::fill(const std::shared_ptr<const ScanContext>& context,
                     const std::vector<Row>& rows, const std::vector<Ipv4Subnet>& subnets) {
    std::vector<const Row*> live;
    for (const Row& row : rows) {
        // The sweep's neighbour discovery wrote an IPv6 host's MAC, if it
        // was on a link; it only wants its vendor.
        if (row.state == HostState::Alive && context->takesRow(row.id) &&
            ((row.address && isInLocalSubnets(*row.address, subnets)) || row.ipv6))
            live.push_back(&row);
    }
    if (live.empty())
        return;

    m_vendors->load();
    std::unordered_map<uint32_t, std::array<uint8_t, 6>> known;
    if (const auto table = neighbours()) {
        for (const NeighbourTable::Entry& e : *table) {
            if (NeighbourTable::confirmed(e.state))
                known[e.address] = e.mac;
        }
    }
    for (const InterfaceMac::Entry& e : interfaces())
        known[e.address] = e.mac;

    struct Cells {
        uint64_t id;
        QString mac;
        QString vendor;
    };
    // Every live row, also those the tables do not know (mac empty): the
    // sweep's ARP may have written their MAC already, and it wants a vendor.
    std::vector<Cells> cells;
    for (const Row* l : live) {
        if (!l->address) {
            cells.push_back({l->id, QString(), QString()});
            continue;
        }
        const auto it = known.find(l->address->toNetworkOrder());
        if (it != known.end())
            cells.push_back({l->id, macText(it->second), m_vendors->vendorOf(it->second)});
        else
            cells.push_back({l->id, QString(), QString()});
    }
    context->dispatcher.post(
        [context, fromNetBios = m_fromNetBios, vendors = m_vendors, cells = std::move(cells)] {
            if (!context->isCurrent())
                return;
            ResultsModel& model = context->model;
            for (const Cells& c : cells) {
                const int r = model.indexOfId(c.id);
                if (r < 0)
                    continue;
                const QString old = model.cell(r, ResultsModel::CellMac);
                const bool oldFromNetBios = fromNetBios->contains(c.id);
                if (!old.isEmpty() && !isZeroMac(old) && !oldFromNetBios) {
                    // First-hand already (the sweep's ARP reply): it stays, and
                    // is named if nothing named it yet.
                    if (model.cell(r, ResultsModel::CellVendor).isEmpty()) {
                        const QString vendor = vendors->vendorOfText(old);
                        if (!vendor.isEmpty())
                            model.setCell(r, ResultsModel::CellVendor, vendor);
                    }
                    continue;
                }
                if (c.mac.isEmpty())
                    continue;
                fromNetBios->erase(c.id);
                if (oldFromNetBios && !isZeroMac(old) && old != c.mac)
                    model.setCellNote(r, ResultsModel::CellMac, netBiosNote(old));
                model.setCell(r, ResultsModel::CellMac, c.mac);
                model.setCell(r, ResultsModel::CellVendor, c.vendor);
            }
        });
}

void MacFiller::applyNetBiosMac(ResultsModel& model, int row, const QString& mac) {
    const uint64_t id = model.rowId(row);
    const QString old = model.cell(row, ResultsModel::CellMac);
    const bool oldIsReal = VendorRegistry::parseMac(old) && !isZeroMac(old);
    if (oldIsReal && !m_fromNetBios->contains(id)) {
        // The neighbour table's (or another first-hand) MAC stays.
        if (!isZeroMac(mac) && mac != old)
            model.setCellNote(row, ResultsModel::CellMac, netBiosNote(mac));
    } else if (!(isZeroMac(mac) && oldIsReal)) {
        model.setCell(row, ResultsModel::CellMac, mac);
        // Rows long gone are forgotten now and then, so the set stays small.
        if (m_fromNetBios->size() > 2 * size_t(model.count()) + 64)
            std::erase_if(*m_fromNetBios, [&](uint64_t k) { return model.indexOfId(k) < 0; });
        m_fromNetBios->insert(id);
    }
    const QString vendor = m_vendors->vendorOfText(model.cell(row, ResultsModel::CellMac));
    if (model.cell(row, ResultsModel::CellVendor) != vendor)
        model.setCell(row, ResultsModel::CellVendor, vendor);
}
