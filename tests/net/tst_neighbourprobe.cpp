// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ArpPacket.h"
#include "net/NeighbourProbe.h"
#include "net/ProbeLoop.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString macText(const MacAddress& m) {
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

QString ipText(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return QString::fromLatin1(::inet_ntoa(a));
}

QString ip6Text(const std::array<uint8_t, 16>& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return QString::fromLatin1(text);
}

// Netlink as the kernel writes it, in the host's byte order.
template <typename T> QByteArray native(T v) {
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
}

QByteArray padded(QByteArray bytes) {
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// An attribute; lengthDelta bends its declared length.
QByteArray attribute(uint16_t type, const QByteArray& value, int lengthDelta = 0, bool pad = true) {
    const QByteArray bytes =
        native(uint16_t(4 + value.size() + lengthDelta)) + native(type) + value;
    return pad ? padded(bytes) : bytes;
}

QByteArray neighbour(uint8_t family, int32_t ifindex, uint16_t state) {
    return native(family) + QByteArray(3, '\0') + native(ifindex) + native(state) +
           native(uint8_t(0)) + native(uint8_t(0));
}

QByteArray message(uint16_t type, uint32_t seq, const QByteArray& payload, int lengthDelta = 0) {
    return native(uint32_t(16 + payload.size() + lengthDelta)) + native(type) +
           native(uint16_t(0)) + native(seq) + native(uint32_t(0)) + payload;
}

QByteArray address(const char* text) {
    return native(uint32_t(::inet_addr(text)));
}

QByteArray address6(const char* text) {
    QByteArray out(16, '\0');
    ::inet_pton(AF_INET6, text, out.data());
    return out;
}

const QByteArray SomeMac = QByteArray::fromHex("024b00000102");

// What one run saw.
struct Outcome {
    bool opened = false;
    QString openError;
    bool finished = false;
    std::map<size_t, int> ends;
    std::map<size_t, std::optional<MacAddress>> macs;
    uint64_t deadByTable = 0;
};

// Probes targets[n] as probe n, all at once, on a loop of its own.
Outcome probeAll(const std::vector<NeighbourProbe::Target>& targets, int timeoutMs) {
    Outcome out;
    ProbeLoop loop;
    NeighbourProbe probe(
        loop, [&](size_t n) -> std::optional<NeighbourProbe::Target> { return targets[n]; },
        [&](size_t n, std::optional<MacAddress> m) {
            ++out.ends[n];
            out.macs[n] = m;
        });
    const ::Result<void> opened = probe.open();
    out.opened = opened.has_value();
    if (!opened) {
        out.openError = opened.error().message;
        return out;
    }
    if (!loop.start())
        return out;
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, probe, targets.size(), int(targets.size()),
                                             std::chrono::milliseconds(timeoutMs),
                                             [&] { done.set_value(); });
        probe.setPacer(*pacer);
        pacer->start();
    });
    out.finished =
        done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    onLoop(loop, [&] {
        out.deadByTable = probe.deadByTable();
        pacer.reset();
        probe.close();
    });
    loop.stop();
    loop.join();
    return out;
}

// Clears every capability from the calling thread's effective set (threads
// it starts later inherit that); the process's other threads keep theirs.
bool dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective = 0;
    data[1].effective = 0;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The LAN's hosts.
const char* const UpHost = "10.85.0.2";
const char* const EmptyAddress = "10.85.0.3";
const char* const SilentHost = "10.85.0.4";
const char* const UpHostMac = "02:4b:00:00:01:02";
const char* const SilentHostMac = "02:4b:00:00:01:04";

} // namespace

