// SPDX-License-Identifier: GPL-3.0-or-later
// MAC and vendor cells on a namespace LAN whose hosts have adapters of
// known addresses (tests/testbed/lan-up.sh):
//   <prefix>-scan  10.83.0.1, 00:0c:29:aa:bb:01: the test program itself
//   <prefix>-h2    10.83.0.2, 00:0c:29:11:22:02: answers pings, no NetBIOS
//   <prefix>-h3    10.83.0.3, 70:b3:d5:f2:f0:03: Samba's nmbd (all-zeros MAC)
//   <prefix>-h4    10.83.0.4, 00:0c:29:15:00:04: drops echo requests (ARP finds it)
//   <prefix>-h5    10.83.0.5, 02:42:ac:11:00:05: locally administered
// Nothing answers at 10.83.0.6 to 10.83.0.9. The registry is the tests' own
// fixture (tests/hostinfo/ieee-data), not the system's.
#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/NodeStatusPhase.h"
#include "hostinfo/VendorRegistry.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "platform/NeighbourTable.h"
#include "scan/ScanContext.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/ResolverFilesGuard.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* BedVariable = "KORVANE_MAC_TESTBED";
const char* NmbdVariable = "KORVANE_MAC_NMBD";
const QString Net = QStringLiteral("10.83.0");
const QString Scanner = QStringLiteral("10.83.0.1");
const QString Plain = QStringLiteral("10.83.0.2");
const QString Samba = QStringLiteral("10.83.0.3");
const QString Silent = QStringLiteral("10.83.0.4");
const QString Random = QStringLiteral("10.83.0.5");
const QString Nobody = QStringLiteral("10.83.0.7");

struct Host {
    const char* ns;
    const char* mac;
};
const Host Hosts[] = {{"scan", "00:0c:29:aa:bb:01"},
                      {"h2", "00:0c:29:11:22:02"},
                      {"h3", "70:b3:d5:f2:f0:03"},
                      {"h4", "00:0c:29:15:00:04"},
                      {"h5", "02:42:ac:11:00:05"}};

bool inside() {
    return qEnvironmentVariableIsSet(BedVariable);
}

QString sourceDir() {
    return qEnvironmentVariable("KORVANE_SOURCE_DIR", QStringLiteral(KORVANE_SOURCE_DIR_DEFAULT));
}

int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Builds the LAN, runs this program inside its scanner namespace, and takes
// everything down again, also when the child fails.
int runInside(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pre = QStringLiteral("kvm%1").arg(QCoreApplication::applicationPid());
    const QString bed = sourceDir() + "/tests/testbed";
    QTemporaryDir nmbdDir;
    qint64 nmbdPid = 0;
    const auto down = [&] {
        if (nmbdPid > 0) {
            ::kill(pid_t(nmbdPid), SIGTERM);
            for (int k = 0; k < 50 && ::kill(pid_t(nmbdPid), 0) == 0; ++k)
                QThread::msleep(100);
            if (::kill(pid_t(nmbdPid), 0) == 0)
                ::kill(pid_t(nmbdPid), SIGKILL);
        }
        run(bed + "/lan-down.sh", {pre});
    };
    bool ok = run(bed + "/lan-up.sh", {pre, "4", Net}) == 0;
    for (const Host& h : Hosts) {
        const QString ns = pre + "-" + h.ns;
        ok = ok && run("ip", {"-n", ns, "link", "set", "dev", "eth0", "down"}) == 0 &&
             run("ip", {"-n", ns, "link", "set", "dev", "eth0", "address", h.mac}) == 0 &&
             run("ip", {"-n", ns, "link", "set", "dev", "eth0", "up"}) == 0;
    }
    ok = ok && run("ip", {"netns", "exec", pre + "-h4", "nft",
                          "add table ip kvm; add chain ip kvm in { type filter hook input "
                          "priority 0; policy accept; }; add rule ip kvm in icmp type "
                          "echo-request drop"}) == 0;
    if (!ok) {
        std::fprintf(stderr, "could not build the test LAN\n");
        down();
        return 1;
    }
    bool nmbdReady = false;
    QByteArray out;
    if (run(bed + "/nbt-nmbd.sh", {pre + "-h3", "KVHOST3", "KVGROUP", nmbdDir.path()}, &out) == 0) {
        nmbdPid = out.trimmed().toLongLong();
        QElapsedTimer t;
        t.start();
        while (!nmbdReady && t.elapsed() < 30000) {
            nmbdReady =
                run("ip", {"netns", "exec", pre + "-scan", "nmblookup", "-A", Samba}, &out) == 0;
            if (!nmbdReady)
                QThread::msleep(500);
        }
    }
    QStringList args{"netns", "exec", pre + "-scan", QCoreApplication::applicationFilePath()};
    for (int k = 1; k < argc; ++k)
        args << QString::fromLocal8Bit(argv[k]);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(BedVariable, pre);
    env.insert(VendorRegistry::FolderVariable, sourceDir() + "/tests/hostinfo/ieee-data");
    if (nmbdReady)
        env.insert(NmbdVariable, "1");
    child.setProcessEnvironment(env);
    child.start("ip", args);
    int rc = 1;
    if (child.waitForFinished(500000))
        rc = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    else
        child.kill();
    down();
    return rc;
}

