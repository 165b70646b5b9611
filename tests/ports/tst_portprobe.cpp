// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"
#include "model/SlicedRowWalk.h"
#include "net/TcpConnectProbe.h"
#include "ports/PortProbe.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/NetnsGuard.h"
#include "support/PortTestSupport.h"
#include "support/TestSockets.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

QString str(const PortProbeStatus& s) {
    return s.ip + QLatin1Char(':') + s.port;
}

#define VERIFY_SHOWN(shown, attempts)                                                              \
    QVERIFY2(shownInOrder(shown, attempts),                                                        \
             qPrintable((shown).join(' ') + QStringLiteral(" / ") + (attempts).join(' ')))

// The pieces a sweep needs on the UI thread, and what its handlers saw.
struct Bench {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    std::unique_ptr<PortProbe> probe;
    QStringList scanned;
    QStringList opened;
    int done = 0;
    std::function<void(const PortProbeStatus&)> onScanning;

    void addRow(const QString& caption, HostState state) { model.appendRow(caption, state); }

    PortProbe& make(const QString& ports, int timeout, int parallel = 1) {
        probe = std::make_unique<PortProbe>(dispatcher, model, display, ports, timeout, parallel);
        probe->onScanning = [this](const PortProbeStatus& s) {
            scanned.append(str(s));
            if (onScanning)
                onScanning(s);
        };
        probe->onPortOpen = [this](const PortProbeStatus& s) { opened.append(str(s)); };
        probe->onFinished = [this] { ++done; };
        return *probe;
    }

    // Runs the sweep to its end (or until it stops making steps).
    bool run() {
        probe->start();
        const bool ended = QTest::qWaitFor([&] { return probe->finished(); }, 60000);
        probe->join();
        QCoreApplication::processEvents();
        return ended;
    }
};

} // namespace

class TestPortProbe : public QObject {
    Q_OBJECT
private slots:
    void openPortsInListOrder();
    void hostsInRowOrder();
    void nothingToProbe_data();
    void nothingToProbe();
    void stopDropsProbesInFlight_data();
    void stopDropsProbesInFlight();
    void rowsRemovedDuringSweep_data();
    void rowsRemovedDuringSweep();
    void rowsChangedWhileTaken_data();
    void rowsChangedWhileTaken();
    void supersededSweepEndsSilently();
    void portTimeoutZero();
    void filteredPortWaitsFullTime();
    void abortEndsWaitAtOnce();
    void selfConnectionIsNoOpenPort();
    void parallelKeepsListOrder_data();
    void parallelKeepsListOrder();
    void parallelSupersededSweepEndsSilently();
};

void TestPortProbe::openPortsInListOrder() {
    TestPort a("127.0.0.1", true), b("127.0.0.1", true), closed("127.0.0.1", false);
    QVERIFY(a.ok() && b.ok() && closed.ok());
    Bench t;
    t.addRow("127.0.0.1", HostState::Alive);
    t.make(b.text() + ", " + closed.text() + " " + a.text(), 2000);
    QVERIFY(t.run());
    const QString ip = "127.0.0.1:";
    VERIFY_SHOWN(t.scanned, QStringList({ip + b.text(), ip + closed.text(), ip + a.text()}));
    // The refused port is never open, even though its answer comes at once.
    QCOMPARE(t.opened, QStringList({ip + b.text(), ip + a.text()}));
    QCOMPARE(t.done, 1);
    QCOMPARE(t.display.progress(), 10000);
}

void TestPortProbe::hostsInRowOrder() {
    // The host-name row is looked up; inside a namespace of our own that
    // lookup finds no resolver and stays on this machine.
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace (for a name lookup that stays inside)");
    NetnsGuard ns;
    QVERIFY2(ns.enter("o"), "cannot create or enter the test namespace");
    TestPort p("127.0.0.2", true), q("127.0.0.8", true);
    QVERIFY(p.ok() && q.ok());
    Bench t;
    t.addRow("127.0.0.2", HostState::Alive);
    t.addRow("127.0.0.3", HostState::Dead);     // not live: never probed
    t.addRow("no.such.host", HostState::Alive); // a name that does not resolve: no connection
    t.addRow("127.0.0.010", HostState::Alive);  // read as the system reads it: 127.0.0.8
    t.addRow("127.0.0.4", HostState::Alive);
    t.addRow("127.0.0.4", HostState::Alive); // the same text twice: probed twice
    t.make(p.text() + "," + q.text(), 2000);
    QVERIFY(t.run());

    QStringList expected;
    for (const char* ip : {"127.0.0.2", "255.255.255.255", "127.0.0.8", "127.0.0.4", "127.0.0.4"})
        expected << QString(ip) + ":" + p.text() << QString(ip) + ":" + q.text();
    VERIFY_SHOWN(t.scanned, expected);
    QCOMPARE(t.opened, QStringList({"127.0.0.2:" + p.text(), "127.0.0.8:" + q.text()}));
    QCOMPARE(t.done, 1);
    QCOMPARE(t.display.progress(), ScanDisplayState::ProgressMax);
}

