// SPDX-License-Identifier: GPL-3.0-or-later
// Host names from each source and DNS-SD services on the results rows.
#include "model/ResultsModel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

constexpr NameSource kSources[] = {NameSource::NetBios, NameSource::Mdns, NameSource::Dns};

HostService service(const char* type, const char* name, uint16_t port = 0,
                    QStringList details = {}) {
    return HostService{QString::fromLatin1(type), QString::fromLatin1(name), port,
                       std::move(details)};
}

QString tip(const ResultsModel& m, int row, int column) {
    return m.data(m.index(row, column), Qt::ToolTipRole).toString();
}

} // namespace

Q_DECLARE_METATYPE(std::vector<HostService>)

class TestHostNames : public QObject {
    Q_OBJECT
private slots:
    void shortNames_data();
    void shortNames();
    void bestNameWins_data();
    void bestNameWins();
    void laterSourceNeverHidesBetter_data();
    void laterSourceNeverHidesBetter();
    void captionHostNames_data();
    void captionHostNames();
    void captionStandsInForNames();
    void fillFromCaptions();
    void nameTooltip();
    void servicesCell_data();
    void servicesCell();
    void servicesTooltip();
    void clearedWithTheCells();
    void rowsThatAreNotThere();
};

void TestHostNames::shortNames_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ipp") << "_ipp._tcp"
                         << "ipp";
    QTest::newRow("googlecast") << "_googlecast._tcp"
                                << "googlecast";
    QTest::newRow("udp") << "_sleep-proxy._udp"
                         << "sleep-proxy";
    QTest::newRow("upper case") << "_HTTP._TCP"
                                << "HTTP";
    QTest::newRow("no underscore") << "ipp._tcp"
                                   << "ipp._tcp";
    QTest::newRow("no protocol") << "_ipp"
                                 << "_ipp";
    QTest::newRow("subtype") << "_printer._sub._http._tcp"
                             << "_printer._sub._http._tcp";
    QTest::newRow("nothing between") << "_._tcp"
                                     << "_._tcp";
    QTest::newRow("other protocol") << "_x._sctp"
                                    << "_x._sctp";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHostNames::shortNames() {
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QCOMPARE(shortServiceName(type), expected);
}

// Every combination of the three sources, on an address row: the cell shows
// NetBIOS, else mDNS, else DNS, whatever order the names arrive in.
void TestHostNames::bestNameWins_data() {
    QTest::addColumn<int>("given"); // bit 0 NetBIOS, bit 1 mDNS, bit 2 DNS
    for (int given = 0; given < 8; ++given)
        QTest::newRow(qPrintable(QString::number(given))) << given;
}

void TestHostNames::bestNameWins() {
    QFETCH(int, given);
    const QString texts[] = {QStringLiteral("KVFILESRV"), QStringLiteral("webbox.local"),
                             QStringLiteral("webbox.lan")};
    QString expected;
    for (int s = 2; s >= 0; --s)
        if (given & (1 << s))
            expected = texts[s];
    // In both orders of arrival: worst source first, and best first.
    for (const bool bestFirst : {false, true}) {
        ResultsModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        m.appendRow(QStringLiteral("10.0.0.7"), HostState::Alive);
        m.setCell(0, ResultsModel::CellHostName, QStringLiteral("earlier"));
        for (int i = 0; i < 3; ++i) {
            const int s = bestFirst ? i : 2 - i;
            if (given & (1 << s))
                m.setName(0, kSources[s], texts[s]);
        }
        QCOMPARE(m.cell(0, ResultsModel::CellHostName),
                 expected.isEmpty() ? QStringLiteral("earlier") : expected);
        const HostNames n = m.names(0);
        QCOMPARE(n.netbios, given & 1 ? texts[0] : QString());
        QCOMPARE(n.mdns, given & 2 ? texts[1] : QString());
        QCOMPARE(n.dns, given & 4 ? texts[2] : QString());
        QCOMPARE(n.empty(), given == 0);
    }
}

