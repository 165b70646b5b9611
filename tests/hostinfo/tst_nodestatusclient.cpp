// SPDX-License-Identifier: GPL-3.0-or-later
#include "NbtReplies.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/NodeStatusPhase.h"
#include "hostinfo/NodeStatusProbe.h"
#include "hostinfo/NodeStatusRequest.h"
#include "hostinfo/RequestSockets.h"
#include "hostinfo/ReverseLookup.h"
#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "model/SlicedRowWalk.h"
#include "model/UnknownHostName.h"
#include "net/ProbeLoop.h"
#include "platform/HostAddress.h"
#include "scan/ScanContext.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/NbtTestBed.h"
#include "support/OnLoop.h"
#include "support/ScriptedResponder.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace NbtTestBed;

namespace {

// Records the hand-over to the port phase instead of probing anything.
class FakePortPhase : public PortPhase {
public:
    explicit FakePortPhase(int* calls) : m_calls(calls) {}
    void start(std::shared_ptr<const ScanContext>, PhaseDone) override { ++*m_calls; }
    void stop() override {}
    void shutdown() override {}

private:
    int* m_calls;
};

// These tests look at NetBIOS alone: the neighbour table's MACs, which the
// sweep also writes, are tested on a LAN of their own (tst_maclan).
std::unique_ptr<NodeStatusClient> netBiosOnly(const ScanContext& c) {
    auto nbt = std::make_unique<NodeStatusClient>(c);
    nbt->macs().neighbours = [] { return std::optional<std::vector<NeighbourTable::Entry>>(); };
    nbt->macs().interfaces = [] { return std::vector<InterfaceMac::Entry>(); };
    return nbt;
}

// The engine around one NodeStatusClient, as the front ends compose it.
struct Engine {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanSettings settings;
    ScanController controller{model, display, dispatcher, settings};
    int portScans = 0;
    QStringList messages;

    Engine() {
        settings.echoesInFlight = 4;
        settings.echoTimeout = 1000;
        settings.portTimeout = 100;
        settings.showDeadHosts = true;
        controller.setLocalHostAddress(ScannerAddress);
        QObject::connect(&controller, &ScanController::messageRaised, &controller,
                         [this](const QString& m) { messages << m; });
        controller.setInfoPhaseFactory([](const ScanContext& c) { return netBiosOnly(c); });
        controller.setPortPhase(std::make_unique<FakePortPhase>(&portScans));
    }
    ~Engine() { controller.shutdown(); }

    // The component the controller would create on the first start.
    NodeStatusClient& nbt() {
        if (!m_nbt)
            m_nbt = netBiosOnly(*controller.scanContext());
        return *m_nbt;
    }
    // A sweep of the current scan, its end handed to the controller.
    void startSweep() {
        nbt().start(controller.scanContext(),
                    [this](PhaseEnd end) { controller.infoScanDone(end); });
    }
    int row(const QString& caption, HostState state = HostState::Alive) {
        model.appendRow(caption, state);
        return model.count() - 1;
    }
    QString cell(const QString& caption, int k) const {
        const int r = model.indexOfCaption(caption);
        return r < 0 ? QString() : model.cell(r, k);
    }
    QStringList info(const QString& caption) const {
        QStringList c;
        for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k)
            c << cell(caption, k);
        return c;
    }

private:
    // Declared last so it goes first: the controller's shutdown in ~Engine has
    // closed the dispatcher by then, as a phase's shutdown expects.
    std::unique_ptr<NodeStatusClient> m_nbt;
};

// The node status probe on a loop of its own, driven by a pacer as a sweep
// drives it: probe n asks hosts[n]. Records every end the kind reports and,
// for each request, its id, its local port and the sockets open right after it.
class ProbeBed : public ProbeKind {
public:
    explicit ProbeBed(const QStringList& hosts, int limit = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::vector<uint32_t> addresses;
        for (const QString& h : hosts)
            addresses.push_back(::inet_addr(h.toLatin1().constData()));
        if (!loop.start())
            qFatal("no probe loop");
        onLoop(loop, [&] {
            sockets = std::make_unique<RequestSockets>(loop, counters);
            probe = std::make_unique<NodeStatusProbe>(
                *sockets, addresses,
                [this](const NodeStatusProbe::End& e) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_ends.push_back(e);
                    }
                    pacer->ended(e.n);
                },
                &lastId);
            pacer = std::make_unique<ProbePacer>(loop, *this, addresses.size(), limit, timeout,
                                                 [this] { done = true; });
        });
    }
    ~ProbeBed() override {
        onLoop(loop, [&] {
            pacer.reset();
            probe.reset();
            sockets.reset();
        });
        loop.stop();
        loop.join();
    }
    void start() {
        onLoop(loop, [&] { pacer->start(); });
    }
    // The waits still open close: what comes for them later is dropped.
    void cancel() {
        onLoop(loop, [&] { pacer->cancel(); });
    }
    bool waiting(size_t n) {
        return onLoop(loop, [&] { return probe->waiting(n); });
    }
    std::vector<NodeStatusProbe::End> ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    struct Sent {
        uint16_t id;
        uint16_t port;
        int open;
    };
    std::vector<Sent> sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    uint16_t localPort() const { return counters.lastPort.load(); }
    int reads() const { return counters.reads.load(); }

    // ProbeKind: the probe's own, with each send recorded.
    void send(size_t n) override {
        probe->send(n);
        std::lock_guard lock(m_mutex);
        m_sent.push_back({lastId.load(), counters.lastPort.load(), counters.open.load()});
    }
    void timedOut(size_t n) override { probe->timedOut(n); }
    void dropped(size_t n) override { probe->dropped(n); }

    ProbeLoop loop;
    RequestSockets::Counters counters;
    std::atomic<uint16_t> lastId{0};
    std::atomic<bool> done{false};
    std::unique_ptr<RequestSockets> sockets;
    std::unique_ptr<NodeStatusProbe> probe;
    std::unique_ptr<ProbePacer> pacer;

private:
    mutable std::mutex m_mutex;
    std::vector<NodeStatusProbe::End> m_ends;
    std::vector<Sent> m_sent;
};

// The cells a reply fills, as the row shows them.
QStringList cellsOf(const std::optional<NodeStatusReply>& reply) {
    if (!reply)
        return QStringList(4, QString());
    return {reply->workGroup.value_or(QString()), reply->hostName.value_or(QString()),
            reply->user.value_or(QString()), reply->mac.value_or(QString())};
}

