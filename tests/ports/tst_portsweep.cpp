// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "net/ProbeLoop.h"
#include "ports/PortProbe.h"
#include "ports/PortSweep.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/NetnsGuard.h"
#include "support/PortTestSupport.h"
#include "support/TestSockets.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace {

// A scan controller with the port sweep installed, the rows set by the test.
struct Scan {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanSettings settings;
    std::unique_ptr<ScanController> controller;
    QStringList statuses;
    QStringList messages;
    std::function<void(const QString&)> onStatus;

    explicit Scan(const QString& ports, int timeout = 2000, int parallel = 1) {
        settings.parallelProbes = parallel;
        settings.scanPorts = true;
        settings.portList = ports;
        settings.portTimeout = timeout;
        settings.echoesInFlight = 1;
        settings.echoTimeout = 100;
        controller = std::make_unique<ScanController>(model, display, dispatcher, settings);
        controller->setPortPhase(makePortSweep());
        QObject::connect(controller.get(), &ScanController::messageRaised, controller.get(),
                         [this](const QString& text) { messages.append(text); });
        QObject::connect(&display, &ScanDisplayState::statusTextChanged, [this](const QString& s) {
            statuses.append(s);
            if (onStatus)
                onStatus(s);
        });
    }

    PortSweep& sweep() { return *static_cast<PortSweep*>(controller->portPhase()); }
    QString port(const QString& caption) const {
        return model.cell(model.indexOfCaption(caption), ResultsModel::CellPort);
    }
    bool runEnded() {
        PortProbe* t = sweep().currentRun();
        return !t || t->finished();
    }
};

QString scanning(const QString& ip, const QString& port) {
    // English, as no translation is loaded here.
    return QStringLiteral("Scanning ") + ip + QStringLiteral(" Port: ") + port;
}

// The statuses of a sweep: its first, then some of its attempts in the order
// they were started, ending with the last one (each batch shows its
// latest), then its end.
bool shownAsSwept(const QStringList& shown, const QStringList& expected) {
    return shown.size() >= 2 && shown.first() == expected.first() &&
           shown.at(shown.size() - 2) == expected.at(expected.size() - 2) &&
           shownInOrder(shown, expected);
}

} // namespace

class TestPortSweep : public QObject {
    Q_OBJECT
private slots:
    void openPortsInPortCell();
    void resultsGoToTheRowProbed();
    void hostNameRowIsProbed();
    void emptyListStillFinishes_data();
    void emptyListStillFinishes();
    void stopDuringSweep();
    void stoppedSweepNeverTouchesNewerScan_data();
    void stoppedSweepNeverTouchesNewerScan();
    void leadingZeroAndPlainEntryBothListed();
    void shutdownDuringLongProbe();
    void parallelMixedAnswers_data();
    void parallelMixedAnswers();
    void parallelPortCellKeepsListOrder();
    void parallelStopMidSweep();
    void parallelStartRightAfterStop();
    void parallelShutdownIsBounded();
    void rescanProbesThatRowOnly_data();
    void rescanProbesThatRowOnly();
    void loopStartFailureEndsSweep_data();
    void loopStartFailureEndsSweep();
};

void TestPortSweep::openPortsInPortCell() {
    TestPort a("127.0.0.1", true), b("127.0.0.1", true), closed("127.0.0.1", false);
    QVERIFY(a.ok() && b.ok() && closed.ok());
    Scan s(closed.text() + ", " + a.text() + ", " + b.text());
    s.model.appendRow("127.0.0.1", HostState::Alive);
    s.model.appendRow("127.0.0.2", HostState::Alive); // live, nothing open
    s.model.appendRow("127.0.0.3", HostState::Dead);  // dead: never probed
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    s.controller->startPortScan();
    QVERIFY(finished.wait(30000));

    QCOMPARE(s.port("127.0.0.1"), a.text() + "," + b.text());
    QCOMPARE(s.port("127.0.0.2"), QString());
    QCOMPARE(s.port("127.0.0.3"), QString());
    QStringList expected{"Scanning IP Port..."};
    for (const char* ip : {"127.0.0.1", "127.0.0.2"})
        for (const TestPort* p : {&closed, &a, &b})
            expected << scanning(ip, p->text());
    expected << "Scan Finish!";
    QVERIFY2(shownAsSwept(s.statuses, expected), qPrintable(s.statuses.join('|')));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(restore.size(), 1);
    QVERIFY(s.display.startOffered());
    QVERIFY(!s.display.progressVisible());
    QTRY_VERIFY(s.runEnded());
}

