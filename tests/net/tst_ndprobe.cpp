// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ArpPacket.h"
#include "net/Ipv6Endpoint.h"
#include "net/Ipv6Interfaces.h"
#include "net/NdPacket.h"
#include "net/NdProbe.h"
#include "net/NeighbourProbe.h"
#include "net/ProbeLoop.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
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

using Bytes16 = std::array<uint8_t, 16>;

Bytes16 ip6(const char* text) {
    Bytes16 out{};
    ::inet_pton(AF_INET6, text, out.data());
    return out;
}

QString ip6Text(const Bytes16& a) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, a.data(), text, sizeof text);
    return QString::fromLatin1(text);
}

MacAddress mac(uint8_t last, uint8_t fifth = 0) {
    return {0x02, 0x4E, 0x00, 0x00, fifth, last};
}

QString macText(const MacAddress& m) {
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The link-local address the kernel makes of a MAC (modified EUI-64).
Bytes16 linkLocalOf(const MacAddress& m) {
    Bytes16 a{0xFE, 0x80};
    a[8] = m[0] ^ 0x02;
    a[9] = m[1];
    a[10] = m[2];
    a[11] = 0xFF;
    a[12] = 0xFE;
    a[13] = m[3];
    a[14] = m[4];
    a[15] = m[5];
    return a;
}

int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Clears the given capabilities (all: every one) from the calling thread's
// effective set; the process's other threads keep theirs.
bool dropCapabilities(bool all) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    if (all) {
        data[0].effective = 0;
        data[1].effective = 0;
    } else {
        data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// How a peer forges the advertisement it sends for a solicitation.
enum class Forgery {
    None,          // stays silent, only counts
    True,          // a valid answer, with the MAC 02:4e:00:00:ee:<last byte>
    WrongTarget,   // for another address than the one asked
    LowHopLimit,   // hop limit 254: it could have been routed
    OtherLink,     // a valid answer, but out of its other interface
    Code1,         // an ICMPv6 code other than 0
    NoMacOption,   // without the target link-layer address option
    MulticastMac,  // with a group MAC in the option
    SolicitedToAll // the solicited flag set on one sent to all nodes
};

// A solicitation as a peer saw it.
struct SeenSolicitation {
    Bytes16 target{};
    Bytes16 source{};
    int hopLimit = -1;
    std::optional<MacAddress> sourceMac;
};

// A peer of the LAN with a raw ICMPv6 socket: it listens on the
// solicited-node groups of the given targets on each of its interfaces,
// records each solicitation it sees and answers it as forgery says, to all
// nodes of the link. Its socket is open once it is made.
class NdPeer {
public:
    NdPeer(const QString& nsName, const QStringList& interfaces,
           const std::vector<Bytes16>& targets, Forgery forgery)
        : m_forgery(forgery) {
        std::thread([&] {
            if (!NetnsGuard::enterNamed(nsName))
                return;
            m_fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
            if (m_fd < 0)
                return;
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(NdPacket::SolicitationType, &filter);
            const int on = 1;
            ::setsockopt(m_fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
            for (const QString& name : interfaces) {
                const int index = int(::if_nametoindex(name.toLatin1().constData()));
                if (index == 0)
                    return;
                m_ifindex.push_back(index);
                for (const Bytes16& t : targets) {
                    ipv6_mreq group{};
                    const Bytes16 g = NdPacket::solicitedNode(t);
                    std::memcpy(&group.ipv6mr_multiaddr, g.data(), 16);
                    group.ipv6mr_interface = unsigned(index);
                    if (::setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) !=
                        0)
                        return;
                }
            }
            m_ready = true;
        }).join();
        if (m_ready)
            m_thread = std::thread([this] { serve(); });
    }
    ~NdPeer() {
        stop();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_thread.joinable(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<SeenSolicitation> seenFor(const Bytes16& target) const {
        std::lock_guard lock(m_mutex);
        std::vector<SeenSolicitation> out;
        for (const SeenSolicitation& s : m_seen) {
            if (s.target == target)
                out.push_back(s);
        }
        return out;
    }
    int forgedSent() const { return m_sent; }
    bool sendFailed() const { return m_sendFailed; }

private:
    void serve() {
        pollfd p{m_fd, POLLIN, 0};
        for (int idle = 0, turns = 0; (!m_stop || idle < 10) && turns < 200000; ++turns) {
            p.revents = 0;
            if (::poll(&p, 1, 20) <= 0) {
                idle += m_stop ? 1 : 0;
                continue;
            }
            idle = 0;
            uint8_t buffer[1500];
            sockaddr_in6 from{};
            iovec iov{buffer, sizeof buffer};
            alignas(cmsghdr) char control[256];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
            if (got < int(NdPacket::HeaderSize) || buffer[0] != NdPacket::SolicitationType)
                continue;
            SeenSolicitation s;
            std::memcpy(s.target.data(), buffer + 8, 16);
            std::memcpy(s.source.data(), &from.sin6_addr, 16);
            int arrivedOn = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
                    std::memcpy(&s.hopLimit, CMSG_DATA(c), sizeof s.hopLimit);
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    arrivedOn = int(info.ipi6_ifindex);
                }
            }
            if (got >= 32 && buffer[24] == NdPacket::SourceLinkLayerOption && buffer[25] == 1) {
                MacAddress m{};
                std::memcpy(m.data(), buffer + 26, 6);
                s.sourceMac = m;
            }
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back(s);
            }
            const auto via = std::find(m_ifindex.begin(), m_ifindex.end(), arrivedOn);
            if (via != m_ifindex.end())
                answer(s.target, size_t(via - m_ifindex.begin()));
        }
    }
    void answer(const Bytes16& target, size_t via) {
        if (m_forgery == Forgery::None)
            return;
        NdPacket::Advertisement a;
        a.flags = NdPacket::OverrideFlag;
        a.target = target;
        a.mac = mac(target[15], 0xEE);
        Bytes16 to = ip6("ff02::1");
        int hopLimit = 255;
        switch (m_forgery) {
        case Forgery::WrongTarget:
            a.target[15] ^= 0x01;
            break;
        case Forgery::LowHopLimit:
            hopLimit = 254;
            break;
        case Forgery::OtherLink:
            via = (via + 1) % m_ifindex.size();
            break;
        case Forgery::Code1:
            a.code = 1;
            break;
        case Forgery::NoMacOption:
            a.mac.reset();
            break;
        case Forgery::MulticastMac:
            a.mac = MacAddress{0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
            break;
        case Forgery::SolicitedToAll:
            a.flags |= NdPacket::SolicitedFlag;
            break;
        default:
            break;
        }
        const QByteArray bytes = NdPacket::advertisement(a);
        Ipv6Endpoint dst;
        dst.bytes = to;
        dst.scopeId = uint32_t(m_ifindex[via]);
        const sockaddr_in6 sa = dst.toSockaddr();
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hopLimit, sizeof hopLimit);
        if (::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0,
                     reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == bytes.size())
            ++m_sent;
        else
            m_sendFailed = true;
    }

    Forgery m_forgery;
    int m_fd = -1;
    bool m_ready = false;
    std::vector<int> m_ifindex;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_sendFailed{false};
    mutable std::mutex m_mutex;
    std::vector<SeenSolicitation> m_seen;
};

struct Outcome {
    bool opened = false;
    QString openError;
    int openCode = 0;
    bool finished = false;
    std::map<size_t, int> ends;
    std::map<size_t, std::optional<MacAddress>> macs;
    std::vector<size_t> unsent;
    std::vector<std::pair<size_t, MacAddress>> conflicts;
    uint64_t unmatched = 0;
    uint64_t deadByTable = 0;
};

// Probes targets[n] as probe n with an NdProbe on a loop of its own, then
// waits (boundedly) for `conflicts` conflicts to have come in.
Outcome ndProbeAll(const std::vector<NdProbe::Target>& targets,
                   const std::vector<Ipv6InterfaceAddress>& interfaces, int retries, int timeoutMs,
                   size_t conflicts = 0) {
    Outcome out;
    ProbeLoop loop;
    NdProbeOptions options;
    options.retries = retries;
    NdProbe nd(
        loop, [&](size_t n) -> std::optional<NdProbe::Target> { return targets[n]; },
        [&](size_t n, std::optional<MacAddress> m) {
            ++out.ends[n];
            out.macs[n] = m;
        },
        [&](size_t n, const MacAddress& other) { out.conflicts.emplace_back(n, other); }, options);
    nd.setUnsent([&](size_t n) { out.unsent.push_back(n); });
    const ::Result<void> opened = nd.open(interfaces);
    out.opened = opened.has_value();
    if (!opened) {
        out.openError = opened.error().message;
        out.openCode = opened.error().code;
        return out;
    }
    if (!loop.start())
        return out;
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, nd, targets.size(), int(targets.size()),
                                             std::chrono::milliseconds(timeoutMs),
                                             [&] { done.set_value(); });
        nd.setPacer(*pacer);
        pacer->start();
    });
    out.finished =
        done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    for (int i = 0; i < 500 && onLoop(loop, [&] { return out.conflicts.size(); }) < conflicts; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    onLoop(loop, [&] {
        out.unmatched = nd.unmatched();
        pacer.reset();
        nd.close();
    });
    loop.stop();
    loop.join();
    return out;
}