// A host of the LAN that was never asked, sending to the scanner's NetBIOS
// socket whatever the test gives it.
class Forger {
public:
    Forger() : m_fd(udpSocketIn(ns("h6"), ForgerHost, 137)) {}
    ~Forger() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void send(const QByteArray& data, uint16_t port, int copies = 1) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = ::inet_addr(ScannerAddress.toLatin1().constData());
        for (int k = 0; k < copies; ++k)
            ::sendto(m_fd, data.constData(), size_t(data.size()), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int m_fd;
};

// A reply that names its sender something else entirely.
QByteArray forgedWithId(uint16_t id) {
    QByteArray r = NbtReplies::reply(
        {{"EVIL", 0x20, false}, {"EVILGRP", 0x00, true}, {"EVILUSER", 0x03, false}},
        QByteArray::fromHex("deadbeef0001"));
    r[0] = char(id >> 8);
    r[1] = char(id & 0xFF);
    return r;
}

// A host inside the scanned range that reads the request sent to itself and,
// from a raw socket in its own namespace, forges replies from the other
// hosts' addresses: to the port its own request came from, with the ids
// that follow its own in row order (and their neighbours), over and over
// until it is told to stop.
class Impostor {
public:
    static QByteArray identity(uint16_t id) {
        QByteArray r = NbtReplies::reply(
            {{"EVIL", 0x20, false}, {"EVILGRP", 0x00, true}, {"EVILUSER", 0x03, false}},
            QByteArray::fromHex("02deadbeef01"));
        r[0] = char(id >> 8);
        r[1] = char(id & 0xFF);
        return r;
    }

