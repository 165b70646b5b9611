// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpEchoProbe.h"
#include "net/ProbeLoop.h"
#include "support/InternetChecksum.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using Preference = IcmpEcho::Preference;
Q_DECLARE_METATYPE(IcmpEcho::Preference)

namespace {

const QByteArray Payload("Echo probe data from the network host scanner");

Ipv6Endpoint address(const char* text, uint32_t scopeId = 0) {
    Ipv6Endpoint e;
    if (::inet_pton(AF_INET6, text, e.bytes.data()) != 1)
        qFatal("bad test address %s", text);
    e.scopeId = scopeId;
    return e;
}

// 2001:db8:aa::/112 style: prefix with its last 16 bits set to low.
Ipv6Endpoint withLow16(const char* prefix, uint16_t low) {
    Ipv6Endpoint e = address(prefix);
    e.bytes[14] = uint8_t(low >> 8);
    e.bytes[15] = uint8_t(low);
    return e;
}

QString text(const Ipv6Endpoint& e) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, e.bytes.data(), buf, sizeof buf);
    QString out = QString::fromLatin1(buf);
    if (e.scopeId)
        out += QLatin1Char('%') + QString::number(e.scopeId);
    return out;
}

int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Runs `ip ARGS...` and says whether it worked.
bool ip(const QStringList& args) {
    return run(QStringLiteral("ip"), args) == 0;
}

// Runs a command inside namespace ns.
bool inNs(const QString& ns, const QString& program, const QStringList& args) {
    return ip(QStringList{"netns", "exec", ns, program} + args);
}

// A socket made inside namespace ns by a helper thread; it stays there.
int socketIn(const QString& ns, int domain, int type, int protocol) {
    int fd = -1;
    std::thread([&] {
        if (NetnsGuard::enterNamed(ns))
            fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    }).join();
    return fd;
}

// What one run saw: how often each probe ended, and how, and which sources
// answered each group probe how often.
struct Outcome {
    std::map<size_t, int> ends;
    std::map<size_t, bool> replied;
    std::map<size_t, std::map<QString, int>> groupSources;
    bool opened = false;
    bool finished = false;
    bool ipv6 = false;
};

// Probes targets[n] as probe n on a loop of its own, all at once.
Outcome probeAll(const std::vector<Ipv6Endpoint>& targets, int timeoutMs, Preference kind) {
    Outcome out;
    ProbeLoop loop;
    IcmpEchoProbe echo(
        loop, [&](size_t n) -> std::optional<Ipv6Endpoint> { return targets[n]; },
        [&](size_t n, bool replied) {
            ++out.ends[n];
            out.replied[n] = replied;
        });
    echo.setGroupReply(
        [&](size_t n, const Ipv6Endpoint& source) { ++out.groupSources[n][text(source)]; });
    IcmpEchoProbe::Options options;
    options.payload = Payload;
    const int inFlight = int(targets.size());
    out.opened = echo.open(inFlight, kind, options).has_value();
    out.ipv6 = echo.isIpv6();
    if (!out.opened || !loop.start())
        return out;
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, echo, targets.size(), inFlight,
                                             std::chrono::milliseconds(timeoutMs),
                                             [&] { done.set_value(); });
        echo.setPacer(*pacer);
        pacer->start();
    });
    out.finished =
        done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    loop.stop();
    loop.join();
    return out;
}

// An echo request as it reached the peer.
struct Request {
    Ipv6Endpoint source;
    Ipv6Endpoint destination;
    uint16_t ident = 0;
    uint16_t seq = 0;
    QByteArray message; // the whole ICMPv6 message
    QByteArray data() const { return message.mid(8); }
};

