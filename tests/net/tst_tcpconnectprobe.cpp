// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ProbeLoop.h"
#include "net/TcpConnectProbe.h"
#include "support/NamespaceSocket.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

using Outcome = TcpConnectProbe::Outcome;
Q_DECLARE_METATYPE(Outcome)

namespace {

int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

const char* name(Outcome o) {
    switch (o) {
    case Outcome::Open:
        return "open";
    case Outcome::Refused:
        return "refused";
    case Outcome::NoAnswer:
        return "no answer";
    }
    return "?";
}

struct Probed {
    bool finished = false;
    // Every end reported, in order, by probe.
    std::map<size_t, std::vector<Outcome>> ends;
};

// Probes targets[n] as probe n, `limit` at a time, on a loop of its own.
Probed probeAll(const std::vector<TcpConnectProbe::Target>& targets, int limit, int timeoutMs) {
    Probed out;
    ProbeLoop loop;
    if (!loop.start())
        return out;
    std::unique_ptr<TcpConnectProbe> tcp;
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    onLoop(loop, [&] {
        tcp = std::make_unique<TcpConnectProbe>(
            loop, [&](size_t n) -> std::optional<TcpConnectProbe::Target> { return targets[n]; },
            [&](size_t n, Outcome o) { out.ends[n].push_back(o); });
        pacer = std::make_unique<ProbePacer>(loop, *tcp, targets.size(), limit,
                                             std::chrono::milliseconds(timeoutMs),
                                             [&] { done.set_value(); });
        tcp->setPacer(*pacer);
        pacer->start();
    });
    out.finished =
        done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    onLoop(loop, [&] {
        pacer.reset();
        tcp.reset();
    });
    loop.stop();
    loop.join();
    return out;
}

// Dotted IPv4, or IPv6 text with an interface name after a '%' for its scope
// (looked up in the calling thread's namespace).
TcpConnectProbe::Target target(const char* address, uint16_t port) {
    const QString text = QString::fromLatin1(address);
    if (!text.contains(u':'))
        return {ntohl(::inet_addr(address)), port};
    Ipv6Endpoint to;
    const qsizetype zone = text.indexOf(u'%');
    if (::inet_pton(AF_INET6, text.left(zone).toLatin1().constData(), to.bytes.data()) != 1)
        qFatal("not an IPv6 address: %s", address);
    if (zone >= 0)
        to.scopeId = ::if_nametoindex(text.mid(zone + 1).toLatin1().constData());
    return {to, port};
}

// A blocking connect from the calling thread, given a few seconds: the
// kernel resends a SYN that a link just brought up lost.
bool connects(const TcpConnectProbe::Target& t) {
    const sockaddr_in6 a = t.ipv6->toSockaddr(t.port);
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    const bool ok = fd >= 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Runs probeAll from a thread inside the named namespace: the loop and its
// sockets are there.
Probed probeAllIn(const QString& ns, const std::vector<TcpConnectProbe::Target>& targets, int limit,
                  int timeoutMs) {
    Probed out;
    std::thread([&] {
        if (NetnsGuard::enterNamed(ns))
            out = probeAll(targets, limit, timeoutMs);
    }).join();
    return out;
}

// The ports of the far host and of the scanner's loopback.
constexpr uint16_t ListeningPort = 7001;
constexpr uint16_t ClosedPort = 7002;
constexpr uint16_t DroppedPort = 7003;

} // namespace

// The scanner's namespace reaches a far subnet through a router namespace:
//
//   scanner 10.71.0.1 --- 10.71.0.2 router 10.72.0.1 --- 10.72.0.2 far host
//           fd71::1       fd71::2        fd72::1         fd72::2
//           fe80::71:1    fe80::71:2
//
// The far host listens on one port and resets SYNs to another as any kernel
// does; the router rejects what goes to two addresses where no host is, with
// the ICMP (ICMPv6) errors a firewall's reject sends, and drops SYNs to a
// third port. The router listens on its link-local address too, and the
// scanner's own loopback drops SYNs to [::1] on the third port.
class TestTcpConnectProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;
    QStringList m_others;
    int m_farListener = -1;
    int m_localListener = -1;
    std::vector<int> m_listeners6;

