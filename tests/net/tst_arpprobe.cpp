// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArpPacketCheck.h"
#include "net/ArpInterfaces.h"
#include "net/ArpPacket.h"
#include "net/ArpProbe.h"
#include "net/IcmpEchoProbe.h"
#include "net/ProbeLoop.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

uint32_t ip(const char* text) {
    return ::inet_addr(text);
}

MacAddress mac(uint8_t last, uint8_t fifth = 0) {
    return {0x02, 0x4B, 0x00, 0x00, fifth, last};
}

QString macText(const MacAddress& m) {
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

QString ipText(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return QString::fromLatin1(::inet_ntoa(a));
}

// Runs a program; its exit code, -1 when it did not end normally.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A reply or request as a peer puts it on the wire: which of its interfaces
// it goes out of, and to whom.
struct Forged {
    ArpPacket packet;
    int via = 0;
    MacAddress to{};
};

// A peer on the LAN with a packet socket on each of its interfaces: it
// counts the requests it sees and answers each as the test scripts, with
// whatever it likes. Its sockets are open once it is made: it sees every
// request sent after that.
class ArpPeer {
public:
    using Script = std::function<std::vector<Forged>(const ArpPacket& request)>;

    ArpPeer(const QString& nsName, const QStringList& interfaces, Script script)
        : m_script(std::move(script)) {
        std::thread([&] {
            if (!NetnsGuard::enterNamed(nsName))
                return;
            for (const QString& name : interfaces) {
                const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
                sockaddr_ll at{};
                at.sll_family = AF_PACKET;
                at.sll_protocol = htons(ETH_P_ARP);
                at.sll_ifindex = int(::if_nametoindex(name.toLatin1().constData()));
                if (fd < 0 || at.sll_ifindex == 0 ||
                    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                    if (fd >= 0)
                        ::close(fd);
                    return;
                }
                m_fds.push_back(fd);
                m_ifindex.push_back(at.sll_ifindex);
            }
        }).join();
        if (m_fds.size() == size_t(interfaces.size()))
            m_thread = std::thread([this] { serve(); });
    }
    ~ArpPeer() {
        stop();
        for (int fd : m_fds)
            ::close(fd);
    }
    bool ok() const { return m_thread.joinable(); }
    // Reads what is still on its way, then stops answering.
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int requestsFor(uint32_t target) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_requests.find(target);
        return it == m_requests.end() ? 0 : it->second;
    }
    int forgedSent() const { return m_sent; }
    bool sendFailed() const { return m_sendFailed; }

private:
    void serve() {
        std::vector<pollfd> fds;
        for (int fd : m_fds)
            fds.push_back({fd, POLLIN, 0});
        // Until stopped, then until nothing has come for a while.
        for (int idle = 0, turns = 0; (!m_stop || idle < 10) && turns < 200000; ++turns) {
            for (pollfd& p : fds)
                p.revents = 0;
            if (::poll(fds.data(), nfds_t(fds.size()), 20) <= 0) {
                idle += m_stop ? 1 : 0;
                continue;
            }
            idle = 0;
            for (pollfd& p : fds) {
                if (!(p.revents & POLLIN))
                    continue;
                uint8_t buffer[256];
                sockaddr_ll from{};
                socklen_t len = sizeof from;
                const ssize_t got = ::recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &len);
                const std::optional<ArpPacket> request =
                    got > 0 ? ArpPacket::parse(buffer, size_t(got)) : std::nullopt;
                if (!request || request->op != ArpPacket::Request ||
                    from.sll_pkttype == PACKET_OUTGOING)
                    continue;
                {
                    std::lock_guard lock(m_mutex);
                    ++m_requests[request->targetIp];
                }
                if (m_script) {
                    for (const Forged& f : m_script(*request))
                        forge(f);
                }
            }
        }
    }
    void forge(const Forged& f) {
        const QByteArray bytes = ArpPacket::build(f.packet);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_ARP);
        to.sll_ifindex = m_ifindex[size_t(f.via)];
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, f.to.data(), 6);
        if (::sendto(m_fds[size_t(f.via)], bytes.constData(), size_t(bytes.size()), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to) == bytes.size())
            ++m_sent;
        else
            m_sendFailed = true;
    }

    Script m_script;
    std::vector<int> m_fds;
    std::vector<int> m_ifindex;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_sendFailed{false};
    mutable std::mutex m_mutex;
    std::map<uint32_t, int> m_requests;
};

