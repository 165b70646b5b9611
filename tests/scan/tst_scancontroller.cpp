// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "model/TargetList.h"
#include "net/ProbeLoop.h"
#include "platform/OpenFileLimit.h"
#include "scan/EchoProbe.h"
#include "scan/PingEngine.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/DnsResponder.h"
#include "support/NetnsGuard.h"
#include "support/ResolverFilesGuard.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

struct FakeInfoPhase : InfoPhase {
    int starts = 0;
    int stops = 0;
    int waitTime = -1;
    uint64_t onlyRowId = ~uint64_t(0);
    PhaseDone onDone;
    void setWaitTime(int ms) override { waitTime = ms; }
    void start(std::shared_ptr<const ScanContext> context, PhaseDone done) override {
        onDone = std::move(done);
        onlyRowId = context->onlyRowId;
        ++starts;
    }
    void stop() override { ++stops; }
    void shutdown() override {}
};

struct FakePortPhase : PortPhase {
    int starts = 0;
    int stops = 0;
    uint64_t onlyRowId = ~uint64_t(0);
    void start(std::shared_ptr<const ScanContext> context, PhaseDone) override {
        onlyRowId = context->onlyRowId;
        ++starts;
    }
    void stop() override { ++stops; }
    void shutdown() override {}
};

ScanSettings testSettings() {
    ScanSettings s;
    s.portList = DefaultPortList;
    s.showDeadHosts = false;
    s.pingOnly = true;
    s.echoesInFlight = 8;
    s.echoTimeout = 300;
    s.portTimeout = 100;
    s.autoRefreshMinutes = 1;
    return s;
}

// One engine as a front end builds it.
struct Engine {
    ScanSettings settings = testSettings();
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanController controller{model, display, dispatcher, settings};
    QStringList messages;
    Engine() {
        QObject::connect(&controller, &ScanController::messageRaised, &controller,
                         [this](const QString& m) { messages << m; });
    }
    // Stand-ins for the later phases. The information phase is made at each
    // scan's ping end; infoPhase points at the newest one.
    FakeInfoPhase* infoPhase = nullptr;
    void fakeInfoPhase() {
        controller.setInfoPhaseFactory([this](const ScanContext&) {
            auto p = std::make_unique<FakeInfoPhase>();
            infoPhase = p.get();
            return p;
        });
    }
    FakePortPhase* fakePortPhase() {
        auto owned = std::make_unique<FakePortPhase>();
        FakePortPhase* port = owned.get();
        controller.setPortPhase(std::move(owned));
        return port;
    }
    void range(const QString& a, const QString& b) {
        controller.setStartText(a);
        controller.setEndText(b);
    }
    bool waitIdle(int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (!display.startOffered() && t.elapsed() < ms)
            QTest::qWait(10);
        return display.startOffered();
    }
    QStringList captions() const {
        QStringList out;
        for (int i = 0; i < model.count(); ++i)
            out << model.row(i).caption;
        return out;
    }
    int live() const {
        int n = 0;
        for (int i = 0; i < model.count(); ++i)
            n += model.row(i).state == HostState::Alive;
        return n;
    }
};

} // namespace

class TestScanController : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;
    bool m_inNamespace = false;

    void needNamespace() {
        if (!m_inNamespace)
            QSKIP("needs a network namespace of its own (root)");
    }

