// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/EchoProbe.h"
#include "platform/IcmpEcho.h"
#include "platform/OpenFileLimit.h"
#include "support/InternetChecksum.h"
#include "support/NetnsGuard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using Preference = IcmpEcho::Preference;
Q_DECLARE_METATYPE(IcmpEcho::Preference)

// What a forger on the LAN answers for an echo request it sees.
enum class Forgery {
    Copy,       // the request's own numbers and data: an answer like any other
    OneByteOff, // the request's numbers, its data with one byte changed
    Predicted,  // numbers near the request's, as later requests would carry
};
Q_DECLARE_METATYPE(Forgery)

namespace {

const QString TestbedDir = QStringLiteral(KORVANE_TESTBED_DIR);

bool runScript(const QString& script, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList{TestbedDir + QLatin1Char('/') + script} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

uint32_t addr(const char* dotted) {
    return inet_addr(dotted);
}

// Runs fn on a thread that has entered the network namespace ns; threads it
// starts are in that namespace too. False when the namespace cannot be entered.
template <typename F> bool inNamespace(const QString& ns, F&& fn) {
    bool entered = false;
    std::thread t([&] {
        entered = NetnsGuard::enterNamed(ns);
        if (entered)
            fn();
    });
    t.join();
    return entered;
}

// Sends an ICMP message of the given type from `from` to `to` (network
// order) on a raw socket; sumFlip spoils its checksum.
bool sendIcmp(uint32_t from, uint32_t to, uint8_t type, uint16_t ident, uint16_t seq,
              const QByteArray& data, uint16_t sumFlip = 0) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    QByteArray packet(8, '\0');
    packet += data;
    auto* pkt = reinterpret_cast<unsigned char*>(packet.data());
    pkt[0] = type;
    pkt[4] = uint8_t(ident >> 8);
    pkt[5] = uint8_t(ident);
    pkt[6] = uint8_t(seq >> 8);
    pkt[7] = uint8_t(seq);
    const uint16_t sum = internetChecksum(pkt, size_t(packet.size())) ^ sumFlip;
    pkt[2] = uint8_t(sum >> 8);
    pkt[3] = uint8_t(sum);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = to;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::sendto(fd, pkt, size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&peer),
                             sizeof peer) == ssize_t(packet.size());
    ::close(fd);
    return ok;
}

// An ICMP echo request as it crossed the wire.
struct EchoRequest {
    uint32_t source = 0; // network order
    uint16_t ident = 0;
    uint16_t seq = 0;
    QByteArray data;
};

// Sees the echo requests that reach this namespace's interfaces before any
// firewall rule drops them, as a host that watches the link does.
class RequestSniffer {
public:
    RequestSniffer() : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))) {}
    ~RequestSniffer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RequestSniffer(const RequestSniffer&) = delete;
    RequestSniffer& operator=(const RequestSniffer&) = delete;
    bool isOpen() const { return m_fd >= 0; }

    // The next echo request to `to` (network order) within timeoutMs.
    bool next(uint32_t to, int timeoutMs, EchoRequest* out) {
        QElapsedTimer t;
        t.start();
        unsigned char buf[2048];
        while (t.elapsed() < timeoutMs) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(std::max<qint64>(1, timeoutMs - t.elapsed()))) <= 0)
                continue;
            sockaddr_ll link{};
            socklen_t linkLen = sizeof link;
            const ssize_t n =
                ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&link), &linkLen);
            // Incoming copies only: on loopback each packet also passes as outgoing.
            if (n < 20 || link.sll_pkttype != PACKET_HOST || (buf[0] >> 4) != 4 ||
                buf[9] != IPPROTO_ICMP)
                continue;
            const ssize_t headerLen = (buf[0] & 0x0F) * 4;
            const ssize_t total = std::min<ssize_t>(n, buf[2] << 8 | buf[3]);
            uint32_t destination;
            std::memcpy(&destination, buf + 16, sizeof destination);
            const unsigned char* icmp = buf + headerLen;
            if (total < headerLen + 8 || icmp[0] != 8 || destination != to)
                continue;
            std::memcpy(&out->source, buf + 12, sizeof out->source);
            out->ident = uint16_t(icmp[4] << 8 | icmp[5]);
            out->seq = uint16_t(icmp[6] << 8 | icmp[7]);
            out->data = QByteArray(reinterpret_cast<const char*>(icmp + 8),
                                   qsizetype(total - headerLen - 8));
            return true;
        }
        return false;
    }