void TestPortSweep::resultsGoToTheRowProbed() {
    TestPort p("127.0.0.8", true);
    QVERIFY(p.ok());
    Scan s(p.text());
    s.model.appendRow("127.0.0.010", HostState::Alive); // read as 127.0.0.8 (octal field)
    s.model.appendRow("127.0.0.8", HostState::Alive);
    s.model.appendRow("127.0.0.8", HostState::Alive);
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    s.controller->startPortScan();
    QVERIFY(finished.wait(30000));
    // Each row is probed and gets its own finding once, whatever its text;
    // both copies of an address listed twice get it.
    for (int r = 0; r < 3; ++r)
        QCOMPARE(s.model.cell(r, ResultsModel::CellPort), p.text());
    QVERIFY(s.statuses.contains(scanning("127.0.0.8", p.text())));
}

void TestPortSweep::hostNameRowIsProbed() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace (for name lookups that stay inside)");
    NetnsGuard ns;
    QVERIFY2(ns.enter("h"), "cannot create or enter the test namespace");
    TestPort p("127.0.0.1", true);
    QVERIFY(p.ok());
    Scan s(p.text());
    // "localhost" comes from the hosts file; the other name finds no
    // resolver inside the namespace.
    s.model.appendRow("nowhere.invalid", HostState::Alive);
    s.model.appendRow("localhost", HostState::Dead); // dead: never probed
    s.model.appendRow("localhost", HostState::Alive);
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    s.controller->startPortScan();
    QVERIFY(finished.wait(30000));
    QCOMPARE(s.model.cell(0, ResultsModel::CellPort), QString());
    QCOMPARE(s.model.cell(1, ResultsModel::CellPort), QString());
    QCOMPARE(s.model.cell(2, ResultsModel::CellPort), p.text());
    // The status names the address the name resolved to (the last attempt).
    QCOMPARE(s.statuses.at(s.statuses.size() - 2), scanning("127.0.0.1", p.text()));
    QTRY_VERIFY(s.runEnded());
}

void TestPortSweep::emptyListStillFinishes_data() {
    QTest::addColumn<QString>("ports");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty port list") << "" << 3;
    QTest::newRow("no rows") << "22" << 0;
}

void TestPortSweep::emptyListStillFinishes() {
    QFETCH(QString, ports);
    QFETCH(int, rows);
    Scan s(ports);
    for (int i = 1; i <= rows; ++i)
        s.model.appendRow(QStringLiteral("127.0.0.%1").arg(i), HostState::Alive);
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    s.controller->startPortScan();
    QVERIFY(finished.wait(30000));
    QCOMPARE(s.statuses, QStringList({"Scanning IP Port...", "Scan Finish!"}));
    QCOMPARE(restore.size(), 1);
    QTRY_VERIFY(s.runEnded());
    QCOMPARE(finished.size(), 1);
}

void TestPortSweep::stopDuringSweep() {
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY2(ns.enter("t"), "cannot create or enter the test namespace");
    TestPort silent("127.0.0.1", true), b("127.0.0.1", true);
    QVERIFY(silent.ok() && b.ok());
    QVERIFY(ns.dropSyn("127.0.0.1", silent.port()));
    const int timeout = 30000;
    Scan s(silent.text() + "," + b.text(), timeout);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    s.model.appendRow("127.0.0.2", HostState::Alive);
    s.onStatus = [&](const QString& text) {
        if (text.startsWith("Scanning 127.0.0.1"))
            s.controller->stop();
    };
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    QElapsedTimer clock;
    clock.start();
    s.controller->startPortScan();
    // The sweep's end asks the window to restore itself.
    QVERIFY(QTest::qWaitFor([&] { return restore.size() == 1; }, timeout / 2));
    QTRY_VERIFY(s.runEnded());
    QCoreApplication::processEvents();
    // Ended once, at once by the stop; the sweep's own end came soon after:
    // the attempt in flight was dropped, not waited out, and nothing further
    // was tried.
    QVERIFY2(clock.elapsed() < timeout / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(s.statuses, QStringList({"Scanning IP Port...", scanning("127.0.0.1", silent.text()),
                                      "Scan stopped"}));
    QCOMPARE(s.port("127.0.0.1"), QString());
    QCOMPARE(s.port("127.0.0.2"), QString());
}

void TestPortSweep::stoppedSweepNeverTouchesNewerScan_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("parallel") << 4;
}

