// SPDX-License-Identifier: GPL-3.0-or-later
#include "NeighbourTableCheck.h"
#include "platform/InterfaceMac.h"
#include "platform/NeighbourTable.h"
#include "support/NetnsGuard.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace {

constexpr uint32_t Seq = 0x1234;
using Mac = std::array<uint8_t, 6>;

// Builds rtnetlink messages as the kernel lays them out (host byte order,
// every message and attribute padded to four bytes).
QByteArray native16(uint16_t v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 2);
}
QByteArray native32(uint32_t v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}
QByteArray pad(QByteArray b) {
    while (b.size() % 4)
        b.append('\0');
    return b;
}
QByteArray message(uint16_t type, const QByteArray& payload, uint32_t seq = Seq, int length = -1) {
    const uint32_t len = length < 0 ? uint32_t(16 + payload.size()) : uint32_t(length);
    return pad(native32(len) + native16(type) + native16(NLM_F_MULTI) + native32(seq) +
               native32(0) + payload);
}
QByteArray attr(uint16_t type, const QByteArray& data, int length = -1) {
    return pad(native16(uint16_t(length < 0 ? 4 + data.size() : length)) + native16(type) + data);
}
QByteArray ndmsgBytes(uint8_t family, uint16_t state) {
    ndmsg n{};
    n.ndm_family = family;
    n.ndm_ifindex = 2;
    n.ndm_state = state;
    n.ndm_type = RTN_UNICAST;
    return QByteArray(reinterpret_cast<const char*>(&n), sizeof n);
}
QByteArray ipv4(const char* text) {
    const in_addr_t a = ::inet_addr(text);
    return QByteArray(reinterpret_cast<const char*>(&a), 4);
}
QByteArray macBytes(const Mac& m) {
    return QByteArray(reinterpret_cast<const char*>(m.data()), 6);
}
QByteArray neigh(const char* address, const Mac& mac, uint16_t state = NUD_REACHABLE) {
    return message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, state) + attr(NDA_DST, ipv4(address)) +
                                     attr(NDA_LLADDR, macBytes(mac)) +
                                     attr(NDA_CACHEINFO, QByteArray(16, '\1')));
}
QByteArray done() {
    return message(NLMSG_DONE, native32(0));
}
QByteArray error(int32_t code, int length = -1) {
    return message(NLMSG_ERROR, native32(uint32_t(code)) + QByteArray(16, '\0'), Seq, length);
}

const Mac MacA{0x00, 0x0C, 0x29, 0x11, 0x22, 0x02};
const Mac MacB{0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x03};

} // namespace

Q_DECLARE_METATYPE(NeighbourTable::Step)

class TestNeighbourTable : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void confirmed_data();
    void confirmed();
    void request();
    void ipv6Rows();
    void kernelTable();
    void corpus();
};