private:
    int m_fd;
};

QString errorText(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// Drops CAP_NET_RAW from the calling thread's effective set (capabilities
// are per thread, so the rest of the process keeps it).
bool dropNetRawOnThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// The leading part of a request's data that is the payload text: all of it
// but the random bytes, of which there are at least IcmpEcho::MinRandomBytes
// when the size allows.
QByteArray expectedText(int size) {
    const QByteArray text(EchoProbe::PayloadText);
    qsizetype kept = std::min<qsizetype>(size, text.size());
    if (size - kept < IcmpEcho::MinRandomBytes)
        kept = std::max(0, size - IcmpEcho::MinRandomBytes);
    return text.left(kept);
}

// The LAN of the forgery test: the scanner, and one host that drops echo requests.
const char* const LanNet = "10.78.0";
const char* const LanSilentHost = "10.78.0.2";

} // namespace

class TestPing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void hostLoopback();
    void probe_data();
    void probe();
    void abortEndsTheWait_data();
    void abortEndsTheWait();
    void onlyTheAwaitedReplyCounts_data();
    void onlyTheAwaitedReplyCounts();
    void concurrentProbesKeepTheirReplies_data();
    void concurrentProbesKeepTheirReplies();
    void numbersAndDataUnpredictable_data();
    void numbersAndDataUnpredictable();
    void forgedRepliesNeverCount_data();
    void forgedRepliesNeverCount();
    void handleErrorGivesTheReason_data();
    void handleErrorGivesTheReason();
    void raisedFileLimitOpensManyProbes();
    void unresolvableName();
    void sameAddressKeepsResolution();

private:
    void needNamespace() const;
    QStringList runProbe(const QStringList& args, int* exitCode = nullptr);

    bool m_haveNs = false;
    QString m_ns;     // a loopback namespace with silent and rejecting addresses
    QString m_bareNs; // a namespace with its defaults: no unprivileged ICMP sockets
    QString m_lan;    // prefix of a LAN: PREFIX-scan and the silent host PREFIX-h2
};

void TestPing::initTestCase() {
    if (geteuid() != 0)
        return;
    m_ns = QStringLiteral("kvping%1").arg(getpid());
    m_bareNs = QStringLiteral("kvpingbare%1").arg(getpid());
    m_lan = QStringLiteral("kvforge%1").arg(getpid());
    m_haveNs =
        runScript(QStringLiteral("lan-up.sh"),
                  {m_lan, QStringLiteral("1"), QString::fromLatin1(LanNet)}) &&
        runScript(QStringLiteral("loopns-silent.sh"),
                  {m_lan + QStringLiteral("-h2"), QString::fromLatin1(LanSilentHost)}) &&
        runScript(QStringLiteral("loopns-up.sh"), {m_ns}) &&
        runScript(QStringLiteral("loopns-silent.sh"),
                  {m_ns, QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.12"),
                   QStringLiteral("127.0.7.0/24")}) &&
        runScript(QStringLiteral("loopns-silent.sh"),
                  {m_ns, QStringLiteral("--host-unreachable"), QStringLiteral("127.0.0.10")}) &&
        runScript(QStringLiteral("loopns-silent.sh"),
                  {m_ns, QStringLiteral("--port-unreachable"), QStringLiteral("127.0.0.11")});
    QVERIFY2(m_haveNs, "cannot build the test namespace");
    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("add"), m_bareNs});
}

void TestPing::cleanupTestCase() {
    if (!m_ns.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_ns});
    if (!m_bareNs.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_bareNs});
    if (!m_lan.isEmpty())
        runScript(QStringLiteral("lan-down.sh"), {m_lan});
}

void TestPing::needNamespace() const {
    if (geteuid() == 0)
        return;
    if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
        QFAIL("needs root to build a network namespace");
    QSKIP("needs root to build a network namespace");
}

// 127.0.0.1 of the machine itself, through whichever socket is allowed.
void TestPing::hostLoopback() {
    std::unique_ptr<EchoProbe> ping;
    try {
        ping = std::make_unique<EchoProbe>();
    } catch (const EchoProbeError& e) {
        QVERIFY(e.message().startsWith(QLatin1String("Unable to get ping handle\n")));
        QSKIP("no ICMP right for this user");
    }
    int replies = -1;
    ping->OnEchoReply = [&](EchoProbe&, int count) { replies = count; };
    ping->setTimeout(2000);
    ping->setAddress(QStringLiteral("127.0.0.1"));
    QCOMPARE(ping->ping(), 1);
    QCOMPARE(replies, 1);
    QCOMPARE(ping->LastError(), 0);
}