void TestPortProbe::nothingToProbe_data() {
    QTest::addColumn<QStringList>("live");
    QTest::addColumn<QString>("ports");
    QTest::newRow("no rows") << QStringList() << "22";
    QTest::newRow("empty list") << QStringList({"127.0.0.1", "127.0.0.2", "127.0.0.3"}) << "";
    QTest::newRow("only ports outside the port space")
        << QStringList({"127.0.0.1"}) << "65536, 99999999999999999999";
    QTest::newRow("no live row") << QStringList() << "22";
}

void TestPortProbe::nothingToProbe() {
    QFETCH(QStringList, live);
    QFETCH(QString, ports);
    Bench t;
    for (const QString& ip : live)
        t.addRow(ip, HostState::Alive);
    if (QByteArray(QTest::currentDataTag()) == "no live row")
        for (int i = 1; i <= 7; ++i)
            t.addRow(QStringLiteral("127.0.0.%1").arg(i), HostState::Dead);
    t.make(ports, 2000);
    QVERIFY(t.run());
    QVERIFY(t.scanned.isEmpty());
    QCOMPARE(t.done, 1);
    const int rows = t.model.count();
    QCOMPARE(t.display.progress(), rows ? ScanDisplayState::ProgressMax : 0);
}

void TestPortProbe::stopDropsProbesInFlight_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("parallel") << 8;
}

void TestPortProbe::stopDropsProbesInFlight() {
    QFETCH(int, parallel);
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY2(ns.enter("t"), "cannot create or enter the test namespace");
    TestPort silent("127.0.0.1", true), open("127.0.0.1", true);
    QVERIFY(silent.ok() && open.ok());
    QVERIFY(ns.dropSyn("127.0.0.1", silent.port()));
    const int timeout = 30000;
    Bench t;
    t.addRow("127.0.0.1", HostState::Alive);
    t.addRow("127.0.0.2", HostState::Alive); // all refused: nothing listens on that address
    PortProbe& th = t.make(silent.text() + "," + open.text(), timeout, parallel);
    t.onScanning = [&](const PortProbeStatus&) { th.requestStop(); };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(t.run());
    // The attempt that gets no answer is dropped, not waited out.
    QVERIFY2(clock.elapsed() < timeout / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(t.scanned.size(), 1);
    QCOMPARE(t.done, 1);
    // One at a time, the open port was never tried; in parallel it had
    // answered before the stop, and what was found still counts.
    QCOMPARE(t.opened, parallel == 1 ? QStringList() : QStringList({"127.0.0.1:" + open.text()}));
}

void TestPortProbe::rowsRemovedDuringSweep_data() {
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QStringList>("hosts"); // hosts probed, once per port
    QTest::newRow("a later row") << "127.0.0.3" << QStringList({"127.0.0.2", "127.0.0.4"});
    QTest::newRow("the row being probed") << "127.0.0.2" << QStringList({"127.0.0.3", "127.0.0.4"});
}

void TestPortProbe::rowsRemovedDuringSweep() {
    QFETCH(QString, removed);
    QFETCH(QStringList, hosts);
    // Ports that never answer: each attempt takes its whole time, long
    // enough for the removal to come first.
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY2(ns.enter("d"), "cannot create or enter the test namespace");
    TestPort x("127.0.0.1", false), y("127.0.0.1", false);
    QVERIFY(x.ok() && y.ok());
    QVERIFY(dropSyns(ns, x.text() + ", " + y.text()));
    Bench t;
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        t.addRow(ip, HostState::Alive);
    t.make(x.text() + "," + y.text(), 500);
    t.onScanning = [&](const PortProbeStatus&) {
        if (t.scanned.size() == 1) {
            t.model.deleteRow(t.model.indexOfCaption(removed));
            // Sorting meanwhile neither repeats nor skips a row.
            t.model.sortByColumn(ResultsModel::ColIP);
            t.model.sortByColumn(ResultsModel::ColIP);
        }
    };
    QVERIFY(t.run());
    QStringList expected;
    if (removed == "127.0.0.2")
        expected << "127.0.0.2:" + x.text(); // under way when its row went
    for (const QString& h : hosts)
        if (h != "127.0.0.2" || removed != "127.0.0.2")
            expected << h + ":" + x.text() << h + ":" + y.text();
    QCOMPARE(t.scanned, expected);
    QCOMPARE(t.done, 1);
}

void TestPortProbe::rowsChangedWhileTaken_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<int>>("asked"); // connections to each listener
    QTest::newRow("a row not yet taken removed") << "remove last" << QList<int>{1, 1, 0, 0};
    QTest::newRow("a row taken removed") << "remove first" << QList<int>{0, 1, 1, 0};
    QTest::newRow("sorted the other way") << "sort" << QList<int>{1, 1, 1, 0};
    QTest::newRow("a live row added") << "append" << QList<int>{1, 1, 1, 0};
}

