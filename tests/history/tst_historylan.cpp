// SPDX-License-Identifier: GPL-3.0-or-later
// Three scans of a namespace LAN (tests/testbed/lan-up.sh) in the window's
// engine, saved in an SQLite history in a temporary XDG_DATA_HOME:
//   <prefix>-scan  10.84.0.1: the test program itself
//   <prefix>-h2    10.84.0.2: always there
//   <prefix>-h3    10.84.0.3: gone (echo and ARP dropped by nft) for the second scan
//   <prefix>-h4    10.84.0.4: another MAC from the second scan on
// Nothing answers at 10.84.0.5.
#include "history/HistoryRecorder.h"
#include "history/HistoryStoreSaver.h"
#include "hostinfo/NodeStatusPhase.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "scan/ScanContext.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const char* BedVariable = "KORVANE_HISTORY_TESTBED";
const QString Net = QStringLiteral("10.84.0");
const QString Kept = Net + ".2";
const QString Leaves = Net + ".3";
const QString Swapped = Net + ".4";

QString bedPrefix() {
    return qEnvironmentVariable(BedVariable);
}

int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool setMac(const QString& ns, const QString& mac) {
    return run("ip", {"-n", ns, "link", "set", "dev", "eth0", "down"}) == 0 &&
           run("ip", {"-n", ns, "link", "set", "dev", "eth0", "address", mac}) == 0 &&
           run("ip", {"-n", ns, "link", "set", "dev", "eth0", "up"}) == 0;
}

// Builds the LAN, runs this program inside its scanner namespace with a
// data folder of its own, and takes everything down again.
int runInside(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pre = QStringLiteral("khw%1").arg(QCoreApplication::applicationPid());
    const QString bed = QStringLiteral(KORVANE_TESTBED_DIR);
    QTemporaryDir data;
    bool ok = data.isValid() && run(bed + "/lan-up.sh", {pre, "3", Net}) == 0 &&
              setMac(pre + "-h4", "02:00:00:00:04:01");
    int rc = 1;
    if (ok) {
        QStringList args{"netns", "exec", pre + "-scan", QCoreApplication::applicationFilePath()};
        for (int k = 1; k < argc; ++k)
            args << QString::fromLocal8Bit(argv[k]);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(BedVariable, pre);
        env.insert("XDG_DATA_HOME", data.path());
        child.setProcessEnvironment(env);
        child.start("ip", args);
        if (child.waitForFinished(300000))
            rc = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
        else
            child.kill();
    } else {
        std::fprintf(stderr, "could not build the test LAN\n");
    }
    run(bed + "/lan-down.sh", {pre});
    return rc;
}

struct Engine {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanSettings settings;
    ScanController controller{model, display, dispatcher, settings};
    HistoryRecorder recorder{controller, HistoryStoreSaver::factory()};
    QStringList failures;

    Engine() {
        settings.echoesInFlight = 8;
        settings.echoTimeout = 1000;
        settings.showDeadHosts = false;
        settings.historyRetention = DefaultHistoryRetention;
        controller.setLocalHostAddress(Net + ".1");
        controller.setInfoPhaseFactory([](const ScanContext& c) { return makeNbtPhase(c); });
        controller.setStartText(Net + ".5");
        controller.setEndText(Net + ".2");
        recorder.showFailure = [this](const QString& m) { failures << m; };
    }
    ~Engine() { controller.shutdown(); }
    bool scan() {
        QSignalSpy applied(&recorder, &HistoryRecorder::changesApplied);
        QSignalSpy failed(&recorder, &HistoryRecorder::saveFailed);
        if (!controller.start())
            return false;
        return QTest::qWaitFor([&] { return applied.count() + failed.count() > 0; }, 120000) &&
               applied.count() == 1;
    }
    // "caption:change" of every row, in the list's order.
    QStringList marks() const {
        QStringList out;
        for (int i = 0; i < model.count(); ++i)
            out << model.caption(i) + u':' + ResultsModel::changeText(model.change(i));
        return out;
    }
};

} // namespace

class TestHistoryLan : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!bedPrefix().isEmpty())
            return;
        if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
            QFAIL("the namespace test LAN could not be built");
        QSKIP("needs root to build the namespace test LAN");
    }

    // A host goes away, another comes back with a new MAC, then the first
    // comes back: the list marks each, and gone hosts get rows of their own.
    void threeScans() {
        const QString pre = bedPrefix();
        Engine e;
        QVERIFY(e.scan());
        // The first scan of the targets has nothing to compare with.
        QCOMPARE(e.marks(), QStringList({Kept + ":", Leaves + ":", Swapped + ":"}));
        QVERIFY(QFile::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/korvane/history.sqlite"));
        const int swapped = e.model.indexOfCaption(Swapped);
        QCOMPARE(e.model.cell(swapped, ResultsModel::CellMac), QStringLiteral("02-00-00-00-04-01"));
        QVERIFY(e.model.seen(swapped));
        const QString leavesMac =
            e.model.cell(e.model.indexOfCaption(Leaves), ResultsModel::CellMac);
        QCOMPARE(leavesMac.count(u'-'), 5);

        QCOMPARE(run("ip", {"netns", "exec", pre + "-h3", "nft",
                            "add table ip khw; add chain ip khw in { type filter hook input "
                            "priority 0; policy accept; }; add rule ip khw in icmp type "
                            "echo-request drop; add table arp khw; add chain arp khw in { type "
                            "filter hook input priority 0; policy drop; }"}),
                 0);
        QVERIFY(setMac(pre + "-h4", "02:00:00:00:04:02"));
        // The scanner must ask again for the host's link-layer address.
        QCOMPARE(run("ip", {"neigh", "flush", "dev", "eth0"}), 0);
        QVERIFY(e.scan());
        QCOMPARE(e.marks(), QStringList({Kept + ":", Swapped + ":Changed", Leaves + ":Gone"}));
        const int gone = e.model.indexOfCaption(Leaves);
        QVERIFY(e.model.isGoneRow(gone));
        QCOMPARE(e.model.state(gone), HostState::Dead);
        // As the first scan saw it.
        QCOMPARE(e.model.cell(gone, ResultsModel::CellMac), leavesMac);
        QVERIFY(
            e.model
                .data(e.model.index(e.model.indexOfCaption(Swapped), 0), ResultsModel::SeenTextRole)
                .toString()
                .contains(QStringLiteral("Previous MAC: 02-00-00-00-04-01")));

        QCOMPARE(run("ip", {"netns", "exec", pre + "-h3", "nft",
                            "delete table ip khw; delete table arp khw"}),
                 0);
        QVERIFY(e.scan());
        // Back again: new against the scan before; the MAC is as last seen.
        QCOMPARE(e.marks(), QStringList({Kept + ":", Leaves + ":New", Swapped + ":"}));
        QVERIFY(e.failures.isEmpty());
    }
};

int main(int argc, char** argv) {
    if (::geteuid() == 0 && bedPrefix().isEmpty())
        return runInside(argc, argv);
    QCoreApplication app(argc, argv);
    TestHistoryLan t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_historylan.moc"