void TestPing::probe_data() {
    QTest::addColumn<Preference>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("hostIP");
    struct Row {
        const char* name;
        const char* address;
        int size;
        int expected;
        const char* ip;
    };
    const Row rows[] = {
        {"live", "127.0.0.1", 56, 1, "127.0.0.1"},
        {"live other loopback address", "127.0.3.200", 56, 1, "127.0.3.200"},
        {"short form is numeric", "127.1", 56, 1, "127.0.0.1"},
        {"size below payload", "127.0.0.1", 20, 1, "127.0.0.1"},
        {"size zero", "127.0.0.1", 0, 1, "127.0.0.1"},
        {"size above payload", "127.0.0.1", 1000, 1, "127.0.0.1"},
        {"silent", "127.0.0.9", 56, 0, "127.0.0.9"},
        {"host unreachable", "127.0.0.10", 56, 0, "127.0.0.10"},
        {"port unreachable", "127.0.0.11", 56, 0, "127.0.0.11"},
    };
    for (auto [kind, label] :
         {std::pair{Preference::RawOnly, "raw"}, std::pair{Preference::DatagramOnly, "datagram"}}) {
        for (const Row& r : rows)
            QTest::addRow("%s %s", label, r.name)
                << kind << QString::fromLatin1(r.address) << r.size << r.expected
                << QString::fromLatin1(r.ip);
    }
}

// One probe per row inside the namespace: the count, the notifications, the
// resolution of numeric text and the data that went out (echoed back).
void TestPing::probe() {
    needNamespace();
    QFETCH(Preference, kind);
    QFETCH(QString, address);
    QFETCH(int, size);
    QFETCH(int, expected);
    QFETCH(QString, hostIP);
    const int timeout = 400;

    int result = -1, requests = 0, replies = 0, lastReplyCount = -1, lastError = -1;
    qint64 elapsed = 0;
    QString hostName, ip, error;
    QByteArray data, request;
    QStringList display;
    QVERIFY(inNamespace(m_ns, [&] {
        try {
            EchoProbe ping(kind);
            ping.OnDisplay = [&](EchoProbe&, const QString& m) { display << m; };
            ping.OnEchoRequest = [&](EchoProbe&) { ++requests; };
            ping.OnEchoReply = [&](EchoProbe&, int c) {
                ++replies;
                lastReplyCount = c;
            };
            ping.setTimeout(timeout);
            ping.setSize(size);
            ping.setAddress(address);
            QElapsedTimer t;
            t.start();
            result = ping.ping();
            elapsed = t.elapsed();
            lastError = ping.LastError();
            hostName = ping.HostName();
            ip = ping.HostIP();
            data = ping.Icmp().lastReplyData();
            request = ping.Icmp().lastRequestData();
        } catch (const EchoProbeError& e) {
            error = e.message();
        }
    }));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(result, expected);
    QCOMPARE(requests, 1);
    QCOMPARE(replies, 1);
    QCOMPARE(lastReplyCount, expected);
    QVERIFY(display.isEmpty());
    QCOMPARE(hostName, address);
    QCOMPARE(ip, hostIP);
    // The payload text, then random bytes.
    QCOMPARE(request.size(), size);
    QVERIFY(request.startsWith(expectedText(size)));
    if (expected == 1) {
        QCOMPARE(lastError, 0);
        QCOMPARE(data, request);
    } else {
        // An unanswered probe waits out its timeout, and no longer than that.
        QVERIFY2(elapsed >= timeout - 20, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < timeout + 2000, qPrintable(QString::number(elapsed)));
    }
}

void TestPing::abortEndsTheWait_data() {
    QTest::addColumn<Preference>("kind");
    QTest::newRow("raw") << Preference::RawOnly;
    QTest::newRow("datagram") << Preference::DatagramOnly;
}

void TestPing::abortEndsTheWait() {
    needNamespace();
    QFETCH(Preference, kind);
    int result = -1;
    qint64 elapsed = 0;
    QVERIFY(inNamespace(m_ns, [&] {
        IcmpEcho echo;
        if (!echo.open(kind))
            return;
        std::atomic<bool> abort{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            abort = true;
        });
        QElapsedTimer t;
        t.start();
        result = echo.echo(addr("127.0.0.9"), 56, 64, 0, 30000, EchoProbe::PayloadText, &abort);
        elapsed = t.elapsed();
        stopper.join();
    }));
    QCOMPARE(result, 0);
    QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
}