// What one run saw: how often each probe ended and with which MAC, and the
// conflicts in the order they came.
struct Outcome {
    bool opened = false;
    QString openError;
    bool finished = false;
    std::map<size_t, int> ends;
    std::map<size_t, std::optional<MacAddress>> macs;
    std::vector<std::pair<size_t, MacAddress>> conflicts;
    std::vector<size_t> unsent;
    uint64_t requestsSent = 0;
    uint64_t unmatched = 0;
};

// Probes targets[n] as probe n on a loop of its own and waits for the run's
// end, then (boundedly) for `conflicts` conflicts to have come in.
// The sockets are opened for `open`'s interfaces, by default those of the targets.
Outcome probeAll(const std::vector<ArpProbe::Target>& targets, const ArpProbeOptions& options,
                 int timeoutMs, size_t conflicts = 0,
                 std::optional<std::vector<ArpInterface>> open = std::nullopt) {
    Outcome out;
    ProbeLoop loop;
    ArpProbe arp(
        loop, [&](size_t n) -> std::optional<ArpProbe::Target> { return targets[n]; },
        [&](size_t n, std::optional<MacAddress> m) {
            ++out.ends[n];
            out.macs[n] = m;
        },
        [&](size_t n, const MacAddress& other) { out.conflicts.emplace_back(n, other); }, options);
    arp.setUnsent([&](size_t n) { out.unsent.push_back(n); });
    std::vector<ArpInterface> interfaces;
    for (const ArpProbe::Target& t : targets)
        interfaces.push_back(t.interface);
    const ::Result<void> opened = arp.open(open ? *open : interfaces);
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
        pacer = std::make_unique<ProbePacer>(loop, arp, targets.size(), int(targets.size()),
                                             std::chrono::milliseconds(timeoutMs),
                                             [&] { done.set_value(); });
        arp.setPacer(*pacer);
        pacer->start();
    });
    out.finished =
        done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    for (int i = 0; i < 500 && onLoop(loop, [&] { return out.conflicts.size(); }) < conflicts; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    onLoop(loop, [&] {
        out.requestsSent = arp.requestsSent();
        out.unmatched = arp.unmatched();
        arp.close();
    });
    loop.stop();
    loop.join();
    return out;
}

// Which of the targets answer an ICMP echo.
std::map<uint32_t, bool> echoAnswers(const std::vector<uint32_t>& targets) {
    std::map<uint32_t, bool> out;
    ProbeLoop loop;
    IcmpEchoProbe echo(
        loop, [&](size_t n) -> std::optional<uint32_t> { return targets[n]; },
        [&](size_t n, bool replied) { out[targets[n]] = replied; });
    if (!echo.open(int(targets.size()), IcmpEcho::Preference::RawOnly, {}) || !loop.start())
        return out;
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, echo, targets.size(), int(targets.size()),
                                             std::chrono::milliseconds(2000),
                                             [&] { done.set_value(); });
        echo.setPacer(*pacer);
        pacer->start();
    });
    done.get_future().wait_for(std::chrono::seconds(60));
    loop.stop();
    loop.join();
    return out;
}

// Clears CAP_NET_RAW from the calling thread's effective set; the other
// threads of the process keep theirs.
bool dropNetRaw() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

class TestArpProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;
    QStringList m_peers; // the other namespaces of the LAN
    std::vector<ArpInterface> m_interfaces;
    ArpInterface m_lan;    // br0, 10.88.0.1/16
    ArpInterface m_second; // br1, 10.89.0.1/24

    void needNamespace() {
        if (!m_haveNs)
            QSKIP("needs network namespaces of its own (root)");
    }
    QString peerName(const QString& tag) const { return m_ns.name() + tag; }
    // A namespace of the LAN with eth<k> on the given bridge of the scanner
    // for each entry, carrying the given MAC and address (none: no address).
    bool addPeer(const QString& tag,
                 const std::vector<std::tuple<QString, MacAddress, QString>>& links) {
        const QString ns = peerName(tag);
        if (QFile::exists("/run/netns/" + ns))
            run("ip", {"netns", "del", ns});
        if (run("ip", {"netns", "add", ns}) != 0)
            return false;
        m_peers << ns;
        if (run("ip", {"-n", ns, "link", "set", "lo", "up"}) != 0)
            return false;
        for (size_t k = 0; k < links.size(); ++k) {
            const auto& [bridge, address, cidr] = links[k];
            const QString eth = QStringLiteral("eth%1").arg(k);
            const QString port = QStringLiteral("v%1%2").arg(tag).arg(k);
            // Both ends made straight inside their namespaces: nothing
            // appears in the host's own.
            if (run("ip", {"-n", ns, "link", "add", eth, "address", macText(address), "type",
                           "veth", "peer", "name", port, "netns", m_ns.name()}) != 0 ||
                run("ip", {"-n", m_ns.name(), "link", "set", port, "master", bridge, "up"}) != 0 ||
                (!cidr.isEmpty() && run("ip", {"-n", ns, "addr", "add", cidr, "dev", eth}) != 0) ||
                run("ip", {"-n", ns, "link", "set", eth, "up"}) != 0)
                return false;
        }
        return true;
    }
    // Waits (boundedly) until every port of the scanner's bridges forwards.
    bool lanReady() {
        for (int i = 0; i < 200; ++i) {
            QByteArray out;
            if (run("bridge", {"-n", m_ns.name(), "link", "show"}, &out) != 0)
                return false;
            const QList<QByteArray> lines = out.trimmed().split('\n');
            const bool all = !lines.isEmpty() &&
                             std::all_of(lines.begin(), lines.end(), [](const QByteArray& l) {
                                 return l.contains("forwarding");
                             });
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ArpProbe::Target on(const ArpInterface& i, const char* address) const {
        return ArpProbe::Target{ip(address), i};
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void packetParse_data();
    void packetParse();
    void requestBytes();
    void unicastMacs();
    void corpus();
    void eligibleInterfaces();
    void mostSpecificInterface();
    void liveHostsAnswer_data();
    void liveHostsAnswer();
    void forgedRepliesIgnored();
    void unsentIsNotSilence();
    void conflictBetweenHosts();
    void openWithoutNetRaw();
    void stopWithThousandsQueued_data();
    void stopWithThousandsQueued();
};

void TestArpProbe::initTestCase() {
    QString why;
    if (!NetnsGuard::available(&why)) {
        if (NetnsGuard::required())
            QFAIL(qPrintable(why));
        return;
    }
    // The scanner's namespace: br0 and br1 join it to the peers; na0 has ARP
    // turned off and dn0 is down, so neither is to be used.
    QVERIFY(m_ns.enter("arp"));
    const QString s = m_ns.name();
    QCOMPARE(
        run("ip", {"-n", s, "link", "add", "br0", "address", macText(mac(1, 1)), "type", "bridge"}),
        0);
    QCOMPARE(
        run("ip", {"-n", s, "link", "add", "br1", "address", macText(mac(2, 1)), "type", "bridge"}),
        0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.88.0.1/16", "dev", "br0"}), 0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.89.0.1/24", "dev", "br1"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "add", "na0", "type", "veth", "peer", "name", "na1"}), 0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.90.0.1/24", "dev", "na0"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "set", "na0", "arp", "off"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "add", "dn0", "type", "veth", "peer", "name", "dn1"}), 0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.92.0.1/24", "dev", "dn0"}), 0);
    for (const char* up : {"br0", "br1", "na0", "na1"})
        QCOMPARE(run("ip", {"-n", s, "link", "set", up, "up"}), 0);

    // h2 and h3 answer as kernels do (h3 drops pings), d1 and d2 hold one
    // address, fg forges on both bridges and holds no address.
    QVERIFY(addPeer("h2", {{"br0", mac(2), "10.88.0.2/16"}}));
    QVERIFY(addPeer("h3", {{"br0", mac(3), "10.88.0.3/16"}}));
    QVERIFY(addPeer("d1", {{"br0", mac(1, 9), "10.88.0.9/16"}}));
    QVERIFY(addPeer("d2", {{"br0", mac(2, 9), "10.88.0.9/16"}}));
    QVERIFY(addPeer("fg", {{"br0", mac(0xF0), ""}, {"br1", mac(0xF1), ""}}));
    QCOMPARE(run("ip", {"netns", "exec", peerName("h3"), "nft",
                        "add table ip kvarp; add chain ip kvarp in { type filter hook input "
                        "priority 0; }; add rule ip kvarp in icmp type echo-request drop"}),
             0);
    QVERIFY(lanReady());

    m_interfaces = arpInterfaces();
    const std::optional<ArpInterface> lan = interfaceFor(ip("10.88.0.2"), m_interfaces);
    const std::optional<ArpInterface> second = interfaceFor(ip("10.89.0.2"), m_interfaces);
    QVERIFY(lan && second);
    m_lan = *lan;
    m_second = *second;
    m_haveNs = true;
}