// A list longer than one slice is taken over several turns of the event
// loop; what happens to it meanwhile neither asks a host twice nor asks one
// whose row went, nor one added after the start.
void TestPortProbe::rowsChangedWhileTaken() {
    QFETCH(QString, change);
    QFETCH(QList<int>, asked);
    const char* live[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<TestPort>> ports;
    for (const char* ip : live) {
        ports.push_back(std::make_unique<TestPort>(ip, true));
        QVERIFY(ports.back()->ok());
    }
    Bench t;
    // Live rows first, in the middle and last; dead rows, never asked, between.
    const int rows = 3 * SlicedRowWalk::DefaultSliceRows;
    for (int r = 0; r < rows; ++r) {
        if (r == 0)
            t.addRow(live[0], HostState::Alive);
        else if (r == rows / 2)
            t.addRow(live[1], HostState::Alive);
        else if (r == rows - 1)
            t.addRow(live[2], HostState::Alive);
        else
            t.addRow(QStringLiteral("127.1.%1.%2").arg(r / 250).arg(r % 250 + 1), HostState::Dead);
    }
    QStringList portList;
    for (const auto& p : ports)
        portList << p->text();
    t.make(portList.join(','), 2000, 4);
    t.probe->start();
    QVERIFY(!t.probe->finished());
    if (change == "remove last")
        t.model.deleteRow(t.model.indexOfCaption(live[2]));
    else if (change == "remove first")
        t.model.deleteRow(t.model.indexOfCaption(live[0]));
    else if (change == "sort") {
        t.model.sortByColumn(ResultsModel::ColIP);
        t.model.sortByColumn(ResultsModel::ColIP);
    } else if (change == "append")
        t.addRow(live[3], HostState::Alive);
    QVERIFY(QTest::qWaitFor([&] { return t.probe->finished(); }, 60000));
    t.probe->join();
    QCoreApplication::processEvents();
    QList<int> connections;
    for (const auto& p : ports)
        connections << p->acceptPending();
    QCOMPARE(connections, asked);
    QCOMPARE(t.done, 1);
}

void TestPortProbe::supersededSweepEndsSilently() {
    TestPort x("127.0.0.1", false);
    Bench t;
    t.addRow("127.0.0.1", HostState::Alive);
    t.addRow("127.0.0.2", HostState::Alive);
    bool current = true;
    PortProbe& th = t.make(x.text() + ", 1-5", 2000);
    th.isCurrent = [&] { return current; };
    t.onScanning = [&](const PortProbeStatus&) { current = false; };
    QVERIFY(t.run());
    QCOMPARE(t.scanned.size(), 1);
    QCOMPARE(t.done, 0);
}

void TestPortProbe::portTimeoutZero() {
    TestPort open("127.0.0.1", true), closed("127.0.0.1", false);
    QVERIFY(open.ok() && closed.ok());
    Bench t;
    t.addRow("127.0.0.1", HostState::Alive);
    PortProbe& th = t.make(closed.text() + "," + open.text(), 0);
    QCOMPARE(th.portTimeout(), 0);
    QVERIFY(t.run());
    VERIFY_SHOWN(t.scanned,
                 QStringList({"127.0.0.1:" + closed.text(), "127.0.0.1:" + open.text()}));
    // On loopback the handshake is over before the one look at the socket.
    QCOMPARE(t.opened, QStringList({"127.0.0.1:" + open.text()}));
    QCOMPARE(t.done, 1);

    // A negative time counts as no wait at all.
    Bench n;
    QCOMPARE(n.make("1", -5).portTimeout(), 0);
}

void TestPortProbe::filteredPortWaitsFullTime() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("f"), "cannot create or enter the test namespace");
    TestPort filtered("127.0.0.1", true), open("127.0.0.1", true);
    QVERIFY(filtered.ok() && open.ok());
    QVERIFY(ns.dropSyn("127.0.0.1", filtered.port()));

    for (int timeout : {0, 300}) {
        Bench t;
        t.addRow("127.0.0.1", HostState::Alive);
        t.make(filtered.text() + "," + open.text(), timeout);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(t.run());
        // The attempt that got no answer held the sweep for its whole time
        // and was abandoned, though a listener sits behind the rule.
        QVERIFY2(clock.elapsed() >= timeout, qPrintable(QString::number(clock.elapsed())));
        VERIFY_SHOWN(t.scanned,
                     QStringList({"127.0.0.1:" + filtered.text(), "127.0.0.1:" + open.text()}));
        QCOMPARE(t.opened, QStringList({"127.0.0.1:" + open.text()}));
        QCOMPARE(t.done, 1);
    }
}

