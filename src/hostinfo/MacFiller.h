// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostinfo/LocalSubnet.h"
#include "hostinfo/VendorRegistry.h"
#include "model/HostState.h"
#include "platform/InterfaceMac.h"
#include "platform/NeighbourTable.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class ResultsModel;
struct ScanContext;

// Fills the "MAC Address" and "Vendor" cells of the live hosts on a local
// subnet from what the machine already knows after the ping sweep: the
// kernel's neighbour table for other hosts, the interfaces for its own
// addresses. A host without NetBIOS, or one whose NetBIOS reply carries no
// real MAC (all zeros, as Samba sends), so still gets its adapter's address.
//
// A NetBIOS reply's MAC is only what the host (or anyone who forged its
// reply) claims; the neighbour table's is the address its frames came from.
// So a NetBIOS MAC fills the cell only while nothing better is known, never
// replaces the table's, and gives way when the table's comes later; when the
// two differ the cell's tooltip names the NetBIOS one too.
class MacFiller {
public:
    using NeighbourSource = std::function<std::optional<std::vector<NeighbourTable::Entry>>()>;
    using InterfaceSource = std::function<std::vector<InterfaceMac::Entry>()>;

    // One row of the list as the information phase took it at its start.
    struct Row {
        uint64_t id = 0;
        QString caption;
        HostState state = HostState::Dead;
        // The host's address as the row keeps it; none for a host name the
        // ping sweep did not reach.
        std::optional<Ipv4Address> address;
        // An IPv6 row: its MAC is the one neighbour discovery wrote, if any.
        bool ipv6 = false;
    };

    explicit MacFiller(std::shared_ptr<VendorRegistry> vendors = nullptr);

    // UI thread: the rows of the list that the context's scan visits.
    static std::vector<Row> rowsOf(const ScanContext& context);
    // UI thread: the list's row at index row.
    static Row rowOf(const ResultsModel& model, int row);

    // Off the UI thread (the probe loop's): of rows, taken on the UI thread,
    // the live ones on a local subnet; loads the vendor registry when there
    // is one to name, reads the tables and posts the cells to the UI thread,
    // where they are written only while that scan is the newest and into the
    // rows (by id) that are still there. A cell that already holds a real
    // MAC is kept, unless a NetBIOS reply wrote it: one the ping sweep's ARP
    // wrote counts as the table's, and gets its vendor when it has none.
    void fill(const std::shared_ptr<const ScanContext>& context, const std::vector<Row>& rows,
              const std::vector<Ipv4Subnet>& subnets);

    // UI thread: writes a NetBIOS reply's MAC into row, unless the cell
    // already holds a real one from elsewhere (or the reply's is all zeros
    // and the cell holds a real one), then names its vendor.
    void applyNetBiosMac(ResultsModel& model, int row, const QString& mac);

    // The tooltip line that names a NetBIOS MAC differing from the cell's.
    static QString netBiosNote(const QString& mac);

    VendorRegistry& vendors() const { return *m_vendors; }

    // Six uppercase hexadecimal pairs joined by "-", as a NetBIOS MAC is shown.
    static QString macText(const std::array<uint8_t, 6>& mac);
    // True for a MAC text that names the all-zeros address.
    static bool isZeroMac(const QString& mac);

    // Where the tables come from; replaceable in tests.
    NeighbourSource neighbours;
    InterfaceSource interfaces;

private:
    std::shared_ptr<VendorRegistry> m_vendors;
    // Ids of the rows whose MAC cell a NetBIOS reply wrote. UI thread only;
    // shared with the cells fill() posts.
    std::shared_ptr<std::unordered_set<uint64_t>> m_fromNetBios =
        std::make_shared<std::unordered_set<uint64_t>>();
};