void TestNeighbourTable::parse_data() {
    using Step = NeighbourTable::Step;
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Step>("step");
    // Addresses of the rows read, in order.
    QTest::addColumn<QStringList>("rows");
    const QByteArray a = neigh("10.83.0.2", MacA);
    const QByteArray b = neigh("10.83.0.3", MacB, NUD_STALE);

    QTest::newRow("rows then done")
        << a + b + done() << Step::Done << QStringList{"10.83.0.2", "10.83.0.3"};
    QTest::newRow("done alone") << done() << Step::Done << QStringList{};
    QTest::newRow("dump goes on") << a << Step::More << QStringList{"10.83.0.2"};
    QTest::newRow("empty datagram") << QByteArray() << Step::More << QStringList{};
    QTest::newRow("kernel error") << error(-EPERM) << Step::Failed << QStringList{};
    QTest::newRow("acknowledgement") << error(0) << Step::Done << QStringList{};
    QTest::newRow("error without its code")
        << message(NLMSG_ERROR, QByteArray()) << Step::Failed << QStringList{};
    QTest::newRow("error message shorter than its code")
        << error(0, 16) << Step::Failed << QStringList{};
    QTest::newRow("overrun") << message(NLMSG_OVERRUN, QByteArray()) << Step::Failed
                             << QStringList{};
    QTest::newRow("rows kept before a cut header")
        << a + done().left(10) << Step::Failed << QStringList{"10.83.0.2"};
    QTest::newRow("message longer than the datagram")
        << a + b.left(b.size() - 12) << Step::Failed << QStringList{"10.83.0.2"};
    QTest::newRow("length below the header")
        << message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE), Seq, 8) << Step::Failed
        << QStringList{};
    QTest::newRow("attribute past its message")
        << message(RTM_NEWNEIGH,
                   ndmsgBytes(AF_INET, NUD_REACHABLE) + attr(NDA_DST, ipv4("10.0.0.1"), 60))
        << Step::Failed << QStringList{};
    QTest::newRow("attribute of length zero")
        << message(RTM_NEWNEIGH,
                   ndmsgBytes(AF_INET, NUD_REACHABLE) + attr(NDA_DST, ipv4("10.0.0.1"), 0)) +
               done()
        << Step::Failed << QStringList{};
    QTest::newRow("ndmsg cut short, skipped")
        << message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE).left(6)) + a + done()
        << Step::Done << QStringList{"10.83.0.2"};
    QTest::newRow("another family")
        << message(RTM_NEWNEIGH, ndmsgBytes(AF_INET6, NUD_REACHABLE) +
                                     attr(NDA_DST, QByteArray(16, '\1')) +
                                     attr(NDA_LLADDR, macBytes(MacA))) +
               done()
        << Step::Done << QStringList{};
    QTest::newRow("address of the wrong size")
        << message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE) +
                                     attr(NDA_DST, QByteArray(16, '\1')) +
                                     attr(NDA_LLADDR, macBytes(MacA))) +
               done()
        << Step::Done << QStringList{};
    QTest::newRow("link-layer address of 8, 0 and 5 bytes")
        << message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE) +
                                     attr(NDA_DST, ipv4("10.0.0.1")) +
                                     attr(NDA_LLADDR, QByteArray(8, '\1'))) +
               message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE) +
                                         attr(NDA_DST, ipv4("10.0.0.2")) +
                                         attr(NDA_LLADDR, QByteArray())) +
               message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE) +
                                         attr(NDA_DST, ipv4("10.0.0.3")) +
                                         attr(NDA_LLADDR, QByteArray(5, '\1'))) +
               done()
        << Step::Done << QStringList{};
    QTest::newRow("no link-layer address (incomplete)")
        << message(RTM_NEWNEIGH,
                   ndmsgBytes(AF_INET, NUD_INCOMPLETE) + attr(NDA_DST, ipv4("10.0.0.1"))) +
               done()
        << Step::Done << QStringList{};
    QTest::newRow("other sequence ignored, its end too")
        << message(RTM_NEWNEIGH,
                   ndmsgBytes(AF_INET, NUD_REACHABLE) + attr(NDA_DST, ipv4("10.0.0.1")) +
                       attr(NDA_LLADDR, macBytes(MacA)),
                   7) +
               message(NLMSG_DONE, native32(0), 7) + a
        << Step::More << QStringList{"10.83.0.2"};
    QTest::newRow("other messages skipped")
        << message(NLMSG_NOOP, QByteArray()) + message(RTM_NEWROUTE, QByteArray(12, '\0')) + a +
               done()
        << Step::Done << QStringList{"10.83.0.2"};
    QTest::newRow("last attribute unpadded")
        << (native32(16 + 12 + 8 + 10) + native16(RTM_NEWNEIGH) + native16(0) + native32(Seq) +
            native32(0) + ndmsgBytes(AF_INET, NUD_PERMANENT) + attr(NDA_DST, ipv4("10.0.0.7")) +
            native16(10) + native16(NDA_LLADDR) + macBytes(MacB))
        << Step::More << QStringList{"10.0.0.7"};
    QTest::newRow("flag bits of an attribute type ignored")
        << message(RTM_NEWNEIGH, ndmsgBytes(AF_INET, NUD_REACHABLE) +
                                     attr(NDA_DST | NLA_F_NET_BYTEORDER, ipv4("10.0.0.8")) +
                                     attr(NDA_LLADDR, macBytes(MacA)))
        << Step::More << QStringList{"10.0.0.8"};
}