void TestPing::onlyTheAwaitedReplyCounts_data() {
    QTest::addColumn<Preference>("kind");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("identDelta");
    QTest::addColumn<int>("seqDelta");
    QTest::addColumn<int>("dataCut");  // bytes cut off the data's end
    QTest::addColumn<int>("dataFlip"); // bits flipped in the data's last byte
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("sumFlip"); // bits flipped in the checksum
    for (auto [kind, label] :
         {std::pair{Preference::RawOnly, "raw"}, std::pair{Preference::DatagramOnly, "datagram"}}) {
        QTest::addRow("%s matching reply", label)
            << kind << "127.0.0.12" << 0 << 0 << 0 << 0 << 0 << 1 << 1 << 0;
        QTest::addRow("%s duplicate reply", label)
            << kind << "127.0.0.12" << 0 << 0 << 0 << 0 << 0 << 3 << 1 << 0;
        QTest::addRow("%s other source", label)
            << kind << "127.0.0.13" << 0 << 0 << 0 << 0 << 0 << 1 << 0 << 0;
        QTest::addRow("%s earlier sequence", label)
            << kind << "127.0.0.12" << 0 << 0 << -1 << 0 << 0 << 1 << 0 << 0;
        QTest::addRow("%s other identifier", label)
            << kind << "127.0.0.12" << 0 << 1 << 0 << 0 << 0 << 1 << 0 << 0;
        QTest::addRow("%s other data", label)
            << kind << "127.0.0.12" << 0 << 0 << 0 << 0 << 1 << 1 << 0 << 0;
        QTest::addRow("%s data cut short", label)
            << kind << "127.0.0.12" << 0 << 0 << 0 << 1 << 0 << 1 << 0 << 0;
        // An echo request carrying our numbers is not a reply.
        QTest::addRow("%s request not reply", label)
            << kind << "127.0.0.12" << 8 << 0 << 0 << 0 << 0 << 1 << 0 << 0;
        // The true reply, damaged on the way.
        QTest::addRow("%s wrong checksum", label)
            << kind << "127.0.0.12" << 0 << 0 << 0 << 0 << 0 << 1 << 0 << 0x0100;
    }
}

// The probed address 127.0.0.12 is silent; a forger that sees the request
// sends packets to us while the probe waits. Only an echo reply from the
// probed address with our identifier, the sequence in flight and the
// request's data counts, and only once.
void TestPing::onlyTheAwaitedReplyCounts() {
    needNamespace();
    QFETCH(Preference, kind);
    QFETCH(QString, from);
    QFETCH(int, type);
    QFETCH(int, identDelta);
    QFETCH(int, seqDelta);
    QFETCH(int, dataCut);
    QFETCH(int, dataFlip);
    QFETCH(int, copies);
    QFETCH(int, expected);
    QFETCH(int, sumFlip);
    int result = -1, next = -1;
    bool forged = false;
    QVERIFY(inNamespace(m_ns, [&] {
        IcmpEcho echo;
        RequestSniffer sniffer;
        if (!echo.open(kind) || !sniffer.isOpen())
            return;
        const uint32_t target = addr("127.0.0.12");
        const uint32_t source = addr(from.toLatin1().constData());
        std::thread forger([&] {
            EchoRequest seen;
            if (!sniffer.next(target, 5000, &seen))
                return;
            QByteArray data = seen.data;
            data.chop(dataCut);
            data[data.size() - 1] = char(data.back() ^ dataFlip);
            forged = true;
            for (int i = 0; i < copies; ++i)
                forged =
                    sendIcmp(source, seen.source, uint8_t(type), uint16_t(seen.ident + identDelta),
                             uint16_t(seen.seq + seqDelta), data, uint16_t(sumFlip)) &&
                    forged;
        });
        result = echo.echo(target, 56, 64, 0, 600, EchoProbe::PayloadText);
        forger.join();
        // Left-over duplicates never count for the next probe.
        next = echo.echo(target, 56, 64, 0, 300, EchoProbe::PayloadText);
    }));
    QVERIFY(forged);
    QCOMPARE(result, expected);
    QCOMPARE(next, 0);
}