    Impostor() : m_listen(udpSocketIn(ns("h6"), ForgerHost, 137)) {
        std::thread([this] {
            if (NetnsGuard::enterNamed(ns("h6")))
                m_raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        }).join();
    }
    ~Impostor() {
        stop();
        for (int fd : {m_listen, m_raw}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool ok() const { return m_listen >= 0 && m_raw >= 0; }
    // Victim k is taken to get the id k + 1 after the impostor's own.
    void start(const QStringList& victims) {
        for (const QString& v : victims)
            m_victims.push_back(::inet_addr(v.toLatin1().constData()));
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool sawRequest() const { return m_sawRequest; }
    int forged() const { return m_forged; }

private:
    void run() {
        // Bounded: the request comes within seconds, the sweep ends within a minute.
        uint8_t buf[600];
        sockaddr_in scanner{};
        uint16_t id = 0;
        for (int k = 0; k < 200 && !m_stop && !m_sawRequest; ++k) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            socklen_t len = sizeof scanner;
            const ssize_t n = ::recvfrom(m_listen, buf, sizeof buf, 0,
                                         reinterpret_cast<sockaddr*>(&scanner), &len);
            if (n >= 2) {
                id = uint16_t(buf[0] << 8 | buf[1]);
                m_sawRequest = true;
            }
        }
        for (int round = 0; round < 6000 && !m_stop && m_sawRequest; ++round) {
            for (size_t k = 0; k < m_victims.size(); ++k) {
                for (int d = -1; d <= 1; ++d)
                    forge(m_victims[k], scanner, uint16_t(id + 1 + int(k) + d));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void forge(uint32_t from, const sockaddr_in& to, uint16_t id) {
        const QByteArray payload = identity(id);
        QByteArray packet(28, '\0');
        packet += payload;
        auto* p = reinterpret_cast<uint8_t*>(packet.data());
        p[0] = 0x45;
        p[2] = uint8_t(packet.size() >> 8);
        p[3] = uint8_t(packet.size());
        p[8] = 64;
        p[9] = IPPROTO_UDP;
        std::memcpy(p + 12, &from, 4);
        std::memcpy(p + 16, &to.sin_addr.s_addr, 4);
        // UDP: from port 137 to the port the impostor's own request came from;
        // no checksum.
        p[20] = 0;
        p[21] = 137;
        std::memcpy(p + 22, &to.sin_port, 2);
        p[24] = uint8_t((packet.size() - 20) >> 8);
        p[25] = uint8_t(packet.size() - 20);
        if (::sendto(m_raw, p, size_t(packet.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == packet.size())
            ++m_forged;
    }

    int m_listen = -1;
    int m_raw = -1;
    std::vector<uint32_t> m_victims;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sawRequest{false};
    std::atomic<int> m_forged{0};
};

// The names of the example reply as the cells show them: without their padding.
// Lines added to the scanner's hosts file while it lives. The file is
// rewritten in place: the namespace's own file is mounted over this one.
struct HostsLines {
    explicit HostsLines(const QString& lines) {
        QFile hosts(Path);
        if (!hosts.open(QIODevice::ReadOnly))
            return;
        before = hosts.readAll();
        hosts.close();
        ok = write(before + lines.toLatin1());
    }
    ~HostsLines() {
        if (ok)
            write(before);
    }
    HostsLines(const HostsLines&) = delete;
    HostsLines& operator=(const HostsLines&) = delete;
    static bool write(const QByteArray& text) {
        QFile hosts(Path);
        return hosts.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               hosts.write(text) == text.size();
    }
    static inline const QString Path = QStringLiteral("/etc/hosts");
    QByteArray before;
    bool ok = false;
};

const QStringList ExampleCells = {"WORKGRP", "HOST1", "USER1", QStringLiteral("00-0C-29-3A-5B-7F")};
const QStringList NA = {"N/A", "N/A", "N/A", "N/A"};
const QStringList NS = {"N/S", "N/S", "N/S", "N/S"};

} // namespace

class TestNodeStatusClient : public QObject {
    Q_OBJECT
private slots:
    void init();
    void localSubnets_data();
    void localSubnets();
    void sweepWithoutHostName();
    void reverseNames_data();
    void reverseNames();
    void exchange_data();
    void exchange();
    void replyTwice();
    void forgedReplies_data();
    void forgedReplies();
    void floodDuringWait_data();
    void floodDuringWait();
    void replyReachesEveryRowOfTheHost();
    void sweep();
    void localHostsWithoutNetBiosName();
    void lateReplyAfterSweep();
    void nmbdMatchesNmblookup();
    void sendFailure_data();
    void sendFailure();
    void stopDuringSweepWithPortScan();
    void normalEndWithPortScan();
    void stoppedSweepLeavesNewerScanAlone();
    void adapterTableUnreadable();
    void lookupKeepsItsRow_data();
    void lookupKeepsItsRow();
    void socketCreateFailure();
    void shutdownDuringSweep();
    void sendAfterAnotherHostsRefusal();
    void parallelSweep_data();
    void parallelSweep();
    void parallelPortUnreachableEndsEachWait();
    void parallelSendFailure_data();
    void parallelSendFailure();
    void rescanSweepsItsRowOnly_data();
    void rescanSweepsItsRowOnly();
    void impostorInTheRange_data();
    void impostorInTheRange();
    void requestsShareNoNumbers();
    void listChangesDuringSweep_data();
    void listChangesDuringSweep();
    void listChangesWhileRowsTaken_data();
    void listChangesWhileRowsTaken();
    void noProbeLoop();
};

void TestNodeStatusClient::init() {
    if (inside())
        return;
    // CI runs as root and must run these.
    if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
        QFAIL("the namespace test LAN could not be built");
    QSKIP("needs root to build the namespace test LAN");
}

// Every address of every interface that is up counts, loopback aside.
void TestNodeStatusClient::localSubnets_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("local");
    QTest::newRow("first LAN") << ResponderHost << true;
    QTest::newRow("own address") << ScannerAddress << true;
    QTest::newRow("second LAN") << SecondLanHost << true;
    QTest::newRow("subnet of an interface that is down") << DownSubnetHost << false;
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("elsewhere") << FarNamed << false;
    QTest::newRow("host name row") << "fileserver" << false;
}

void TestNodeStatusClient::localSubnets() {
    QFETCH(QString, candidate);
    QFETCH(bool, local);
    // A row without an address (a host name the ping did not reach) is never
    // asked about, so it counts as elsewhere.
    const std::optional<Ipv4Address> address = Ipv4Address::fromDottedQuad(candidate);
    QCOMPARE(address && isInLocalSubnets(*address, ::localSubnets()), local);
}

// The machine's own name is in neither the hosts file nor DNS here: the local
// address falls back to the adapter's, and the hosts of both LANs still get
// their NetBIOS request.
void TestNodeStatusClient::sweepWithoutHostName() {
    const QString name = HostAddress::localHostName();
    QVERIFY(!name.isEmpty());
    QVERIFY(HostAddress::resolveFirstIPv4(name).isEmpty());
    QCOMPARE(localHostAddress(), ScannerAddress);

    Engine e;
    e.controller.setLocalHostAddress(localHostAddress());
    ScriptedResponder first(ns("h2"), ResponderHost, ForeignAddress);
    ScriptedResponder second(ns("h6"), SecondLanHost, ForgerHost);
    QVERIFY(first.ok());
    QVERIFY(second.ok());
    first.reply = NbtReplies::example();
    second.reply = NbtReplies::example();
    e.row(ResponderHost);
    e.row(SecondLanHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QCOMPARE(first.requests, 1);
    QCOMPARE(second.requests, 1);
    QCOMPARE(e.info(ResponderHost), ExampleCells);
    QCOMPARE(e.info(SecondLanHost), ExampleCells);
}

void TestNodeStatusClient::reverseNames_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("registered") << FarNamed << FarNamedName;
    QTest::newRow("unregistered") << FarUnnamed << unknownHostName();
    // Nobody names it, so it is called by the name it was given as.
    QTest::newRow("not an address") << "fileserver"
                                    << "fileserver";
}

// A host elsewhere is looked up by the address its row stands for; a row
// with no address at all is called by its caption.
void TestNodeStatusClient::reverseNames() {
    QFETCH(QString, address);
    QFETCH(QString, name);
    Engine e;
    e.row(address);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(address, ResultsModel::CellHostName), name, 10000);
}

// One request to one host and what its answer (or its absence) does.
void TestNodeStatusClient::exchange_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ackSoon");  // the wait for the host ends early
    QTest::addColumn<bool>("filled");   // its row gets the reply's texts
    QTest::addColumn<int>("datagrams"); // read and dropped, when the wait stays open
    QTest::newRow("reply") << ResponderHost << int(ScriptedResponder::Reply) << true << true << 0;
    QTest::newRow("no reply") << ResponderHost << int(ScriptedResponder::Silent) << false << false
                              << 0;
    QTest::newRow("dropped by the host")
        << SilentHost << int(ScriptedResponder::Reply) << false << false << 0;
    QTest::newRow("port unreachable")
        << RefusingHost << int(ScriptedResponder::Reply) << true << false << 0;
    // Another source is not the host that was asked, so its wait goes on.
    QTest::newRow("reply from an address with no row")
        << ResponderHost << int(ScriptedResponder::Foreign) << false << false << 1;
    QTest::newRow("reply with another transaction id")
        << ResponderHost << int(ScriptedResponder::WrongId) << false << false << 1;
    // The host's own answer, too big to use: it still ends the wait.
    QTest::newRow("oversized reply")
        << ResponderHost << int(ScriptedResponder::Oversized) << true << false << 0;
}

void TestNodeStatusClient::exchange() {
    QFETCH(QString, host);
    QFETCH(int, mode);
    QFETCH(bool, ackSoon);
    QFETCH(bool, filled);
    QFETCH(int, datagrams);
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.mode = ScriptedResponder::Mode(mode);
    responder.reply = NbtReplies::example();
    ProbeBed bed({host});
    bed.start();
    if (ackSoon) {
        QTRY_COMPARE_WITH_TIMEOUT(bed.ends().size(), size_t(1), 10000);
        QVERIFY(!bed.waiting(0));
        QVERIFY(bed.ends()[0].outcome != NodeStatusProbe::Outcome::SendFailed);
    } else {
        if (datagrams > 0)
            QTRY_VERIFY_WITH_TIMEOUT(bed.reads() >= datagrams, 10000);
        else
            QTest::qWait(400);
        QVERIFY(bed.ends().empty());
        QVERIFY(bed.waiting(0));
    }
    const auto ends = bed.ends();
    QCOMPARE(cellsOf(ends.empty() ? std::nullopt : ends[0].reply),
             filled ? ExampleCells : QStringList(4, QString()));
    if (host == ResponderHost) {
        QCOMPARE(responder.requests, 1);
        QCOMPARE(responder.lastRequest, nodeStatusRequest(bed.lastId.load()));
    }
}

void TestNodeStatusClient::replyTwice() {
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.mode = ScriptedResponder::Twice;
    responder.reply = NbtReplies::example();
    ProbeBed bed({ResponderHost});
    bed.start();
    // Each copy is read on its own notification; the first closes the wait.
    QTRY_COMPARE_WITH_TIMEOUT(bed.reads(), 2, 10000);
    QCOMPARE(bed.ends().size(), size_t(1));
    QVERIFY(!bed.waiting(0));
    QCOMPARE(cellsOf(bed.ends()[0].reply), ExampleCells);
}

// While the responder's wait is open, datagrams that are not its answer come
// in: none may fill a row or end the wait, and the real answer afterwards
// still counts. After the wait has closed even the real answer is dropped.
void TestNodeStatusClient::forgedReplies_data() {
    QTest::addColumn<bool>("fromForger"); // else from the asked host itself
    QTest::addColumn<int>("idOffset");    // from the request's transaction id
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("forgerState"); // state image of the forger's row
    QTest::addColumn<bool>("waitClosed"); // the wait is over before they come
    QTest::newRow("another host, its live row") << true << 0 << 1 << 1 << false;
    QTest::newRow("another host, its dead row") << true << 0 << 1 << 0 << false;
    QTest::newRow("flood from another host") << true << 0 << 300 << 1 << false;
    QTest::newRow("asked host, another id") << false << 1 << 1 << 1 << false;
    QTest::newRow("asked host, previous id") << false << -1 << 1 << 1 << false;
    QTest::newRow("asked host, after the wait") << false << 0 << 1 << 1 << true;
}

void TestNodeStatusClient::forgedReplies() {
    QFETCH(bool, fromForger);
    QFETCH(int, idOffset);
    QFETCH(int, copies);
    QFETCH(int, forgerState);
    QFETCH(bool, waitClosed);
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    Forger forger;
    QVERIFY(responder.ok());
    QVERIFY(forger.ok());
    responder.mode = ScriptedResponder::Held;
    responder.reply = NbtReplies::example();
    // The forger's own address is asked too (its row live or not), from a
    // socket of its own: what it sends to the responder's socket is no
    // answer to anything.
    ProbeBed bed({ResponderHost, ForgerHost}, forgerState == 1 ? 2 : 1);
    bed.start();
    QTRY_COMPARE_WITH_TIMEOUT(responder.requests, 1, 10000);
    const uint16_t port = bed.sent()[0].port;
    const uint16_t askedId = bed.sent()[0].id;
    if (waitClosed)
        bed.cancel();
    const uint16_t id = uint16_t(askedId + idOffset);
    const int before = bed.reads();
    // In bursts that the socket's buffer holds, so every datagram is read.
    for (int sent = 0; sent < copies;) {
        const int burst = std::min(copies - sent, 25);
        if (fromForger)
            forger.send(forgedWithId(id), port, burst);
        else
            responder.sendHeld(idOffset, burst);
        sent += burst;
        QTRY_VERIFY_WITH_TIMEOUT(bed.reads() >= before + sent, 10000);
    }
    QVERIFY(bed.ends().empty());
    QCOMPARE(bed.waiting(0), !waitClosed);
    if (waitClosed)
        return;

    responder.sendHeld();
    QTRY_COMPARE_WITH_TIMEOUT(bed.ends().size(), size_t(1), 10000);
    QCOMPARE(bed.ends()[0].n, size_t(0));
    QCOMPARE(cellsOf(bed.ends()[0].reply), ExampleCells);
}

// A flood from another host while the sweep waits for a host that answers
// late: the wait is neither cut short (the late answer still counts) nor
// stretched (a host that never answers costs one wait time, and the sweep ends).
void TestNodeStatusClient::floodDuringWait_data() {
    QTest::addColumn<bool>("answers");
    QTest::newRow("late answer") << true;
    QTest::newRow("no answer") << false;
}

void TestNodeStatusClient::floodDuringWait() {
    QFETCH(bool, answers);
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    Forger forger;
    QVERIFY(responder.ok());
    QVERIFY(forger.ok());
    responder.mode = answers ? ScriptedResponder::Late : ScriptedResponder::Silent;
    responder.lateMs = 300;
    responder.reply = NbtReplies::example();
    e.row(ForgerHost);
    e.row(ResponderHost);
    NodeStatusClient& nbt = e.nbt();
    // Wide enough that the late answer is well inside it, however busy the machine.
    nbt.setWaitTime(3000);
    responder.onRequestSeen = [&] {
        forger.send(forgedWithId(nbt.lastTransactionId()), nbt.localPort(), 300);
    };
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(30000));
    QCOMPARE(responder.requests, 1);
    QCOMPARE(e.info(ResponderHost), answers ? ExampleCells : NA);
    QCOMPARE(e.info(ForgerHost), NA);
}

void TestNodeStatusClient::replyReachesEveryRowOfTheHost() {
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    // A custom list that names the host twice: each row is asked and filled.
    const int first = e.row(ResponderHost);
    e.row(SilentHost);
    const int second = e.row(ResponderHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));
    for (int r : {first, second}) {
        QStringList cells;
        for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k)
            cells << e.model.cell(r, k);
        QCOMPARE(cells, ExampleCells);
    }
    QCOMPARE(responder.requests, 2);
    QCOMPARE(e.model.cell(1, ResultsModel::CellMac), QStringLiteral("N/A"));
}

void TestNodeStatusClient::sweep() {
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    for (const QString& h : {ResponderHost, RefusingHost, SilentHost, FarNamed, FarUnnamed})
        e.row(h);
    e.row(Net + ".9", HostState::Dead);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    QSignalSpy progress(&e.display, &ScanDisplayState::progressChanged);
    NodeStatusClient& nbt = e.nbt();
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    QCOMPARE(e.portScans, 0);
    // The bar only moves forward until it is full (the finish then clears it).
    int full = -1;
    for (int k = 0; k < progress.count() && full < 0; ++k) {
        if (k > 0)
            QVERIFY(progress.at(k).at(0).toInt() >= progress.at(k - 1).at(0).toInt());
        if (progress.at(k).at(0).toInt() == ScanDisplayState::ProgressMax)
            full = k;
    }
    QVERIFY(full >= 0);

    QCOMPARE(e.info(ResponderHost), ExampleCells);
    QCOMPARE(responder.requests, 1);
    QCOMPARE(e.info(RefusingHost), NA);
    QCOMPARE(e.info(SilentHost), NA);
    QCOMPARE(e.info(Net + ".9"), NS);
    // Hosts elsewhere get a reverse lookup instead, answered whenever it comes.
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(FarNamed, ResultsModel::CellHostName), FarNamedName, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(FarUnnamed, ResultsModel::CellHostName), unknownHostName(),
                              10000);
    for (const QString& h : {FarNamed, FarUnnamed}) {
        QCOMPARE(e.cell(h, ResultsModel::CellWorkGroup), QStringLiteral("N/A"));
        QCOMPARE(e.cell(h, ResultsModel::CellUser), QStringLiteral("N/A"));
        QCOMPARE(e.cell(h, ResultsModel::CellMac), QStringLiteral("N/A"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!nbt.sweepRunning(), 5000);
}
// A local host that gives no NetBIOS name, because its kernel refuses the
// request or because nothing ever answers it, is looked up in DNS (here the
// scanner's hosts file); a host that NetBIOS names is not.
void TestNodeStatusClient::localHostsWithoutNetBiosName() {
    HostsLines names(QStringLiteral("%1\trefuser.kv\n%2\tsilent.kv\n%3\tresponder.kv\n")
                         .arg(RefusingHost, SilentHost, ResponderHost));
    QVERIFY(names.ok);
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    for (const QString& h : {ResponderHost, RefusingHost, SilentHost})
        e.row(h);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QCOMPARE(e.info(ResponderHost), ExampleCells);
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(RefusingHost, ResultsModel::CellHostName),
                              QStringLiteral("refuser.kv"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(SilentHost, ResultsModel::CellHostName),
                              QStringLiteral("silent.kv"), 10000);
    // The other cells keep their meaning.
    QCOMPARE(e.cell(RefusingHost, ResultsModel::CellWorkGroup), QStringLiteral("N/A"));
    const int responderRow = e.model.indexOfCaption(ResponderHost);
    QCOMPARE(e.model.names(responderRow).netbios, QStringLiteral("HOST1"));
    QCOMPARE(e.model.names(responderRow).dns, QString());
    QCOMPARE(e.model.names(e.model.indexOfCaption(SilentHost)).dns, QStringLiteral("silent.kv"));
}

void TestNodeStatusClient::lateReplyAfterSweep() {
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.mode = ScriptedResponder::Late;
    responder.lateMs = 1500;
    responder.reply = NbtReplies::example();
    e.row(ResponderHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    NodeStatusClient& nbt = e.nbt();
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QCOMPARE(e.info(ResponderHost), NA);
    // The reply comes once its wait is over: it is read and dropped, so the
    // marks stay.
    QTRY_VERIFY_WITH_TIMEOUT(nbt.readNotifications() >= 1, 10000);
    QTest::qWait(100);
    QCOMPARE(e.info(ResponderHost), NA);
}

void TestNodeStatusClient::nmbdMatchesNmblookup() {
    if (!qEnvironmentVariableIsSet("KORVANE_NBT_NMBD")) {
        if (!QStandardPaths::findExecutable("nmbd", {"/usr/sbin", "/usr/bin"}).isEmpty())
            QFAIL("nmbd is installed but did not answer in the test LAN");
        QSKIP("Samba's nmbd is not installed (scripts/deps.sh --test)");
    }
    Engine e;
    e.row(NmbdHost);
    e.nbt().setWaitTime(2000);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));

    QByteArray out;
    QCOMPARE(run("nmblookup", {"-A", NmbdHost}, &out), 0);
    // "\tKVHOST5         <20> -         B <ACTIVE>"
    static const QRegularExpression entry(
        QStringLiteral("^\\t(.{15}) <([0-9a-f]{2})> - (<GROUP>)?"));
    static const QRegularExpression mac(QStringLiteral("MAC Address = ([0-9A-F-]{17})"));
    QString group, host, user, macText;
    for (const QString& line : QString::fromLatin1(out).split('\n')) {
        const auto m = entry.match(line);
        if (m.hasMatch()) {
            const bool isGroup = !m.captured(3).isEmpty();
            const int suffix = m.captured(2).toInt(nullptr, 16);
            if (isGroup && suffix == 0x00)
                group = m.captured(1);
            else if (!isGroup && suffix == 0x20)
                host = m.captured(1);
            else if (!isGroup && suffix == 0x03)
                user = m.captured(1);
        }
        const auto mm = mac.match(line);
        if (mm.hasMatch())
            macText = mm.captured(1);
    }
    QCOMPARE(host.trimmed(), QStringLiteral("KVHOST5"));
    // nmblookup prints the 15 bytes; the cells hold the names without their padding.
    const auto unpadded = [](QString name) {
        while (name.endsWith(u' '))
            name.chop(1);
        return name;
    };
    QCOMPARE(e.info(NmbdHost),
             (QStringList{unpadded(group), unpadded(host), unpadded(user), macText}));
}

void TestNodeStatusClient::sendFailure_data() {
    QTest::addColumn<int>("answer"); // 1 OK (abort), 0 Cancel, -1 nobody to ask
    QTest::newRow("OK aborts") << 1;
    QTest::newRow("Cancel goes on") << 0;
    QTest::newRow("no prompt: abort") << -1;
}

void TestNodeStatusClient::sendFailure() {
    QFETCH(int, answer);
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    int asked = 0;
    if (answer >= 0)
        e.controller.askAbortOnSendFailure = [&] {
            ++asked;
            return answer == 1;
        };
    // The subnet's broadcast address: a send there fails without SO_BROADCAST.
    e.row(Net + ".255");
    e.row(ResponderHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QCOMPARE(asked, answer >= 0 ? 1 : 0);
    const bool aborted = answer != 0;
    QCOMPARE(responder.requests, aborted ? 0 : 1);
    QCOMPARE(e.info(ResponderHost), aborted ? NA : ExampleCells);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
}

// A full scan of the LAN through the controller, stopped as soon as the first
// host has been asked: the sweep ends, marks the empty cells and finishes the
// scan, and the port phase never starts.
void TestNodeStatusClient::stopDuringSweepWithPortScan() {
    Engine e;
    e.settings.scanPorts = true;
    // Every cell is the information phase's to fill, the MAC too: ARP would
    // give it in the sweep already.
    e.settings.arpDiscovery = false;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    responder.onRequestSeen = [&] { e.controller.stop(); };
    e.controller.setStartText(ResponderHost);
    e.controller.setEndText(NmbdHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    QVERIFY(e.controller.start());
    QTRY_VERIFY_WITH_TIMEOUT(responder.requests == 1, 20000);
    auto* nbt = dynamic_cast<NodeStatusClient*>(e.controller.infoPhase());
    QVERIFY(nbt);
    QTRY_VERIFY_WITH_TIMEOUT(!nbt->sweepRunning(), 10000);
    QTest::qWait(200);
    QCOMPARE(e.portScans, 0);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
    QVERIFY(e.display.startOffered());
    QCOMPARE(e.model.count(), 4);
    // Hosts after the stop were never asked.
    QCOMPARE(e.info(NmbdHost), NA);
    QCOMPARE(e.info(SilentHost), NA);
    QCOMPARE(responder.requests, 1);
}

void TestNodeStatusClient::normalEndWithPortScan() {
    Engine e;
    e.settings.scanPorts = true;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    e.row(ResponderHost);
    e.row(SilentHost);
    e.startSweep();
    QTRY_COMPARE_WITH_TIMEOUT(e.portScans, 1, 20000);
    // The finish step is left to the port sweep.
    QVERIFY(e.display.statusText() != QStringLiteral("Scan Finish!"));
    QCOMPARE(e.info(ResponderHost), ExampleCells);
    QCOMPARE(e.info(SilentHost), NA);
}

// A sweep stopped in its wait whose scan is replaced by a new one: its late
// completion step must neither mark the new scan's rows nor start its port phase.
void TestNodeStatusClient::stoppedSweepLeavesNewerScanAlone() {
    Engine e;
    e.settings.scanPorts = true;
    // Every cell is the information phase's to fill, the MAC too: ARP would
    // give it in the sweep already.
    e.settings.arpDiscovery = false;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.mode = ScriptedResponder::Silent;
    responder.onRequestSeen = [&] {
        if (responder.requests != 1)
            return;
        e.controller.stop();
        // The new scan pings only (only-IP wins over ScanPort), so any port
        // phase could only come from the old sweep.
        e.settings.pingOnly = true;
        QVERIFY(e.controller.start());
    };
    e.controller.setStartText(ResponderHost);
    e.controller.setEndText(NmbdHost);
    QVERIFY(e.controller.start());
    QTRY_VERIFY_WITH_TIMEOUT(responder.requests == 1 && e.display.startOffered(), 20000);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    QCOMPARE(e.model.count(), 4);
    // Well past the old sweep's last wait.
    QTest::qWait(600);
    QCOMPARE(e.portScans, 0);
    QCOMPARE(responder.requests, 1);
    for (int r = 0; r < e.model.count(); ++r)
        QCOMPARE(e.info(e.model.row(r).caption), QStringList(4, QString()));
}

void TestNodeStatusClient::adapterTableUnreadable() {
    HostsLines names(ResponderHost + "\th2\n");
    QVERIFY(names.ok);
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    e.row(ResponderHost);
    NodeStatusClient& nbt = e.nbt();
    nbt.localSubnets = [] { return std::vector<Ipv4Subnet>(); };
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    // Every host counts as elsewhere: no request, a reverse lookup, and the
    // scan still ends.
    QVERIFY(finished.wait(20000));
    QCOMPARE(responder.requests, 0);
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(ResponderHost, ResultsModel::CellHostName),
                              QStringLiteral("h2"), 10000);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
}

void TestNodeStatusClient::lookupKeepsItsRow_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>(
        "expected"); // Host Name of the looked-up host afterwards, "-": no row
    QTest::newRow("unchanged") << "none" << FarNamedName;
    QTest::newRow("list re-sorted") << "sort" << FarNamedName;
    QTest::newRow("row removed") << "remove"
                                 << "-";
    QTest::newRow("newer scan") << "newscan"
                                << "";
}

void TestNodeStatusClient::lookupKeepsItsRow() {
    QFETCH(QString, change);
    QFETCH(QString, expected);
    Engine e;
    e.row("10.80.5.1");
    const int r = e.row(FarNamed);
    e.row("10.80.5.9");
    const uint64_t scan = e.controller.currentScanId();
    auto context = std::make_shared<ScanContext>(*e.controller.scanContext());
    context->scanId = change == "newscan" ? scan + 1 : scan;
    ReverseLookup job(context, e.model.row(r).id, FarNamed);
    job.setName(FarNamedName);
    QCOMPARE(job.ip(), FarNamedName);
    if (change == "sort") {
        e.model.sortByColumn(ResultsModel::ColIP);
        e.model.sortByColumn(ResultsModel::ColIP);
        QVERIFY(e.model.indexOfCaption(FarNamed) == 1);
        e.model.deleteRow(0);
    } else if (change == "remove") {
        e.model.deleteRow(e.model.indexOfCaption(FarNamed));
    }
    job.updateItem();
    QCOMPARE(e.cell(FarNamed, ResultsModel::CellHostName), expected == "-" ? QString() : expected);
    // No other row is ever written.
    for (int k = 0; k < e.model.count(); ++k) {
        if (e.model.row(k).caption != FarNamed)
            QCOMPARE(e.model.cell(k, ResultsModel::CellHostName), QString());
    }
}

void TestNodeStatusClient::socketCreateFailure() {
    // Use up every descriptor so that the socket cannot be created.
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &old) == 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
    std::vector<int> fds;
    for (int k = 0; k < 1024; ++k) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    QStringList messages;
    {
        Engine e;
        e.row(ResponderHost);
        e.nbt(); // made while no descriptor is free
        messages = e.messages;
        for (int fd : fds)
            ::close(fd);
        fds.clear();
        // Every send then fails; without a prompt the sweep stops.
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        e.startSweep();
        QVERIFY(finished.wait(20000));
        QCOMPARE(e.info(ResponderHost), NA);
    }
    setrlimit(RLIMIT_NOFILE, &old);
    QCOMPARE(messages, (QStringList{QStringLiteral("24  Socket Create Failed!"),
                                    QStringLiteral("bind fail")}));
}