void TestNeighbourTable::parse() {
    QFETCH(QByteArray, datagram);
    QFETCH(NeighbourTable::Step, step);
    QFETCH(QStringList, rows);
    // Exactly the datagram's bytes, so a read past them is a read past a heap block.
    const std::vector<uint8_t> exact(datagram.begin(), datagram.end());
    std::vector<NeighbourTable::Entry> out;
    QCOMPARE(NeighbourTable::parse(exact.data(), exact.size(), Seq, out), step);
    QStringList got;
    for (const auto& e : out) {
        in_addr a{e.address};
        got << QString::fromLatin1(::inet_ntoa(a));
    }
    QCOMPARE(got, rows);
    if (!out.empty() && rows.first() == "10.83.0.2") {
        QVERIFY(out.front().mac == MacA);
        QCOMPARE(out.front().state, uint16_t(NUD_REACHABLE));
        QCOMPARE(out.front().ifindex, 2);
    }
}

void TestNeighbourTable::confirmed_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("reachable") << int(NUD_REACHABLE) << true;
    QTest::newRow("stale") << int(NUD_STALE) << true;
    QTest::newRow("delay") << int(NUD_DELAY) << true;
    QTest::newRow("probe") << int(NUD_PROBE) << true;
    QTest::newRow("permanent") << int(NUD_PERMANENT) << true;
    QTest::newRow("incomplete") << int(NUD_INCOMPLETE) << false;
    QTest::newRow("failed") << int(NUD_FAILED) << false;
    QTest::newRow("noarp") << int(NUD_NOARP) << false;
    QTest::newRow("none") << int(NUD_NONE) << false;
}

void TestNeighbourTable::confirmed() {
    QFETCH(int, state);
    QFETCH(bool, confirmed);
    QCOMPARE(NeighbourTable::confirmed(uint16_t(state)), confirmed);
}

void TestNeighbourTable::request() {
    const std::vector<uint8_t> r = NeighbourTable::dumpRequest(77);
    QCOMPARE(r.size(), size_t(28));
    nlmsghdr h;
    std::memcpy(&h, r.data(), sizeof h);
    QCOMPARE(h.nlmsg_len, 28u);
    QCOMPARE(h.nlmsg_type, uint16_t(RTM_GETNEIGH));
    QCOMPARE(h.nlmsg_flags, uint16_t(NLM_F_REQUEST | NLM_F_DUMP));
    QCOMPARE(h.nlmsg_seq, 77u);
    QCOMPARE(int(r[16]), AF_INET);
}

// The real kernel, in a namespace of the test's own: rows put in by hand in
// each state, and the interface's own address.
void TestNeighbourTable::kernelTable() {
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("neigh")));
    const auto ip = [&](const QString& args) {
        return ns.exec(QStringLiteral("ip"), args.split(u' '));
    };
    QCOMPARE(ip("link add kvn0 address 00:0c:29:aa:bb:01 type veth peer name kvn1"), 0);
    QCOMPARE(ip("addr add 10.84.0.1/24 dev kvn0"), 0);
    QCOMPARE(ip("link set kvn0 up"), 0);
    QCOMPARE(ip("link set kvn1 up"), 0);
    const QStringList states{"permanent", "reachable", "stale", "delay",
                             "probe",     "failed",    "noarp"};
    for (int k = 0; k < states.size(); ++k) {
        QCOMPARE(
            ip(QStringLiteral("neigh replace 10.84.0.%1 lladdr 00:0c:29:00:00:%2 dev kvn0 nud %3")
                   .arg(k + 10)
                   .arg(k + 10, 2, 10, QLatin1Char('0'))
                   .arg(states[k])),
            0);
    }
    const auto table = NeighbourTable::read();
    QVERIFY(table.has_value());
    QStringList confirmed;
    for (const auto& e : *table) {
        in_addr a{e.address};
        const QString text = QString::fromLatin1(::inet_ntoa(a));
        const int k = text.section(u'.', 3).toInt() - 10;
        QVERIFY2(k >= 0 && k < states.size(), qPrintable(text));
        // The last pair was written as the decimal digits of the last field.
        QCOMPARE(int(e.mac[5]), 0x10 + k);
        if (NeighbourTable::confirmed(e.state))
            confirmed << states[k];
    }
    // The kernel dumps in its hash order.
    confirmed.sort();
    QCOMPARE(confirmed, QStringList({"delay", "permanent", "probe", "reachable", "stale"}));

    const std::vector<InterfaceMac::Entry> own = InterfaceMac::list();
    QCOMPARE(own.size(), size_t(1));
    QCOMPARE(own[0].address, ::inet_addr("10.84.0.1"));
    QVERIFY((own[0].mac == Mac{0x00, 0x0C, 0x29, 0xAA, 0xBB, 0x01}));
}