// A name removed or replaced later leaves the best of those still there.
void TestHostNames::laterSourceNeverHidesBetter_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // The row has mDNS "webbox.local" when each step comes.
    QTest::newRow("DNS after mDNS") << int(NameSource::Dns) << "webbox.lan"
                                    << "webbox.local";
    QTest::newRow("NetBIOS after mDNS") << int(NameSource::NetBios) << "WEBBOX"
                                        << "WEBBOX";
    QTest::newRow("mDNS again, another name") << int(NameSource::Mdns) << "other.local"
                                              << "other.local";
    QTest::newRow("DNS cleared") << int(NameSource::Dns) << ""
                                 << "webbox.local";
    QTest::newRow("NetBIOS cleared") << int(NameSource::NetBios) << ""
                                     << "webbox.local";
}

void TestHostNames::laterSourceNeverHidesBetter() {
    QFETCH(int, source);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Alive);
    m.setName(0, NameSource::Dns, QStringLiteral("first.lan"));
    m.setName(0, NameSource::Mdns, QStringLiteral("webbox.local"));
    m.setName(0, NameSource::Dns, QString());
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QStringLiteral("webbox.local"));
    m.setName(0, NameSource(source), name);
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), shown);
    // Taking the better name away again shows the next one.
    m.setName(0, NameSource::NetBios, QString());
    m.setName(0, NameSource::Dns, QStringLiteral("webbox.lan"));
    m.setName(0, NameSource::Mdns, QString());
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QStringLiteral("webbox.lan"));
}

void TestHostNames::captionHostNames_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("hostName");
    QTest::newRow("dotted name") << "webbox.lan" << true;
    QTest::newRow("single label with digit") << "host-1" << true;
    QTest::newRow("address") << "10.0.0.1" << false;
    QTest::newRow("address with leading zeros") << "010.000.000.001" << false;
    QTest::newRow("hexadecimal address") << "0x0a.0.0.1" << false;
    QTest::newRow("short numeric form") << "127.1" << false;
    QTest::newRow("digits only") << "12345" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("hexadecimal-looking name") << "cafe" << true;
    QTest::newRow("non-ASCII letters") << "打印机" << true;
    QTest::newRow("IPv6 address") << "fe80::1%eth0" << false;
    QTest::newRow("IPv6 address in capitals") << "FE80::ABCD" << false;
    QTest::newRow("IPv4-mapped address") << "::ffff:10.0.0.1" << false;
    QTest::newRow("colons that are no address") << "fe80::web" << true;
}

void TestHostNames::captionHostNames() {
    QFETCH(QString, caption);
    QFETCH(bool, hostName);
    ResultsModel m;
    m.appendRow(caption, HostState::Alive);
    QCOMPARE(m.captionIsHostName(0), hostName);
}

// On a row whose caption is a host name, the caption is the last resort.
void TestHostNames::captionStandsInForNames() {
    ResultsModel m;
    m.appendRow(QStringLiteral("webbox.lan"), HostState::Alive);
    m.appendRow(QStringLiteral("010.000.000.001"), HostState::Alive);
    for (int row : {0, 1}) {
        m.setName(row, NameSource::Dns, QStringLiteral("named.lan"));
        QCOMPARE(m.cell(row, ResultsModel::CellHostName), QStringLiteral("named.lan"));
        m.setName(row, NameSource::Dns, QString());
        QVERIFY(m.names(row).empty());
    }
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QStringLiteral("webbox.lan"));
    // No name and an address caption: the cell is left as it was.
    QCOMPARE(m.cell(1, ResultsModel::CellHostName), QStringLiteral("named.lan"));
    m.setName(0, NameSource::Mdns, QStringLiteral("webbox.local"));
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QStringLiteral("webbox.local"));
}

