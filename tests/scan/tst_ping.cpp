// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpEcho.h"
#include "platform/OpenFileLimit.h"
#include "scan/EchoProbe.h"
#include "scan/PingEngine.h"
#include "support/InternetChecksum.h"
#include "support/NetnsGuard.h"
#include "support/ProgramRunner.h"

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
#include <mutex>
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

using ProgramRunner::runScript;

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

// One sweep of the engine over count addresses from first (host order), one
// probe each: the captions of the hosts that answered. *error gets the
// message when the engine does not open.
QStringList sweep(const QString& first, uint64_t count, Preference kind, int timeoutMs,
                  QString* error) {
    PingEngine::Setup setup;
    setup.rangeStart = Ipv4Address(ntohl(addr(first.toLatin1().constData())));
    setup.rangeSize = count;
    setup.timeoutMs = timeoutMs;
    setup.preference = kind;
    // The echo alone: a silent host of the test LAN still answers ARP.
    setup.discovery.link = false;
    setup.discovery.tcp = false;
    QStringList live;
    auto engine = PingEngine::open(setup);
    if (!engine) {
        *error = engine.error().message;
        return live;
    }
    const Result<void> started = (*engine)->start([&](PingBatch&& batch) {
        for (const PingBatch::Change& c : batch.changes)
            if (c.live)
                live << c.caption;
    });
    if (!started)
        *error = started.error().message;
    (*engine)->join();
    return live;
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
    void stopEndsTheWait_data();
    void stopEndsTheWait();
    void numbersUnpredictable_data();
    void numbersUnpredictable();
    void forgedRepliesNeverCount_data();
    void forgedRepliesNeverCount();
    void handleErrorGivesTheReason_data();
    void handleErrorGivesTheReason();
    void raisedFileLimitOpensManyProbes();

private:
    void needNamespace() const;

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
    QString error;
    const QStringList live = sweep(QStringLiteral("127.0.0.1"), 1, Preference::Auto, 2000, &error);
    if (!error.isEmpty()) {
        QVERIFY(error.startsWith(QLatin1String("Unable to get ping handle\n")));
        QSKIP("no ICMP right for this user");
    }
    QCOMPARE(live, QStringList{QStringLiteral("127.0.0.1")});
}

void TestPing::probe_data() {
    QTest::addColumn<Preference>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("expected");
    struct Row {
        const char* name;
        const char* address;
        bool expected;
    };
    const Row rows[] = {
        {"live", "127.0.0.1", true},
        {"live other loopback address", "127.0.3.200", true},
        {"silent", "127.0.0.9", false},
        {"host unreachable", "127.0.0.10", false},
        {"port unreachable", "127.0.0.11", false},
    };
    for (auto [kind, label] :
         {std::pair{Preference::RawOnly, "raw"}, std::pair{Preference::DatagramOnly, "datagram"}}) {
        for (const Row& r : rows)
            QTest::addRow("%s %s", label, r.name)
                << kind << QString::fromLatin1(r.address) << r.expected;
    }
}

// One probe of the sweep's engine per row inside the namespace: only a host
// that answers is live, and an unanswered probe waits out its timeout.
void TestPing::probe() {
    needNamespace();
    QFETCH(Preference, kind);
    QFETCH(QString, address);
    QFETCH(bool, expected);
    const int timeout = 400;

    QStringList live;
    QString error;
    qint64 elapsed = 0;
    QVERIFY(inNamespace(m_ns, [&] {
        QElapsedTimer t;
        t.start();
        live = sweep(address, 1, kind, timeout, &error);
        elapsed = t.elapsed();
    }));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(live, expected ? QStringList{address} : QStringList());
    if (!expected) {
        // An unanswered probe waits out its timeout, and no longer than that.
        QVERIFY2(elapsed >= timeout - 20, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < timeout + 2000, qPrintable(QString::number(elapsed)));
    }
}

void TestPing::stopEndsTheWait_data() {
    QTest::addColumn<Preference>("kind");
    QTest::newRow("raw") << Preference::RawOnly;
    QTest::newRow("datagram") << Preference::DatagramOnly;
}

// A stop ends a sweep whose probe waits for a silent host at once, not
// after its timeout.
void TestPing::stopEndsTheWait() {
    needNamespace();
    QFETCH(Preference, kind);
    QString error;
    bool answered = false;
    qint64 elapsed = 0;
    QVERIFY(inNamespace(m_ns, [&] {
        PingEngine::Setup setup;
        setup.rangeStart = Ipv4Address(ntohl(addr("127.0.0.9")));
        setup.rangeSize = 1;
        setup.timeoutMs = 30000;
        setup.preference = kind;
        auto engine = PingEngine::open(setup);
        if (!engine) {
            error = engine.error().message;
            return;
        }
        QElapsedTimer t;
        t.start();
        const Result<void> started = (*engine)->start([&](PingBatch&& batch) {
            for (const PingBatch::Change& c : batch.changes)
                answered = answered || c.live;
        });
        if (!started)
            error = started.error().message;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (*engine)->requestStop();
        (*engine)->join();
        elapsed = t.elapsed();
    }));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!answered);
    QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
}

void TestPing::numbersUnpredictable_data() {
    stopEndsTheWait_data();
}

// Endpoints opened one after the other, as a sweep's sockets are: their
// identifiers are not handed out in a row and their first sequence numbers
// differ. Whoever sees one sweep's requests learns nothing about the next.
void TestPing::numbersUnpredictable() {
    needNamespace();
    QFETCH(Preference, kind);
    constexpr int Endpoints = 16;
    QList<int> idents, firstSequences;
    QVERIFY(inNamespace(m_ns, [&] {
        std::vector<std::unique_ptr<IcmpEcho>> open;
        for (int i = 0; i < Endpoints; ++i) {
            auto echo = std::make_unique<IcmpEcho>();
            if (!echo->open(kind))
                return;
            idents << echo->identifier();
            firstSequences << echo->sequence();
            open.push_back(std::move(echo));
        }
    }));
    QCOMPARE(idents.size(), Endpoints);
    std::sort(idents.begin(), idents.end());
    QVERIFY2(idents.last() - idents.first() >= Endpoints, qPrintable(QString::number(idents[0])));
    QVERIFY(QSet<int>(firstSequences.begin(), firstSequences.end()).size() > 1);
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
// followed each other. Several sweeps side by side ask the silent host, a few
// times each; none may find it live, and no two requests carry the same data.
// A copy of the request, which is an answer like any other, shows that the
// forger's packets do reach the sweeps.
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
    std::mutex seenMutex;
    QSet<QByteArray> seenData;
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
            {
                const std::lock_guard lock(seenMutex);
                seenData.insert(r.data);
            }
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
                for (int r = 0; r < Rounds; ++r) {
                    QString error;
                    counts[p * Rounds + r] =
                        int(sweep(QString::fromLatin1(LanSilentHost), 1, kind, 300, &error).size());
                    if (!error.isEmpty())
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
    // The forger saw every request, each with data of its own.
    QCOMPARE(seen.load(), Probes * Rounds);
    QCOMPARE(seenData.size(), Probes * Rounds);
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

// No echo socket opens: the sweep's engine does not start, and its error gives the system's reason
// on a line of its own and, only when a right is what is missing, how to grant it.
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
        PingEngine::Setup setup;
        setup.rangeStart = Ipv4Address(ntohl(addr("127.0.0.1")));
        setup.rangeSize = 1;
        if (const auto engine = PingEngine::open(setup))
            constructed = true;
        else
            message = engine.error().message;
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

QTEST_GUILESS_MAIN(TestPing)
#include "tst_ping.moc"