// The scanner's namespace has two bridges: br0 (10.85.0.1/24) joins it to a
// host that answers ARP (.2) and one that drops every ARP packet (.4); .3
// holds no host. br1 (10.84.0.1/24) has nobody on it.
class TestNeighbourProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;
    QStringList m_peers;
    int m_br0 = 0;
    int m_br1 = 0;

    void needNamespace() {
        if (!m_haveNs)
            QSKIP("needs network namespaces of its own (root)");
    }
    bool addPeer(const QString& tag, const QString& mac, const QString& cidr) {
        const QString ns = m_ns.name() + tag;
        if (QFile::exists("/run/netns/" + ns))
            run("ip", {"netns", "del", ns});
        if (run("ip", {"netns", "add", ns}) != 0)
            return false;
        m_peers << ns;
        const QString port = "v" + tag;
        return run("ip", {"-n", ns, "link", "set", "lo", "up"}) == 0 &&
               run("ip", {"-n", ns, "link", "add", "eth0", "address", mac, "type", "veth", "peer",
                          "name", port, "netns", m_ns.name()}) == 0 &&
               run("ip", {"-n", m_ns.name(), "link", "set", port, "master", "br0", "up"}) == 0 &&
               run("ip", {"-n", ns, "addr", "add", cidr, "dev", "eth0"}) == 0 &&
               run("ip", {"-n", ns, "link", "set", "eth0", "up"}) == 0;
    }
    bool lanReady() {
        // Ports of a bridge without STP forward at once; wait (boundedly)
        // for the links to be up.
        for (int i = 0; i < 200; ++i) {
            QProcess p;
            p.start("ip", {"-n", m_ns.name(), "-br", "link", "show", "master", "br0"});
            if (!p.waitForFinished(30000))
                return false;
            const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
            if (lines.size() == 2 && lines[0].contains(" UP ") && lines[1].contains(" UP "))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    NeighbourProbe::Target on(const QString& interface, const char* address) const {
        return {uint32_t(::inet_addr(address)), interface == "br1" ? m_br1 : m_br0};
    }
    // Every row starts from a table that knows only the silent host, stale.
    bool resetTable() {
        const QString s = m_ns.name();
        return run("ip", {"-n", s, "neigh", "flush", "dev", "br0"}) == 0 &&
               run("ip", {"-n", s, "neigh", "flush", "dev", "br1"}) == 0 &&
               run("ip", {"-n", s, "neigh", "replace", SilentHost, "lladdr", SilentHostMac, "nud",
                          "stale", "dev", "br0"}) == 0;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parse_data();
    void parse();
    void tableShare();
    void lan_data();
    void lan();
    void withoutCapabilities();
    void lostNotificationsBringDump();
};

void TestNeighbourProbe::initTestCase() {
    QString why;
    if (!NetnsGuard::available(&why)) {
        if (NetnsGuard::required())
            QFAIL(qPrintable(why));
        return;
    }
    QVERIFY(m_ns.enter("nbr"));
    const QString s = m_ns.name();
    QCOMPARE(run("ip", {"-n", s, "link", "add", "br0", "type", "bridge"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "add", "br1", "type", "bridge"}), 0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.85.0.1/24", "dev", "br0"}), 0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.84.0.1/24", "dev", "br1"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "set", "br0", "up"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "set", "br1", "up"}), 0);
    // A resolution that nobody answers fails within a second, not three.
    for (const char* bridge : {"br0", "br1"})
        QCOMPARE(run("ip", {"netns", "exec", s, "sysctl", "-q", "-w",
                            QStringLiteral("net.ipv4.neigh.%1.retrans_time_ms=200").arg(bridge)}),
                 0);
    QVERIFY(addPeer("h2", UpHostMac, "10.85.0.2/24"));
    QVERIFY(addPeer("h4", SilentHostMac, "10.85.0.4/24"));
    QCOMPARE(run("ip", {"netns", "exec", m_ns.name() + "h4", "nft",
                        "add table arp kvnbr; add chain arp kvnbr in { type filter hook input "
                        "priority 0; }; add rule arp kvnbr in drop"}),
             0);
    QVERIFY(lanReady());
    m_br0 = int(::if_nametoindex("br0"));
    m_br1 = int(::if_nametoindex("br1"));
    QVERIFY(m_br0 > 0 && m_br1 > 0);
    m_haveNs = true;
}

void TestNeighbourProbe::cleanupTestCase() {
    for (const QString& ns : m_peers)
        run("ip", {"netns", "del", ns});
}