// The engine as the front ends compose it, with no port phase.
struct Engine {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanSettings settings;
    ScanController controller{model, display, dispatcher, settings};

    Engine() {
        settings.echoesInFlight = 8;
        settings.echoTimeout = 1000;
        settings.showDeadHosts = true;
        controller.setLocalHostAddress(Scanner);
        controller.setInfoPhaseFactory([](const ScanContext& c) { return makeNbtPhase(c); });
    }
    ~Engine() { controller.shutdown(); }
    QString cell(const QString& caption, int k) const {
        const int r = model.indexOfCaption(caption);
        return r < 0 ? QStringLiteral("<no row>") : model.cell(r, k);
    }
};

} // namespace

class TestMacLan : public QObject {
    Q_OBJECT
private slots:
    void init();
    void scan_data();
    void scan();
    void customList();
    void unansweredNeighbour();
};

void TestMacLan::init() {
    if (inside())
        return;
    if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
        QFAIL("the namespace test LAN could not be built");
    QSKIP("needs root to build the namespace test LAN");
}

void TestMacLan::scan_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("2 in flight") << 2;
    QTest::newRow("64 in flight") << 64;
}

// A whole scan of the LAN: the ping sweep fills the neighbour table, the
// information phase takes the MACs from it, however many requests it has in
// flight.
void TestMacLan::scan() {
    QFETCH(int, parallel);
    Engine e;
    e.settings.parallelProbes = parallel;
    e.controller.setStartText(Net + ".1");
    e.controller.setEndText(Net + ".9");
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    QVERIFY(e.controller.start());
    QVERIFY(finished.wait(60000));
    QCOMPARE(e.model.count(), 9);

    const auto check = [&](const QString& host, const QString& mac, const QString& vendor) {
        QCOMPARE(e.cell(host, ResultsModel::CellMac), mac);
        QCOMPARE(e.cell(host, ResultsModel::CellVendor), vendor);
    };
    // The machine's own address, from its interface.
    check(Scanner, "00-0C-29-AA-BB-01", "VMware, Inc.");
    // No NetBIOS server: the table alone.
    check(Plain, "00-0C-29-11-22-02", "Fixture Small Block");
    // Nor a name of NetBIOS: the LAN's hosts file names it, through the
    // reverse lookup that a local host gets then.
    QTRY_COMPARE_WITH_TIMEOUT(e.cell(Plain, ResultsModel::CellHostName), QStringLiteral("h2"),
                              10000);
    check(Random, "02-42-AC-11-00-05", "(random)");
    // Drops echo but answers ARP: live, with the MAC of its reply.
    check(Silent, "00-0C-29-15-00-04", "Fixture VM Subblock");
    // Not live: no MAC; the vendor stays empty.
    check(Net + ".8", "N/S", "");

    if (!qEnvironmentVariableIsSet(NmbdVariable)) {
        if (!QStandardPaths::findExecutable("nmbd", {"/usr/sbin", "/usr/bin"}).isEmpty())
            QFAIL("nmbd is installed but did not answer in the test LAN");
        QSKIP("Samba's nmbd is not installed (scripts/deps.sh --test)");
    }
    // Samba answers with an all-zeros MAC, which gives way to the table's.
    QTRY_VERIFY_WITH_TIMEOUT(e.cell(Samba, ResultsModel::CellHostName).startsWith("KVHOST3"),
                             10000);
    check(Samba, "70-B3-D5-F2-F0-03", "TELEPLATFORMS");
}