    void needNamespace() {
        if (!m_haveNs)
            QSKIP("needs network namespaces of its own (root)");
    }
    bool addNamespace(const QString& ns) {
        if (QFile::exists("/run/netns/" + ns))
            run("ip", {"netns", "del", ns});
        if (run("ip", {"netns", "add", ns}) != 0)
            return false;
        m_others << ns;
        return run("ip", {"-n", ns, "link", "set", "lo", "up"}) == 0;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void outcomes_data();
    void outcomes();
    void reusedSocketsKeepOutcomesApart();
    void familiesKeepTheirSockets();
    void selfConnectionsAreNoOpenPorts();
};

void TestTcpConnectProbe::initTestCase() {
    QString why;
    if (!NetnsGuard::available(&why)) {
        if (NetnsGuard::required())
            QFAIL(qPrintable(why));
        return;
    }
    QVERIFY(m_ns.enter("tcp"));
    const QString s = m_ns.name();
    const QString router = s + "rt";
    const QString far = s + "far";
    QVERIFY(addNamespace(router));
    QVERIFY(addNamespace(far));
    // Both ends of each link made straight inside their namespaces.
    QCOMPARE(run("ip", {"-n", s, "link", "add", "s0", "type", "veth", "peer", "name", "r0", "netns",
                        router}),
             0);
    QCOMPARE(run("ip", {"-n", router, "link", "add", "r1", "type", "veth", "peer", "name", "f0",
                        "netns", far}),
             0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.71.0.1/24", "dev", "s0"}), 0);
    QCOMPARE(run("ip", {"-n", router, "addr", "add", "10.71.0.2/24", "dev", "r0"}), 0);
    QCOMPARE(run("ip", {"-n", router, "addr", "add", "10.72.0.1/24", "dev", "r1"}), 0);
    QCOMPARE(run("ip", {"-n", far, "addr", "add", "10.72.0.2/24", "dev", "f0"}), 0);
    QCOMPARE(run("ip", {"-n", s, "link", "set", "s0", "up"}), 0);
    QCOMPARE(run("ip", {"-n", router, "link", "set", "r0", "up"}), 0);
    QCOMPARE(run("ip", {"-n", router, "link", "set", "r1", "up"}), 0);
    QCOMPARE(run("ip", {"-n", far, "link", "set", "f0", "up"}), 0);
    QCOMPARE(run("ip", {"-n", s, "route", "add", "10.72.0.0/24", "via", "10.71.0.2"}), 0);
    QCOMPARE(run("ip", {"-n", far, "route", "add", "10.71.0.0/24", "via", "10.72.0.1"}), 0);
    QCOMPARE(run("ip", {"netns", "exec", router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}),
             0);
    QCOMPARE(run("ip", {"netns", "exec", router, "nft",
                        "add table ip kvtcp; "
                        "add chain ip kvtcp through { type filter hook forward priority 0; }; "
                        "add rule ip kvtcp through ip daddr 10.72.0.50 reject with icmp type "
                        "port-unreachable; "
                        "add rule ip kvtcp through ip daddr 10.72.0.51 reject with icmp type "
                        "host-unreachable; "
                        "add rule ip kvtcp through ip daddr 10.72.0.2 tcp dport 7003 drop"}),
             0);
    // IPv6 beside it, addresses in use at once (no duplicate detection) and
    // every ICMPv6 error sent (no rate limit on the router).
    for (const auto& [ns, dev, address] :
         std::vector<std::tuple<QString, QString, QString>>{{s, "s0", "fd71::1/64"},
                                                            {s, "s0", "fe80::71:1/64"},
                                                            {router, "r0", "fd71::2/64"},
                                                            {router, "r0", "fe80::71:2/64"},
                                                            {router, "r1", "fd72::1/64"},
                                                            {far, "f0", "fd72::2/64"}})
        QCOMPARE(run("ip", {"-n", ns, "-6", "addr", "add", address, "dev", dev, "nodad"}), 0);
    QCOMPARE(run("ip", {"-n", s, "-6", "route", "add", "fd72::/64", "via", "fd71::2"}), 0);
    QCOMPARE(run("ip", {"-n", far, "-6", "route", "add", "fd71::/64", "via", "fd72::1"}), 0);
    QCOMPARE(run("ip", {"netns", "exec", router, "sysctl", "-q", "-w",
                        "net.ipv6.conf.all.forwarding=1", "net.ipv6.icmp.ratelimit=0"}),
             0);
    QCOMPARE(run("ip", {"netns", "exec", router, "nft",
                        "add table ip6 kvtcp6; "
                        "add chain ip6 kvtcp6 through { type filter hook forward priority 0; }; "
                        "add rule ip6 kvtcp6 through ip6 daddr fd72::50 reject with icmpv6 type "
                        "port-unreachable; "
                        "add rule ip6 kvtcp6 through ip6 daddr fd72::51 reject with icmpv6 type "
                        "admin-prohibited; "
                        "add rule ip6 kvtcp6 through ip6 daddr fd72::2 tcp dport 7003 drop"}),
             0);
    QVERIFY(m_ns.nft("table ip6 kvtcp6 {\n"
                     "  chain in {\n"
                     "    type filter hook input priority 0; policy accept;\n"
                     "    ip6 daddr ::1 tcp dport 7003 drop\n"
                     "  }\n"
                     "}\n"));
    m_listeners6 = {tcp6ListenerIn(far, "fd72::2", ListeningPort),
                    tcp6ListenerIn(s, "::1", ListeningPort),
                    tcp6ListenerIn(router, "fe80::71:2", ListeningPort, "r0")};
    for (const int fd : m_listeners6)
        QVERIFY(fd >= 0);
    // The first packets over new links can be lost while they come up; the
    // probes' own deadlines are shorter than a resend, so the paths are
    // walked once first.
    QVERIFY(connects(target("fd72::2", ListeningPort)));
    QVERIFY(connects(target("fe80::71:2%s0", ListeningPort)));
    m_farListener = tcpListenerIn(far, "10.72.0.2", ListeningPort);
    QVERIFY(m_farListener >= 0);
    m_localListener = tcpListenerIn(s, "127.0.0.1", ListeningPort);
    QVERIFY(m_localListener >= 0);
    m_haveNs = true;
}

void TestTcpConnectProbe::cleanupTestCase() {
    if (m_farListener >= 0)
        ::close(m_farListener);
    if (m_localListener >= 0)
        ::close(m_localListener);
    for (const int fd : m_listeners6) {
        if (fd >= 0)
            ::close(fd);
    }
    for (const QString& ns : m_others)
        run("ip", {"netns", "del", ns});
}

void TestTcpConnectProbe::outcomes_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<Outcome>("expected");
    QTest::newRow("far host listening") << "10.72.0.2" << int(ListeningPort) << Outcome::Open;
    QTest::newRow("far host resets") << "10.72.0.2" << int(ClosedPort) << Outcome::Refused;
    QTest::newRow("router rejects, port unreachable")
        << "10.72.0.50" << int(ClosedPort) << Outcome::NoAnswer;
    QTest::newRow("router rejects, host unreachable")
        << "10.72.0.51" << int(ClosedPort) << Outcome::NoAnswer;
    QTest::newRow("SYN dropped") << "10.72.0.2" << int(DroppedPort) << Outcome::NoAnswer;
    QTest::newRow("no route") << "10.99.0.1" << int(ClosedPort) << Outcome::NoAnswer;
    QTest::newRow("loopback listening") << "127.0.0.1" << int(ListeningPort) << Outcome::Open;
    QTest::newRow("loopback resets") << "127.0.0.1" << int(ClosedPort) << Outcome::Refused;

    QTest::newRow("IPv6 far host listening") << "fd72::2" << int(ListeningPort) << Outcome::Open;
    QTest::newRow("IPv6 far host resets") << "fd72::2" << int(ClosedPort) << Outcome::Refused;
    QTest::newRow("IPv6 router rejects, port unreachable")
        << "fd72::50" << int(ClosedPort) << Outcome::NoAnswer;
    QTest::newRow("IPv6 router rejects, administratively prohibited")
        << "fd72::51" << int(ClosedPort) << Outcome::NoAnswer;
    QTest::newRow("IPv6 SYN dropped") << "fd72::2" << int(DroppedPort) << Outcome::NoAnswer;
    QTest::newRow("IPv6 no route") << "fd99::1" << int(ClosedPort) << Outcome::NoAnswer;
    QTest::newRow("IPv6 loopback listening") << "::1" << int(ListeningPort) << Outcome::Open;
    QTest::newRow("IPv6 loopback resets") << "::1" << int(ClosedPort) << Outcome::Refused;
    QTest::newRow("IPv6 loopback, SYN dropped") << "::1" << int(DroppedPort) << Outcome::NoAnswer;
    QTest::newRow("link-local listening") << "fe80::71:2%s0" << int(ListeningPort) << Outcome::Open;
    QTest::newRow("link-local resets") << "fe80::71:2%s0" << int(ClosedPort) << Outcome::Refused;
    QTest::newRow("link-local, scope of another link")
        << "fe80::71:2%lo" << int(ListeningPort) << Outcome::NoAnswer;
    QTest::newRow("link-local, no scope")
        << "fe80::71:2" << int(ListeningPort) << Outcome::NoAnswer;
}

void TestTcpConnectProbe::outcomes() {
    needNamespace();
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(Outcome, expected);
    const Probed out = probeAll({target(address.toLatin1().constData(), uint16_t(port))}, 1, 1500);
    QVERIFY(out.finished);
    QCOMPARE(out.ends.size(), size_t(1));
    const std::vector<Outcome>& ends = out.ends.at(0);
    QCOMPARE(ends.size(), size_t(1));
    QVERIFY2(ends.front() == expected, name(ends.front()));
}

// One probe at a time, so that each attempt after a refusal reuses the
// refused one's socket: what an ICMP error or a reset left on a socket must
// not colour the next attempt's outcome.
void TestTcpConnectProbe::reusedSocketsKeepOutcomesApart() {
    needNamespace();
    const std::vector<std::pair<TcpConnectProbe::Target, Outcome>> cases = {
        {target("10.72.0.2", ClosedPort), Outcome::Refused},
        {target("10.72.0.50", ClosedPort), Outcome::NoAnswer},
        {target("10.72.0.2", ClosedPort), Outcome::Refused},
        {target("10.72.0.51", ClosedPort), Outcome::NoAnswer},
        {target("127.0.0.1", ClosedPort), Outcome::Refused},
        {target("10.72.0.50", ClosedPort), Outcome::NoAnswer},
        {target("10.72.0.2", ListeningPort), Outcome::Open},
        {target("10.72.0.2", ClosedPort), Outcome::Refused},
        {target("127.0.0.1", ClosedPort), Outcome::Refused},
    };
    std::vector<TcpConnectProbe::Target> targets;
    for (const auto& c : cases)
        targets.push_back(c.first);
    for (const int limit : {1, int(cases.size())}) {
        const Probed out = probeAll(targets, limit, 1500);
        QVERIFY(out.finished);
        for (size_t n = 0; n < cases.size(); ++n) {
            QVERIFY(out.ends.count(n));
            const std::vector<Outcome>& ends = out.ends.at(n);
            QCOMPARE(ends.size(), size_t(1));
            QVERIFY2(ends.front() == cases[n].second,
                     qPrintable(QStringLiteral("limit %1, probe %2: %3")
                                    .arg(limit)
                                    .arg(n)
                                    .arg(name(ends.front()))));
        }
    }
}

// IPv4 and IPv6 targets in one run, one at a time and all at once: a socket
// a refusal left for reuse only serves its own family, and one that went
// out through a link-local scope is not reused at all, so every target still
// gets its own outcome.
void TestTcpConnectProbe::familiesKeepTheirSockets() {
    needNamespace();
    const std::vector<std::pair<TcpConnectProbe::Target, Outcome>> cases = {
        {target("10.72.0.2", ClosedPort), Outcome::Refused},
        {target("fd72::2", ClosedPort), Outcome::Refused},
        {target("fd72::2", ListeningPort), Outcome::Open},
        {target("127.0.0.1", ClosedPort), Outcome::Refused},
        {target("::1", ClosedPort), Outcome::Refused},
        {target("fd72::50", ClosedPort), Outcome::NoAnswer},
        {target("10.72.0.2", ListeningPort), Outcome::Open},
        {target("::1", ClosedPort), Outcome::Refused},
        {target("fe80::71:2%s0", ClosedPort), Outcome::Refused},
        {target("::1", ListeningPort), Outcome::Open},
        {target("127.0.0.1", ClosedPort), Outcome::Refused},
        {target("10.72.0.50", ClosedPort), Outcome::NoAnswer},
        {target("fe80::71:2%s0", ClosedPort), Outcome::Refused},
        {target("fd72::2", ClosedPort), Outcome::Refused},
        {target("127.0.0.1", ListeningPort), Outcome::Open},
        {target("fd72::2", ClosedPort), Outcome::Refused},
        {target("::1", ListeningPort), Outcome::Open},
    };
    std::vector<TcpConnectProbe::Target> targets;
    for (const auto& c : cases)
        targets.push_back(c.first);
    for (const int limit : {1, 2, int(cases.size())}) {
        const Probed out = probeAll(targets, limit, 1500);
        QVERIFY(out.finished);
        for (size_t n = 0; n < cases.size(); ++n) {
            QVERIFY(out.ends.count(n));
            const std::vector<Outcome>& ends = out.ends.at(n);
            QCOMPARE(ends.size(), size_t(1));
            QVERIFY2(ends.front() == cases[n].second,
                     qPrintable(QStringLiteral("limit %1, probe %2: %3")
                                    .arg(limit)
                                    .arg(n)
                                    .arg(name(ends.front()))));
        }
    }
}

// In a namespace whose connects may only use one source port, a probe of
// that port on the loopback connects to itself: no open port, in either
// family. With two source ports, many probes of both families run out of
// ports and wait for each other; each still ends once, and none is open.
// Each step has ports of its own: a closed self-connection holds its port
// pair for a while.
void TestTcpConnectProbe::selfConnectionsAreNoOpenPorts() {
    needNamespace();
    const QString ns = m_ns.name() + "self";
    QVERIFY(addNamespace(ns));
    const auto pinPorts = [&](int first, int last) {
        return run("ip",
                   {"netns", "exec", ns, "sysctl", "-q", "-w",
                    QStringLiteral("net.ipv4.ip_local_port_range=%1 %2").arg(first).arg(last)});
    };

    QCOMPARE(pinPorts(7010, 7010), 0);
    const Probed alone = probeAllIn(ns, {target("::1", 7010), target("127.0.0.1", 7010)}, 1, 1500);
    QVERIFY(alone.finished);
    for (size_t n = 0; n < 2; ++n) {
        QVERIFY(alone.ends.count(n));
        QCOMPARE(alone.ends.at(n).size(), size_t(1));
        QVERIFY2(alone.ends.at(n).front() == Outcome::NoAnswer, name(alone.ends.at(n).front()));
    }

    QCOMPARE(pinPorts(7020, 7021), 0);
    std::vector<TcpConnectProbe::Target> crossed;
    for (int i = 0; i < 16; ++i)
        crossed.push_back(target(i % 4 < 2 ? "::1" : "127.0.0.1", uint16_t(7020 + i % 2)));
    const Probed together = probeAllIn(ns, crossed, int(crossed.size()), 1500);
    QVERIFY(together.finished);
    for (size_t n = 0; n < crossed.size(); ++n) {
        QVERIFY(together.ends.count(n));
        QCOMPARE(together.ends.at(n).size(), size_t(1));
        QVERIFY2(together.ends.at(n).front() != Outcome::Open, qPrintable(QString::number(n)));
    }

    // The check itself, on a socket of each family made to connect to itself.
    QCOMPARE(pinPorts(7030, 7030), 0);
    for (const char* loopback : {"127.0.0.1", "::1"}) {
        bool self = false;
        int rc = -1;
        std::thread([&] {
            if (!NetnsGuard::enterNamed(ns))
                return;
            const TcpConnectProbe::Target t = target(loopback, 7030);
            sockaddr_storage a{};
            socklen_t len = 0;
            if (t.ipv6) {
                const sockaddr_in6 a6 = t.ipv6->toSockaddr(t.port);
                std::memcpy(&a, &a6, len = sizeof a6);
            } else {
                sockaddr_in a4{};
                a4.sin_family = AF_INET;
                a4.sin_port = htons(t.port);
                a4.sin_addr.s_addr = htonl(t.addr);
                std::memcpy(&a, &a4, len = sizeof a4);
            }
            const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), len);
            self = rc == 0 && TcpConnectProbe::connectedToItself(fd);
            ::close(fd);
        }).join();
        QVERIFY2(rc == 0, loopback);
        QVERIFY2(self, loopback);
    }
}

QTEST_GUILESS_MAIN(TestTcpConnectProbe)
#include "tst_tcpconnectprobe.moc"