void TestArpProbe::cleanupTestCase() {
    for (const QString& ns : m_peers)
        run("ip", {"netns", "del", ns});
}

void TestArpProbe::packetParse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("target");
    // A reply of 10.91.0.2 (02:4b:00:00:00:02) to 10.91.0.1.
    const QByteArray reply =
        QByteArray::fromHex("0001080006040002024b000000020a5b0002024b000000010a5b0001");
    QTest::newRow("reply") << reply << true << 2 << "10.91.0.2"
                           << "10.91.0.1";
    QTest::newRow("reply with frame padding")
        << reply + QByteArray(18, '\0') << true << 2 << "10.91.0.2"
        << "10.91.0.1";
    QTest::newRow("other op kept")
        << QByteArray(reply).replace(7, 1, "\x03") << true << 3 << "10.91.0.2"
        << "10.91.0.1";
    QTest::newRow("one byte short") << reply.left(27) << false << 0 << ""
                                    << "";
    QTest::newRow("empty") << QByteArray() << false << 0 << ""
                           << "";
    QTest::newRow("hardware type IEEE 802")
        << QByteArray(reply).replace(1, 1, "\x06") << false << 0 << ""
        << "";
    QTest::newRow("protocol IPv6")
        << QByteArray(reply).replace(2, 2, "\x86\xdd") << false << 0 << ""
        << "";
    QTest::newRow("hardware length 8")
        << QByteArray(reply).replace(4, 1, "\x08") + QByteArray(4, '\0') << false << 0 << ""
        << "";
    QTest::newRow("protocol length 16")
        << QByteArray(reply).replace(5, 1, "\x10") + QByteArray(24, '\0') << false << 0 << ""
        << "";
}

void TestArpProbe::packetParse() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    const std::optional<ArpPacket> p = ArpPacket::parse(exact.data(), exact.size());
    QCOMPARE(p.has_value(), accepted);
    if (!p)
        return;
    QFETCH(int, op);
    QFETCH(QString, sender);
    QFETCH(QString, target);
    QCOMPARE(int(p->op), op);
    QCOMPARE(ipText(p->senderIp), sender);
    QCOMPARE(ipText(p->targetIp), target);
    QCOMPARE(macText(p->senderMac), QStringLiteral("02:4b:00:00:00:02"));
    QCOMPARE(macText(p->targetMac), QStringLiteral("02:4b:00:00:00:01"));
}

void TestArpProbe::requestBytes() {
    const QByteArray request = ArpPacket::request(mac(1), ip("10.91.0.1"), ip("10.91.0.2"));
    QCOMPARE(request.toHex(), QByteArray("0001080006040001024b000000010a5b0001000000000000"
                                         "0a5b0002"));
}

void TestArpProbe::unicastMacs() {
    const std::vector<std::pair<MacAddress, bool>> cases = {
        {mac(2), true},
        {{0x00, 0x0C, 0x29, 0xAA, 0xBB, 0x01}, true},
        {{0, 0, 0, 0, 0, 0}, false},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, false},
        {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, false},
    };
    for (const auto& [m, unicast] : cases)
        QVERIFY2(ArpPacket::isUnicast(m) == unicast, qPrintable(macText(m)));
}

// The fuzzer's kept inputs, replayed with its checks.
void TestArpProbe::corpus() {
    const QString dir = qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/arp";
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QVERIFY2(files.contains("request.bin") && files.contains("reply.bin"), qPrintable(dir));
    int accepted = 0;
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        const char* failure = CheckArpPacket(bytes, size_t(data.size()));
        QVERIFY2(!failure, qPrintable(name + ": " + failure));
        const bool parsed = ArpPacket::parse(bytes, size_t(data.size())).has_value();
        accepted += parsed;
        if (name == "reply-truncated.bin")
            QVERIFY(!parsed);
    }
    QVERIFY(accepted >= 2);
}