// A host in another namespace that answers in its kernel's place (whose own
// echo replies are off there): it reads every echo request and sends
// whatever ICMPv6 packets a test scripts, from any address and with any
// checksum, through a raw IPv6 socket that writes the whole header. It may
// send from another namespace than the one it reads in: a host elsewhere
// that learns what a request carried.
class ScriptedResponder6 {
public:
    explicit ScriptedResponder6(const QString& ns, const QString& sendFrom = QString())
        : m_in(socketIn(ns, AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)),
          m_out(socketIn(sendFrom.isEmpty() ? ns : sendFrom, AF_INET6, SOCK_RAW, IPPROTO_RAW)) {
        if (m_in < 0)
            return;
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
        const int one = 1;
        int bytes = 16 << 20;
        ::setsockopt(m_in, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        ::setsockopt(m_in, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
        ::setsockopt(m_in, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
    ~ScriptedResponder6() {
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
    }
    bool isOpen() const { return m_in >= 0 && m_out >= 0; }

    // Reads echo requests until count have come or a bounded wait passes.
    std::vector<Request> collect(size_t count) {
        std::vector<Request> out;
        unsigned char buf[2048];
        alignas(cmsghdr) unsigned char control[256];
        for (int idle = 0; out.size() < count && idle < 100;) {
            pollfd pfd{m_in, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) {
                ++idle;
                continue;
            }
            sockaddr_in6 from{};
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_in, &msg, 0);
            if (n < 8 || buf[0] != ICMP6_ECHO_REQUEST)
                continue;
            Request r;
            r.source = Ipv6Endpoint::fromSockaddr(from);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    std::memcpy(r.destination.bytes.data(), &info.ipi6_addr, 16);
                }
            }
            r.ident = uint16_t(buf[4] << 8 | buf[5]);
            r.seq = uint16_t(buf[6] << 8 | buf[7]);
            r.message = QByteArray(reinterpret_cast<const char*>(buf), qsizetype(n));
            out.push_back(r);
        }
        return out;
    }

    // Sends an ICMPv6 message from `from` to `to` with the given header
    // fields and body; sumFlip spoils its checksum.
    bool send(const Ipv6Endpoint& from, const Ipv6Endpoint& to, uint8_t type, uint8_t code,
              uint16_t ident, uint16_t seq, const QByteArray& body, uint16_t sumFlip = 0) {
        const qsizetype icmpLen = 8 + body.size();
        QByteArray packet(40 + 8, '\0');
        packet += body;
        auto* p = reinterpret_cast<unsigned char*>(packet.data());
        p[0] = 0x60;
        p[4] = uint8_t(icmpLen >> 8);
        p[5] = uint8_t(icmpLen);
        p[6] = IPPROTO_ICMPV6;
        p[7] = 64;
        std::memcpy(p + 8, from.bytes.data(), 16);
        std::memcpy(p + 24, to.bytes.data(), 16);
        unsigned char* icmp = p + 40;
        icmp[0] = type;
        icmp[1] = code;
        icmp[4] = uint8_t(ident >> 8);
        icmp[5] = uint8_t(ident);
        icmp[6] = uint8_t(seq >> 8);
        icmp[7] = uint8_t(seq);
        // The checksum covers a pseudo-header of the addresses, the length
        // and the next header.
        QByteArray summed(reinterpret_cast<const char*>(p + 8), 32);
        summed += QByteArray("\0\0", 2);
        summed += char(icmpLen >> 8);
        summed += char(icmpLen);
        summed += QByteArray("\0\0\0", 3);
        summed += char(IPPROTO_ICMPV6);
        summed += QByteArray(reinterpret_cast<const char*>(icmp), icmpLen);
        const uint16_t sum =
            internetChecksum(reinterpret_cast<const unsigned char*>(summed.constData()),
                             size_t(summed.size())) ^
            sumFlip;
        icmp[2] = uint8_t(sum >> 8);
        icmp[3] = uint8_t(sum);
        sockaddr_in6 peer = to.toSockaddr();
        for (int tries = 0; tries < 100; ++tries) {
            if (::sendto(m_out, p, size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&peer),
                         sizeof peer) == packet.size())
                return true;
            if (errno != ENOBUFS && errno != EAGAIN)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool reply(const Request& r, const Ipv6Endpoint& from, uint16_t ident, uint16_t seq,
               const QByteArray& data, uint8_t type = ICMP6_ECHO_REPLY, uint16_t sumFlip = 0) {
        return send(from, r.source, type, 0, ident, seq, data, sumFlip);
    }
    // Address unreachable, quoting the request (with the IPv6 header it
    // came in) as a router would.
    bool unreachable(const Request& r) {
        QByteArray quoted(40, '\0');
        auto* q = reinterpret_cast<unsigned char*>(quoted.data());
        q[0] = 0x60;
        q[4] = uint8_t(r.message.size() >> 8);
        q[5] = uint8_t(r.message.size());
        q[6] = IPPROTO_ICMPV6;
        q[7] = 64;
        std::memcpy(q + 8, r.source.bytes.data(), 16);
        std::memcpy(q + 24, r.destination.bytes.data(), 16);
        // The error's own header: type, code, checksum, 4 unused bytes.
        return send(r.destination, r.source, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0, 0,
                    quoted + r.message);
    }

private:
    int m_in;
    int m_out;
};

} // namespace

// The scanner's namespace, with a veth link to a peer host's namespace and
// another to a bridge of three more hosts:
//
//   scanner  lo: ::1, 2001:db8:aa::/112 local
//            v6p: 2001:db8:1::1, fe80::1  <->  peer eth0: 2001:db8:1::2 (answers),
//                 route 2001:db8:1:1::/64       2001:db8:1::3 (drops echo), fe80::2,
//                 via the peer                  2001:db8:1:1::/112 local
//            v6g: fe80::1:1  <->  hub br0  <->  hosts 1..3 eth0: fe80::10:1 .. fe80::10:3
//            v6x: fe80::1  <->  other eth0: fe80::2, fe80::3 (its kernel silent)
//
// No interface has an address of its own making (addrgenmode none, no DAD),
// so every address is known and usable at once.
class TestIcmpv6EchoProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;
    QString m_peer;
    QString m_hub;
    QStringList m_hosts;
    QString m_other;
    uint32_t m_peerLink = 0;
    uint32_t m_groupLink = 0;
    uint32_t m_otherLink = 0;
    // The peer's end of its link to the scanner, in the peer's namespace.
    uint32_t m_peerEnd = 0;