void TestHostNames::fillFromCaptions() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    struct Row {
        const char* caption;
        HostState state;
        const char* cell;
        const char* after;
    };
    const Row rows[] = {
        {"webbox.lan", HostState::Alive, "", "webbox.lan"},
        {"10.0.0.1", HostState::Alive, "", ""},
        {"host-1", HostState::Dead, "", ""},
        {"printer", HostState::Alive, "PRN", "PRN"},
        {"010.000.000.001", HostState::Alive, "", ""},
        {"nas", HostState::Alive, "", "nas"},
        {"2001:db8::cafe", HostState::Alive, "", ""},
        {"FE80::BAD%eth0", HostState::Alive, "", ""},
    };
    for (const Row& r : rows) {
        m.appendRow(QString::fromUtf8(r.caption), r.state);
        m.setCell(m.count() - 1, ResultsModel::CellHostName, QString::fromUtf8(r.cell));
    }
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.fillNamesFromCaptions();
    QCOMPARE(changed.count(), 1);
    for (int i = 0; i < m.count(); ++i)
        QCOMPARE(m.cell(i, ResultsModel::CellHostName), QString::fromUtf8(rows[i].after));
    // Nothing left to fill: no announcement.
    m.fillNamesFromCaptions();
    QCOMPARE(changed.count(), 1);
    // The caption's text outlives a cleared cell and a deleted row.
    m.deleteRow(0);
    QCOMPARE(m.cell(4, ResultsModel::CellHostName), QStringLiteral("nas"));
    QCOMPARE(m.caption(4), QStringLiteral("nas"));
}

void TestHostNames::nameTooltip() {
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.8"), HostState::Alive);
    m.setName(0, NameSource::Dns, QStringLiteral("webbox.lan"));
    m.setName(0, NameSource::NetBios, QStringLiteral("KVFILESRV"));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setName(0, NameSource::Mdns, QStringLiteral("webbox.local"));
    // The cell keeps its text; its tooltip changes.
    QCOMPARE(changed.count(), 1);
    m.setName(0, NameSource::Mdns, QStringLiteral("webbox.local"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(tip(m, 0, ResultsModel::ColHostName),
             QStringLiteral("NetBIOS: KVFILESRV\nmDNS: webbox.local\nDNS: webbox.lan"));
    // A line another step noted stays.
    m.setCellNote(0, ResultsModel::CellHostName, QStringLiteral("Also known as X"));
    QCOMPARE(tip(m, 0, ResultsModel::ColHostName),
             QStringLiteral("NetBIOS: KVFILESRV\nmDNS: webbox.local\nDNS: webbox.lan\n"
                            "Also known as X"));
    // A cell text no source gave is kept above the names.
    m.setCell(0, ResultsModel::CellHostName, QStringLiteral("typed"));
    QCOMPARE(tip(m, 0, ResultsModel::ColHostName),
             QStringLiteral("typed\nNetBIOS: KVFILESRV\nmDNS: webbox.local\nDNS: webbox.lan\n"
                            "Also known as X"));
    // A row without names has the plain tooltip; other cells get no names.
    m.setCell(1, ResultsModel::CellHostName, QStringLiteral("plain"));
    QCOMPARE(tip(m, 1, ResultsModel::ColHostName), QStringLiteral("plain"));
    QVERIFY(!tip(m, 0, ResultsModel::ColUser).contains(QStringLiteral("NetBIOS")));
}

void TestHostNames::servicesCell_data() {
    QTest::addColumn<std::vector<HostService>>("services");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << std::vector<HostService>{} << "";
    QTest::newRow("one") << std::vector<HostService>{service("_ipp._tcp", "Office Printer", 631)}
                         << "ipp";
    QTest::newRow("in the order given, each once")
        << std::vector<HostService>{service("_ipp._tcp", "Office Printer", 631),
                                    service("_http._tcp", "Office Printer", 80),
                                    service("_ipp._tcp", "Second Tray", 631),
                                    service("_ssh._tcp", "box", 22)}
        << "ipp http ssh";
    QTest::newRow("an unusual type as it is")
        << std::vector<HostService>{service("_device-info._tcp", "box"), service("odd", "box")}
        << "device-info odd";
}

void TestHostNames::servicesCell() {
    QFETCH(std::vector<HostService>, services);
    QFETCH(QString, text);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Alive);
    m.setServices(0, services);
    QCOMPARE(m.cell(0, ResultsModel::CellServices), text);
    QCOMPARE(m.data(m.index(0, ResultsModel::ColServices)).toString(), text);
    QCOMPARE(m.services(0), services);
    QCOMPARE(ResultsModel::servicesText(services), text);
    // The other cells are left alone.
    QCOMPARE(m.cell(0, ResultsModel::CellPort), QString());
    QCOMPARE(m.cell(0, ResultsModel::CellSeenBy), QString());
}

void TestHostNames::servicesTooltip() {
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Alive);
    m.setServices(0, {service("_ipp._tcp", "Office Printer", 631,
                              {QStringLiteral("ty=HP LaserJet 400"), QStringLiteral("md=M401")}),
                      service("_http._tcp", "Office Printer", 80), service("_ssh._tcp", "", 22),
                      service("_smb._tcp", "Files"), service("_workstation._tcp", "")});
    QCOMPARE(tip(m, 0, ResultsModel::ColServices),
             QStringLiteral("ipp: Office Printer (port 631) ty=HP LaserJet 400, md=M401\n"
                            "http: Office Printer (port 80)\n"
                            "ssh (port 22)\n"
                            "smb: Files\n"
                            "workstation"));
    // The same short names, another instance: only the tooltip changes.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setServices(0, {service("_ipp._tcp", "Upstairs", 631)});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(tip(m, 0, ResultsModel::ColServices), QStringLiteral("ipp: Upstairs (port 631)"));
    m.setServices(0, {service("_ipp._tcp", "Upstairs", 631)});
    QCOMPARE(changed.count(), 1);
    // A mark in the cell is kept above the lines.
    m.setCell(0, ResultsModel::CellServices, QStringLiteral("N/A"));
    QVERIFY(tip(m, 0, ResultsModel::ColServices).startsWith(QStringLiteral("N/A: ")));
    QVERIFY(tip(m, 0, ResultsModel::ColServices)
                .endsWith(QStringLiteral("\nipp: Upstairs (port 631)")));
    m.setServices(0, {});
    QCOMPARE(m.cell(0, ResultsModel::CellServices), QString());
    QCOMPARE(tip(m, 0, ResultsModel::ColServices), QString());
}