// A custom list of host names and of an address with a leading zero: every
// step after the ping asks the host the ping reached, not the caption's text.
void TestMacLan::customList() {
    ResolverFilesGuard files;
    QVERIFY2(files.enter("127.0.0.1\tlocalhost\n10.83.0.2 plain.kv\n10.83.0.3 samba.kv\n",
                         "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n"),
             qPrintable(files.error()));
    Engine e;
    e.controller.setCustomListMode(true);
    for (const char* caption : {"plain.kv", "samba.kv", "10.83.0.05"})
        e.model.appendRow(caption, HostState::Dead);
    QSignalSpy finished(&e.controller, &ScanController::scanFinished);
    QVERIFY(e.controller.start());
    QVERIFY(finished.wait(60000));
    for (int r = 0; r < e.model.count(); ++r)
        QVERIFY2(e.model.state(r) == HostState::Alive, qPrintable(e.model.caption(r)));
    QCOMPARE(e.cell("plain.kv", ResultsModel::CellMac), QStringLiteral("00-0C-29-11-22-02"));
    QCOMPARE(e.cell("plain.kv", ResultsModel::CellVendor), QStringLiteral("Fixture Small Block"));
    // Asked by NetBIOS, which nobody answers there; so it is called by the
    // name it was given as (which the hosts file gives it back too).
    QTRY_COMPARE_WITH_TIMEOUT(e.cell("plain.kv", ResultsModel::CellHostName),
                              QStringLiteral("plain.kv"), 10000);
    QCOMPARE(e.cell("10.83.0.05", ResultsModel::CellMac), QStringLiteral("02-42-AC-11-00-05"));
    QCOMPARE(e.cell("samba.kv", ResultsModel::CellMac), QStringLiteral("70-B3-D5-F2-F0-03"));
    if (!qEnvironmentVariableIsSet(NmbdVariable))
        QSKIP("Samba's nmbd did not answer in the test LAN");
    QTRY_VERIFY_WITH_TIMEOUT(e.cell("samba.kv", ResultsModel::CellHostName).startsWith("KVHOST3"),
                             10000);
    QCOMPARE(e.cell("samba.kv", ResultsModel::CellWorkGroup), QStringLiteral("KVGROUP"));
}

// A row taken as live whose address nobody answers for: the table has it
// only as incomplete or failed, which gives no MAC.
void TestMacLan::unansweredNeighbour() {
    // Any datagram to an address makes the kernel ask for its link-layer address.
    const auto nudge = [](const QString& address) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
        ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
    };
    const auto confirmed = [](const QString& address) {
        const auto table = NeighbourTable::read();
        for (const auto& n : table.value_or(std::vector<NeighbourTable::Entry>{})) {
            if (n.address == ::inet_addr(address.toLatin1().constData()))
                return NeighbourTable::confirmed(n.state);
        }
        return false;
    };
    nudge(Nobody);
    nudge(Plain);
    QTRY_VERIFY_WITH_TIMEOUT(confirmed(Plain), 10000);
    QVERIFY(!confirmed(Nobody));

    Engine e;
    e.model.appendRow(Nobody, HostState::Alive);
    e.model.appendRow(Plain, HostState::Alive);
    auto context = e.controller.scanContext();
    NodeStatusClient nbt(*context);
    bool ended = false;
    nbt.start(context, [&](PhaseEnd) { ended = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    QCOMPARE(e.cell(Nobody, ResultsModel::CellMac), QStringLiteral("N/A"));
    QCOMPARE(e.cell(Nobody, ResultsModel::CellVendor), QString());
    QCOMPARE(e.cell(Plain, ResultsModel::CellMac), QStringLiteral("00-0C-29-11-22-02"));
    QCOMPARE(e.cell(Plain, ResultsModel::CellVendor), QStringLiteral("Fixture Small Block"));
    nbt.shutdown();
}

int main(int argc, char** argv) {
    if (::geteuid() == 0 && !inside())
        return runInside(argc, argv);
    QCoreApplication app(argc, argv);
    TestMacLan t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_maclan.moc"