// The same through the kernel's neighbour table.
Outcome tableProbeAll(const std::vector<NeighbourProbe::Target>& targets, int timeoutMs) {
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

// Which of the targets answer an ICMPv6 echo request within a second.
std::map<QString, bool> echoAnswers(const std::vector<Bytes16>& targets) {
    std::map<QString, bool> out;
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0)
        return out;
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    for (const Bytes16& t : targets) {
        out[ip6Text(t)] = false;
        const uint8_t request[8] = {ICMP6_ECHO_REQUEST, 0, 0, 0, 0x4E, 0x36, 0, 1};
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        std::memcpy(&to.sin6_addr, t.data(), 16);
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < deadline; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        uint8_t buffer[256];
        sockaddr_in6 from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        Bytes16 source{};
        std::memcpy(source.data(), &from.sin6_addr, 16);
        if (got >= 8 && buffer[4] == 0x4E && buffer[5] == 0x36 && out.count(ip6Text(source)))
            out[ip6Text(source)] = true;
    }
    ::close(fd);
    return out;
}

// The LAN: h2 answers as kernels do, h3 too but drops every echo request;
// ::50 holds nobody. fg joins both bridges and forges as each test says.
const char* const Host2 = "fd6e:0:0:1::2";
const char* const Host3 = "fd6e:0:0:1::3";
const char* const Nobody = "fd6e:0:0:1::50";

} // namespace

class TestNdProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;
    QStringList m_peers;
    std::vector<Ipv6InterfaceAddress> m_all;
    std::vector<Ipv6InterfaceAddress> m_capable;
    int m_br0 = 0;
    int m_br1 = 0;

    void needNamespace() {
        if (!m_haveNs)
            QSKIP("needs network namespaces of its own (root)");
    }
    QString peerName(const QString& tag) const { return m_ns.name() + tag; }
    // A namespace without duplicate address detection, so that every
    // address, the kernel's link-local ones too, is usable at once.
    bool addNamespace(const QString& ns) {
        if (QFile::exists("/run/netns/" + ns))
            run("ip", {"netns", "del", ns});
        return run("ip", {"netns", "add", ns}) == 0 && noDad(ns);
    }
    static bool noDad(const QString& ns) {
        return run("ip", {"netns", "exec", ns, "sysctl", "-q", "-w",
                          "net.ipv6.conf.all.accept_dad=0"}) == 0 &&
               run("ip", {"netns", "exec", ns, "sysctl", "-q", "-w",
                          "net.ipv6.conf.default.accept_dad=0"}) == 0;
    }
    // eth<k> of the peer on bridges[k], with the given MAC; the addresses go
    // on eth0.
    bool addPeer(const QString& tag, const QStringList& bridges, const QList<MacAddress>& macs,
                 const QStringList& addresses) {
        const QString ns = peerName(tag);
        if (!addNamespace(ns))
            return false;
        m_peers << ns;
        if (run("ip", {"-n", ns, "link", "set", "lo", "up"}) != 0)
            return false;
        for (int k = 0; k < bridges.size(); ++k) {
            const QString eth = QStringLiteral("eth%1").arg(k);
            const QString port = QStringLiteral("v%1%2").arg(tag).arg(k);
            if (run("ip", {"-n", ns, "link", "add", eth, "address", macText(macs[k]), "type",
                           "veth", "peer", "name", port, "netns", m_ns.name()}) != 0 ||
                run("ip", {"-n", m_ns.name(), "link", "set", port, "master", bridges[k], "up"}) !=
                    0 ||
                run("ip", {"-n", ns, "link", "set", eth, "up"}) != 0)
                return false;
            for (const QString& address : k == 0 ? addresses : QStringList()) {
                const QStringList flags =
                    address.contains(':') ? QStringList{"nodad"} : QStringList();
                if (run("ip", QStringList{"-n", ns, "addr", "add", address, "dev", eth} + flags) !=
                    0)
                    return false;
            }
        }
        return true;
    }
    // Waits (boundedly) until both bridges have their link-local address.
    bool lanReady() {
        for (int i = 0; i < 200; ++i) {
            m_all = ipv6InterfaceAddresses();
            int linkLocal = 0;
            for (const Ipv6InterfaceAddress& a : m_all)
                linkLocal += a.linkLocal && (a.name == "br0" || a.name == "br1");
            if (linkLocal == 2)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool flushTable() {
        return run("ip", {"-n", m_ns.name(), "-6", "neigh", "flush", "dev", "br0"}) == 0 &&
               run("ip", {"-n", m_ns.name(), "-6", "neigh", "flush", "dev", "br1"}) == 0;
    }
    int indexOf(const QString& bridge) const {
        return bridge == "br0" ? m_br0 : bridge == "br1" ? m_br1 : 0;
    }
    // "br0 fd6e:0:0:1::2": the address on the bridge; "- fe80::2%br0": the
    // bridge as the address's scope id, the interface index left 0 ("-": none).
    NdProbe::Target target(const QString& text) const {
        const QStringList parts = text.split(' ');
        NdProbe::Target t;
        QString address = parts[1];
        if (address.contains('%')) {
            t.address.scopeId = uint32_t(indexOf(address.section('%', 1)));
            address = address.section('%', 0, 0);
        } else {
            t.ifindex = indexOf(parts[0]);
        }
        t.address.bytes = ip6(address.toLatin1().constData());
        return t;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void advertisementParse_data();
    void advertisementParse();
    void solicitationBytes();
    void interfacesOfTheLan();
    void interfaceFor_data();
    void interfaceFor();
    void liveHostsAnswer_data();
    void liveHostsAnswer();
    void forgedAdvertisements_data();
    void forgedAdvertisements();
    void unsentIsNotSilence();
    void conflictBetweenHosts();
    void cancelWithThousandsQueued();
    void openWithoutNetRaw();
    void neighbourTable_data();
    void neighbourTable();
};

void TestNdProbe::initTestCase() {
    QString why;
    if (!NetnsGuard::available(&why)) {
        if (NetnsGuard::required())
            QFAIL(qPrintable(why));
        return;
    }
    QVERIFY(m_ns.enter("nd"));
    const QString s = m_ns.name();
    QVERIFY(noDad(s));
    // Without snooping the bridges pass every group to every port, whoever
    // asked for it.
    QCOMPARE(run("ip", {"-n", s, "link", "add", "br0", "address", macText(mac(1, 1)), "type",
                        "bridge", "mcast_snooping", "0"}),
             0);
    QCOMPARE(run("ip", {"-n", s, "link", "add", "br1", "address", macText(mac(2, 1)), "type",
                        "bridge", "mcast_snooping", "0"}),
             0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "fd6e:0:0:1::1/64", "dev", "br0", "nodad"}), 0);
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "fd6e:0:0:2::1/64", "dev", "br1", "nodad"}), 0);
    for (const char* bridge : {"br0", "br1"}) {
        QCOMPARE(run("ip", {"-n", s, "link", "set", bridge, "up"}), 0);
        // A resolution that nobody answers fails within a second, not three.
        QCOMPARE(run("ip", {"netns", "exec", s, "sysctl", "-q", "-w",
                            QStringLiteral("net.ipv6.neigh.%1.retrans_time_ms=200").arg(bridge)}),
                 0);
    }
    QCOMPARE(run("ip", {"-n", s, "addr", "add", "10.86.0.1/24", "dev", "br0"}), 0);
    QVERIFY(addPeer("h2", {"br0"}, {mac(2)}, {"fd6e:0:0:1::2/64", "10.86.0.2/24"}));
    QVERIFY(addPeer("h3", {"br0"}, {mac(3)}, {"fd6e:0:0:1::3/64"}));
    QCOMPARE(run("ip", {"netns", "exec", peerName("h3"), "sysctl", "-q", "-w",
                        "net.ipv6.icmp.echo_ignore_all=1"}),
             0);
    QVERIFY(addPeer("fg", {"br0", "br1"}, {mac(0xF0), mac(0xF1)}, {}));
    QVERIFY(addPeer("d1", {"br0"}, {mac(1, 9)}, {"fd6e:0:0:1::9/64"}));
    QVERIFY(addPeer("d2", {"br0"}, {mac(2, 9)}, {"fd6e:0:0:1::9/64"}));
    QVERIFY(lanReady());
    m_br0 = int(::if_nametoindex("br0"));
    m_br1 = int(::if_nametoindex("br1"));
    QVERIFY(m_br0 > 0 && m_br1 > 0);
    m_capable = ndCapable(m_all);
    m_haveNs = true;
}

