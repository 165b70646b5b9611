// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/MacFiller.h"
#include "model/ResultsModel.h"
#include "scan/ScanContext.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QtTest>

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <atomic>
#include <thread>

namespace {

using Mac = std::array<uint8_t, 6>;

QString fixtureFolder() {
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/tests/hostinfo/ieee-data";
}

const QString Own = QStringLiteral("10.83.0.1");
const Mac OwnMac{0x00, 0x0C, 0x29, 0xAA, 0xBB, 0x01};

// One scan's context around a model, and a filler with stand-in tables.
struct Bed {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    SharedFlag showDead{true};
    uint64_t current = 1;
    std::shared_ptr<ScanContext> context;
    MacFiller filler{std::make_shared<VendorRegistry>(fixtureFolder())};
    std::vector<NeighbourTable::Entry> table;
    bool tableReadable = true;

    Bed() {
        context = std::make_shared<ScanContext>(ScanContext{
            model, display, dispatcher, ScanSettings{}, showDead, 1, Own, {}, {}, [this] {
                return current;
            }});
        filler.neighbours = [this]() -> std::optional<std::vector<NeighbourTable::Entry>> {
            if (!tableReadable)
                return std::nullopt;
            return table;
        };
        filler.interfaces = [] {
            return std::vector<InterfaceMac::Entry>{{::inet_addr("10.83.0.1"), OwnMac}};
        };
    }
    void neighbour(const QString& address, const Mac& mac, uint16_t state) {
        NeighbourTable::Entry e;
        e.address = ::inet_addr(address.toLatin1().constData());
        e.mac = mac;
        e.state = state;
        table.push_back(e);
    }
    // Takes the rows here, as the sweep does on the UI thread, and runs the
    // fill on a thread of its own, as the sweep does on its loop, while this
    // thread turns the event loop; then lets the posted cells land.
    void fill() {
        std::atomic<bool> done{false};
        const std::vector<Ipv4Subnet> subnets{{*Ipv4Address::fromDottedQuad(u"10.83.0.1"),
                                               *Ipv4Address::fromDottedQuad(u"255.255.255.0")}};
        const std::vector<MacFiller::Row> rows = MacFiller::rowsOf(*context);
        std::thread t([&] {
            filler.fill(context, rows, subnets);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        t.join();
        QCoreApplication::processEvents();
    }
    QString mac(const QString& caption) const {
        return model.cell(model.indexOfCaption(caption), ResultsModel::CellMac);
    }
    QString vendor(const QString& caption) const {
        return model.cell(model.indexOfCaption(caption), ResultsModel::CellVendor);
    }
};

} // namespace

class TestMacFiller : public QObject {
    Q_OBJECT
private slots:
    void macText();
    void fill_data();
    void fill();
    void noTable();
    void olderScanLeftAlone();
    void rescanFillsItsRowOnly();
    void netBiosMac_data();
    void netBiosMac();
    void tableAfterNetBios_data();
    void tableAfterNetBios();
};

void TestMacFiller::macText() {
    QCOMPARE(MacFiller::macText({0x00, 0x0a, 0x29, 0x3a, 0x5b, 0xff}),
             QStringLiteral("00-0A-29-3A-5B-FF"));
    QVERIFY(MacFiller::isZeroMac(QStringLiteral("00-00-00-00-00-00")));
    QVERIFY(!MacFiller::isZeroMac(QStringLiteral("00-00-00-00-00-01")));
    QVERIFY(!MacFiller::isZeroMac(QStringLiteral("N/A")));
    QVERIFY(!MacFiller::isZeroMac(QString()));
}

void TestMacFiller::fill_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("live");
    // The table's row for the caption: state (-1 for none) and address.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("tableMac");
    // The MAC cell before the fill (a NetBIOS reply may have come first).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("vendor");
    const QString a = "00-0C-29-11-22-02";
    QTest::newRow("reachable") << "10.83.0.2" << 1 << int(NUD_REACHABLE) << a << "" << a
                               << "Fixture Small Block";
    QTest::newRow("stale") << "10.83.0.3" << 1 << int(NUD_STALE) << "70-B3-D5-F2-F0-03"
                           << ""
                           << "70-B3-D5-F2-F0-03"
                           << "TELEPLATFORMS";
    QTest::newRow("delay") << "10.83.0.4" << 1 << int(NUD_DELAY) << a << "" << a
                           << "Fixture Small Block";
    QTest::newRow("probe") << "10.83.0.5" << 1 << int(NUD_PROBE) << a << "" << a
                           << "Fixture Small Block";
    QTest::newRow("permanent") << "10.83.0.6" << 1 << int(NUD_PERMANENT) << a << "" << a
                               << "Fixture Small Block";
    QTest::newRow("incomplete") << "10.83.0.7" << 1 << int(NUD_INCOMPLETE) << a << ""
                                << ""
                                << "";
    QTest::newRow("failed") << "10.83.0.8" << 1 << int(NUD_FAILED) << a << ""
                            << ""
                            << "";
    QTest::newRow("no row in the table") << "10.83.0.11" << 1 << -1 << a << ""
                                         << ""
                                         << "";
    QTest::newRow("dead row") << "10.83.0.9" << 0 << int(NUD_REACHABLE) << a << ""
                              << ""
                              << "";
    QTest::newRow("outside the local subnet") << "10.90.0.5" << 1 << int(NUD_REACHABLE) << a << ""
                                              << ""
                                              << "";
    QTest::newRow("locally administered")
        << "10.83.0.10" << 1 << int(NUD_REACHABLE) << "02-42-AC-11-00-0A"
        << ""
        << "02-42-AC-11-00-0A"
        << "(random)";
    QTest::newRow("the machine's own address") << Own << 1 << -1 << a << ""
                                               << "00-0C-29-AA-BB-01"
                                               << "VMware, Inc.";
    // The ping sweep's ARP wrote it: first-hand, like the table's, so it
    // stays, and its vendor is filled.
    QTest::newRow("a real MAC from elsewhere is kept")
        << "10.83.0.2" << 1 << int(NUD_REACHABLE) << a << "00-0C-29-AA-BB-77"
        << "00-0C-29-AA-BB-77"
        << "VMware, Inc.";
    QTest::newRow("a MAC from ARP the table does not know")
        << "10.83.0.11" << 1 << -1 << a << "70-B3-D5-F2-F0-03"
        << "70-B3-D5-F2-F0-03"
        << "TELEPLATFORMS";
    QTest::newRow("a MAC from ARP with colons")
        << "10.83.0.11" << 1 << -1 << a << "70:b3:d5:f2:f0:03"
        << "70:b3:d5:f2:f0:03"
        << "TELEPLATFORMS";
    QTest::newRow("a MAC from ARP, the table's stale one differs")
        << "10.83.0.3" << 1 << int(NUD_STALE) << "70-B3-D5-F2-F0-03" << a << a
        << "Fixture Small Block";
    QTest::newRow("a MAC from ARP on a dead row is left alone")
        << "10.83.0.9" << 0 << -1 << a << a << a << "";
    // An IPv6 host's MAC comes from the sweep's neighbour discovery alone.
    QTest::newRow("an IPv6 host's MAC from neighbour discovery gets its vendor")
        << "fe80::2%eth0" << 1 << -1 << a << "70-B3-D5-F2-F0-03"
        << "70-B3-D5-F2-F0-03"
        << "TELEPLATFORMS";
    QTest::newRow("an IPv6 host without a MAC") << "2001:db8::2" << 1 << -1 << a << ""
                                                << ""
                                                << "";
    QTest::newRow("zeros from NetBIOS give way")
        << "10.83.0.2" << 1 << int(NUD_REACHABLE) << a << "00-00-00-00-00-00" << a
        << "Fixture Small Block";
}

void TestMacFiller::fill() {
    QFETCH(QString, caption);
    QFETCH(int, live);
    QFETCH(int, state);
    QFETCH(QString, tableMac);
    QFETCH(QString, before);
    QFETCH(QString, mac);
    QFETCH(QString, vendor);
    Bed b;
    b.model.appendRow(caption, live == 1 ? HostState::Alive : HostState::Dead);
    b.model.setCell(0, ResultsModel::CellMac, before);
    if (state >= 0)
        b.neighbour(caption, *VendorRegistry::parseMac(tableMac), uint16_t(state));
    b.fill();
    QCOMPARE(b.mac(caption), mac);
    QCOMPARE(b.vendor(caption), vendor);
    // The registry was read for a row on the local subnet, not before.
    QCOMPARE(b.filler.vendors().loaded(), live == 1 && caption != "10.90.0.5");
}

void TestMacFiller::noTable() {
    Bed b;
    b.tableReadable = false;
    b.model.appendRow("10.83.0.2", HostState::Alive);
    b.model.appendRow(Own, HostState::Alive);
    b.fill();
    QCOMPARE(b.mac("10.83.0.2"), QString());
    // The interfaces still name the machine's own address.
    QCOMPARE(b.mac(Own), QStringLiteral("00-0C-29-AA-BB-01"));
}

void TestMacFiller::olderScanLeftAlone() {
    Bed b;
    b.model.appendRow("10.83.0.2", HostState::Alive);
    b.neighbour("10.83.0.2", {0x00, 0x0C, 0x29, 0x11, 0x22, 0x02}, NUD_REACHABLE);
    b.current = 2;
    b.fill();
    QCOMPARE(b.mac("10.83.0.2"), QString());
    QCOMPARE(b.vendor("10.83.0.2"), QString());
}

void TestMacFiller::rescanFillsItsRowOnly() {
    Bed b;
    b.model.appendRow("10.83.0.2", HostState::Alive);
    b.model.appendRow("10.83.0.3", HostState::Alive);
    b.neighbour("10.83.0.2", {0x00, 0x0C, 0x29, 0x11, 0x22, 0x02}, NUD_REACHABLE);
    b.neighbour("10.83.0.3", {0x00, 0x0C, 0x29, 0x11, 0x22, 0x03}, NUD_REACHABLE);
    b.context->onlyRowId = b.model.row(1).id;
    b.fill();
    QCOMPARE(b.mac("10.83.0.2"), QString());
    QCOMPARE(b.mac("10.83.0.3"), QStringLiteral("00-0C-29-11-22-03"));
}

void TestMacFiller::netBiosMac_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("vendor");
    // The MAC cell's tooltip line besides its text.
    QTest::addColumn<QString>("note");
    const QString zeros = "00-00-00-00-00-00";
    const QString table = "00-0C-29-11-22-02";
    const QString real = "00-0C-29-AA-BB-01";
    const QString forged = "02-DE-AD-BE-EF-01";
    QTest::newRow("first MAC") << "" << real << real << "VMware, Inc."
                               << "";
    QTest::newRow("zeros, nothing better known") << "" << zeros << zeros << ""
                                                 << "";
    QTest::newRow("zeros after the table's MAC") << table << zeros << table << "Fixture Small Block"
                                                 << "";
    // A reply's MAC is only a claim: the table's stays, the claim is named.
    QTest::newRow("real MAC after the table's") << table << real << table << "Fixture Small Block"
                                                << "NetBIOS reply: " + real;
    QTest::newRow("forged MAC after the table's")
        << table << forged << table << "Fixture Small Block"
        << "NetBIOS reply: " + forged;
    QTest::newRow("the table's MAC again") << table << table << table << "Fixture Small Block"
                                           << "";
    QTest::newRow("late zeros over the marker") << "N/A" << zeros << zeros << ""
                                                << "";
    QTest::newRow("late real MAC over the marker") << "N/A" << real << real << "VMware, Inc."
                                                   << "";
    QTest::newRow("locally administered") << ""
                                          << "12-34-56-78-9A-BC"
                                          << "12-34-56-78-9A-BC"
                                          << "(random)"
                                          << "";
}