void TestPortSweep::stoppedSweepNeverTouchesNewerScan() {
    QFETCH(int, parallel);
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY2(ns.enter("n"), "cannot create or enter the test namespace");
    TestPort silent("127.0.0.1", true), a("127.0.0.1", true), b("127.0.0.1", true);
    QVERIFY(silent.ok() && a.ok() && b.ok());
    QVERIFY(ns.dropSyn("127.0.0.1", silent.port()));
    // In parallel the open ports answer at once but wait behind the silent
    // one, listed first: they are reported only by the stopped sweep's end.
    Scan s(silent.text() + "," + a.text() + "," + b.text(), 30000, parallel);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    // The newer scan keeps the row (a custom list) and pings only it.
    s.controller->setCustomListMode(true);
    bool restarted = false;
    s.onStatus = [&](const QString& text) {
        if (!restarted && text.startsWith("Scanning 127.0.0.1")) {
            restarted = true;
            s.controller->stop();
            s.settings.scanPorts = false; // the newer scan has no sweep of its own
            s.controller->report(s.controller->start());
        }
    };
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    s.controller->startPortScan();
    QTRY_VERIFY(restarted && s.runEnded());
    QTRY_VERIFY(s.display.startOffered());
    QCoreApplication::processEvents();
    // The old sweep's findings and its end were dropped: the row belongs to
    // the newer scan now.
    QCOMPARE(restore.size(), 0);
    QCOMPARE(s.port("127.0.0.1"), QString());
    if (parallel == 1)
        QVERIFY(!s.statuses.contains(scanning("127.0.0.1", a.text())));
}

void TestPortSweep::leadingZeroAndPlainEntryBothListed() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace (to listen on port 80)");
    NetnsGuard ns;
    QVERIFY2(ns.enter("z"), "cannot create or enter the test namespace");
    TestPort http("127.0.0.1", true, 80);
    QVERIFY(http.ok());
    Scan s("21, 80, 79-81, 080");
    s.model.appendRow("127.0.0.1", HostState::Alive);
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    s.controller->startPortScan();
    QVERIFY(finished.wait(30000));
    QCOMPARE(s.port("127.0.0.1"), QStringLiteral("80,080"));
    // The status shows the entry as written (the last attempt).
    QCOMPARE(s.statuses.at(s.statuses.size() - 2), scanning("127.0.0.1", "080"));
    QTRY_VERIFY(s.runEnded());
}

void TestPortSweep::shutdownDuringLongProbe() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("s"), "cannot create or enter the test namespace");
    TestPort filtered("127.0.0.1", true);
    QVERIFY(filtered.ok());
    QVERIFY(ns.dropSyn("127.0.0.1", filtered.port()));
    const int timeout = 30000;
    Scan s(filtered.text(), timeout);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    s.controller->startPortScan();
    QTRY_VERIFY(s.statuses.contains(scanning("127.0.0.1", filtered.text())));
    QElapsedTimer clock;
    clock.start();
    s.controller->shutdown();
    QVERIFY(clock.elapsed() < timeout / 2);
    QCOMPARE(s.sweep().currentRun(), nullptr);
}

void TestPortSweep::parallelMixedAnswers_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("4") << 4;
    QTest::newRow("256") << 256;
}

void TestPortSweep::parallelMixedAnswers() {
    QFETCH(int, parallel);
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("m"), "cannot create or enter the test namespace");
    // Listeners, one of them behind the rule, refused ports and silent ports,
    // all in flight together. Silent ports come first, so the open ports
    // after them complete first.
    TestPort a("127.0.0.1", true, 40500), b("127.0.0.1", true, 40600),
        hidden("127.0.0.1", true, 40010);
    QVERIFY(a.ok() && b.ok() && hidden.ok());
    QVERIFY(dropSyns(ns, "40001-40020"));
    // The same port written with a leading zero is an entry of its own.
    Scan s("40001-40020, 40600, 40021-40400, 40500, 040600", 1000, parallel);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    s.model.appendRow("127.0.0.9", HostState::Dead);
    s.model.appendRow("127.0.0.2",
                      HostState::Alive); // all refused: nothing listens on that address
    s.model.appendRow("127.0.0.1", HostState::Alive);
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    s.controller->startPortScan();
    QVERIFY(finished.wait(60000));
    const QString cell = QStringLiteral("40600,40500,040600");
    QCOMPARE(s.model.cell(0, ResultsModel::CellPort), cell);
    QCOMPARE(s.model.cell(1, ResultsModel::CellPort), QString());
    QCOMPARE(s.model.cell(2, ResultsModel::CellPort), QString());
    QCOMPARE(s.model.cell(3, ResultsModel::CellPort), cell);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(s.statuses.first(), QStringLiteral("Scanning IP Port..."));
    QCOMPARE(s.statuses.last(), QStringLiteral("Scan Finish!"));
    // The last status before the end names the last attempt started.
    QCOMPARE(s.statuses.at(s.statuses.size() - 2), scanning("127.0.0.1", "040600"));
    QVERIFY(!s.display.progressVisible());
    QTRY_VERIFY(s.runEnded());
}

