// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpEchoProbe.h"
#include "net/ProbeLoop.h"
#include "support/InternetChecksum.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QtTest>

#include <arpa/inet.h>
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
#include <thread>
#include <vector>

using Preference = IcmpEcho::Preference;
Q_DECLARE_METATYPE(IcmpEcho::Preference)

namespace {

const QByteArray Payload("Echo probe data from the network host scanner");

uint32_t host(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return htonl(a << 24 | b << 16 | c << 8 | d);
}

// An echo request as it reached the namespace, whole.
struct Request {
    QByteArray packet; // IP header and ICMP message
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t ident = 0;
    uint16_t seq = 0;
    QByteArray data;
};

// A host that answers in the kernel's place (its own echo replies are off in
// the namespace): it reads every echo request and sends whatever packets a
// test scripts, from any address.
class ScriptedResponder {
public:
    ScriptedResponder()
        : m_in(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)),
          m_out(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {
        int bytes = 16 << 20;
        if (m_in >= 0)
            ::setsockopt(m_in, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
    ~ScriptedResponder() {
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
        for (int idle = 0; out.size() < count && idle < 100;) {
            pollfd pfd{m_in, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) {
                ++idle;
                continue;
            }
            const ssize_t n = ::recv(m_in, buf, sizeof buf, 0);
            if (n < 28)
                continue;
            const size_t hl = size_t(buf[0] & 0x0F) * 4;
            if (size_t(n) < hl + 8 || buf[hl] != 8)
                continue;
            Request r;
            r.packet = QByteArray(reinterpret_cast<const char*>(buf), qsizetype(n));
            std::memcpy(&r.source, buf + 12, 4);
            std::memcpy(&r.destination, buf + 16, 4);
            r.ident = uint16_t(buf[hl + 4] << 8 | buf[hl + 5]);
            r.seq = uint16_t(buf[hl + 6] << 8 | buf[hl + 7]);
            r.data = QByteArray(reinterpret_cast<const char*>(buf + hl + 8), qsizetype(n - hl - 8));
            out.push_back(r);
        }
        return out;
    }

    // Sends an ICMP message from `from` to `to` with the given header fields
    // and body; sumFlip spoils its checksum.
    bool send(uint32_t from, uint32_t to, uint8_t type, uint8_t code, uint16_t ident, uint16_t seq,
              const QByteArray& body, uint16_t sumFlip = 0) {
        QByteArray packet(20 + 8, '\0');
        packet += body;
        auto* p = reinterpret_cast<unsigned char*>(packet.data());
        p[0] = 0x45;
        p[2] = uint8_t(packet.size() >> 8);
        p[3] = uint8_t(packet.size());
        p[8] = 64;
        p[9] = IPPROTO_ICMP;
        std::memcpy(p + 12, &from, 4);
        std::memcpy(p + 16, &to, 4);
        unsigned char* icmp = p + 20;
        icmp[0] = type;
        icmp[1] = code;
        icmp[4] = uint8_t(ident >> 8);
        icmp[5] = uint8_t(ident);
        icmp[6] = uint8_t(seq >> 8);
        icmp[7] = uint8_t(seq);
        const uint16_t sum = internetChecksum(icmp, size_t(packet.size() - 20)) ^ sumFlip;
        icmp[2] = uint8_t(sum >> 8);
        icmp[3] = uint8_t(sum);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = to;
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
    bool reply(const Request& r, uint32_t from, uint16_t ident, uint16_t seq,
               const QByteArray& data, uint16_t sumFlip = 0) {
        return send(from, r.source, 0, 0, ident, seq, data, sumFlip);
    }
    // Host unreachable, quoting the request as a router would.
    bool unreachable(const Request& r) {
        const qsizetype hl = (r.packet[0] & 0x0F) * 4;
        return send(r.destination, r.source, 3, 1, 0, 0, r.packet.left(hl + 8));
    }

private:
    int m_in;
    int m_out;
};

// What one run saw: how often each probe ended, and how.
struct Outcome {
    std::map<size_t, int> ends;
    std::map<size_t, bool> replied;
    int peak = 0;
    bool boundKept = true;
    bool opened = false;
    bool finished = false;
    // Cancelled runs: probes the kind still held once the cancel was done.
    int heldAfterCancel = -1;
};

// Probes targets[n] as probe n on a loop of its own, up to maxInFlight at
// once. With cancelAt, the run is cancelled once that many have gone out.
Outcome probeAll(const std::vector<uint32_t>& targets, int maxInFlight, int timeoutMs,
                 Preference kind, size_t cancelAt = 0) {
    Outcome out;
    ProbeLoop loop;
    std::atomic<size_t> sent{0};
    size_t ended = 0;
    IcmpEchoProbe echo(
        loop,
        [&](size_t n) -> std::optional<uint32_t> {
            // A new probe goes out only while fewer than maxInFlight are waiting.
            if (sent - ended >= size_t(maxInFlight))
                out.boundKept = false;
            ++sent;
            return targets[n];
        },
        [&](size_t n, bool replied) {
            ++ended;
            ++out.ends[n];
            out.replied[n] = replied;
        });
    IcmpEchoProbe::Options options;
    options.payload = Payload;
    out.opened = echo.open(maxInFlight, kind, options).has_value();
    if (!out.opened || !loop.start())
        return out;
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, echo, targets.size(), maxInFlight,
                                             std::chrono::milliseconds(timeoutMs),
                                             [&] { done.set_value(); });
        echo.setPacer(*pacer);
        pacer->start();
    });
    if (cancelAt) {
        for (int i = 0; i < 60000 && sent.load() < cancelAt; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out.heldAfterCancel = onLoop(loop, [&] {
            pacer->cancel();
            return echo.inFlight();
        });
    } else {
        out.finished =
            done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    }
    loop.stop();
    loop.join();
    out.peak = echo.peakInFlight();
    return out;
}

} // namespace

class TestIcmpEchoProbe : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_haveNs = false;