void TestNdProbe::cleanupTestCase() {
    for (const QString& ns : m_peers)
        run("ip", {"netns", "del", ns});
}

void TestNdProbe::advertisementParse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("mac"); // "-": none
    // fd6e::2 with the solicited and override flags, its MAC 02:4e:00:00:00:02.
    const QByteArray header =
        QByteArray::fromHex("8800000060000000fd6e0000000000000000000000000002");
    const QByteArray tllao = QByteArray::fromHex("0201024e00000002");
    const QByteArray sllao = QByteArray::fromHex("0101024e000000ff");
    QTest::newRow("with its MAC") << header + tllao << true << 0 << 0x60 << "fd6e::2"
                                  << "02:4e:00:00:00:02";
    QTest::newRow("without options") << header << true << 0 << 0x60 << "fd6e::2"
                                     << "-";
    QTest::newRow("source option only") << header + sllao << true << 0 << 0x60 << "fd6e::2"
                                        << "-";
    QTest::newRow("after another option")
        << header + sllao + tllao << true << 0 << 0x60 << "fd6e::2"
        << "02:4e:00:00:00:02";
    QTest::newRow("code kept") << QByteArray(header).replace(1, 1, "\x05") + tllao << true << 5
                               << 0x60 << "fd6e::2"
                               << "02:4e:00:00:00:02";
    QTest::newRow("option of 16 bytes holds no MAC")
        << header + QByteArray::fromHex("0202024e000000020000000000000000") << true << 0 << 0x60
        << "fd6e::2"
        << "-";
    QTest::newRow("option of length 0")
        << header + QByteArray::fromHex("0200024e00000002") << false << 0 << 0 << ""
        << "";
    QTest::newRow("option past the end") << header + tllao.left(6) << false << 0 << 0 << ""
                                         << "";
    QTest::newRow("option length past the end")
        << header + QByteArray::fromHex("0202024e00000002") << false << 0 << 0 << ""
        << "";
    QTest::newRow("one byte short") << header.left(23) << false << 0 << 0 << ""
                                    << "";
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << ""
                           << "";
    QTest::newRow("a solicitation")
        << QByteArray(header).replace(0, 1, "\x87") + tllao << false << 0 << 0 << ""
        << "";
}