void TestNodeStatusClient::shutdownDuringSweep() {
    Engine e;
    for (int k = 0; k < 100; ++k)
        e.row(SilentHost);
    NodeStatusClient& nbt = e.nbt();
    e.startSweep();
    QTest::qWait(300);
    QVERIFY(nbt.sweepRunning());
    // Closes the dispatcher, stops and joins the sweep (bounded: one wait).
    e.controller.shutdown();
    nbt.shutdown();
    QVERIFY(!nbt.sweepRunning());
    QVERIFY(e.display.statusText() != QStringLiteral("Scan Finish!"));
}

// The port-unreachable for one request is still pending on the socket when the
// next request goes out: that send is no failure of its own.
void TestNodeStatusClient::sendAfterAnotherHostsRefusal() {
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    ProbeBed bed({RefusingHost, ResponderHost}, 1);
    bed.start();
    QTRY_COMPARE_WITH_TIMEOUT(bed.ends().size(), size_t(2), 10000);
    const auto ends = bed.ends();
    QCOMPARE(ends[0].outcome, NodeStatusProbe::Outcome::Refused);
    QCOMPARE(ends[1].outcome, NodeStatusProbe::Outcome::Answered);
    QCOMPARE(cellsOf(ends[1].reply), ExampleCells);
    QCOMPARE(responder.requests, 1);
}