void TestPortProbe::abortEndsWaitAtOnce() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("a"), "cannot create or enter the test namespace");
    TestPort filtered("127.0.0.1", true);
    QVERIFY(filtered.ok());
    QVERIFY(ns.dropSyn("127.0.0.1", filtered.port()));

    const int timeout = 30000;
    Bench t;
    t.addRow("127.0.0.1", HostState::Alive);
    PortProbe& th = t.make(filtered.text() + ", 1-100", timeout);
    th.start();
    QTRY_COMPARE(t.scanned.size(), 1);
    QElapsedTimer clock;
    clock.start();
    th.abort();
    th.join();
    QVERIFY(clock.elapsed() < timeout / 2);
    QVERIFY(th.finished());
    QCoreApplication::processEvents();
    QCOMPARE(t.scanned.size(), 1);
    QCOMPARE(t.done, 0);
}

void TestPortProbe::selfConnectionIsNoOpenPort() {
    // A socket bound to a loopback port and connected to that same port
    // completes its handshake with itself, as a probe does whose source port
    // happens to be the port it tries.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const bool self = rc == 0 && TcpConnectProbe::connectedToItself(fd);
    ::close(fd);
    QVERIFY2(rc == 0, "the self-connection did not complete");
    QVERIFY(self);

    TestPort listener("127.0.0.1", true);
    QVERIFY(listener.ok());
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_port = htons(uint16_t(listener.port()));
    QVERIFY(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QVERIFY(!TcpConnectProbe::connectedToItself(c));
    ::close(c);
}

void TestPortProbe::parallelKeepsListOrder_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("2") << 2;
    QTest::newRow("64") << 64;
    QTest::newRow("1024") << 1024;
}

void TestPortProbe::parallelKeepsListOrder() {
    QFETCH(int, parallel);
    TestPort a("127.0.0.1", true), b("127.0.0.1", true), closed("127.0.0.1", false);
    QVERIFY(a.ok() && b.ok() && closed.ok());
    Bench t;
    t.addRow("127.0.0.1", HostState::Alive);
    t.addRow("127.0.0.5", HostState::Dead);  // not live: never probed
    t.addRow("127.0.0.1", HostState::Alive); // probed again, on its own
    t.addRow("127.0.0.2", HostState::Alive); // nothing listens there
    // Many refused ports around the open ones, the later open one first.
    const QString list = b.text() + ", 1-300, " + closed.text() + ", " + a.text() + ", 080, 0" +
                         b.text() + ", 65536";
    t.make(list, 2000, parallel);
    QVERIFY(t.run());
    const QString ip = "127.0.0.1:";
    // The same port written with a leading zero is an entry of its own.
    const QStringList once{ip + b.text(), ip + a.text(), ip + "0" + b.text()};
    QStringList expected = once + once;
    // Ports below 301 that happen to listen on this machine's loopback count too.
    QStringList found = t.opened;
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const QString& o) {
                                   const int port = o.section(':', 1).toInt();
                                   return port <= 300 && port != a.port() && port != b.port();
                               }),
                found.end());
    QCOMPARE(found, expected);
    QCOMPARE(t.done, 1);
    QCOMPARE(t.display.progress(), ScanDisplayState::ProgressMax);
    // The status shows the latest attempt started: the last entry of the last row.
    QCOMPARE(t.scanned.last(), "127.0.0.2:0" + b.text());
}

void TestPortProbe::parallelSupersededSweepEndsSilently() {
    TestPort x("127.0.0.1", false);
    Bench t;
    for (int i = 1; i <= 50; ++i)
        t.addRow(QStringLiteral("127.0.0.%1").arg(i), HostState::Alive);
    bool current = true;
    PortProbe& th = t.make(x.text() + ", 1-300", 2000, 16);
    th.isCurrent = [&] { return current; };
    t.onScanning = [&](const PortProbeStatus&) { current = false; };
    QVERIFY(t.run());
    QCOMPARE(t.scanned.size(), 1);
    QCOMPARE(t.done, 0);
}

QTEST_GUILESS_MAIN(TestPortProbe)
#include "tst_portprobe.moc"