void TestNdProbe::advertisementParse() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    // An exact copy: a read past it is the sanitizers' to find.
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    const std::optional<NdPacket::Advertisement> a =
        NdPacket::parseAdvertisement(exact.data(), exact.size());
    QCOMPARE(a.has_value(), accepted);
    if (!a)
        return;
    QFETCH(int, code);
    QFETCH(int, flags);
    QFETCH(QString, target);
    QFETCH(QString, mac);
    QCOMPARE(int(a->code), code);
    QCOMPARE(int(a->flags), flags);
    QCOMPARE(ip6Text(a->target), target);
    QCOMPARE(a->mac ? macText(*a->mac) : QStringLiteral("-"), mac);
}

void TestNdProbe::solicitationBytes() {
    const Bytes16 target = ip6("fd6e::12:3456");
    QCOMPARE(NdPacket::solicitation(target, mac(1, 1)).toHex(),
             QByteArray("8700000000000000"
                        "fd6e0000000000000000000000123456"
                        "0101024e00000101"));
    QCOMPARE(ip6Text(NdPacket::solicitedNode(target)), QStringLiteral("ff02::1:ff12:3456"));
    // A forged answer built as the probe reads it.
    NdPacket::Advertisement a;
    a.flags = NdPacket::SolicitedFlag;
    a.target = target;
    a.mac = mac(7);
    const QByteArray bytes = NdPacket::advertisement(a);
    const std::optional<NdPacket::Advertisement> back = NdPacket::parseAdvertisement(
        reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    QVERIFY(back.has_value());
    QCOMPARE(back->target, target);
    QCOMPARE(back->mac, std::optional<MacAddress>(mac(7)));
}

// br0 and br1 each have their link-local address and their ULA; lo is left
// out of the capable ones.
void TestNdProbe::interfacesOfTheLan() {
    needNamespace();
    std::map<QString, std::vector<Ipv6InterfaceAddress>> byName;
    for (const Ipv6InterfaceAddress& a : m_capable)
        byName[a.name].push_back(a);
    QVERIFY(byName.count("lo") == 0);
    QCOMPARE(byName["br0"].size(), size_t(2));
    for (const Ipv6InterfaceAddress& a : byName["br0"]) {
        QCOMPARE(a.ifindex, m_br0);
        QCOMPARE(a.mac, std::optional<MacAddress>(mac(1, 1)));
        if (a.linkLocal) {
            QCOMPARE(a.address, linkLocalOf(mac(1, 1)));
            QCOMPARE(a.prefix, 64);
        } else {
            QCOMPARE(ip6Text(a.address), QStringLiteral("fd6e:0:0:1::1"));
            QCOMPARE(a.prefix, 64);
        }
    }
    const auto lo = std::find_if(m_all.begin(), m_all.end(),
                                 [](const Ipv6InterfaceAddress& a) { return a.name == "lo"; });
    QVERIFY(lo != m_all.end());
    QCOMPARE(ip6Text(lo->address), QStringLiteral("::1"));
}

void TestNdProbe::interfaceFor_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("scope");
    QTest::addColumn<int>("ifindex"); // of the address picked, 0: none
    QTest::addColumn<QString>("address");
    QTest::newRow("in the /48") << "fd00:1::5" << 0 << 1 << "fd00:1::1";
    QTest::newRow("the /64 inside it wins") << "fd00:1:0:7::5" << 0 << 2 << "fd00:1:0:7::1";
    QTest::newRow("a /128 holds itself") << "fd00:2::9" << 0 << 3 << "fd00:2::9";
    QTest::newRow("nor its neighbour") << "fd00:2::a" << 0 << 0 << "";
    QTest::newRow("a /63 by its odd bit") << "fd00:3:0:1::1" << 0 << 4 << "fd00:3::1";
    QTest::newRow("outside it") << "fd00:3:0:2::1" << 0 << 0 << "";
    QTest::newRow("link-local by scope") << "fe80::77" << 2 << 2 << "fe80::2";
    QTest::newRow("link-local of an interface with none") << "fe80::77" << 3 << 3 << "fd00:2::9";
    QTest::newRow("link-local without scope") << "fe80::77" << 0 << 0 << "";
    QTest::newRow("link-local of an unknown interface") << "fe80::77" << 9 << 0 << "";
    QTest::newRow("scope of another interface") << "fd00:1:0:7::5" << 1 << 1 << "fd00:1::1";
}