void TestNodeStatusClient::parallelSweep_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("filled");
    QTest::newRow("answer") << int(ScriptedResponder::Reply) << true;
    QTest::newRow("answer twice") << int(ScriptedResponder::Twice) << true;
    QTest::newRow("late answer") << int(ScriptedResponder::Late) << false;
    // From the host's other address, with the id of the request to this one,
    // while that other address has a wait of its own open.
    QTest::newRow("foreign source") << int(ScriptedResponder::Foreign) << false;
    // The request's id plus one, as a guess at another request's would be.
    QTest::newRow("another id") << int(ScriptedResponder::WrongId) << false;
}

// Many requests in flight: each host's answer is matched by its source and id
// and its wait ends on its own; silent hosts, empty addresses and refusing
// hosts time out or fail without holding up the others.
void TestNodeStatusClient::parallelSweep() {
    QFETCH(int, mode);
    QFETCH(bool, filled);
    Engine e;
    e.settings.parallelProbes = 8;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.mode = ScriptedResponder::Mode(mode);
    responder.lateMs = 300;
    responder.reply = NbtReplies::example();
    e.row(ForeignAddress);
    e.row(RefusingHost);
    e.row(SilentHost);
    e.row(ResponderHost);
    for (int h = 7; h <= 30; ++h) // nobody there
        e.row(Net + "." + QString::number(h));
    e.row(FarNamed);
    e.row(Net + ".40", HostState::Dead);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    QSignalSpy progress(&e.display, &ScanDisplayState::progressChanged);
    NodeStatusClient& nbt = e.nbt();
    e.startSweep();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    QCOMPARE(responder.requests, 1);
    QCOMPARE(e.info(ResponderHost), filled ? ExampleCells : NA);
    for (const QString& h : {ForeignAddress, RefusingHost, SilentHost, Net + ".7", Net + ".30"})
        QCOMPARE(e.info(h), NA);
    QCOMPARE(e.info(Net + ".40"), NS);
    bool full = false;
    for (const auto& p : progress)
        full = full || p.at(0).toInt() == ScanDisplayState::ProgressMax;
    QVERIFY(full);
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(FarNamed, ResultsModel::CellHostName), FarNamedName, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!nbt.sweepRunning(), 5000);
    // Whatever comes later finds no wait open.
    QTest::qWait(400);
    QCOMPARE(e.info(ResponderHost), filled ? ExampleCells : NA);
}