void TestPing::concurrentProbesKeepTheirReplies_data() {
    abortEndsTheWait_data();
}

// Many probes side by side, live and silent addresses interleaved: every
// probe gets exactly its own answer.
void TestPing::concurrentProbesKeepTheirReplies() {
    needNamespace();
    QFETCH(Preference, kind);
    constexpr int Threads = 32;
    std::vector<uint32_t> targets;
    std::vector<int> expected;
    for (int i = 1; i <= 1200; ++i) {
        const bool silent = i % 20 == 0;
        const uint32_t host =
            silent ? (127u << 24 | 7u << 8 | uint32_t(i / 20))
                   : (127u << 24 | uint32_t(10 + i / 250) << 8 | uint32_t(i % 250 + 1));
        targets.push_back(htonl(host));
        expected.push_back(silent ? 0 : 1);
    }
    std::vector<int> got(targets.size(), -1);
    std::atomic<int> openFailures{0};
    QVERIFY(inNamespace(m_ns, [&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < Threads; ++t) {
            workers.emplace_back([&, t] {
                IcmpEcho echo;
                if (!echo.open(kind)) {
                    ++openFailures;
                    return;
                }
                for (size_t i = size_t(t); i < targets.size(); i += Threads)
                    got[i] = echo.echo(targets[i], 56, 64, 0, 300, EchoProbe::PayloadText);
            });
        }
        for (auto& w : workers)
            w.join();
    }));
    QCOMPARE(openFailures.load(), 0);
    int wrong = 0;
    for (size_t i = 0; i < targets.size(); ++i)
        wrong += got[i] != expected[i];
    QCOMPARE(wrong, 0);
}

void TestPing::numbersAndDataUnpredictable_data() {
    abortEndsTheWait_data();
}

// Endpoints opened one after the other, as a sweep's workers are: their
// identifiers are not handed out in a row, their first sequence numbers
// differ, and no two requests carry the same data. Whoever sees one request
// learns nothing about the next.
void TestPing::numbersAndDataUnpredictable() {
    needNamespace();
    QFETCH(Preference, kind);
    constexpr int Endpoints = 16;
    QList<int> idents, firstSequences;
    QSet<QByteArray> data;
    int replies = 0;
    QVERIFY(inNamespace(m_ns, [&] {
        std::vector<std::unique_ptr<IcmpEcho>> open;
        for (int i = 0; i < Endpoints; ++i) {
            auto echo = std::make_unique<IcmpEcho>();
            if (!echo->open(kind))
                return;
            for (int round = 0; round < 2; ++round) {
                replies += echo->echo(addr("127.0.0.1"), 56, 64, 0, 2000, EchoProbe::PayloadText);
                data.insert(echo->lastRequestData());
                if (round == 0)
                    firstSequences << echo->sequence();
            }
            idents << echo->identifier();
            open.push_back(std::move(echo));
        }
    }));
    QCOMPARE(replies, 2 * Endpoints);
    QCOMPARE(idents.size(), Endpoints);
    std::sort(idents.begin(), idents.end());
    QVERIFY2(idents.last() - idents.first() >= Endpoints, qPrintable(QString::number(idents[0])));
    QVERIFY(QSet<int>(firstSequences.begin(), firstSequences.end()).size() > 1);
    QCOMPARE(data.size(), 2 * Endpoints);
}

void TestPing::forgedRepliesNeverCount_data() {
    QTest::addColumn<Preference>("kind");
    QTest::addColumn<Forgery>("forgery");
    QTest::addColumn<int>("expected");
    for (auto [kind, label] :
         {std::pair{Preference::RawOnly, "raw"}, std::pair{Preference::DatagramOnly, "datagram"}}) {
        QTest::addRow("%s copy of the request", label) << kind << Forgery::Copy << 1;
        QTest::addRow("%s data one byte off", label) << kind << Forgery::OneByteOff << 0;
        QTest::addRow("%s predicted numbers", label) << kind << Forgery::Predicted << 0;
    }
}