// Overlapping prefixes: the narrowest that holds the target wins; a
// link-local target goes by its scope id alone.
void TestNdProbe::interfaceFor() {
    QFETCH(QString, target);
    QFETCH(int, scope);
    QFETCH(int, ifindex);
    QFETCH(QString, address);
    auto make = [](int index, const char* a, int prefix) {
        Ipv6InterfaceAddress i;
        i.ifindex = index;
        i.address = ip6(a);
        i.prefix = prefix;
        i.linkLocal = a[0] == 'f' && a[1] == 'e';
        return i;
    };
    const std::vector<Ipv6InterfaceAddress> all = {
        make(1, "fd00:1::1", 48),  make(2, "fe80::2", 64), make(2, "fd00:1:0:7::1", 64),
        make(3, "fd00:2::9", 128), make(1, "fe80::1", 64), make(4, "fd00:3::1", 63),
    };
    Ipv6Endpoint t;
    t.bytes = ip6(target.toLatin1().constData());
    t.scopeId = uint32_t(scope);
    const std::optional<Ipv6InterfaceAddress> got = ipv6InterfaceFor(t, all);
    QCOMPARE(got ? got->ifindex : 0, ifindex);
    if (got)
        QCOMPARE(ip6Text(got->address), address);
}

void TestNdProbe::liveHostsAnswer_data() {
    QTest::addColumn<int>("retries");
    QTest::newRow("no retry") << 0;
    QTest::newRow("2 retries") << 2;
}

// h2 and h3 answer with their MACs (h3 though it drops echo requests), h2's
// link-local address through its scope; ::50 and the same link-local on br1
// stay unanswered after every retry went out, each solicitation as RFC 4861
// has it.
void TestNdProbe::liveHostsAnswer() {
    needNamespace();
    QFETCH(int, retries);
    const Bytes16 h2LinkLocal = linkLocalOf(mac(2));
    NdPeer counter(peerName("fg"), {"eth0"}, {ip6(Nobody)}, Forgery::None);
    QVERIFY(counter.ok());
    const QString ll = ip6Text(h2LinkLocal);
    const std::vector<NdProbe::Target> targets = {
        target(QStringLiteral("br0 ") + Host2), target(QStringLiteral("br0 ") + Host3),
        target(QStringLiteral("br0 ") + Nobody), target("- " + ll + "%br0"),
        target("- " + ll + "%br1")};
    const Outcome out = ndProbeAll(targets, m_capable, retries, 600);
    counter.stop();
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QVERIFY(out.unsent.empty());
    QCOMPARE(out.ends.size(), targets.size());
    for (const auto& [n, count] : out.ends)
        QCOMPARE(count, 1);
    QCOMPARE(out.macs.at(0), std::optional<MacAddress>(mac(2)));
    QCOMPARE(out.macs.at(1), std::optional<MacAddress>(mac(3)));
    QCOMPARE(out.macs.at(2), std::optional<MacAddress>());
    QCOMPARE(out.macs.at(3), std::optional<MacAddress>(mac(2)));
    QCOMPARE(out.macs.at(4), std::optional<MacAddress>());

    const std::vector<SeenSolicitation> seen = counter.seenFor(ip6(Nobody));
    QCOMPARE(int(seen.size()), retries + 1);
    for (const SeenSolicitation& s : seen) {
        QCOMPARE(s.hopLimit, 255);
        QCOMPARE(s.sourceMac, std::optional<MacAddress>(mac(1, 1)));
        QCOMPARE(ip6Text(s.source), ip6Text(linkLocalOf(mac(1, 1))));
    }

    if (retries == 0) {
        // What makes h3 worth the solicitation: an echo never finds it.
        const std::map<QString, bool> echo = echoAnswers({ip6(Host2), ip6(Host3)});
        QCOMPARE(echo.size(), size_t(2));
        QVERIFY(echo.at(Host2));
        QVERIFY(!echo.at(Host3));
    }
}