void TestNodeStatusClient::parallelPortUnreachableEndsEachWait() {
    // The waits are far longer than the test's bound: only the ICMP errors,
    // each matched to its own request, end them.
    Engine e;
    e.settings.parallelProbes = 4;
    for (int k = 0; k < 3; ++k)
        e.row(RefusingHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    NodeStatusClient& nbt = e.nbt();
    nbt.setWaitTime(120000);
    e.startSweep();
    QVERIFY(finished.wait(60000));
    QCOMPARE(e.info(RefusingHost), NA);
    QVERIFY(!nbt.sweepRunning());
}

void TestNodeStatusClient::parallelSendFailure_data() {
    QTest::addColumn<bool>("abort");
    QTest::newRow("OK aborts") << true;
    QTest::newRow("Cancel goes on") << false;
}

void TestNodeStatusClient::parallelSendFailure() {
    QFETCH(bool, abort);
    Engine e;
    e.settings.parallelProbes = 4;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    int asked = 0;
    e.controller.askAbortOnSendFailure = [&] {
        ++asked;
        return abort;
    };
    // The subnet's broadcast address: a send there fails without SO_BROADCAST.
    e.row(Net + ".255");
    e.row(ResponderHost);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(20000));
    QCOMPARE(asked, 1);
    QCOMPARE(responder.requests, abort ? 0 : 1);
    QCOMPARE(e.info(ResponderHost), abort ? NA : ExampleCells);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
}