void TestNeighbourProbe::parse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("whole");
    // Per message read: "type ifindex state address mac error", "-" for what
    // is absent.
    QTest::addColumn<QStringList>("messages");

    const QByteArray dst = attribute(NDA_DST, address("10.85.0.2"));
    const QByteArray lladdr = attribute(NDA_LLADDR, SomeMac);
    const QByteArray reachable =
        message(RTM_NEWNEIGH, 0, neighbour(AF_INET, 3, NUD_REACHABLE) + dst + lladdr);
    const QString reachableRead = "28 3 2 10.85.0.2 02:4b:00:00:01:02 0";

    QTest::newRow("reachable") << reachable << true << QStringList{reachableRead};
    QTest::newRow("empty") << QByteArray() << true << QStringList{};
    QTest::newRow("deleted, no link address")
        << message(RTM_DELNEIGH, 0, neighbour(AF_INET, 3, NUD_FAILED) + dst) << true
        << QStringList{"29 3 32 10.85.0.2 - 0"};
    QTest::newRow("link address of 8 bytes")
        << message(RTM_NEWNEIGH, 0,
                   neighbour(AF_INET, 3, NUD_REACHABLE) + dst +
                       attribute(NDA_LLADDR, SomeMac + QByteArray(2, '\x7')))
        << true << QStringList{"28 3 2 10.85.0.2 - 0"};
    QTest::newRow("destination of 16 bytes")
        << message(RTM_NEWNEIGH, 0,
                   neighbour(AF_INET, 3, NUD_REACHABLE) +
                       attribute(NDA_DST, QByteArray(16, '\x1')) + lladdr)
        << true << QStringList{"28 3 2 - 02:4b:00:00:01:02 0"};
    QTest::newRow("IPv6 family")
        << message(RTM_NEWNEIGH, 0,
                   neighbour(AF_INET6, 3, NUD_REACHABLE) +
                       attribute(NDA_DST, address6("fe80::4e:ff:fe00:102")) + lladdr)
        << true << QStringList{"28 3 2 fe80::4e:ff:fe00:102 02:4b:00:00:01:02 0"};
    QTest::newRow("IPv6 family, destination of 4 bytes")
        << message(RTM_NEWNEIGH, 0, neighbour(AF_INET6, 3, NUD_REACHABLE) + dst + lladdr) << true
        << QStringList{"28 3 2 - 02:4b:00:00:01:02 0"};
    QTest::newRow("bridge family left out")
        << message(RTM_NEWNEIGH, 0, neighbour(AF_BRIDGE, 3, NUD_REACHABLE) + dst + lladdr) << true
        << QStringList{};
    QTest::newRow("unpadded last attribute")
        << message(RTM_NEWNEIGH, 0,
                   neighbour(AF_INET, 3, NUD_STALE) + dst +
                       attribute(NDA_LLADDR, SomeMac, 0, false))
        << true << QStringList{"28 3 4 10.85.0.2 02:4b:00:00:01:02 0"};
    QTest::newRow("attribute past its message, next message read")
        << message(RTM_NEWNEIGH, 0,
                   neighbour(AF_INET, 3, NUD_REACHABLE) + dst + attribute(NDA_LLADDR, SomeMac, 8)) +
               reachable
        << true << QStringList{reachableRead};
    QTest::newRow("attribute shorter than its header")
        << message(RTM_NEWNEIGH, 0,
                   neighbour(AF_INET, 3, NUD_REACHABLE) + attribute(NDA_DST, {}, -2) + dst) +
               reachable
        << true << QStringList{reachableRead};
    QTest::newRow("neighbour header cut")
        << message(RTM_NEWNEIGH, 0, neighbour(AF_INET, 3, NUD_REACHABLE).left(8)) + reachable
        << true << QStringList{reachableRead};
    QTest::newRow("message past the datagram")
        << reachable + message(RTM_NEWNEIGH, 0, neighbour(AF_INET, 3, NUD_REACHABLE) + dst, 64)
        << false << QStringList{reachableRead};
    QTest::newRow("message shorter than its header")
        << message(RTM_NEWNEIGH, 0, neighbour(AF_INET, 3, NUD_REACHABLE) + dst, -30) << false
        << QStringList{};
    QTest::newRow("datagram cut in a header")
        << reachable + reachable.left(10) << false << QStringList{reachableRead};
    QTest::newRow("done and error")
        << message(NLMSG_DONE, 7, native(int32_t(0))) +
               message(NLMSG_ERROR, 8, native(int32_t(-ENOENT)) + QByteArray(16, '\0'))
        << true << QStringList{"3 0 0 - - 0", QStringLiteral("2 0 0 - - %1").arg(-ENOENT)};
    QTest::newRow("error too short for its code")
        << message(NLMSG_ERROR, 8, QByteArray()) << true << QStringList{};
}

void TestNeighbourProbe::parse() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, whole);
    QFETCH(QStringList, messages);
    // An exact copy: a read past it is the sanitizers' to find.
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    std::vector<NeighbourProbe::Message> out;
    QCOMPARE(NeighbourProbe::parse(exact.data(), exact.size(), out), whole);
    QStringList read;
    for (const NeighbourProbe::Message& m : out)
        read << QStringLiteral("%1 %2 %3 %4 %5 %6")
                    .arg(m.type)
                    .arg(m.ifindex)
                    .arg(m.state)
                    .arg(m.address    ? ipText(*m.address)
                         : m.address6 ? ip6Text(*m.address6)
                                      : QStringLiteral("-"))
                    .arg(m.mac ? macText(*m.mac) : "-")
                    .arg(m.error);
    QCOMPARE(read, messages);
}

void TestNeighbourProbe::tableShare() {
    const size_t limit = NeighbourProbe::tableLimit();
    QVERIFY(limit > 0);
    ProbeLoop loop;
    const NeighbourProbe probe(loop, {}, {});
    QCOMPARE(probe.maxInFlight(), std::max<size_t>(16, limit / 4));
}