    void needNamespace() {
        if (!m_haveNs)
            QSKIP("needs a network namespace of its own (root)");
    }
    static void kinds() {
        QTest::addColumn<Preference>("kind");
        QTest::newRow("datagram") << Preference::DatagramOnly;
        QTest::newRow("raw") << Preference::RawOnly;
    }

private slots:
    void initTestCase() {
        QString why;
        if (!NetnsGuard::available(&why)) {
            if (NetnsGuard::required())
                QFAIL(qPrintable(why));
            return;
        }
        // Inside: 127.0.0.200-220 and 127.3.0.0/16 never answer.
        QVERIFY(m_ns.enter("eng"));
        QVERIFY(m_ns.silence({"127.0.0.200-127.0.0.220", "127.3.0.0/16"}));
        QCOMPARE(m_ns.exec("sysctl", {"-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}), 0);
        m_haveNs = true;
    }

    void wholeLoopbackBlockFound_data() {
        QTest::addColumn<Preference>("kind");
        QTest::addColumn<int>("inFlight");
        QTest::newRow("datagram, 100 in flight") << Preference::DatagramOnly << 100;
        QTest::newRow("raw, 100 in flight") << Preference::RawOnly << 100;
        QTest::newRow("datagram, 65536 in flight") << Preference::DatagramOnly << 65536;
        QTest::newRow("raw, 65536 in flight") << Preference::RawOnly << 65536;
    }
    // Every address of a /16 but .0 and .255 of each block answers: every one
    // is found, each probe ends exactly once, and the bound is kept.
    void wholeLoopbackBlockFound() {
        needNamespace();
        QFETCH(Preference, kind);
        QFETCH(int, inFlight);
        std::vector<uint32_t> targets;
        for (uint32_t c = 0; c < 256; ++c)
            for (uint32_t d = 1; d < 255; ++d)
                targets.push_back(host(127, 1, c, d));
        QCOMPARE(targets.size(), size_t(65024));
        const Outcome out = probeAll(targets, inFlight, 5000, kind);
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QVERIFY(out.boundKept);
        QCOMPARE(out.ends.size(), targets.size());
        size_t live = 0;
        for (const auto& [tag, n] : out.ends) {
            QCOMPARE(n, 1);
            live += out.replied.at(tag);
        }
        QCOMPARE(live, targets.size());
        QVERIFY(out.peak <= inFlight);
    }

    void boundHolds_data() { kinds(); }
    // Live and silent hosts mixed, 7 in flight: never more than 7 are
    // waiting, 7 are while enough remain, and each host ends as it is.
    void boundHolds() {
        needNamespace();
        QFETCH(Preference, kind);
        std::vector<uint32_t> targets;
        for (uint32_t d = 190; d <= 230; ++d)
            targets.push_back(host(127, 0, 0, d));
        const Outcome out = probeAll(targets, 7, 200, kind);
        QVERIFY(out.opened);
        QVERIFY(out.finished);
        QVERIFY(out.boundKept);
        QCOMPARE(out.peak, 7);
        QCOMPARE(out.ends.size(), targets.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            const uint32_t d = 190 + uint32_t(i);
            QCOMPARE(out.ends.at(i), 1);
            QCOMPARE(out.replied.at(i), d < 200 || d > 220);
        }
    }

    void scriptedReplies_data() { kinds(); }
    // The kernel's own replies are off; a responder collects every request,
    // then answers them in reverse order with duplicates, foreign replies and
    // ICMP errors. Only a true reply makes a host live, and only once.
    void scriptedReplies() {
        needNamespace();
        QFETCH(Preference, kind);
        QCOMPARE(m_ns.exec("sysctl", {"-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}), 0);
        constexpr int Hosts = 400;
        std::vector<uint32_t> targets;
        for (int i = 0; i < Hosts; ++i)
            targets.push_back(host(127, 20, uint32_t(i / 200), uint32_t(i % 200 + 1)));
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
            ScriptCount
        };
        auto isLive = [](int i) {
            const int s = i % ScriptCount;
            return s == Reply || s == ReplyThrice || s == ErrorThenReply;
        };
        std::atomic<bool> responderOk{false}, ready{false};
        std::atomic<size_t> seen{0};
        std::thread responder([&] {
            ScriptedResponder r;
            ready = true;
            if (!r.isOpen())
                return;
            std::vector<Request> requests = r.collect(Hosts);
            seen = requests.size();
            std::map<uint32_t, int> indexOf;
            for (int i = 0; i < Hosts; ++i)
                indexOf[targets[size_t(i)]] = i;
            bool ok = true;
            for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
                const Request& q = *it;
                const int i = indexOf.count(q.destination) ? indexOf[q.destination] : -1;
                if (i < 0) {
                    ok = false;
                    continue;
                }
                QByteArray off = q.data;
                off[off.size() - 1] = char(off.back() ^ 0x01);
                switch (i % ScriptCount) {
                case Reply:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data);
                    break;
                case ReplyThrice:
                    for (int k = 0; k < 3; ++k)
                        ok &= r.reply(q, q.destination, q.ident, q.seq, q.data);
                    break;
                case ErrorOnly:
                    ok &= r.unreachable(q);
                    break;
                case OtherIdent:
                    ok &= r.reply(q, q.destination, uint16_t(q.ident + 1), q.seq, q.data);
                    break;
                case OtherSource:
                    ok &= r.reply(q, host(127, 21, 0, 1), q.ident, q.seq, q.data);
                    break;
                case OtherData:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, off);
                    break;
                case OtherSequence: {
                    // The sequence of another probe in flight, sent from this host.
                    const Request& other = (it + 1 != requests.rend()) ? *(it + 1) : *(it - 1);
                    ok &= r.reply(q, q.destination, q.ident, other.seq, q.data);
                    break;
                }
                case ErrorThenReply:
                    ok &= r.unreachable(q);
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data);
                    break;
                case WrongChecksum:
                    ok &= r.reply(q, q.destination, q.ident, q.seq, q.data, 0x0100);
                    break;
                }
            }
            responderOk = ok;
        });
        for (int i = 0; i < 5000 && !ready; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Outcome out = probeAll(targets, Hosts, 4000, kind);
        responder.join();
        QCOMPARE(m_ns.exec("sysctl", {"-q", "-w", "net.ipv4.icmp_echo_ignore_all=0"}), 0);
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

    void cancelWithThousandsInFlight_data() { kinds(); }
    // 20,000 silent hosts in flight with a minute's timeout: a cancel ends
    // the run at once, none of them is reported, and the kind holds none of
    // them any more.
    void cancelWithThousandsInFlight() {
        needNamespace();
        QFETCH(Preference, kind);
        constexpr size_t InFlight = 20000;
        std::vector<uint32_t> targets;
        for (uint32_t c = 0; c < 256 && targets.size() < 2 * InFlight; ++c)
            for (uint32_t d = 1; d < 255; ++d)
                targets.push_back(host(127, 3, c, d));
        const Outcome out = probeAll(targets, int(InFlight), 60000, kind, InFlight);
        QVERIFY(out.opened);
        QCOMPARE(out.peak, int(InFlight));
        QCOMPARE(out.heldAfterCancel, 0);
        QVERIFY(out.ends.empty());
    }
};

QTEST_GUILESS_MAIN(TestIcmpEchoProbe)
#include "tst_icmpechoprobe.moc"