// Only br0 and br1 are eligible: lo is loopback, na0 has ARP off, dn0 is down.
void TestArpProbe::eligibleInterfaces() {
    needNamespace();
    QCOMPARE(m_interfaces.size(), size_t(2));
    std::map<QString, ArpInterface> byName;
    for (const ArpInterface& i : m_interfaces)
        byName[i.name] = i;
    QCOMPARE(byName.count("br0"), size_t(1));
    QCOMPARE(byName.count("br1"), size_t(1));
    const ArpInterface& br0 = byName["br0"];
    QCOMPARE(br0.ifindex, int(::if_nametoindex("br0")));
    QCOMPARE(ipText(br0.address), QStringLiteral("10.88.0.1"));
    QCOMPARE(br0.prefix, 16);
    QCOMPARE(macText(br0.mac), macText(mac(1, 1)));
    QCOMPARE(byName["br1"].prefix, 24);

    const std::vector<std::pair<const char*, QString>> picks = {
        {"10.88.200.7", "br0"}, {"10.89.0.200", "br1"}, {"10.89.1.1", ""},
        {"10.90.0.5", ""},      {"10.92.0.5", ""},      {"127.0.0.1", ""},
    };
    for (const auto& [target, want] : picks) {
        const std::optional<ArpInterface> got = interfaceFor(ip(target), m_interfaces);
        QVERIFY2((got ? got->name : QString()) == want, target);
    }
}

// Overlapping subnets: the narrowest that holds the target wins; a /32
// holds its own address only.
void TestArpProbe::mostSpecificInterface() {
    auto make = [](int ifindex, const char* address, int prefix) {
        ArpInterface i;
        i.ifindex = ifindex;
        i.address = ip(address);
        i.prefix = prefix;
        return i;
    };
    const std::vector<ArpInterface> all = {make(1, "10.0.0.1", 8), make(2, "10.1.0.1", 16),
                                           make(3, "192.168.1.10", 32), make(4, "172.16.5.1", 23)};
    const std::vector<std::pair<const char*, int>> picks = {
        {"10.1.5.5", 2},     {"10.2.0.1", 1},   {"10.255.255.255", 1}, {"192.168.1.10", 3},
        {"192.168.1.11", 0}, {"172.16.4.9", 4}, {"172.16.6.1", 0},     {"11.0.0.1", 0},
    };
    for (const auto& [target, want] : picks) {
        const std::optional<ArpInterface> got = interfaceFor(ip(target), all);
        QVERIFY2((got ? got->ifindex : 0) == want, target);
    }
}

void TestArpProbe::liveHostsAnswer_data() {
    QTest::addColumn<int>("retries");
    QTest::newRow("no retry") << 0;
    QTest::newRow("2 retries") << 2;
    QTest::newRow("4 retries") << 4;
}

// The kernels of h2 and h3 answer (h3 though it drops pings); nobody holds
// .50, which stays unanswered after every retry went out.
void TestArpProbe::liveHostsAnswer() {
    needNamespace();
    QFETCH(int, retries);
    ArpPeer counter(peerName("fg"), {"eth0"}, {});
    QVERIFY(counter.ok());
    const std::vector<ArpProbe::Target> targets = {on(m_lan, "10.88.0.2"), on(m_lan, "10.88.0.3"),
                                                   on(m_lan, "10.88.0.50")};
    ArpProbeOptions options;
    options.retries = retries;
    const Outcome out = probeAll(targets, options, 600);
    counter.stop();
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QCOMPARE(out.ends.size(), targets.size());
    for (const auto& [n, count] : out.ends)
        QCOMPARE(count, 1);
    QCOMPARE(out.macs.at(0), std::optional<MacAddress>(mac(2)));
    QCOMPARE(out.macs.at(1), std::optional<MacAddress>(mac(3)));
    QCOMPARE(out.macs.at(2), std::optional<MacAddress>());
    QCOMPARE(counter.requestsFor(ip("10.88.0.50")), retries + 1);
    QVERIFY(counter.requestsFor(ip("10.88.0.2")) >= 1);
    QVERIFY(out.conflicts.empty());

    if (retries == 0) {
        // What makes h3 worth the ARP: an echo never finds it.
        const std::map<uint32_t, bool> echo = echoAnswers({ip("10.88.0.2"), ip("10.88.0.3")});
        QCOMPARE(echo.size(), size_t(2));
        QVERIFY(echo.at(ip("10.88.0.2")));
        QVERIFY(!echo.at(ip("10.88.0.3")));
    }
}