void TestNeighbourProbe::lan_data() {
    // Targets as "interface address"; per target the MAC found or "-".
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("host up") << QStringList{"br0 10.85.0.2"} << QStringList{UpHostMac};
    QTest::newRow("empty address") << QStringList{"br0 10.85.0.3"} << QStringList{"-"};
    QTest::newRow("stale entry of a host silent to ARP")
        << QStringList{"br0 10.85.0.4"} << QStringList{SilentHostMac};
    QTest::newRow("same address on another interface")
        << QStringList{"br0 10.85.0.2", "br1 10.85.0.2"} << QStringList{UpHostMac, "-"};
    QTest::newRow("all at once") << QStringList{"br1 10.85.0.4", "br0 10.85.0.3", "br0 10.85.0.2",
                                                "br0 10.85.0.4", "br0 10.85.0.2"}
                                 << QStringList{"-", "-", UpHostMac, SilentHostMac, UpHostMac};
}

// The deadline is far off: a dead target must be found dead by the table's
// word, which the count of such ends shows.
void TestNeighbourProbe::lan() {
    needNamespace();
    QFETCH(QStringList, targets);
    QFETCH(QStringList, expected);
    QVERIFY(resetTable());
    std::vector<NeighbourProbe::Target> list;
    for (const QString& t : targets) {
        const QStringList parts = t.split(' ');
        list.push_back(on(parts[0], parts[1].toLatin1().constData()));
    }
    const Outcome out = probeAll(list, 30000);
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QStringList found;
    for (size_t n = 0; n < list.size(); ++n) {
        QCOMPARE(out.ends.at(n), 1);
        found << (out.macs.at(n) ? macText(*out.macs.at(n)) : "-");
    }
    QCOMPARE(found, expected);
    QCOMPARE(out.deadByTable, uint64_t(expected.count("-")));
}

// An ordinary user's run: no capability at all, so no packet socket; the
// kind finds the same as before.
void TestNeighbourProbe::withoutCapabilities() {
    needNamespace();
    QVERIFY(resetTable());
    bool dropped = false;
    int packetError = 0;
    Outcome out;
    const std::vector<NeighbourProbe::Target> targets = {on("br0", UpHost),
                                                         on("br0", EmptyAddress)};
    std::thread([&] {
        dropped = dropCapabilities();
        const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        packetError = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        if (dropped)
            out = probeAll(targets, 30000);
    }).join();
    QVERIFY(dropped);
    QCOMPARE(packetError, EPERM);
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QVERIFY(out.macs.at(0).has_value());
    QCOMPARE(macText(*out.macs.at(0)), QString(UpHostMac));
    QVERIFY(!out.macs.at(1).has_value());
    QCOMPARE(out.deadByTable, uint64_t(1));
}

// The loop is held while the table changes far more often than the socket
// holds notifications; the probe's answer is among those lost, and only the
// dump that follows the overrun finds it.
void TestNeighbourProbe::lostNotificationsBringDump() {
    needNamespace();
    QVERIFY(resetTable());
    QTemporaryFile batch;
    QVERIFY(batch.open());
    for (int i = 0; i < 40000; ++i)
        batch.write(QStringLiteral("neigh replace 10.85.0.200 lladdr 02:4b:00:00:02:%1 dev br0\n")
                        .arg(i % 2 ? "01" : "02")
                        .toLatin1());
    batch.flush();

    const std::vector<NeighbourProbe::Target> targets = {on("br0", UpHost)};
    std::optional<MacAddress> found;
    int ends = 0;
    ProbeLoop loop;
    NeighbourProbe probe(
        loop, [&](size_t n) -> std::optional<NeighbourProbe::Target> { return targets[n]; },
        [&](size_t, std::optional<MacAddress> m) {
            ++ends;
            found = m;
        });
    QVERIFY(probe.open().has_value());
    QVERIFY(loop.start().has_value());
    std::promise<void> flooded;
    std::shared_future<void> floodDone = flooded.get_future().share();
    std::promise<void> done;
    std::unique_ptr<ProbePacer> pacer;
    QVERIFY(loop.post([&, floodDone] {
        if (floodDone.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return;
        pacer = std::make_unique<ProbePacer>(loop, probe, targets.size(), 1,
                                             std::chrono::milliseconds(20000),
                                             [&] { done.set_value(); });
        probe.setPacer(*pacer);
        pacer->start();
        // The host answers while nothing is read: its entry's news is lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }));
    const int flood = run("ip", {"-n", m_ns.name(), "-batch", batch.fileName()});
    flooded.set_value();
    QCOMPARE(flood, 0);
    QVERIFY(done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    const uint64_t dumps = onLoop(loop, [&] {
        pacer.reset();
        probe.close();
        return probe.dumps();
    });
    loop.stop();
    loop.join();
    QVERIFY(dumps >= 1);
    QCOMPARE(ends, 1);
    QVERIFY(found.has_value());
    QCOMPARE(macText(*found), QString(UpHostMac));
}

QTEST_GUILESS_MAIN(TestNeighbourProbe)
#include "tst_neighbourprobe.moc"