// A LAN whose host h2 drops echo requests while a forger on it watches them
// and answers in its name: with a request's numbers but other data, or with
// the numbers that neighbouring probes and later requests would carry if they
// followed each other. Several probes ask the silent host a few times each;
// none may find it live. A copy of the request, which is an answer like any
// other, shows that the forger's packets do reach the probes.
void TestPing::forgedRepliesNeverCount() {
    needNamespace();
    QFETCH(Preference, kind);
    QFETCH(Forgery, forgery);
    QFETCH(int, expected);
    constexpr int Probes = 4;
    constexpr int Rounds = 3;
    const uint32_t silent = addr(LanSilentHost);

    std::atomic<bool> ready{false}, stop{false}, sendFailed{false};
    std::atomic<int> seen{0};
    std::thread forger([&] {
        if (!NetnsGuard::enterNamed(m_lan + QStringLiteral("-h2"))) {
            ready = true;
            return;
        }
        RequestSniffer sniffer;
        ready = true;
        QElapsedTimer t;
        t.start();
        while (sniffer.isOpen() && !stop && t.elapsed() < 60000) {
            EchoRequest r;
            if (!sniffer.next(silent, 50, &r))
                continue;
            ++seen;
            auto reply = [&](int identDelta, int seqDelta, const QByteArray& data) {
                if (!sendIcmp(silent, r.source, 0, uint16_t(r.ident + identDelta),
                              uint16_t(r.seq + seqDelta), data))
                    sendFailed = true;
            };
            switch (forgery) {
            case Forgery::Copy:
                reply(0, 0, r.data);
                break;
            case Forgery::OneByteOff: {
                QByteArray data = r.data;
                data[data.size() - 1] = char(data.back() ^ 0x01);
                reply(0, 0, data);
                break;
            }
            case Forgery::Predicted:
                for (int identDelta = -8; identDelta <= 8; ++identDelta)
                    for (int seqDelta = -1; seqDelta <= 3; ++seqDelta)
                        if (identDelta != 0 || seqDelta != 0)
                            reply(identDelta, seqDelta, r.data);
                break;
            }
        }
    });
    for (int i = 0; i < 500 && !ready; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    QList<int> counts(Probes * Rounds, -1);
    std::atomic<int> openFailures{0};
    const bool entered = inNamespace(m_lan + QStringLiteral("-scan"), [&] {
        std::vector<std::thread> probes;
        for (int p = 0; p < Probes; ++p) {
            probes.emplace_back([&, p] {
                try {
                    EchoProbe ping(kind);
                    ping.setTimeout(300);
                    ping.setAddress(QString::fromLatin1(LanSilentHost));
                    for (int r = 0; r < Rounds; ++r)
                        counts[p * Rounds + r] = ping.ping();
                } catch (const EchoProbeError&) {
                    ++openFailures;
                }
            });
        }
        for (auto& t : probes)
            t.join();
    });
    stop = true;
    forger.join();
    QVERIFY(entered);
    QCOMPARE(openFailures.load(), 0);
    QVERIFY(!sendFailed);
    QCOMPARE(counts, QList<int>(Probes * Rounds, expected));
    // The forger saw every request.
    QCOMPARE(seen.load(), Probes * Rounds);
}

void TestPing::handleErrorGivesTheReason_data() {
    QTest::addColumn<bool>("bare");    // in a namespace without unprivileged ICMP sockets
    QTest::addColumn<bool>("dropRaw"); // without CAP_NET_RAW
    QTest::addColumn<bool>("noFiles"); // with no file left to open
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("hint");
    QTest::newRow("no right") << true << true << false << EACCES << true;
    QTest::newRow("no file left") << false << false << true << EMFILE << false;
    QTest::newRow("no file left, raw not allowed") << false << true << true << EMFILE << false;
    QTest::newRow("no right, no file left") << true << true << true << EACCES << true;
}

// No echo socket opens: the construction error gives the system's reason on
// a line of its own and, only when a right is what is missing, how to grant it.
void TestPing::handleErrorGivesTheReason() {
    needNamespace();
    QFETCH(bool, bare);
    QFETCH(bool, dropRaw);
    QFETCH(bool, noFiles);
    QFETCH(int, reason);
    QFETCH(bool, hint);
    QString message;
    bool dropped = false, constructed = false, limited = false;
    QVERIFY(inNamespace(bare ? m_bareNs : m_ns, [&] {
        dropped = !dropRaw || dropNetRawOnThisThread();
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        if (noFiles) {
            // The limit is the process's: put back at once.
            const rlimit none{0, saved.rlim_max};
            limited = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
        }
        try {
            EchoProbe ping;
            constructed = true;
        } catch (const EchoProbeError& e) {
            message = e.message();
        }
        if (noFiles)
            ::setrlimit(RLIMIT_NOFILE, &saved);
    }));
    QVERIFY(dropped);
    QCOMPARE(limited, noFiles);
    QVERIFY(!constructed);
    const QStringList lines = message.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), hint ? 3 : 2);
    QCOMPARE(lines[0], QStringLiteral("Unable to get ping handle"));
    QCOMPARE(lines[1], errorText(reason));
    if (hint) {
        QVERIFY(lines[2].contains(QLatin1String("setcap cap_net_raw+ep")));
        QVERIFY(lines[2].contains(QLatin1String("net.ipv4.ping_group_range")));
    }
}