// Names and services go with the cells, the rows and a row's removal, and
// a row in a deleted one's place has none of them.
void TestHostNames::clearedWithTheCells() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto give = [&](int row) {
        m.setName(row, NameSource::Mdns, QStringLiteral("webbox.local"));
        m.setServices(row, {service("_ipp._tcp", "Office Printer", 631)});
    };
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        m.appendRow(QString::fromLatin1(a), HostState::Alive);
    give(0);
    give(2);
    m.deleteRow(0);
    QVERIFY(m.names(0).empty());
    QVERIFY(m.services(0).empty());
    QCOMPARE(m.names(1).mdns, QStringLiteral("webbox.local"));
    QCOMPARE(m.services(1).size(), size_t(1));
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    QVERIFY(m.names(2).empty());
    QVERIFY(m.services(2).empty());

    m.clearCells();
    QVERIFY(m.names(1).empty());
    QVERIFY(m.services(1).empty());
    QCOMPARE(m.cell(1, ResultsModel::CellServices), QString());
    QCOMPARE(tip(m, 1, ResultsModel::ColHostName), QString());
    QCOMPARE(tip(m, 1, ResultsModel::ColServices), QString());

    give(1);
    m.clearNames(1);
    QVERIFY(m.names(1).empty());
    QCOMPARE(m.cell(1, ResultsModel::CellHostName), QStringLiteral("webbox.local"));
    QCOMPARE(tip(m, 1, ResultsModel::ColHostName), QStringLiteral("webbox.local"));

    give(1);
    m.clearRows();
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    QVERIFY(m.names(0).empty());
    QVERIFY(m.services(0).empty());
}

void TestHostNames::rowsThatAreNotThere() {
    ResultsModel m;
    m.appendRow(QStringLiteral("webbox.lan"), HostState::Alive);
    for (int row : {-1, 1}) {
        m.setName(row, NameSource::NetBios, QStringLiteral("X"));
        m.setServices(row, {service("_ipp._tcp", "P")});
        m.clearNames(row);
        QVERIFY(m.names(row).empty());
        QVERIFY(m.services(row).empty());
        QVERIFY(!m.captionIsHostName(row));
    }
    QVERIFY(m.names(0).empty());
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QString());
}

QTEST_GUILESS_MAIN(TestHostNames)
#include "tst_hostnames.moc"