// A probe whose interface has no socket never puts a request on the wire: it
// is reported unsent, not as an address nobody holds.
void TestArpProbe::unsentIsNotSilence() {
    needNamespace();
    ArpInterface elsewhere = m_lan;
    elsewhere.ifindex = m_lan.ifindex + 1000;
    const std::vector<ArpProbe::Target> targets = {on(m_lan, "10.88.0.2"),
                                                   ArpProbe::Target{ip("10.88.0.3"), elsewhere},
                                                   on(m_lan, "10.88.0.50")};
    const Outcome out =
        probeAll(targets, ArpProbeOptions(), 300, 0, std::vector<ArpInterface>{m_lan});
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QCOMPARE(out.unsent, std::vector<size_t>{1});
    QCOMPARE(out.ends.count(1), size_t(0));
    QCOMPARE(out.macs.at(0), std::optional<MacAddress>(mac(2)));
    QCOMPARE(out.macs.at(2), std::optional<MacAddress>());
}

// fg answers every request as scripted for its target; only the true replies
// make a host live.
void TestArpProbe::forgedRepliesIgnored() {
    needNamespace();
    const MacAddress broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto script = [&](const ArpPacket& q) {
        ArpPacket r;
        r.op = ArpPacket::Reply;
        r.senderIp = q.targetIp;
        r.senderMac = mac(uint8_t(ntohl(q.targetIp) & 0xFF), 0xEE);
        r.targetIp = q.senderIp;
        r.targetMac = q.senderMac;
        const int via = q.senderIp == m_second.address ? 1 : 0;
        std::vector<Forged> out;
        const int last = int(ntohl(q.targetIp) & 0xFF);
        switch (last) {
        case 60: // to another address than the asker's
            r.targetIp = ip("10.88.0.77");
            break;
        case 61:
            r.senderMac = {};
            break;
        case 62:
            r.senderMac = broadcast;
            break;
        case 63:
            r.senderMac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x3F};
            break;
        case 64: // a request claiming the address, not a reply
            r.op = ArpPacket::Request;
            break;
        case 65: // the true reply, but in on br1: broadcast there
            return std::vector<Forged>{{r, 1, broadcast}};
        case 67: // a reply for .68, which nobody asked
            r.senderIp = ip("10.88.0.68");
            break;
        case 71: // the same reply twice: no conflict
            out.push_back({r, via, q.senderMac});
            break;
        case 72: // a second MAC after the first: a conflict
            out.push_back({r, via, q.senderMac});
            r.senderMac = mac(72, 0xDD);
            break;
        default: // 66 and 10.89.0.70: the true reply
            break;
        }
        out.push_back({r, via, q.senderMac});
        return out;
    };
    ArpPeer forger(peerName("fg"), {"eth0", "eth1"}, script);
    QVERIFY(forger.ok());
    const char* asked[] = {"10.88.0.60", "10.88.0.61", "10.88.0.62", "10.88.0.63", "10.88.0.64",
                           "10.88.0.65", "10.88.0.66", "10.88.0.67", "10.88.0.71", "10.88.0.72"};
    std::vector<ArpProbe::Target> targets;
    for (const char* a : asked)
        targets.push_back(on(m_lan, a));
    targets.push_back(on(m_second, "10.89.0.70"));
    ArpProbeOptions options;
    options.retries = 1;
    const Outcome out = probeAll(targets, options, 800, 1);
    forger.stop();
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QVERIFY(!forger.sendFailed());
    QVERIFY(forger.forgedSent() >= int(targets.size()));
    QCOMPARE(out.ends.size(), targets.size());
    const std::map<size_t, std::optional<MacAddress>> live = {
        {6, mac(66, 0xEE)}, {8, mac(71, 0xEE)}, {9, mac(72, 0xEE)}, {10, mac(70, 0xEE)}};
    QStringList wrong;
    for (size_t n = 0; n < targets.size(); ++n) {
        QCOMPARE(out.ends.at(n), 1);
        const auto it = live.find(n);
        const std::optional<MacAddress> want = it == live.end() ? std::nullopt : it->second;
        if (out.macs.at(n) != want)
            wrong << ipText(targets[n].address);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    QCOMPARE(out.conflicts.size(), size_t(1));
    QCOMPARE(out.conflicts[0].first, size_t(9));
    QCOMPARE(macText(out.conflicts[0].second), macText(mac(72, 0xDD)));
    QVERIFY(out.unmatched > 0);
}