void TestMacFiller::netBiosMac() {
    QFETCH(QString, before);
    QFETCH(QString, reply);
    QFETCH(QString, mac);
    QFETCH(QString, vendor);
    QFETCH(QString, note);
    Bed b;
    b.filler.vendors().load();
    b.model.appendRow("10.83.0.2", HostState::Alive);
    b.model.setCell(0, ResultsModel::CellMac, before);
    b.filler.applyNetBiosMac(b.model, 0, reply);
    QCOMPARE(b.mac("10.83.0.2"), mac);
    QCOMPARE(b.vendor("10.83.0.2"), vendor);
    QCOMPARE(b.model.cellNote(0, ResultsModel::CellMac), note);
    const QString tip =
        b.model.data(b.model.index(0, ResultsModel::ColMac), Qt::ToolTipRole).toString();
    QCOMPARE(tip, note.isEmpty() ? mac : mac + '\n' + note);
}

// A NetBIOS reply came first: the neighbour table's MAC still takes the cell.
void TestMacFiller::tableAfterNetBios_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("note");
    const QString table = "00-0C-29-11-22-02";
    QTest::newRow("another MAC") << "02-DE-AD-BE-EF-01" << table
                                 << "NetBIOS reply: 02-DE-AD-BE-EF-01";
    QTest::newRow("the same MAC") << table << table << "";
    QTest::newRow("zeros") << "00-00-00-00-00-00" << table << "";
}

void TestMacFiller::tableAfterNetBios() {
    QFETCH(QString, reply);
    QFETCH(QString, mac);
    QFETCH(QString, note);
    Bed b;
    b.filler.vendors().load();
    b.model.appendRow("10.83.0.2", HostState::Alive);
    b.neighbour("10.83.0.2", *VendorRegistry::parseMac(mac), NUD_REACHABLE);
    b.filler.applyNetBiosMac(b.model, 0, reply);
    QCOMPARE(b.mac("10.83.0.2"), reply);
    b.fill();
    QCOMPARE(b.mac("10.83.0.2"), mac);
    QCOMPARE(b.vendor("10.83.0.2"), QStringLiteral("Fixture Small Block"));
    QCOMPARE(b.model.cellNote(0, ResultsModel::CellMac), note);
    // A later copy of the reply changes nothing.
    b.filler.applyNetBiosMac(b.model, 0, reply);
    QCOMPARE(b.mac("10.83.0.2"), mac);
}

QTEST_GUILESS_MAIN(TestMacFiller)
#include "tst_macfiller.moc"