void TestNdProbe::forgedAdvertisements_data() {
    QTest::addColumn<int>("forgery");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("live");
    QTest::newRow("true answer") << int(Forgery::True) << "br0 fd6e:0:0:1::60" << true;
    QTest::newRow("true answer on br1") << int(Forgery::True) << "br1 fd6e:0:0:2::60" << true;
    QTest::newRow("wrong target") << int(Forgery::WrongTarget) << "br0 fd6e:0:0:1::60" << false;
    QTest::newRow("hop limit 254") << int(Forgery::LowHopLimit) << "br0 fd6e:0:0:1::60" << false;
    QTest::newRow("on the other interface")
        << int(Forgery::OtherLink) << "br0 fd6e:0:0:1::60" << false;
    QTest::newRow("code 1") << int(Forgery::Code1) << "br0 fd6e:0:0:1::60" << false;
    QTest::newRow("no MAC option") << int(Forgery::NoMacOption) << "br0 fd6e:0:0:1::60" << false;
    QTest::newRow("group MAC") << int(Forgery::MulticastMac) << "br0 fd6e:0:0:1::60" << false;
    QTest::newRow("solicited flag to all nodes")
        << int(Forgery::SolicitedToAll) << "br0 fd6e:0:0:1::60" << false;
}

// fg answers every solicitation it sees with one forgery; only a valid
// advertisement for the address asked, on its interface, makes it live.
void TestNdProbe::forgedAdvertisements() {
    needNamespace();
    QFETCH(int, forgery);
    QFETCH(QString, asked);
    QFETCH(bool, live);
    const NdProbe::Target t = target(asked);
    NdPeer forger(peerName("fg"), {"eth0", "eth1"}, {t.address.bytes}, Forgery(forgery));
    QVERIFY(forger.ok());
    const Outcome out = ndProbeAll({t}, m_capable, 1, 500);
    forger.stop();
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QVERIFY(!forger.sendFailed());
    QVERIFY(forger.forgedSent() >= 1);
    QCOMPARE(out.ends.at(0), 1);
    if (live) {
        QCOMPARE(out.macs.at(0), std::optional<MacAddress>(mac(0x60, 0xEE)));
    } else {
        QCOMPARE(out.macs.at(0), std::optional<MacAddress>());
        QVERIFY(out.unmatched >= 1);
    }
}

// A probe whose interface open() was not given, or whose target is a group,
// never puts a solicitation on the wire: it is reported unsent.
void TestNdProbe::unsentIsNotSilence() {
    needNamespace();
    std::vector<Ipv6InterfaceAddress> br0Only;
    for (const Ipv6InterfaceAddress& a : m_capable) {
        if (a.ifindex == m_br0)
            br0Only.push_back(a);
    }
    const std::vector<NdProbe::Target> targets = {target(QStringLiteral("br0 ") + Host2),
                                                  target("br1 fd6e:0:0:2::7"),
                                                  target("br0 ff02::1"), target("- fe80::1")};
    const Outcome out = ndProbeAll(targets, br0Only, 0, 300);
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QCOMPARE(out.unsent, (std::vector<size_t>{1, 2, 3}));
    QCOMPARE(out.ends.size(), size_t(1));
    QCOMPARE(out.macs.at(0), std::optional<MacAddress>(mac(2)));
}

// d1 and d2 both hold fd6e:0:0:1::9: it is live with one MAC, and the
// other is reported as a conflict.
void TestNdProbe::conflictBetweenHosts() {
    needNamespace();
    // ::51 is silent: the run lasts a window, long enough for both answers.
    const std::vector<NdProbe::Target> targets = {target("br0 fd6e:0:0:1::9"),
                                                  target("br0 fd6e:0:0:1::51")};
    const Outcome out = ndProbeAll(targets, m_capable, 2, 500, 1);
    QVERIFY2(out.opened, qPrintable(out.openError));
    QVERIFY(out.finished);
    QVERIFY(out.macs.at(0).has_value());
    QVERIFY(!out.macs.at(1).has_value());
    QCOMPARE(out.conflicts.size(), size_t(1));
    QCOMPARE(out.conflicts[0].first, size_t(0));
    const std::set<QString> both = {macText(*out.macs.at(0)), macText(out.conflicts[0].second)};
    QCOMPARE(both, (std::set<QString>{macText(mac(1, 9)), macText(mac(2, 9))}));
}