    void needNamespace() {
        if (!m_haveNs)
            QSKIP("needs network namespaces of its own (root)");
    }
    static void kinds() {
        QTest::addColumn<Preference>("kind");
        QTest::newRow("datagram") << Preference::DatagramOnly;
        QTest::newRow("raw") << Preference::RawOnly;
    }
    // A namespace with lo up and IPv6 addresses only where we put them.
    static bool makeNamespace(const QString& ns) {
        return ip({"netns", "add", ns}) && ip({"-n", ns, "link", "set", "lo", "up"}) &&
               inNs(ns, "sysctl", {"-q", "-w", "net.ipv4.ping_group_range=0 2147483647"});
    }
    // A veth pair, one end in each namespace, neither making addresses.
    static bool link(const QString& ns, const QString& name, const QString& peerNs,
                     const QString& peerName) {
        return ip({"-n", ns, "link", "add", name, "type", "veth", "peer", "name", peerName, "netns",
                   peerNs}) &&
               ip({"-n", ns, "link", "set", name, "addrgenmode", "none"}) &&
               ip({"-n", peerNs, "link", "set", peerName, "addrgenmode", "none"});
    }
    static bool addAddress(const QString& ns, const QString& dev, const QString& cidr) {
        return ip({"-n", ns, "-6", "addr", "add", cidr, "dev", dev, "nodad"});
    }
    static bool up(const QString& ns, const QString& dev) {
        return ip({"-n", ns, "link", "set", dev, "up"});
    }
    static uint32_t indexIn(const QString& ns, const QString& dev) {
        uint32_t index = 0;
        std::thread([&] {
            if (NetnsGuard::enterNamed(ns))
                index = ::if_nametoindex(dev.toLatin1().constData());
        }).join();
        return index;
    }