private slots:
    void initTestCase() {
        QString why;
        if (NetnsGuard::available(&why)) {
            // Everything below probes inside a namespace of our own, where
            // 127.0.0.200-127.0.0.220 and 127.3.0.0/16 never answer.
            QVERIFY(m_ns.enter("sc"));
            QVERIFY(m_ns.silence({"127.0.0.200-127.0.0.220", "127.3.0.0/16"}));
            m_inNamespace = true;
        } else {
            if (NetnsGuard::required())
                QFAIL(qPrintable(why));
            qWarning("%s: only loopback probes of the host itself", qPrintable(why));
        }
    }

    // A test that failed before its start used an injected loop failure
    // must not hand it to the next one.
    void cleanup() { ProbeLoop::failNextStartForTesting(0); }

    void liveRangeSortedAndFinished() {
        Engine e;
        e.range("127.0.0.12", "127.0.0.1");
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        QVERIFY(e.controller.start());
        QVERIFY(!e.display.startOffered());
        QCOMPARE(e.display.statusText(), QStringLiteral("Scanning IP Address..."));
        QVERIFY(e.display.progressVisible());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.model.count(), 12);
        QCOMPARE(e.live(), 12);
        QCOMPARE(e.captions().first(), QStringLiteral("127.0.0.1"));
        QCOMPARE(e.captions().at(9), QStringLiteral("127.0.0.10"));
        QCOMPARE(e.model.headerMark(0), HeaderMark::Up);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
        QVERIFY(!e.display.progressVisible());
        QCOMPARE(e.display.progress(), 0);
        QCOMPARE(finished.count(), 1);
    }

    void skipRuleAndProgressSteps() {
        Engine e;
        e.range("127.0.1.0", "127.0.1.255");
        e.settings.echoesInFlight = 1;
        e.settings.showDeadHosts = true;
        // Positions shown while the addresses are probed.
        QList<int> during;
        connect(&e.display, &ScanDisplayState::progressChanged, &e.display, [&](int v) {
            if (e.display.statusText() == QStringLiteral("Scanning IP Address...") &&
                e.display.progressVisible())
                during << v;
        });
        QStringList appended;
        connect(&e.model, &QAbstractItemModel::rowsInserted, &e.model,
                [&](const QModelIndex&, int first, int last) {
                    for (int i = first; i <= last; ++i)
                        appended << e.model.row(i).caption;
                });
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle(60000));
        QCOMPARE(e.model.count(), 254);
        QVERIFY(!e.captions().contains("127.0.1.0"));
        QVERIFY(!e.captions().contains("127.0.1.255"));
        // Each position is a share of the 256 addresses done (the skipped
        // ones count as done), rising to the full bar.
        QVERIFY(!during.isEmpty());
        QCOMPARE(during.last(), ScanDisplayState::ProgressMax);
        for (int i = 0; i < during.size(); ++i) {
            const int k = int((qint64(during[i]) * 256 + 9999) / 10000);
            QCOMPARE(ScanDisplayState::progressFor(uint64_t(k), 256), during[i]);
            if (i > 0)
                QVERIFY(during[i - 1] <= during[i]);
        }
        // Once the sweep is over the panel describes the list.
        QCOMPARE(e.display.countsText(), QStringLiteral("254 listed \u00B7 254 alive"));
        // One worker probes strictly in ascending order.
        QCOMPARE(appended.first(), QStringLiteral("127.0.1.1"));
        QCOMPARE(appended.last(), QStringLiteral("127.0.1.254"));
        for (int i = 1; i < appended.size(); ++i)
            QVERIFY(appended[i - 1].section('.', 3).toInt() < appended[i].section('.', 3).toInt());
    }

    void progressMovesOnRangeAboveTenThousand() {
        needNamespace();
        Engine e;
        e.settings.echoesInFlight = 40;
        e.settings.echoTimeout = 2000;
        // 65,536 addresses: a step of 10000 div 65536 would be 0.
        e.range("127.1.0.0", "127.1.255.255");
        QList<int> during;
        QStringList counts;
        connect(&e.display, &ScanDisplayState::progressChanged, &e.display, [&](int v) {
            if (e.display.statusText() == QStringLiteral("Scanning IP Address..."))
                during << v;
        });
        connect(&e.display, &ScanDisplayState::countsTextChanged, &e.display,
                [&](const QString& text) { counts << text; });
        QVERIFY(e.controller.start());
        QCOMPARE(e.display.countsText(), QStringLiteral("0 of 65,536 \u00B7 0 alive"));
        QVERIFY(e.waitIdle(300000));
        QVERIFY(std::any_of(during.begin(), during.end(),
                            [](int v) { return v > 0 && v < ScanDisplayState::ProgressMax; }));
        for (int i = 1; i < during.size(); ++i)
            QVERIFY(during[i - 1] <= during[i]);
        QVERIFY(counts.size() > 2);
        // .0 and .255 of each of the 256 blocks are counted, never probed.
        QVERIFY(std::any_of(counts.begin(), counts.end(), [](const QString& c) {
            return c.startsWith(QStringLiteral("65,536 of 65,536 \u00B7 65,024 alive"));
        }));
        QCOMPARE(e.display.countsText(), QStringLiteral("65,024 listed \u00B7 65,024 alive"));
        QCOMPARE(e.model.count(), 65024);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
        // Results reach the UI thread in batches, not one hand-off per address.
        QVERIFY2(e.controller.pingHandOffs() < 65536 / 8,
                 qPrintable(QString::number(e.controller.pingHandOffs())));
    }

    void stoppedScanSaysSoAfterLaterPhase() {
        Engine e;
        e.settings.pingOnly = false;
        e.fakeInfoPhase();
        FakeInfoPhase*& info = e.infoPhase;
        e.range("127.0.0.1", "127.0.0.3");
        QVERIFY(e.controller.start());
        QTRY_VERIFY_WITH_TIMEOUT(info && info->starts == 1, 10000);
        e.controller.stop();
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        // The stopped sweep ends later, through the finish step.
        e.controller.finishScan();
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        QCOMPARE(e.display.countsText(), QStringLiteral("3 listed \u00B7 3 alive"));
        // The next scan that runs to its end is finished again.
        e.settings.pingOnly = true;
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    }

    void deadHostsShownOrNot_data() {
        QTest::addColumn<bool>("showDead");
        QTest::addColumn<int>("rows");
        QTest::newRow("dead shown") << true << 30;
        QTest::newRow("dead hidden") << false << 9;
    }
    void deadHostsShownOrNot() {
        needNamespace();
        QFETCH(bool, showDead);
        QFETCH(int, rows);
        Engine e;
        e.settings.showDeadHosts = showDead;
        e.range("127.0.0.191", "127.0.0.220");
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.model.count(), rows);
        QCOMPARE(e.live(), 9);
        for (int i = 0; i < e.model.count(); ++i) {
            const ResultRow& r = e.model.row(i);
            const int last = r.caption.section('.', 3).toInt();
            QCOMPARE(r.state, last < 200 ? HostState::Alive : HostState::Dead);
            // Each probe ended: a silent host is dead now, no longer waiting.
            QVERIFY(!e.model.isWaiting(i));
        }
    }

    void targetAddresses_data() {
        QTest::addColumn<bool>("showDead");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("dead hidden") << false << QStringList{"127.0.0.3", "127.0.0.5", "127.0.1.0"};
        QTest::newRow("dead shown")
            << true << QStringList{"127.0.0.3", "127.0.0.5", "127.0.0.201", "127.0.1.0"};
    }
    // A list of addresses swept in place of the range: rows only for the
    // hosts that answer (every probed one with dead hosts shown), sorted at
    // the end; an address ending in ".0" or "255" is probed only where the
    // list says so. The range fields are not read.
    void targetAddresses() {
        needNamespace();
        QFETCH(bool, showDead);
        QFETCH(QStringList, rows);
        Engine e;
        e.settings.showDeadHosts = showDead;
        e.range("0.0.0.0", "255.255.255.255");
        auto list = std::make_shared<TargetAddresses>();
        for (const auto& [a, despite] :
             std::initializer_list<std::pair<const char*, bool>>{{"127.0.0.5", false},
                                                                 {"127.0.0.201", false},
                                                                 {"127.0.1.0", true},
                                                                 {"127.0.2.255", false},
                                                                 {"127.0.0.3", false}}) {
            list->addresses.push_back(Ipv4Address::fromTypedText(QString::fromLatin1(a)).value());
            list->probeDespiteEnding.push_back(despite);
        }
        e.controller.setTargetAddresses(list);
        QVERIFY(e.controller.start());
        QCOMPARE(e.model.count(), 0);
        QVERIFY(e.waitIdle());
        QVERIFY(e.messages.isEmpty());
        QCOMPARE(e.captions(), rows);
        QCOMPARE(e.live(), 3);
        // A silent host's dead row no longer waits once its probe has ended.
        for (int i = 0; i < e.model.count(); ++i)
            QVERIFY2(!e.model.isWaiting(i), qPrintable(e.model.caption(i)));
        // After the sweep the counts describe the list's rows.
        QCOMPARE(e.display.countsText(),
                 QStringLiteral("%1 listed \u00B7 3 alive").arg(rows.size()));
        QCOMPARE(e.model.headerMark(0), HeaderMark::Up);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    }

    void customListMode() {
        needNamespace();
        Engine e;
        e.controller.setCustomListMode(true);
        // A live host listed twice, a silent one, skipped texts, a host
        // written with a leading zero (read as 127.0.0.8), and a host marked
        // live by an earlier scan.
        for (const char* a : {"127.0.0.5", "127.0.0.5", "127.0.0.201", "10.0.0.255", "host255",
                              "127.0.0.0", "127.0.0.010"})
            e.model.appendRow(a, HostState::Dead);
        e.model.appendRow("127.0.0.210", HostState::Alive);
        // One text twice: a host of a block, probed, and the same text
        // listed on its own, skipped. The answer is the probed row's only.
        e.model.appendRow("127.0.0.255", HostState::Dead, true);
        e.model.appendRow("127.0.0.255", HostState::Dead, false);
        e.model.setCell(0, ResultRow::CellCount - 1, "22");
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.model.count(), 10);
        QHash<QString, HostState> state;
        int fives = 0;
        for (int i = 0; i < e.model.count(); ++i) {
            const ResultRow& r = e.model.row(i);
            QVERIFY(r.cells[ResultRow::CellCount - 1].isEmpty());
            if (r.caption == "127.0.0.5")
                fives += r.state == HostState::Alive;
            else if (r.caption == "127.0.0.255")
                QCOMPARE(r.state, r.probeDespiteEnding ? HostState::Alive : HostState::Dead);
            else
                state[r.caption] = r.state;
        }
        // The address is listed twice: both rows are the live host.
        QCOMPARE(fives, 2);
        // The list's ten rows: the two copies of 127.0.0.5, 127.0.0.010 and
        // the probed 127.0.0.255 answered, and 127.0.0.210 stays live from
        // before.
        QCOMPARE(e.display.countsText(), QStringLiteral("10 listed \u00B7 5 alive"));
        // Every probe ended, the skipped texts' too: no row still waits.
        for (int i = 0; i < e.model.count(); ++i)
            QVERIFY2(!e.model.isWaiting(i), qPrintable(e.model.caption(i)));
        QCOMPARE(state["127.0.0.201"], HostState::Dead);
        QCOMPARE(state["10.0.0.255"], HostState::Dead);
        QCOMPARE(state["host255"], HostState::Dead);
        QCOMPARE(state["127.0.0.210"], HostState::Alive);
        QCOMPARE(state["127.0.0.010"], HostState::Alive);
    }

    // A stored worker count beyond what one sweep keeps in flight: the sweep
    // keeps 65,536 probes in flight at most, and the setting keeps its value.
    void hugeWorkerCountIsBounded() {
        needNamespace();
        Engine e;
        e.settings.echoesInFlight = 100000;
        // One address, skipped: the sweep ends at once and nothing is sent.
        e.range("127.0.0.0", "127.0.0.0");
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QVERIFY(e.messages.isEmpty());
        // One batch carries the skipped address and the sweep's end.
        QCOMPARE(e.controller.pingHandOffs(), uint64_t(1));
        QCOMPARE(e.settings.echoesInFlight, 100000);
        QCOMPARE(PingEngine::inFlightFor(100000), 65536);
    }

    void emptyCustomListFinishesAtOnce() {
        Engine e;
        e.controller.setCustomListMode(true);
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle(5000));
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    }

    void stateFollowsThePhases_data() {
        QTest::addColumn<bool>("onlyIP");
        QTest::addColumn<bool>("scanPort");
        QTest::addColumn<QList<ScanController::State>>("states");
        using S = ScanController::State;
        QTest::newRow("ping only") << true << false << QList<S>{S::Pinging, S::Idle};
        QTest::newRow("host information")
            << false << false << QList<S>{S::Pinging, S::Querying, S::Idle};
        QTest::newRow("information, then ports")
            << false << true << QList<S>{S::Pinging, S::Querying, S::Probing, S::Idle};
    }
    // The state is the phase the scan is in; the scan starts and ends once.
    void stateFollowsThePhases() {
        QFETCH(bool, onlyIP);
        QFETCH(bool, scanPort);
        QFETCH(QList<ScanController::State>, states);
        Engine e;
        e.settings.pingOnly = onlyIP;
        e.settings.scanPorts = scanPort;
        e.fakeInfoPhase();
        e.range("127.0.0.1", "127.0.0.3");
        QList<ScanController::State> seen;
        QObject::connect(&e.controller, &ScanController::stateChanged, &e.controller,
                         [&](ScanController::State s) {
                             QCOMPARE(e.controller.state(), s);
                             seen << s;
                         });
        QSignalSpy started(&e.controller, &ScanController::scanStarted);
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        QCOMPARE(e.controller.state(), ScanController::State::Idle);
        QVERIFY(e.controller.start());
        QCOMPARE(e.controller.state(), ScanController::State::Pinging);
        QVERIFY(e.controller.scanInProgress());
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).toULongLong(), e.controller.currentScanId());
        if (!onlyIP) {
            QTRY_VERIFY_WITH_TIMEOUT(e.infoPhase->starts == 1, 10000);
            QCOMPARE(e.controller.state(), ScanController::State::Querying);
            // No port phase in this build: it ends at once.
            e.infoPhase->onDone(PhaseEnd::Completed);
        }
        QVERIFY(e.waitIdle());
        QCOMPARE(e.controller.state(), ScanController::State::Idle);
        QVERIFY(!e.controller.scanInProgress());
        QCOMPARE(seen, states);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toULongLong(), e.controller.currentScanId());
    }

    void startsAndEndsOncePerScan_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("runs to its end") << "end";
        QTest::newRow("stopped") << "stop";
        QTest::newRow("auto refresh") << "refresh";
        QTest::newRow("a row rescanned") << "rescan";
    }
    // Whatever starts or ends it, each scan has one scanStarted and one
    // scanFinished with its id: a stopped sweep's last batch, which comes
    // later and runs the finish step again, ends nothing more.
    void startsAndEndsOncePerScan() {
        QFETCH(QString, how);
        needNamespace();
        Engine e;
        e.settings.echoTimeout = 1500;
        e.settings.echoesInFlight = 2;
        e.settings.showDeadHosts = true;
        QSignalSpy started(&e.controller, &ScanController::scanStarted);
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        if (how == "rescan") {
            e.model.appendRow("127.0.0.1", HostState::Dead);
            QVERIFY(e.controller.rescanHost(e.model.rowId(0)));
        } else if (how == "stop") {
            // Silent: the sweep is still waiting when the stop comes.
            e.range("127.0.0.200", "127.0.0.220");
            QVERIFY(e.controller.start());
            QTest::qWait(200);
            e.controller.stop();
            QCOMPARE(e.controller.state(), ScanController::State::Idle);
        } else {
            e.range("127.0.0.1", "127.0.0.3");
            if (how == "refresh")
                e.controller.onRefreshTimer();
            else
                QVERIFY(e.controller.start());
        }
        QVERIFY(e.waitIdle());
        // Time for a stopped sweep's probes to end and its last batch to come.
        QTest::qWait(2500);
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(started.at(0).at(0).toULongLong(), e.controller.currentScanId());
        QCOMPARE(finished.at(0).at(0).toULongLong(), e.controller.currentScanId());
        QCOMPARE(e.controller.currentScanByRefresh(), how == "refresh");
    }

    void stopDuringPing() {
        needNamespace();
        Engine e;
        e.settings.echoTimeout = 1500;
        e.settings.echoesInFlight = 2;
        e.settings.showDeadHosts = true;
        e.range("127.0.0.200", "127.0.0.220");
        QVERIFY(e.controller.start());
        QTest::qWait(200);
        e.controller.stop();
        QVERIFY(e.display.startOffered());
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        QVERIFY(!e.display.progressVisible());
        QTest::qWait(2000);
        // The probes in flight ended; no sort and no later phase followed,
        // and the last worker's end still says the scan was stopped.
        QVERIFY(e.model.count() <= 4);
        QCOMPARE(e.model.headerMark(0), HeaderMark::None);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        QCOMPARE(e.display.progress(), 0);
        // The list's counts, also after the stopped sweep's last batch.
        QCOMPARE(e.display.countsText(),
                 ScanDisplayState::tableCountsTextFor(uint64_t(e.model.count()), 0));
    }

    // The sweep's probe loop cannot be had: the start fails with the reason
    // and nothing is left running; a stop ends the scan.
    void loopStartFailureEndsTheSweep() {
        Engine e;
        e.range("127.0.0.30", "127.0.0.39");
        ProbeLoop::failNextStartForTesting(EMFILE);
        const Result<void> started = e.controller.start();
        QVERIFY(!started);
        QVERIFY2(started.error().message.contains(QString::fromLocal8Bit(std::strerror(EMFILE))),
                 qPrintable(started.error().message));
        QCOMPARE(e.model.count(), 0);
        e.controller.stop();
        QVERIFY(e.display.startOffered());
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        // The next start sweeps as usual.
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.live(), 10);
    }

    void startRightAfterStop() {
        needNamespace();
        Engine e;
        e.settings.echoTimeout = 800;
        e.settings.showDeadHosts = true;
        e.range("127.0.0.200", "127.0.0.220");
        QVERIFY(e.controller.start());
        QTest::qWait(100);
        e.controller.stop();
        // The old workers are still in their probes: none of their steps may
        // reach the new scan.
        e.range("127.0.0.30", "127.0.0.39");
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.captions().size(), 10);
        for (const QString& c : e.captions())
            QVERIFY2(c.section('.', 3).toInt() < 40, qPrintable(c));
        QCOMPARE(e.live(), 10);
        QCOMPARE(e.model.headerMark(0), HeaderMark::Up);
        // And once they are gone, nothing more happens.
        QTest::qWait(1000);
        QCOMPARE(e.model.count(), 10);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
    }

    // Many probes in flight, live and silent hosts mixed, dead hosts shown:
    // every probed address gets its row in range order before its result.
    void deadRowsInRangeOrder() {
        needNamespace();
        Engine e;
        e.settings.echoesInFlight = 64;
        e.settings.showDeadHosts = true;
        e.range("127.0.0.150", "127.0.0.230");
        QStringList appended;
        connect(&e.model, &QAbstractItemModel::rowsInserted, &e.model,
                [&](const QModelIndex&, int first, int last) {
                    for (int i = first; i <= last; ++i)
                        appended << e.model.row(i).caption;
                });
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(appended.size(), 81);
        for (int i = 0; i < appended.size(); ++i)
            QCOMPARE(appended[i], QStringLiteral("127.0.0.%1").arg(150 + i));
        QCOMPARE(e.live(), 81 - 21);
        QCOMPARE(e.display.countsText(), QStringLiteral("81 listed \u00B7 60 alive"));
    }

    void stopWithThousandsInFlight_data() {
        QTest::addColumn<bool>("startAgainAtOnce");
        QTest::newRow("stop, sweep ends") << false;
        QTest::newRow("stop, start at once") << true;
    }
    // 20,000 silent hosts waiting on a minute's timeout: a stop ends the sweep
    // long before that, its last batch runs the finish step again, and a
    // start right after it runs as if the old sweep had never been.
    void stopWithThousandsInFlight() {
        needNamespace();
        QFETCH(bool, startAgainAtOnce);
        Engine e;
        e.settings.echoesInFlight = 20000;
        e.settings.echoTimeout = 60000;
        e.settings.showDeadHosts = true;
        e.range("127.3.0.0", "127.3.255.255");
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        QVERIFY(e.controller.start());
        // A dead row is appended as its probe goes out; none of them ends before its timeout.
        QTRY_VERIFY_WITH_TIMEOUT(e.model.count() >= 20000, 60000);
        // Their probes are out: the rows wait, they are not dead yet.
        QVERIFY(e.model.isWaiting(0));
        QVERIFY(e.model.isWaiting(19999));
        QCOMPARE(e.model.state(0), HostState::Dead);
        e.controller.stop();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        QSignalSpy progress(&e.display, &ScanDisplayState::progressChanged);
        if (!startAgainAtOnce) {
            // The sweep's end fills the bar, and the finish step empties it
            // again; the scan ended at the stop, and does not end twice.
            QTRY_VERIFY_WITH_TIMEOUT(
                progress.contains(QVariantList{int(ScanDisplayState::ProgressMax)}), 30000);
            QCOMPARE(progress.last().at(0).toInt(), 0);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
            QCOMPARE(e.model.headerMark(0), HeaderMark::None);
            QVERIFY(e.display.startOffered());
        }
        e.range("127.0.0.30", "127.0.0.39");
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.captions().size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(e.captions().at(i), QStringLiteral("127.0.0.%1").arg(30 + i));
        QCOMPARE(e.live(), 10);
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
        QCOMPARE(e.display.countsText(), QStringLiteral("10 listed \u00B7 10 alive"));
    }

    void phaseDecisions_data() {
        QTest::addColumn<bool>("onlyIP");
        QTest::addColumn<bool>("scanPort");
        QTest::addColumn<int>("infoStarts");
        QTest::addColumn<int>("portStarts");
        QTest::addColumn<bool>("finishedAfterPing");
        QTest::newRow("info only") << false << false << 1 << 0 << false;
        QTest::newRow("info then ports") << false << true << 1 << 0 << false;
        QTest::newRow("ping only") << true << false << 0 << 0 << true;
        // Only-IP wins over "Scan port": ping only.
        QTest::newRow("only IP wins over ports") << true << true << 0 << 0 << true;
    }
    void phaseDecisions() {
        QFETCH(bool, onlyIP);
        QFETCH(bool, scanPort);
        QFETCH(int, infoStarts);
        QFETCH(int, portStarts);
        QFETCH(bool, finishedAfterPing);
        Engine e;
        e.settings.pingOnly = onlyIP;
        e.settings.scanPorts = scanPort;
        e.fakeInfoPhase();
        FakeInfoPhase*& info = e.infoPhase;
        FakePortPhase* port = e.fakePortPhase();
        e.range("127.0.0.1", "127.0.0.3");
        QVERIFY(e.controller.start());
        QVERIFY(info);
        QTRY_VERIFY_WITH_TIMEOUT(e.display.progress() == ScanDisplayState::ProgressMax ||
                                     e.display.startOffered() || info->starts > 0 ||
                                     port->starts > 0,
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(info->starts + port->starts + (e.display.startOffered() ? 1 : 0),
                                  infoStarts + portStarts + (finishedAfterPing ? 1 : 0), 10000);
        QCOMPARE(info->starts, infoStarts);
        QCOMPARE(port->starts, portStarts);
        QCOMPARE(e.display.startOffered(), finishedAfterPing);
        if (infoStarts) {
            QCOMPARE(info->waitTime, 100);
            QCOMPARE(e.display.statusText(), QStringLiteral("Scanning IP Information..."));
            QCOMPARE(e.display.progress(), 0);
            // The sweep's normal end hands over to the ports when they are on.
            info->onDone(PhaseEnd::Completed);
            QCOMPARE(port->starts, scanPort ? 1 : 0);
        }
        // A stop reaches every phase.
        e.controller.stop();
        QCOMPARE(info->stops, 1);
        QCOMPARE(port->stops, 1);
    }

    // The controller alone decides what follows the host information phase,
    // from the settings as they were when the scan started.
    void infoPhaseEnd_data() {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("scanPortAtStart");
        QTest::addColumn<bool>("scanPortLater");
        QTest::addColumn<int>("portStarts");
        QTest::newRow("completed, then ports") << false << true << true << 1;
        QTest::newRow("completed, no ports") << false << false << false << 0;
        QTest::newRow("stopped: no ports") << true << true << true << 0;
        QTest::newRow("ports turned on meanwhile") << false << false << true << 0;
        QTest::newRow("ports turned off meanwhile") << false << true << false << 1;
    }
    void infoPhaseEnd() {
        QFETCH(bool, stopped);
        QFETCH(bool, scanPortAtStart);
        QFETCH(bool, scanPortLater);
        QFETCH(int, portStarts);
        Engine e;
        e.settings.pingOnly = false;
        e.settings.scanPorts = scanPortAtStart;
        e.fakeInfoPhase();
        FakeInfoPhase*& info = e.infoPhase;
        FakePortPhase* port = e.fakePortPhase();
        e.range("127.0.0.1", "127.0.0.3");
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        QVERIFY(e.controller.start());
        QVERIFY(info);
        QTRY_VERIFY_WITH_TIMEOUT(info->starts > 0, 10000);
        e.settings.scanPorts = scanPortLater;
        info->onDone(stopped ? PhaseEnd::Stopped : PhaseEnd::Completed);
        QCOMPARE(port->starts, portStarts);
        QCOMPARE(e.display.startOffered(), portStarts == 0);
        QCOMPARE(finished.size(), portStarts == 0 ? 1 : 0);
    }

    // The counts panel describes the list as it stands, without a scan too.
    void countsFollowTheList() {
        Engine e;
        QVERIFY(e.display.countsText().isEmpty());
        for (int i = 1; i <= 7; ++i)
            e.model.appendRow(QStringLiteral("10.0.0.%1").arg(i),
                              i <= 4 ? HostState::Alive : HostState::Dead);
        QCOMPARE(e.display.countsText(), QStringLiteral("7 listed \u00B7 4 alive"));
        e.model.deleteRow(0);
        e.model.deleteRow(5);
        QCOMPARE(e.display.countsText(), QStringLiteral("5 listed \u00B7 3 alive"));
        e.model.setState(4, HostState::Alive);
        QCOMPARE(e.display.countsText(), QStringLiteral("5 listed \u00B7 4 alive"));
        e.model.deleteRow(1);
        QCOMPARE(e.display.countsText(), QStringLiteral("4 listed \u00B7 3 alive"));
        e.model.removeAll();
        QVERIFY(e.display.countsText().isEmpty());
    }

    void rescanOneHost() {
        Engine e;
        e.settings.pingOnly = false;
        e.settings.scanPorts = true;
        e.fakeInfoPhase();
        FakeInfoPhase*& info = e.infoPhase;
        FakePortPhase* port = e.fakePortPhase();
        // Three rows out of address order, one of them dead, all with findings.
        for (const char* a : {"127.0.0.3", "127.0.0.1", "127.0.0.2"})
            e.model.appendRow(a, HostState::Alive);
        e.model.setState(2, HostState::Dead);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < ResultRow::CellCount; ++k)
                e.model.setCell(r, k, QStringLiteral("old %1.%2").arg(r).arg(k));
            e.model.setName(r, NameSource::Mdns, QStringLiteral("host%1.local").arg(r));
            e.model.setServices(r, {{QStringLiteral("_ipp._tcp"), QStringLiteral("P"), 631, {}}});
        }
        const auto others = [&] {
            QStringList out;
            for (int r : {0, 2}) {
                const ResultRow row = e.model.row(r);
                QStringList cells(row.cells.begin(), row.cells.end());
                out << row.caption + QString::number(int(row.state)) + cells.join('|');
            }
            return out;
        };
        const QStringList before = others();
        const uint64_t id = e.model.row(1).id;
        const uint64_t scanId = e.controller.currentScanId();

        // A row that is gone: nothing happens.
        QVERIFY(e.controller.rescanHost(e.model.row(2).id + 100));
        QCOMPARE(e.controller.currentScanId(), scanId);
        QVERIFY(e.display.startOffered());

        QVERIFY(e.controller.rescanHost(id));
        QCOMPARE(e.controller.currentScanId(), scanId + 1);
        QVERIFY(!e.display.startOffered());
        // Before its ping, the host's row is cleared and marked dead.
        const ResultRow cleared = e.model.row(1);
        QVERIFY(std::all_of(cleared.cells.begin(), cleared.cells.end(),
                            [](const QString& c) { return c.isEmpty(); }));
        QCOMPARE(cleared.state, HostState::Dead);
        // Its names and services go with its cells; the others keep theirs.
        QVERIFY(e.model.names(1).empty());
        QVERIFY(e.model.services(1).empty());
        QCOMPARE(e.model.names(0).mdns, QStringLiteral("host0.local"));
        QCOMPARE(e.model.services(2).size(), size_t(1));
        // Refused while a scan runs.
        QVERIFY(e.controller.rescanHost(e.model.row(0).id));
        QCOMPARE(e.controller.currentScanId(), scanId + 1);
        QCOMPARE(others(), before);

        QVERIFY(info);
        QTRY_VERIFY_WITH_TIMEOUT(info->starts == 1, 10000);
        QCOMPARE(info->onlyRowId, id);
        QCOMPARE(e.model.row(1).state, HostState::Alive);
        // The panel describes the whole list, not the one host's sweep.
        QCOMPARE(e.display.countsText(), QStringLiteral("3 listed \u00B7 2 alive"));
        info->onDone(PhaseEnd::Completed);
        QCOMPARE(port->starts, 1);
        QCOMPARE(port->onlyRowId, id);
        e.controller.portScanDone(PhaseEnd::Completed);
        QVERIFY(e.display.startOffered());
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan Finish!"));
        QCOMPARE(e.captions(), QStringList({"127.0.0.3", "127.0.0.1", "127.0.0.2"}));
        QCOMPARE(others(), before);

        // A whole scan afterwards visits every row again.
        e.controller.setCustomListMode(true);
        QVERIFY(e.controller.start());
        QTRY_VERIFY_WITH_TIMEOUT(info->starts == 2, 10000);
        QCOMPARE(info->onlyRowId, uint64_t(0));
        e.controller.stop();
    }

    void emptyListAfterPingFinishes() {
        needNamespace();
        Engine e;
        e.settings.pingOnly = false;
        e.settings.scanPorts = true;
        FakePortPhase* p = e.fakePortPhase();
        e.range("127.0.0.201", "127.0.0.203");
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QCOMPARE(e.model.count(), 0);
        QCOMPARE(p->starts, 0);
    }

    void headerClickedDuringPingEndsDescending() {
        needNamespace();
        Engine e;
        e.settings.showDeadHosts = true;
        e.settings.echoTimeout = 500;
        e.range("127.0.0.195", "127.0.0.205");
        QVERIFY(e.controller.start());
        QTRY_VERIFY(e.model.count() > 0);
        e.model.sortByColumn(0);
        QVERIFY(e.waitIdle());
        QCOMPARE(e.model.headerMark(0), HeaderMark::Down);
        QCOMPARE(e.captions().first(), QStringLiteral("127.0.0.205"));
    }

    void badFieldLeavesScanningState() {
        Engine e;
        e.model.appendRow("10.0.0.1", HostState::Alive);
        e.range("127.0.x.1", "127.0.0.2");
        const Result<void> started = e.controller.start();
        QVERIFY(!started);
        QCOMPARE(started.error().message, QStringLiteral("'x' is not a valid integer value"));
        QVERIFY(!e.display.startOffered());
        QCOMPARE(e.model.count(), 0);
        QCOMPARE(e.display.statusText(), QString());
        QVERIFY(!e.display.progressVisible());
        // The timer starts nothing while the window is in that state.
        e.controller.onRefreshTimer();
        QVERIFY(!e.display.startOffered());
        e.controller.stop();
        QVERIFY(e.display.startOffered());
        QCOMPARE(e.display.statusText(), QStringLiteral("Scan stopped"));
        // Through the timer the error reaches the message hook.
        e.controller.onRefreshTimer();
        QCOMPARE(e.messages, QStringList{"'x' is not a valid integer value"});
    }

    void rangeTooLargeStartsNothing_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("message");
        QTest::newRow("whole space")
            << "0.0.0.0"
            << "255.255.255.255"
            << "The range 0.0.0.0 - 255.255.255.255 holds 4294967296 addresses; a scan takes at "
               "most 16777216 (a /8)";
        QTest::newRow("one above a /8, typed swapped")
            << "11.0.0.0"
            << "10.0.0.0"
            << "The range 10.0.0.0 - 11.0.0.0 holds 16777217 addresses; a scan takes at most "
               "16777216 (a /8)";
    }
    // Refused before the window enters its scanning state: rows, status and
    // buttons stay as they were. No worker is configured, so even a start that
    // slipped through would send nothing.
    void rangeTooLargeStartsNothing() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, message);
        Engine e;
        e.settings.echoesInFlight = 0;
        e.model.appendRow("10.0.0.1", HostState::Alive);
        e.range(start, end);
        e.controller.onRefreshTimer();
        QCOMPARE(e.messages, QStringList{message});
        QVERIFY(e.display.startOffered());
        QCOMPARE(e.model.count(), 1);
        QCOMPARE(e.display.statusText(), QString());
        QVERIFY(!e.display.progressVisible());
        QVERIFY(!e.controller.start());
        QVERIFY(e.display.startOffered());
        // A list scan does not sweep the range; an empty list probes nothing.
        e.controller.setCustomListMode(true);
        e.model.clearRows();
        e.settings.echoesInFlight = 1;
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
    }

    void menuToggle() {
        Engine e;
        e.range("127.0.0.1", "127.0.0.2");
        QVERIFY(!e.display.menuOffersStop());
        QVERIFY(e.controller.toggle());
        QVERIFY(e.display.menuOffersStop());
        QVERIFY(e.controller.toggle());
        QVERIFY(e.display.startOffered());
        QVERIFY(!e.display.menuOffersStop());
        // A start from the button leaves the menu alone; the menu then stops.
        QVERIFY(e.controller.start());
        QVERIFY(!e.display.menuOffersStop());
        QVERIFY(e.controller.toggle());
        QVERIFY(e.display.startOffered());
        QVERIFY(e.waitIdle());
    }

    void autoRefresh() {
        Engine e;
        e.range("127.0.0.1", "127.0.0.2");
        e.settings.autoRefresh = true;
        e.settings.autoRefreshMinutes = 5;
        e.controller.armTimer();
        QVERIFY(e.controller.refreshTimer().isActive());
        QCOMPARE(e.controller.refreshTimer().interval(), 300000);
        e.settings.autoRefreshMinutes = 0;
        e.controller.armTimer();
        QVERIFY(!e.controller.refreshTimer().isActive());
        // A short period for the test: scans repeat, one at a time.
        QSignalSpy finished(&e.controller, &ScanController::scanFinished);
        e.controller.refreshTimer().start(30);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 3, 20000);
        e.settings.autoRefresh = false;
        e.controller.armTimer();
        QVERIFY(!e.controller.refreshTimer().isActive());
        QVERIFY(e.waitIdle());
    }

    void shutdownDuringScanIsBounded() {
        needNamespace();
        auto e = std::make_unique<Engine>();
        e->settings.echoTimeout = 10000;
        e->settings.showDeadHosts = true;
        e->range("127.0.0.200", "127.0.0.220");
        QVERIFY(e->controller.start());
        QTest::qWait(200);
        QElapsedTimer t;
        t.start();
        e->controller.shutdown();
        QVERIFY2(t.elapsed() < 5000, "shutdown waited for the probes' full time-out");
        e.reset();
    }

    // The host names of a custom list: from the hosts file, from the name
    // server (each distinct name asked once, however often it is listed),
    // and none for a name the server does not know. (Last: the test's hosts
    // file and resolver stay with this thread where it cannot go back.)
    void customListHostNames() {
        needNamespace();
        ResolverFilesGuard files;
        QVERIFY2(files.enter("127.0.0.1\tlocalhost\n127.0.0.5 filed.kv\n",
                             "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n"),
                 qPrintable(files.error()));
        DnsResponder server;
        server.addA("dns.kv", {"127.0.0.6"});
        server.addA("silent-host.kv", {"127.0.0.201"});
        QVERIFY(server.start(QStringLiteral("127.0.0.53")));
        Engine e;
        e.controller.setCustomListMode(true);
        const QStringList list{"filed.kv", "dns.kv",   "gone.kv",       "127.0.0.7",
                               "dns.kv",   "filed.kv", "silent-host.kv"};
        for (const QString& a : list)
            e.model.appendRow(a, HostState::Dead);
        QVERIFY(e.controller.start());
        QVERIFY(e.waitIdle());
        QVERIFY(e.messages.isEmpty());
        QStringList alive;
        for (int i = 0; i < e.model.count(); ++i) {
            QVERIFY2(!e.model.isWaiting(i), qPrintable(e.model.caption(i)));
            if (e.model.row(i).state == HostState::Alive)
                alive << e.model.caption(i);
        }
        alive.sort();
        QCOMPARE(alive, (QStringList{"127.0.0.7", "dns.kv", "dns.kv", "filed.kv", "filed.kv"}));
        // Each live row keeps the address its ping reached, for the later steps.
        const QHash<QString, QString> reached{
            {"filed.kv", "127.0.0.5"}, {"dns.kv", "127.0.0.6"}, {"127.0.0.7", "127.0.0.7"}};
        for (int i = 0; i < e.model.count(); ++i) {
            const std::optional<Ipv4Address> a = e.model.address(i);
            if (e.model.row(i).state == HostState::Alive)
                QCOMPARE(a ? a->toString() : QString(), reached.value(e.model.caption(i)));
        }
        // dns.kv, gone.kv and silent-host.kv, once each.
        QCOMPARE(server.questions(), 3);
    }

    // A custom list of names, one of which the name server never answers:
    // while that lookup waits, no probe has gone out, yet the bar shows the
    // lookups that are done.
    void progressMovesDuringNameLookups() {
        needNamespace();
        ResolverFilesGuard files;
        QVERIFY2(files.enter("127.0.0.1\tlocalhost\n",
                             "nameserver 127.0.0.53\noptions timeout:3 attempts:2\n"),
                 qPrintable(files.error()));
        DnsResponder server;
        server.addA("a.kv", {"127.0.0.6"});
        server.addA("b.kv", {"127.0.0.7"});
        server.addA("c.kv", {"127.0.0.8"});
        server.ignore("silent.kv");
        QVERIFY(server.start(QStringLiteral("127.0.0.53")));
        Engine e;
        e.controller.setCustomListMode(true);
        for (const char* name : {"a.kv", "b.kv", "c.kv", "silent.kv"})
            e.model.appendRow(QString::fromLatin1(name), HostState::Dead);
        QVERIFY(e.controller.start());
        QTRY_VERIFY_WITH_TIMEOUT(e.display.progress() > 0, 5000);
        QVERIFY(e.display.progress() < ScanDisplayState::ProgressMax / 2);
        QCOMPARE(e.display.countsText(), ScanDisplayState::countsTextFor(0, 4, 0));
        e.controller.stop();
        QVERIFY(e.waitIdle(5000));
    }

    // Closing the window during a custom list of names that the name server
    // never answers: nothing waits for the lookups, which one after another
    // would take minutes.
    void shutdownDuringNameLookupsIsBounded() {
        needNamespace();
        ResolverFilesGuard files;
        QVERIFY2(files.enter("127.0.0.1\tlocalhost\n",
                             "nameserver 127.0.0.53\noptions timeout:3 attempts:2\n"),
                 qPrintable(files.error()));
        DnsResponder server;
        server.ignore("*");
        QVERIFY(server.start(QStringLiteral("127.0.0.53")));
        auto e = std::make_unique<Engine>();
        e->controller.setCustomListMode(true);
        for (int i = 1; i <= 30; ++i)
            e->model.appendRow(QStringLiteral("host%1.silent.kv").arg(i), HostState::Dead);
        QVERIFY(e->controller.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.questions() > 0, 10000);
        QElapsedTimer t;
        t.start();
        e->controller.shutdown();
        e.reset();
        QVERIFY2(t.elapsed() < 10000, "the close waited for the name lookups");
    }
};

QTEST_GUILESS_MAIN(TestScanController)
#include "tst_scancontroller.moc"
