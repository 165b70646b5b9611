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
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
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

TcpConnectProbe::Target target(const char* address, uint16_t port) {
    return {ntohl(::inet_addr(address)), port};
}

// The ports of the far host and of the scanner's loopback.
constexpr uint16_t ListeningPort = 7001;
constexpr uint16_t ClosedPort = 7002;
constexpr uint16_t DroppedPort = 7003;

} // namespace

// The scanner's namespace reaches a far subnet through a router namespace:
//
//   scanner 10.71.0.1 --- 10.71.0.2 router 10.72.0.1 --- 10.72.0.2 far host
//
// The far host listens on one port and resets SYNs to another as any kernel
// does; the router rejects what goes to two addresses where no host is, with
// the ICMP errors a firewall's reject sends, and drops SYNs to a third port.
class TestTcpConnectProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;
    QStringList m_others;
    int m_farListener = -1;
    int m_localListener = -1;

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

QTEST_GUILESS_MAIN(TestTcpConnectProbe)
#include "tst_tcpconnectprobe.moc"