// Each worker holds a socket of its own: under a low soft limit on open
// files, the limit raised to the hard one lets many probes open side by side.
void TestPing::raisedFileLimitOpensManyProbes() {
    needNamespace();
    constexpr int Probes = 300;
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    if (saved.rlim_max < 2 * Probes)
        QSKIP("the hard limit on open files is too low for this test");
    const rlimit low{64, saved.rlim_max};
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    const bool raised = OpenFileLimit::raiseToHardLimit();
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    int opened = 0;
    const bool entered = inNamespace(m_ns, [&] {
        std::vector<std::unique_ptr<IcmpEcho>> open;
        for (int i = 0; i < Probes; ++i) {
            open.push_back(std::make_unique<IcmpEcho>());
            if (!open.back()->open())
                break;
            ++opened;
        }
    });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(entered);
    QVERIFY(raised);
    QCOMPARE(now.rlim_cur, saved.rlim_max);
    QCOMPARE(opened, Probes);
}

QStringList TestPing::runProbe(const QStringList& args, int* exitCode) {
    QProcess p;
    p.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_ns,
                                              QStringLiteral(PING_PROBE_PATH)} +
                                      args);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromLocal8Bit(p.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A name nobody knows (the namespace's resolver points at 127.0.0.1, where
// nothing listens): no echo, no reply notification, error 11018, and the
// lookup is tried again on the next Ping.
void TestPing::unresolvableName() {
    needNamespace();
    int rc = -1;
    const QStringList lines =
        runProbe({QStringLiteral("timeout=300"), QStringLiteral("addr=no-such-host.korvane.test"),
                  QStringLiteral("ping"), QStringLiteral("ping")},
                 &rc);
    QCOMPARE(rc, 0);
    QCOMPARE(lines.size(), 2);
    const QString expected = QStringLiteral(
        "count=0 error=11018 host= ip= requests=0 replies=0 display=Unable to resolve "
        "no-such-host.korvane.test|Invalid host address");
    QCOMPARE(lines[0], expected);
    QCOMPARE(lines[1], expected);
}

// A name resolved once stays resolved while the text is set again unchanged,
// even when the name now points elsewhere; a different text forces a new lookup.
void TestPing::sameAddressKeepsResolution() {
    needNamespace();
    const QString hostsPath = QStringLiteral("/etc/netns/%1/hosts").arg(m_ns);
    auto writeHosts = [&](const char* line) {
        QFile f(hostsPath); // rewritten in place: the probe sees it through a bind mount
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("127.0.0.1\tlocalhost\n");
        f.write(line);
    };
    writeHosts("127.0.0.1\tkvname\n");
    QProcess p;
    p.start(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), m_ns, QStringLiteral(PING_PROBE_PATH),
             QStringLiteral("timeout=300"), QStringLiteral("addr=kvname"), QStringLiteral("ping"),
             QStringLiteral("wait"), QStringLiteral("addr=kvname"), QStringLiteral("ping"),
             QStringLiteral("addr=127.0.0.2"), QStringLiteral("addr=kvname"),
             QStringLiteral("ping")});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    for (int i = 0; i < 100 && !out.contains("waiting"); ++i) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    QVERIFY(out.contains("waiting"));
    writeHosts("127.0.0.9\tkvname\n");
    p.write("\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    const QStringList lines =
        QString::fromLocal8Bit(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QLatin1String("count=1 error=0 host=kvname ip=127.0.0.1 ")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("waiting"));
    QVERIFY2(lines[2].startsWith(QLatin1String("count=1 error=0 host=kvname ip=127.0.0.1 ")),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith(QLatin1String("count=0 ")) &&
                 lines[3].contains(QLatin1String("ip=127.0.0.9 ")),
             qPrintable(lines[3]));
}

QTEST_GUILESS_MAIN(TestPing)
#include "tst_ping.moc"