// The fuzzer's kept inputs, replayed with its checks.
void TestNeighbourTable::corpus() {
    const QString dir = qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/neighbour";
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QVERIFY2(files.contains("dump.bin"), qPrintable(dir));
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        const char* failure = checkNeighbourTable(
            reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        QVERIFY2(!failure, qPrintable(name + ": " + failure));
    }
    // The kept full dump reads as the table it was made from.
    QFile f(dir + "/dump.bin");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll().mid(4);
    const std::vector<uint8_t> exact(data.begin(), data.end());
    std::vector<NeighbourTable::Entry> out;
    QCOMPARE(NeighbourTable::parse(exact.data(), exact.size(), Seq, out),
             NeighbourTable::Step::Done);
    QCOMPARE(out.size(), size_t(3));
    QVERIFY(out[0].mac == MacA);
    QVERIFY(out[1].mac == MacB);
    QVERIFY(!NeighbourTable::confirmed(out[2].state));
}

// The IPv6 table's rows are read by parse6 alone, each family's reader
// leaving the other's rows out; a row of the other address size is no row.
void TestNeighbourTable::ipv6Rows() {
    QByteArray address6(16, '\0');
    address6[0] = char(0xfe);
    address6[1] = char(0x80);
    address6[15] = 0x07;
    const QByteArray v6 =
        message(RTM_NEWNEIGH, ndmsgBytes(AF_INET6, NUD_STALE) + attr(NDA_DST, address6) +
                                  attr(NDA_LLADDR, macBytes(MacB)));
    const QByteArray v6Short =
        message(RTM_NEWNEIGH, ndmsgBytes(AF_INET6, NUD_STALE) + attr(NDA_DST, ipv4("10.0.0.9")) +
                                  attr(NDA_LLADDR, macBytes(MacB)));
    const QByteArray all = neigh("10.0.0.2", MacA) + v6 + v6Short + done();
    const auto* data = reinterpret_cast<const uint8_t*>(all.constData());

    std::vector<NeighbourTable::Entry6> six;
    QCOMPARE(NeighbourTable::parse6(data, size_t(all.size()), Seq, six),
             NeighbourTable::Step::Done);
    QCOMPARE(six.size(), size_t(1));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(six[0].address.data()), 16), address6);
    QCOMPARE(six[0].mac, MacB);
    QCOMPARE(six[0].state, uint16_t(NUD_STALE));
    QCOMPARE(six[0].ifindex, 2);

    std::vector<NeighbourTable::Entry> four;
    QCOMPARE(NeighbourTable::parse(data, size_t(all.size()), Seq, four),
             NeighbourTable::Step::Done);
    QCOMPARE(four.size(), size_t(1));
    QCOMPARE(four[0].mac, MacA);

    const std::vector<uint8_t> request = NeighbourTable::dumpRequest(9, AF_INET6);
    QCOMPARE(reinterpret_cast<const ndmsg*>(request.data() + sizeof(nlmsghdr))->ndm_family,
             uint8_t(AF_INET6));
}

QTEST_GUILESS_MAIN(TestNeighbourTable)
#include "tst_neighbourtable.moc"