    bool buildNetwork() {
        const QString self = m_ns.name();
        const qint64 pid = QCoreApplication::applicationPid();
        m_peer = QStringLiteral("kve6p%1").arg(pid);
        m_hub = QStringLiteral("kve6hub%1").arg(pid);
        m_other = QStringLiteral("kve6x%1").arg(pid);
        for (int i = 1; i <= 3; ++i)
            m_hosts << QStringLiteral("kve6h%1n%2").arg(i).arg(pid);
        for (const QString& ns : QStringList{m_peer, m_hub, m_other} + m_hosts) {
            if (QFile::exists(QStringLiteral("/run/netns/") + ns))
                ip({"netns", "del", ns});
        }

        bool ok = ip({"-n", self, "-6", "route", "add", "local", "2001:db8:aa::/112", "dev", "lo"});
        ok = ok && makeNamespace(m_peer) && link(self, "v6p", m_peer, "eth0") &&
             addAddress(self, "v6p", "2001:db8:1::1/64") && addAddress(self, "v6p", "fe80::1/64") &&
             addAddress(m_peer, "eth0", "2001:db8:1::2/64") &&
             addAddress(m_peer, "eth0", "2001:db8:1::3/64") &&
             addAddress(m_peer, "eth0", "fe80::2/64") && up(self, "v6p") && up(m_peer, "eth0") &&
             ip({"-n", m_peer, "-6", "route", "add", "local", "2001:db8:1:1::/112", "dev", "lo"}) &&
             ip({"-n", self, "-6", "route", "add", "2001:db8:1:1::/64", "via", "2001:db8:1::2"});
        ok = ok && inNs(m_peer, "nft",
                        {"add table ip6 kvtest; add chain ip6 kvtest input { type filter hook "
                         "input priority 0; }; add rule ip6 kvtest input ip6 daddr 2001:db8:1::3 "
                         "icmpv6 type echo-request drop"});

        // The hub's bridge has no IPv6 of its own: it must not answer the group.
        ok = ok && makeNamespace(m_hub) &&
             inNs(m_hub, "sysctl", {"-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"}) &&
             inNs(m_hub, "sysctl", {"-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"}) &&
             ip({"-n", m_hub, "link", "add", "br0", "type", "bridge"}) && up(m_hub, "br0") &&
             link(self, "v6g", m_hub, "s0") && addAddress(self, "v6g", "fe80::1:1/64") &&
             ip({"-n", m_hub, "link", "set", "s0", "master", "br0"}) && up(m_hub, "s0") &&
             up(self, "v6g");
        for (int i = 1; ok && i <= 3; ++i) {
            const QString& h = m_hosts[i - 1];
            const QString port = QStringLiteral("h%1").arg(i);
            ok = makeNamespace(h) && link(h, "eth0", m_hub, port) &&
                 addAddress(h, "eth0", QStringLiteral("fe80::10:%1/64").arg(i)) &&
                 ip({"-n", m_hub, "link", "set", port, "master", "br0"}) && up(m_hub, port) &&
                 up(h, "eth0");
        }
        m_peerLink = indexIn(self, "v6p");
        // A third link whose host holds fe80::2 and fe80::3 too, its kernel
        // silent: a scripted host there answers instead.
        ok = ok && makeNamespace(m_other) &&
             inNs(m_other, "sysctl", {"-q", "-w", "net.ipv6.icmp.echo_ignore_all=1"}) &&
             link(self, "v6x", m_other, "eth0") && addAddress(self, "v6x", "fe80::1/64") &&
             addAddress(m_other, "eth0", "fe80::2/64") &&
             addAddress(m_other, "eth0", "fe80::3/64") && up(self, "v6x") && up(m_other, "eth0");
        m_groupLink = indexIn(self, "v6g");
        m_otherLink = indexIn(self, "v6x");
        m_peerEnd = indexIn(m_peer, "eth0");
        return ok && m_peerLink != 0 && m_groupLink != 0 && m_otherLink != 0 && m_peerEnd != 0;
    }

private slots:
    void initTestCase() {
        QString why;
        if (!NetnsGuard::available(&why)) {
            if (NetnsGuard::required())
                QFAIL(qPrintable(why));
            return;
        }
        QVERIFY(m_ns.enter("e6"));
        QCOMPARE(m_ns.exec("sysctl", {"-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}), 0);
        QVERIFY(buildNetwork());
        m_haveNs = true;
    }
    void cleanupTestCase() {
        for (const QString& ns : QStringList{m_peer, m_hub, m_other} + m_hosts) {
            if (!ns.isEmpty())
                ip({"netns", "del", ns});
        }
    }

    void opensIpv6Sockets_data() { kinds(); }
    // The kind asked for is the kind opened, of the IPv6 family.
    void opensIpv6Sockets() {
        needNamespace();
        QFETCH(Preference, kind);
        IcmpEcho echo;
        QVERIFY(echo.open(kind, IcmpEcho::Family::V6).has_value());
        QCOMPARE(echo.family(), IcmpEcho::Family::V6);
        QCOMPARE(echo.kind(),
                 kind == Preference::RawOnly ? IcmpEcho::Kind::Raw : IcmpEcho::Kind::Datagram);
        QVERIFY(echo.identifier() != 0);
        IcmpEcho v4;
        QVERIFY(v4.open(kind).has_value());
        QCOMPARE(v4.family(), IcmpEcho::Family::V4);
    }

    void hostsAnswerAsTheyAre_data() { kinds(); }
    // Loopback, the peer over the veth link by its global and its link-local
    // address, and the addresses that must stay silent: one that drops echo,
    // one nobody holds, the peer's link-local through the wrong interface,
    // and a link-local without an interface.
    void hostsAnswerAsTheyAre() {
        needNamespace();
        QFETCH(Preference, kind);
        struct Case {
            const char* what;
            Ipv6Endpoint target;
            bool live;
        };
        const std::vector<Case> cases = {
            {"loopback", address("::1"), true},
            {"peer, global", address("2001:db8:1::2"), true},
            {"peer, link-local", address("fe80::2", m_peerLink), true},
            {"own address on the link", address("2001:db8:1::1"), true},
            {"peer drops echo", address("2001:db8:1::3"), false},
            {"nobody holds it", address("2001:db8:1::99"), false},
            {"peer's link-local, other link", address("fe80::2", m_groupLink), false},
            {"link-local without a link", address("fe80::2"), false},
            {"group without a link", address("ff02::1"), false},
            {"no route", address("2001:db8:ff::1"), false},
        };
        std::vector<Ipv6Endpoint> targets;
        for (const Case& c : cases)
            targets.push_back(c.target);
        const Outcome out = probeAll(targets, 2000, kind);
        QVERIFY(out.opened);
        QVERIFY(out.ipv6);
        QVERIFY(out.finished);
        QStringList wrong;
        for (size_t i = 0; i < cases.size(); ++i) {
            QCOMPARE(out.ends.at(i), 1);
            if (out.replied.at(i) != cases[i].live)
                wrong << QString::fromLatin1(cases[i].what);
            QVERIFY(!out.groupSources.count(i));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String(", "))));
    }

    void localBlockAnswers_data() { kinds(); }
    // Every address of a /112 routed to loopback answers, each probe ending
    // once; the addresses just past it do not.
    void localBlockAnswers() {
        needNamespace();
        QFETCH(Preference, kind);
        std::vector<Ipv6Endpoint> targets;
        for (uint16_t low = 0; low < 400; ++low)
            targets.push_back(withLow16("2001:db8:aa::", low));
        targets.push_back(withLow16("2001:db8:aa::", 0xFFFF));
        const size_t inside = targets.size();
        targets.push_back(address("2001:db8:aa::1:0"));
        targets.push_back(address("2001:db8:ab::1"));
        const Outcome out = probeAll(targets, 2000, kind);
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QCOMPARE(out.ends.size(), targets.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            QCOMPARE(out.ends.at(i), 1);
            QVERIFY2(out.replied.at(i) == (i < inside), qPrintable(text(targets[i])));
        }
    }

    void wholeLocalBlockFound_data() { kinds(); }
    // All 65,536 addresses of the /112 in flight at once, over several
    // sockets: every one is found, each probe ending once.
    void wholeLocalBlockFound() {
        needNamespace();
        QFETCH(Preference, kind);
        std::vector<Ipv6Endpoint> targets;
        for (uint32_t low = 0; low <= 0xFFFF; ++low)
            targets.push_back(withLow16("2001:db8:aa::", uint16_t(low)));
        const Outcome out = probeAll(targets, 10000, kind);
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QCOMPARE(out.ends.size(), targets.size());
        size_t live = 0;
        for (const auto& [n, times] : out.ends) {
            QCOMPARE(times, 1);
            live += out.replied.at(n);
        }
        QCOMPARE(live, targets.size());
    }

    void scriptedReplies_data() { kinds(); }
    // The peer's kernel stops answering; a responder there collects every
    // request, then answers them in reverse order with duplicates, forged
    // replies and ICMPv6 errors. Only a true reply makes a host live, and
    // only once.
    void scriptedReplies() {
        needNamespace();
        QFETCH(Preference, kind);
        QVERIFY(inNs(m_peer, "sysctl", {"-q", "-w", "net.ipv6.icmp.echo_ignore_all=1"}));
        constexpr int Hosts = 400;
        std::vector<Ipv6Endpoint> targets;
        for (int i = 0; i < Hosts; ++i)
            targets.push_back(withLow16("2001:db8:1:1::", uint16_t(i + 1)));
        // What each host gets, by index modulo ScriptCount.
        enum Script {
            Reply,
            ReplyThrice,
            ErrorOnly,
            OtherIdent,
            OtherSource,
            OtherData,
            OtherSequence,
            ErrorThenReply,
            // The true reply, but for its checksum: damaged on the way.
            WrongChecksum,
            // The true fields, but an echo request, not a reply.
            EchoRequest,
            ScriptCount
        };
        auto isLive = [](int i) {
            const int s = i % ScriptCount;
            return s == Reply || s == ReplyThrice || s == ErrorThenReply;
        };
        std::atomic<bool> responderOk{false};
        std::atomic<size_t> seen{0};
        ScriptedResponder6 r(m_peer);
        QVERIFY(r.isOpen());
        std::thread responder([&] {
            std::vector<Request> requests = r.collect(Hosts);
            seen = requests.size();
            std::map<std::array<uint8_t, 16>, int> indexOf;
            for (int i = 0; i < Hosts; ++i)
                indexOf[targets[size_t(i)].bytes] = i;
            const Ipv6Endpoint stranger = withLow16("2001:db8:1:1::", 0xFFFF);
            bool ok = !requests.empty();
            for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
                const Request& q = *it;
                const auto found = indexOf.find(q.destination.bytes);
                if (found == indexOf.end()) {
                    ok = false;
                    continue;
                }
                const int i = found->second;
                QByteArray off = q.data();
                off[off.size() - 1] = char(off.back() ^ 0x01);
                switch (i % ScriptCount) {
                case Reply:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data());
                    break;
                case ReplyThrice:
                    for (int k = 0; k < 3; ++k)
                        ok &= r.reply(q, q.destination, q.ident, q.seq, q.data());
                    break;
                case ErrorOnly:
                    ok &= r.unreachable(q);
                    break;
                case OtherIdent:
                    ok &= r.reply(q, q.destination, uint16_t(q.ident + 1), q.seq, q.data());
                    break;
                case OtherSource:
                    ok &= r.reply(q, stranger, q.ident, q.seq, q.data());
                    break;
                case OtherData:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, off);
                    break;
                case OtherSequence: {
                    // The sequence of another probe in flight, sent from this host.
                    const Request& other = (it + 1 != requests.rend()) ? *(it + 1) : *(it - 1);
                    ok &= r.reply(q, q.destination, q.ident, other.seq, q.data());
                    break;
                }
                case ErrorThenReply:
                    ok &= r.unreachable(q);
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data());
                    break;
                case WrongChecksum:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data(), ICMP6_ECHO_REPLY,
                                  0x0100);
                    break;
                case EchoRequest:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data(), ICMP6_ECHO_REQUEST);
                    break;
                }
            }
            responderOk = ok;
        });
        const Outcome out = probeAll(targets, 4000, kind);
        responder.join();
        QVERIFY(inNs(m_peer, "sysctl", {"-q", "-w", "net.ipv6.icmp.echo_ignore_all=0"}));
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QCOMPARE(seen.load(), size_t(Hosts));
        QVERIFY(responderOk);
        QCOMPARE(out.ends.size(), size_t(Hosts));
        QStringList wrong;
        for (int i = 0; i < Hosts; ++i) {
            QCOMPARE(out.ends.at(size_t(i)), 1);
            if (out.replied.at(size_t(i)) != isLive(i))
                wrong << QStringLiteral("%1 (script %2)").arg(i).arg(i % ScriptCount);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String(", "))));
    }

    void groupOfTheLink_data() {
        QTest::addColumn<Preference>("kind");
        QTest::addColumn<bool>("scannerAnswers");
        QTest::addColumn<bool>("thirdAnswers");
        for (const auto& [name, kind] : {std::pair{"datagram", Preference::DatagramOnly},
                                         std::pair{"raw", Preference::RawOnly}}) {
            QTest::addRow("%s, everyone answers", name) << kind << true << true;
            QTest::addRow("%s, scanner and third host silent", name) << kind << false << false;
        }
    }
    // Two probes of ff02::1 on the bridge's link: each reports every host
    // that answers the group exactly once, the scanner's own address only
    // when it answers too, nothing from the other link, and each ends as
    // answered at its timeout.
    void groupOfTheLink() {
        needNamespace();
        QFETCH(Preference, kind);
        QFETCH(bool, scannerAnswers);
        QFETCH(bool, thirdAnswers);
        const QString ignore = QStringLiteral("net.ipv6.icmp.echo_ignore_multicast=%1");
        QVERIFY(m_ns.exec("sysctl", {"-q", "-w", ignore.arg(scannerAnswers ? 0 : 1)}) == 0);
        QVERIFY(inNs(m_hosts[2], "sysctl", {"-q", "-w", ignore.arg(thirdAnswers ? 0 : 1)}));
        const Ipv6Endpoint group = address("ff02::1", m_groupLink);
        const Outcome out = probeAll({group, group}, 1500, kind);
        QVERIFY(m_ns.exec("sysctl", {"-q", "-w", ignore.arg(0)}) == 0);
        QVERIFY(inNs(m_hosts[2], "sysctl", {"-q", "-w", ignore.arg(0)}));
        QVERIFY(out.opened);
        QVERIFY(out.finished);

        std::map<QString, int> want;
        for (int i = 1; i <= (thirdAnswers ? 3 : 2); ++i)
            want[text(address(qPrintable(QStringLiteral("fe80::10:%1").arg(i)), m_groupLink))] = 1;
        if (scannerAnswers)
            want[text(address("fe80::1:1", m_groupLink))] = 1;
        for (size_t n = 0; n < 2; ++n) {
            QCOMPARE(out.ends.at(n), 1);
            QVERIFY(out.replied.at(n));
            QVERIFY(out.groupSources.count(n));
            const auto& got = out.groupSources.at(n);
            QStringList gotText;
            for (const auto& [source, times] : got)
                gotText << QStringLiteral("%1 x%2").arg(source, QString::number(times));
            QVERIFY2(got == want, qPrintable(gotText.join(QLatin1String(", "))));
        }
    }

    void linkLocalRepliesFromTheirLinkOnly_data() { kinds(); }
    // fe80::2 and fe80::3 are on the other link and on the peer's. A scripted
    // host on the other link reads both requests; fe80::2 is answered there,
    // fe80::3 (with every field right) from the peer's link, where an address
    // of that name lives too: only the first is an answer.
    void linkLocalRepliesFromTheirLinkOnly() {
        needNamespace();
        QFETCH(Preference, kind);
        ScriptedResponder6 onLink(m_other);
        ScriptedResponder6 elsewhere(m_other, m_peer);
        QVERIFY(onLink.isOpen());
        QVERIFY(elsewhere.isOpen());
        const Ipv6Endpoint answered = address("fe80::2");
        std::atomic<bool> responderOk{false};
        std::thread responder([&] {
            const std::vector<Request> requests = onLink.collect(2);
            bool ok = requests.size() == 2;
            for (const Request& q : requests) {
                if (q.destination.bytes == answered.bytes) {
                    ok &= onLink.reply(q, q.destination, q.ident, q.seq, q.data());
                } else {
                    // To the scanner's fe80::1 on the peer's link.
                    Request there = q;
                    there.source.scopeId = m_peerEnd;
                    ok &= elsewhere.reply(there, q.destination, q.ident, q.seq, q.data());
                }
            }
            responderOk = ok;
        });
        const Outcome out = probeAll(
            {address("fe80::2", m_otherLink), address("fe80::3", m_otherLink)}, 1500, kind);
        responder.join();
        QVERIFY(responderOk);
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QCOMPARE(out.ends.at(0), 1);
        QCOMPARE(out.ends.at(1), 1);
        QVERIFY(out.replied.at(0));
        QVERIFY(!out.replied.at(1));
    }

    void groupRepliesFromTheLinkOnly_data() { kinds(); }
    // A scripted host on the bridge reads the group request and answers it
    // in many voices: once more as the third host, as a stranger on the link
    // by a link-local and by a global address (both answers: anyone on the
    // link may answer the group), with spoilt fields, and through the peer's
    // link with every field right. Each true source is reported once;
    // nothing from another link, nothing spoilt.
    void groupRepliesFromTheLinkOnly() {
        needNamespace();
        QFETCH(Preference, kind);
        ScriptedResponder6 onLink(m_hosts[2]);
        ScriptedResponder6 elsewhere(m_hosts[2], m_peer);
        QVERIFY(onLink.isOpen());
        QVERIFY(elsewhere.isOpen());
        std::atomic<bool> responderOk{false};
        std::thread responder([&] {
            const std::vector<Request> requests = onLink.collect(1);
            bool ok = requests.size() == 1;
            if (ok) {
                const Request& q = requests.front();
                QByteArray off = q.data();
                off[0] = char(off[0] ^ 0x01);
                ok &= onLink.reply(q, address("fe80::10:3"), q.ident, q.seq, q.data());
                ok &= onLink.reply(q, address("fe80::10:97"), q.ident, q.seq, q.data());
                ok &= onLink.reply(q, address("2001:db8:77::3"), q.ident, q.seq, q.data());
                ok &= onLink.reply(q, address("fe80::10:96"), q.ident, q.seq, off);
                ok &=
                    onLink.reply(q, address("fe80::10:95"), uint16_t(q.ident ^ 1), q.seq, q.data());
                ok &=
                    onLink.reply(q, address("fe80::10:94"), q.ident, uint16_t(q.seq + 1), q.data());
                // To the scanner's fe80::1 on the peer's link.
                Request there = q;
                there.source = address("fe80::1", m_peerEnd);
                ok &= elsewhere.reply(there, address("fe80::10:98"), q.ident, q.seq, q.data());
                ok &= elsewhere.reply(there, address("2001:db8:1::2"), q.ident, q.seq, q.data());
            }
            responderOk = ok;
        });
        const Outcome out = probeAll({address("ff02::1", m_groupLink)}, 1500, kind);
        responder.join();
        QVERIFY(responderOk);
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QCOMPARE(out.ends.at(0), 1);
        QVERIFY(out.replied.at(0));
        std::map<QString, int> want;
        for (const char* source :
             {"fe80::10:1", "fe80::10:2", "fe80::10:3", "fe80::1:1", "fe80::10:97"})
            want[text(address(source, m_groupLink))] = 1;
        want[QStringLiteral("2001:db8:77::3")] = 1;
        QVERIFY(out.groupSources.count(0));
        const auto& got = out.groupSources.at(0);
        QStringList gotText;
        for (const auto& [source, times] : got)
            gotText << QStringLiteral("%1 x%2").arg(source, QString::number(times));
        QVERIFY2(got == want, qPrintable(gotText.join(QLatin1String(", "))));
    }

    void silentGroup_data() { kinds(); }
    // A group nobody on the link answers ends unanswered, with no source.
    void silentGroup() {
        needNamespace();
        QFETCH(Preference, kind);
        const QString ignore = QStringLiteral("net.ipv6.icmp.echo_ignore_multicast=1");
        QVERIFY(m_ns.exec("sysctl", {"-q", "-w", ignore}) == 0);
        for (const QString& h : m_hosts)
            QVERIFY(inNs(h, "sysctl", {"-q", "-w", ignore}));
        const Outcome out = probeAll({address("ff02::1", m_groupLink)}, 1000, kind);
        const QString answer = QStringLiteral("net.ipv6.icmp.echo_ignore_multicast=0");
        QVERIFY(m_ns.exec("sysctl", {"-q", "-w", answer}) == 0);
        for (const QString& h : m_hosts)
            QVERIFY(inNs(h, "sysctl", {"-q", "-w", answer}));
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QCOMPARE(out.ends.at(0), 1);
        QVERIFY(!out.replied.at(0));
        QVERIFY(out.groupSources.empty());
    }
};

QTEST_GUILESS_MAIN(TestIcmpv6EchoProbe)
#include "tst_icmpv6echoprobe.moc"