void TestPortSweep::parallelPortCellKeepsListOrder() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("o"), "cannot create or enter the test namespace");
    TestPort slow("127.0.0.1", true, 40700), fast("127.0.0.1", true, 40500);
    QVERIFY(slow.ok() && fast.ok());
    // The first SYN to the slow port is lost: it connects on the
    // retransmission, a second or so after the fast one.
    QVERIFY(ns.nft(QStringLiteral("table ip kvp_late {\n"
                                  "  chain out {\n"
                                  "    type filter hook output priority 0; policy accept;\n"
                                  "    ip daddr 127.0.0.1 tcp dport 40700 "
                                  "tcp flags & (syn | ack) == syn quota until 100 bytes drop\n"
                                  "  }\n"
                                  "}\n")));
    Scan s(slow.text() + ", " + fast.text(), 10000, 4);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    QStringList cells;
    QObject::connect(&s.model, &QAbstractItemModel::dataChanged,
                     [&] { cells << s.port("127.0.0.1"); });
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    s.controller->startPortScan();
    QVERIFY(finished.wait(60000));
    QCOMPARE(s.port("127.0.0.1"), slow.text() + "," + fast.text());
    // The fast port waited for the slow one, listed before it.
    QVERIFY(!cells.contains(fast.text()));
}

void TestPortSweep::parallelStopMidSweep() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("p"), "cannot create or enter the test namespace");
    TestPort late("127.0.0.1", true, 41000);
    QVERIFY(late.ok());
    QVERIFY(dropSyns(ns, "40001-40400"));
    // 400 silent ports, 8 at a time for 1 s each, before the listener.
    Scan s("40001-40400, 41000", 1000, 8);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    bool stopped = false;
    s.onStatus = [&](const QString& text) {
        if (!stopped && text.startsWith("Scanning 127.0.0.1")) {
            stopped = true;
            s.controller->stop();
        }
    };
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    s.controller->startPortScan();
    QVERIFY(QTest::qWaitFor([&] { return stopped && s.runEnded(); }, 30000));
    QCoreApplication::processEvents();
    // Ended once, at once by the stop; the attempts in flight then ended
    // the sweep (the window's restore); the ports not yet tried never are.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(s.port("127.0.0.1"), QString());
    QCOMPARE(s.statuses.last(), QStringLiteral("Scan stopped"));
}

void TestPortSweep::parallelStartRightAfterStop() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("r"), "cannot create or enter the test namespace");
    TestPort a("127.0.0.1", true, 40500), b("127.0.0.1", true, 40700);
    QVERIFY(a.ok() && b.ok());
    QVERIFY(dropSyns(ns, "40001-40100"));
    Scan s("40500, 40001-40100, 40700", 1000, 16);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    // The newer scan keeps the row (a custom list), pings it and sweeps its ports.
    s.controller->setCustomListMode(true);
    bool restarted = false;
    s.onStatus = [&](const QString& text) {
        if (!restarted && text.startsWith("Scanning 127.0.0.1")) {
            restarted = true;
            s.controller->stop();
            s.controller->report(s.controller->start());
        }
    };
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    s.controller->startPortScan();
    // The stop, then the newer scan's own end.
    QVERIFY(QTest::qWaitFor([&] { return restarted && finished.size() >= 2; }, 60000));
    QTRY_VERIFY(s.runEnded());
    QCoreApplication::processEvents();
    // Only the newer sweep's findings, each once, in list order.
    QCOMPARE(s.port("127.0.0.1"), a.text() + "," + b.text());
    QCOMPARE(finished.size(), 2);
}

void TestPortSweep::parallelShutdownIsBounded() {
    if (!NetnsGuard::available())
        QSKIP("needs root to create a network namespace with a SYN-dropping nft rule");
    NetnsGuard ns;
    QVERIFY2(ns.enter("q"), "cannot create or enter the test namespace");
    QVERIFY(dropSyns(ns, "40001-40400"));
    const int timeout = 30000;
    Scan s("40001-40400", timeout, 64);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    s.controller->startPortScan();
    QTRY_VERIFY(s.statuses.size() >= 2);
    QElapsedTimer clock;
    clock.start();
    s.controller->shutdown();
    QVERIFY(clock.elapsed() < timeout / 2);
    QCOMPARE(s.sweep().currentRun(), nullptr);
}