void TestNodeStatusClient::rescanSweepsItsRowOnly_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("parallel") << 4;
}

// A rescan of one host: the sweep asks that host alone, and its finish marks
// nothing in the other hosts' rows, however empty their cells are.
void TestNodeStatusClient::rescanSweepsItsRowOnly() {
    QFETCH(int, parallel);
    Engine e;
    e.settings.parallelProbes = parallel;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    responder.reply = NbtReplies::example();
    e.row(RefusingHost);
    const uint64_t id = e.model.row(e.row(ResponderHost)).id;
    e.row(Net + ".9", HostState::Dead);
    auto context = std::make_shared<ScanContext>(*e.controller.scanContext());
    context->onlyRowId = id;
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.nbt().start(context, [&e](PhaseEnd end) { e.controller.infoScanDone(end); });
    QVERIFY(finished.wait(20000));
    QCOMPARE(responder.requests, 1);
    const auto infoOf = [&](int r) {
        QStringList cells;
        for (int k = ResultsModel::CellWorkGroup; k <= ResultsModel::CellMac; ++k)
            cells << e.model.cell(r, k);
        return cells;
    };
    QCOMPARE(infoOf(0), QStringList(4, QString()));
    QCOMPARE(infoOf(1), ExampleCells);
    QCOMPARE(infoOf(2), QStringList(4, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(!e.nbt().sweepRunning(), 5000);
}

void TestNodeStatusClient::impostorInTheRange_data() {
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("victims");
    QTest::newRow("one at a time") << 1 << 30;
    QTest::newRow("64 in flight") << 64 << 50;
}

// The impostor's row comes first, the victims (addresses where nobody
// answers) after it: whatever it learns from its own request, none of its
// forged identities may land on another host's row.
void TestNodeStatusClient::impostorInTheRange() {
    QFETCH(int, parallel);
    QFETCH(int, victims);
    Engine e;
    e.settings.parallelProbes = parallel;
    Impostor impostor;
    QVERIFY(impostor.ok());
    e.row(ForgerHost);
    QStringList addresses;
    for (int k = 0; k < victims; ++k) {
        addresses << Net + "." + QString::number(100 + k);
        e.row(addresses.back());
    }
    impostor.start(addresses);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(finished.wait(60000));
    impostor.stop();
    QVERIFY(impostor.sawRequest());
    QVERIFY(impostor.forged() > 0);
    QStringList taken;
    for (const QString& a : addresses) {
        if (e.info(a) != NA)
            taken << a;
    }
    QVERIFY2(taken.isEmpty(), qPrintable(QStringLiteral("%1 of %2 took another identity: %3")
                                             .arg(taken.size())
                                             .arg(victims)
                                             .arg(taken.join(", "))));
}

// Requests in quick succession: no id or port follows from the one before,
// the sockets of ended waits stay within their bound, and all of them close
// once their time to linger is over.
void TestNodeStatusClient::requestsShareNoNumbers() {
    constexpr int Requests = 300;
    ProbeBed bed(QStringList(Requests, SilentHost), 1, std::chrono::milliseconds(1));
    bed.start();
    QTRY_VERIFY_WITH_TIMEOUT(bed.done.load(), 60000);
    const auto sent = bed.sent();
    QCOMPARE(int(sent.size()), Requests);
    QSet<uint16_t> ids;
    QSet<uint16_t> ports;
    int idSteps = 0;
    int portSteps = 0;
    for (size_t k = 0; k < sent.size(); ++k) {
        if (k > 0) {
            idSteps += uint16_t(sent[k].id - sent[k - 1].id) <= 1 ? 1 : 0;
            portSteps += uint16_t(sent[k].port - sent[k - 1].port) <= 1 ? 1 : 0;
        }
        ids.insert(sent[k].id);
        ports.insert(sent[k].port);
        // The one in its wait and those lingering after theirs.
        QVERIFY2(sent[k].open <= RequestSockets::MaxLingering + 1,
                 qPrintable(QString::number(sent[k].open)));
    }
    QVERIFY2(ids.size() > Requests - 10, qPrintable(QString::number(ids.size())));
    QVERIFY2(ports.size() > Requests - 10, qPrintable(QString::number(ports.size())));
    QVERIFY2(idSteps < 10, qPrintable(QString::number(idSteps)));
    QVERIFY2(portSteps < 10, qPrintable(QString::number(portSteps)));
    QTRY_COMPARE_WITH_TIMEOUT(bed.counters.open.load(), 0, 30000);
}

// Counts, in the scanner's own namespace, the node status requests that go
// out to each of the given addresses.
class RequestCounter {
public:
    explicit RequestCounter(const QStringList& addresses) : m_addresses(addresses) {
        QString rules = QStringLiteral("add table ip kvcount; add chain ip kvcount out { type "
                                       "filter hook output priority 0; policy accept; };");
        for (const QString& a : addresses)
            rules += QStringLiteral(" add rule ip kvcount out ip daddr %1 udp dport 137 counter;")
                         .arg(a);
        m_ok = run("nft", {rules}) == 0;
    }
    ~RequestCounter() { run("nft", {"delete table ip kvcount"}); }
    bool ok() const { return m_ok; }
    // Requests per address, in the order given.
    QList<int> counts() const {
        QByteArray out;
        run("nft", {"list chain ip kvcount out"}, &out);
        static const QRegularExpression rule(
            QStringLiteral("ip daddr (\\S+) udp dport 137 counter packets (\\d+)"));
        QHash<QString, int> seen;
        for (const QString& line : QString::fromLatin1(out).split('\n')) {
            const auto m = rule.match(line);
            if (m.hasMatch())
                seen[m.captured(1)] = m.captured(2).toInt();
        }
        QList<int> counts;
        for (const QString& a : m_addresses)
            counts << seen.value(a, -1);
        return counts;
    }
    int total() const {
        int n = 0;
        for (int c : counts())
            n += std::max(c, 0);
        return n;
    }

private:
    QStringList m_addresses;
    bool m_ok = false;
};

void TestNodeStatusClient::listChangesDuringSweep_data() {
    QTest::addColumn<int>("parallel");
    QTest::addColumn<bool>("remove"); // a row not yet asked goes too
    QTest::newRow("one at a time, sorted") << 1 << false;
    QTest::newRow("one at a time, sorted and a row removed") << 1 << true;
    QTest::newRow("4 in flight, sorted") << 4 << false;
    QTest::newRow("4 in flight, sorted and a row removed") << 4 << true;
}

// The list is sorted the other way round (and a row removed) while the sweep
// runs: every host is still asked exactly once, the removed one at most once.
void TestNodeStatusClient::listChangesDuringSweep() {
    QFETCH(int, parallel);
    QFETCH(bool, remove);
    Engine e;
    e.settings.parallelProbes = parallel;
    QStringList hosts;
    for (int k = 0; k < 6 * parallel + 6; ++k)
        hosts << Net + "." + QString::number(100 + k);
    RequestCounter counter(hosts);
    QVERIFY(counter.ok());
    for (const QString& h : hosts)
        e.row(h);
    e.nbt().setWaitTime(250);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(counter.total() >= parallel + 1, 20000);
    e.model.sortByColumn(ResultsModel::ColIP);
    if (e.model.row(0).caption == hosts.first())
        e.model.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(e.model.row(0).caption, hosts.last());
    const QString removed = hosts[hosts.size() - 2];
    if (remove)
        e.model.deleteRow(e.model.indexOfCaption(removed));
    QVERIFY(finished.wait(60000));
    const QList<int> counts = counter.counts();
    for (int k = 0; k < hosts.size(); ++k) {
        if (remove && hosts[k] == removed)
            QVERIFY2(counts[k] <= 1, qPrintable(hosts[k]));
        else
            QVERIFY2(counts[k] == 1,
                     qPrintable(QStringLiteral("%1: %2 requests").arg(hosts[k]).arg(counts[k])));
    }
    for (const QString& h : hosts) {
        if (!(remove && h == removed))
            QCOMPARE(e.info(h), NA);
    }
    QCOMPARE(e.model.count(), hosts.size() - (remove ? 1 : 0));
}

void TestNodeStatusClient::listChangesWhileRowsTaken_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<int>>("asked"); // requests to each host
    QTest::newRow("a row not yet taken removed") << "remove last" << QList<int>{1, 1, 0, 0};
    QTest::newRow("a row taken removed") << "remove first" << QList<int>{0, 1, 1, 0};
    QTest::newRow("sorted the other way") << "sort" << QList<int>{1, 1, 1, 0};
    QTest::newRow("a live row added") << "append" << QList<int>{1, 1, 1, 0};
}

// A list longer than one slice is taken over several turns of the event
// loop; what happens to it meanwhile neither asks a host twice nor asks one
// whose row went, nor one added after the start.
void TestNodeStatusClient::listChangesWhileRowsTaken() {
    QFETCH(QString, change);
    QFETCH(QList<int>, asked);
    Engine e;
    QStringList hosts;
    for (int k = 0; k < 4; ++k)
        hosts << Net + "." + QString::number(100 + k);
    RequestCounter counter(hosts);
    QVERIFY(counter.ok());
    // Live rows first, in the middle and last; dead rows, never asked, between.
    const int rows = 3 * SlicedRowWalk::DefaultSliceRows;
    for (int r = 0; r < rows; ++r) {
        if (r == 0)
            e.row(hosts[0]);
        else if (r == rows / 2)
            e.row(hosts[1]);
        else if (r == rows - 1)
            e.row(hosts[2]);
        else
            e.row(QStringLiteral("10.200.%1.%2").arg(r / 250).arg(r % 250 + 1), HostState::Dead);
    }
    e.nbt().setWaitTime(100);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QVERIFY(e.nbt().sweepRunning());
    if (change == "remove last") {
        e.model.deleteRow(e.model.indexOfCaption(hosts[2]));
    } else if (change == "remove first") {
        e.model.deleteRow(e.model.indexOfCaption(hosts[0]));
    } else if (change == "sort") {
        e.model.sortByColumn(ResultsModel::ColIP);
        e.model.sortByColumn(ResultsModel::ColIP);
    } else if (change == "append") {
        e.row(hosts[3]);
    }
    QVERIFY(finished.wait(60000));
    QCOMPARE(counter.counts(), asked);
}

// The probe loop cannot be opened: the user is told, and the sweep still
// ends, every host unanswered.
void TestNodeStatusClient::noProbeLoop() {
    Engine e;
    ScriptedResponder responder(ns("h2"), ResponderHost, ForeignAddress);
    QVERIFY(responder.ok());
    e.row(ResponderHost);
    e.nbt();
    ProbeLoop::failNextStartForTesting(EMFILE);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    e.startSweep();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(e.messages.size(), 1);
    QVERIFY2(e.messages[0].startsWith(QStringLiteral("Unable to open the probe loop")),
             qPrintable(e.messages[0]));
    QCOMPARE(e.info(ResponderHost), NA);
    QCOMPARE(responder.requests, 0);
    QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
}

int main(int argc, char** argv) {
    if (::geteuid() == 0 && !NbtTestBed::inside())
        return NbtTestBed::runInside(argc, argv);
    QCoreApplication app(argc, argv);
    TestNodeStatusClient t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_nodestatusclient.moc"