// d1 and d2 both hold 10.88.0.9: it is live with one MAC, and the other is
// reported as a conflict.
void TestArpProbe::conflictBetweenHosts() {
    needNamespace();
    // .51 is silent: the run lasts a window, long enough for both replies.
    const std::vector<ArpProbe::Target> targets = {on(m_lan, "10.88.0.9"), on(m_lan, "10.88.0.51")};
    const Outcome out = probeAll(targets, ArpProbeOptions(), 500, 1);
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QVERIFY(out.macs.at(0).has_value());
    QVERIFY(!out.macs.at(1).has_value());
    QCOMPARE(out.conflicts.size(), size_t(1));
    QCOMPARE(out.conflicts[0].first, size_t(0));
    const std::set<QString> both = {macText(*out.macs.at(0)), macText(out.conflicts[0].second)};
    QCOMPARE(both, (std::set<QString>{macText(mac(1, 9)), macText(mac(2, 9))}));
}

// Without CAP_NET_RAW no packet socket opens: the caller is told why, with
// the errno to go by.
void TestArpProbe::openWithoutNetRaw() {
    needNamespace();
    QString message;
    int code = -1;
    bool dropped = false;
    std::thread([&] {
        dropped = dropNetRaw();
        ProbeLoop loop;
        ArpProbe arp(loop, {}, {});
        const ::Result<void> opened = arp.open({m_lan});
        if (!opened) {
            message = opened.error().message;
            code = opened.error().code;
        } else {
            code = 0;
        }
    }).join();
    QVERIFY(dropped);
    QCOMPARE(code, EPERM);
    QVERIFY2(message.contains("CAP_NET_RAW") && message.contains("br0"), qPrintable(message));

    // This thread kept the capability.
    ProbeLoop loop;
    ArpProbe arp(loop, {}, {});
    QVERIFY(arp.open({m_lan}).has_value());
}

void TestArpProbe::stopWithThousandsQueued_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("pacer cancelled") << true;
    QTest::newRow("loop stopped") << false;
}

// The whole /16 of br0, 4096 probes let in flight: the link's pace keeps far
// fewer out at once and the rest wait. A cancel or a stop ends it at once
// and leaves no timer or watch of the kind behind.
void TestArpProbe::stopWithThousandsQueued() {
    needNamespace();
    QFETCH(bool, cancel);
    const uint32_t first = ntohl(ip("10.88.0.1"));
    constexpr size_t Count = 65534;
    ProbeLoop loop;
    std::atomic<size_t> asked{0};
    size_t ends = 0;
    auto arp = std::make_unique<ArpProbe>(
        loop,
        [&](size_t n) -> std::optional<ArpProbe::Target> {
            ++asked;
            return ArpProbe::Target{htonl(first + uint32_t(n)), m_lan};
        },
        [&](size_t, std::optional<MacAddress>) { ++ends; });
    QVERIFY(arp->open({m_lan}).has_value());
    QVERIFY(loop.start());
    std::unique_ptr<ProbePacer> pacer;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, *arp, Count, 4096,
                                             std::chrono::milliseconds(500), [] {});
        arp->setPacer(*pacer);
        pacer->start();
    });
    // 64-byte frames at 256 kbit/s, three per 500 ms window.
    QCOMPARE(onLoop(loop, [&] { return arp->maxInFlight(); }), size_t(83));
    for (int i = 0; i < 6000 && asked.load() < 500; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QVERIFY(asked.load() >= 500);
    const auto [limit, inFlight] =
        onLoop(loop, [&] { return std::pair(pacer->limit(), arp->inFlight()); });
    QCOMPARE(limit, size_t(83));
    QVERIFY(inFlight <= 83);
    if (cancel) {
        const auto [held, queued, timers, reported] = onLoop(loop, [&] {
            const size_t before = ends;
            pacer->cancel();
            return std::tuple(arp->inFlight(), arp->queued(), loop.pendingTimers(), ends - before);
        });
        QCOMPARE(held, size_t(0));
        QCOMPARE(queued, size_t(0));
        QCOMPARE(timers, size_t(0));
        QCOMPARE(reported, size_t(0));
        QCOMPARE(onLoop(loop,
                        [&] {
                            arp->close();
                            return loop.watchedCount();
                        }),
                 size_t(0));
        loop.stop();
        loop.join();
    } else {
        loop.stop();
        loop.join();
        pacer.reset();
        arp.reset();
        QCOMPARE(loop.pendingTimers(), size_t(0));
        QCOMPARE(loop.watchedCount(), size_t(0));
    }
}

QTEST_GUILESS_MAIN(TestArpProbe)
#include "tst_arpprobe.moc"