void TestPortSweep::rescanProbesThatRowOnly_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("parallel") << 4;
}

void TestPortSweep::rescanProbesThatRowOnly() {
    QFETCH(int, parallel);
    QString why;
    if (!NetnsGuard::available(&why)) {
        if (NetnsGuard::required())
            QFAIL(qPrintable(why));
        QSKIP("needs a network namespace of its own (root)");
    }
    // The rescan pings its host, inside a namespace of our own.
    NetnsGuard ns;
    QVERIFY2(ns.enter("r"), "cannot create or enter the test namespace");
    TestPort p("127.0.0.1", true);
    QVERIFY(p.ok());
    Scan s(p.text(), 2000, parallel);
    // No host information phase is installed: the ping hands straight over
    // to the ports (only-IP would ping only).
    s.settings.pingOnly = false;
    // Three rows of one host: a rescan of the middle one probes it alone.
    for (int i = 0; i < 3; ++i)
        s.model.appendRow("127.0.0.1", HostState::Alive);
    s.model.setCell(0, ResultsModel::CellPort, QStringLiteral("7"));
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QVERIFY(s.controller->rescanHost(s.model.row(1).id));
    QVERIFY(finished.wait(30000));
    QCOMPARE(s.model.cell(0, ResultsModel::CellPort), QStringLiteral("7"));
    QCOMPARE(s.model.cell(1, ResultsModel::CellPort), p.text());
    QCOMPARE(s.model.cell(2, ResultsModel::CellPort), QString());
    QCOMPARE(s.model.row(1).state, HostState::Alive);
    QCOMPARE(s.display.statusText(), QStringLiteral("Scan Finish!"));
    QTRY_VERIFY(s.runEnded());
}

namespace {

// Takes every file descriptor the process may still open, with the hard
// limit lowered to match so that raising the soft limit gains nothing; gives
// all back on destruction. Needs the right to raise the hard limit again.
class NoDescriptorsLeft {
public:
    bool take() {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return false;
        rlimit low{256, 256};
        if (m_saved.rlim_max < low.rlim_max || ::setrlimit(RLIMIT_NOFILE, &low) != 0)
            return false;
        m_lowered = true;
        for (int i = 0; i < 256; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == EMFILE;
            m_held.push_back(fd);
        }
        return false;
    }
    ~NoDescriptorsLeft() {
        for (int fd : m_held)
            ::close(fd);
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    bool m_lowered = false;
    std::vector<int> m_held;
};

} // namespace

void TestPortSweep::loopStartFailureEndsSweep_data() {
    QTest::addColumn<bool>("injected"); // else: the process has no descriptor left
    QTest::addColumn<int>("parallel");
    QTest::newRow("injected, one at a time") << true << 1;
    QTest::newRow("injected, parallel") << true << 64;
    QTest::newRow("no descriptors left, parallel") << false << 64;
}

void TestPortSweep::loopStartFailureEndsSweep() {
    QFETCH(bool, injected);
    QFETCH(int, parallel);
    TestPort p("127.0.0.1", true);
    QVERIFY(p.ok());
    Scan s(p.text() + ", 1-20", 2000, parallel);
    s.model.appendRow("127.0.0.1", HostState::Alive);
    QSignalSpy finished(s.controller.get(), &ScanController::scanFinished);
    QSignalSpy restore(s.controller.get(), &ScanController::restoreWindowRequested);
    NoDescriptorsLeft exhausted;
    if (injected)
        ProbeLoop::failNextStartForTesting(EMFILE);
    else if (!exhausted.take())
        QSKIP("cannot lower and raise again the open-file limit here");
    s.controller->startPortScan();
    // The sweep could not run, but it ends, and says why.
    QVERIFY(QTest::qWaitFor([&] { return finished.size() > 0; }, 10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(s.statuses.last(), QStringLiteral("Scan Finish!"));
    QCOMPARE(s.messages.size(), 1);
    QVERIFY2(s.messages.first().contains(QStringLiteral("Too many open files")),
             qPrintable(s.messages.first()));
    QCOMPARE(s.port("127.0.0.1"), QString());
    QTRY_VERIFY(s.runEnded());
}

QTEST_GUILESS_MAIN(TestPortSweep)
#include "tst_portsweep.moc"