// A /112 of br0's prefix with 4096 probes let in flight: the link's pace
// keeps far fewer out at once. A cancel ends it at once and leaves no timer
// or watch of the kind behind.
void TestNdProbe::cancelWithThousandsQueued() {
    needNamespace();
    constexpr size_t Count = 65536;
    ProbeLoop loop;
    std::atomic<size_t> asked{0};
    size_t ends = 0;
    NdProbe nd(
        loop,
        [&](size_t n) -> std::optional<NdProbe::Target> {
            ++asked;
            NdProbe::Target t = target("br0 fd6e:0:0:1::7:0");
            t.address.bytes[14] = uint8_t(n >> 8);
            t.address.bytes[15] = uint8_t(n);
            return t;
        },
        [&](size_t, std::optional<MacAddress>) { ++ends; });
    QVERIFY(nd.open(m_capable).has_value());
    QVERIFY(loop.start());
    std::unique_ptr<ProbePacer> pacer;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, nd, Count, 4096, std::chrono::milliseconds(500),
                                             [] {});
        nd.setPacer(*pacer);
        pacer->start();
    });
    // 90-byte frames at 256 kbit/s, three per 500 ms window.
    QCOMPARE(onLoop(loop, [&] { return nd.maxInFlight(); }), size_t(59));
    for (int i = 0; i < 6000 && asked.load() < 300; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QVERIFY(asked.load() >= 300);
    const auto [limit, inFlight] =
        onLoop(loop, [&] { return std::pair(pacer->limit(), nd.inFlight()); });
    QCOMPARE(limit, size_t(59));
    QVERIFY(inFlight <= 59);
    const auto [held, queued, timers, reported] = onLoop(loop, [&] {
        const size_t before = ends;
        pacer->cancel();
        return std::tuple(nd.inFlight(), nd.queued(), loop.pendingTimers(), ends - before);
    });
    QCOMPARE(held, size_t(0));
    QCOMPARE(queued, size_t(0));
    QCOMPARE(timers, size_t(0));
    QCOMPARE(reported, size_t(0));
    QCOMPARE(onLoop(loop,
                    [&] {
                        nd.close();
                        return loop.watchedCount();
                    }),
             size_t(0));
    loop.stop();
    loop.join();
}

// Without CAP_NET_RAW no raw socket opens: the caller is told why, with the
// errno to go by.
void TestNdProbe::openWithoutNetRaw() {
    needNamespace();
    QString message;
    int code = -1;
    bool dropped = false;
    std::thread([&] {
        dropped = dropCapabilities(false);
        ProbeLoop loop;
        NdProbe nd(loop, {}, {});
        const ::Result<void> opened = nd.open(m_capable);
        code = opened ? 0 : opened.error().code;
        if (!opened)
            message = opened.error().message;
    }).join();
    QVERIFY(dropped);
    QCOMPARE(code, EPERM);
    QVERIFY2(message.contains("CAP_NET_RAW"), qPrintable(message));
    ProbeLoop loop;
    NdProbe nd(loop, {}, {});
    QVERIFY(nd.open(m_capable).has_value());
}

void TestNdProbe::neighbourTable_data() {
    // Targets as in target(); per target the MAC found or "-".
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("expected");
    const QString h2 = macText(mac(2));
    const QString h3 = macText(mac(3));
    const QString ll = ip6Text(linkLocalOf(mac(2)));
    QTest::newRow("host up") << QStringList{QStringLiteral("br0 ") + Host2} << QStringList{h2};
    QTest::newRow("host dropping echo")
        << QStringList{QStringLiteral("br0 ") + Host3} << QStringList{h3};
    QTest::newRow("nobody") << QStringList{QStringLiteral("br0 ") + Nobody} << QStringList{"-"};
    QTest::newRow("link-local by scope") << QStringList{"- " + ll + "%br0"} << QStringList{h2};
    QTest::newRow("link-local on the other link")
        << QStringList{"- " + ll + "%br1"} << QStringList{"-"};
    QTest::newRow("all at once, beside IPv4")
        << QStringList{QStringLiteral("br0 ") + Host3, "- " + ll + "%br1",
                       QStringLiteral("br0 ") + Nobody, "v4 10.86.0.2", "- " + ll + "%br0"}
        << QStringList{h3, "-", "-", h2, h2};
}

// The kernel's own resolution, read from its table, for a user without any
// capability; the deadline is far off, so a dead target must be found dead
// by the table's word.
void TestNdProbe::neighbourTable() {
    needNamespace();
    QFETCH(QStringList, targets);
    QFETCH(QStringList, expected);
    QVERIFY(flushTable());
    QCOMPARE(run("ip", {"-n", m_ns.name(), "-4", "neigh", "flush", "dev", "br0"}), 0);
    std::vector<NeighbourProbe::Target> list;
    for (const QString& text : targets) {
        if (text.startsWith("v4 ")) {
            list.emplace_back(uint32_t(::inet_addr(text.mid(3).toLatin1().constData())), m_br0);
            continue;
        }
        const NdProbe::Target t = target(text);
        list.emplace_back(t.address, t.ifindex);
    }
    bool dropped = false;
    Outcome out;
    std::thread([&] {
        dropped = dropCapabilities(true);
        if (dropped)
            out = tableProbeAll(list, 30000);
    }).join();
    QVERIFY(dropped);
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

QTEST_GUILESS_MAIN(TestNdProbe)
#include "tst_ndprobe.moc"
