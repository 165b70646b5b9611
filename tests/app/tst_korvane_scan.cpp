// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end tests of korvane-scan. Every scan runs inside a loopback
// namespace made by the test (127.0.0.5, 127.0.0.9, 127.0.7.0/24 and
// 127.64.0.0/10 silent);
// only the usage errors, which send nothing, run outside one.

#include "platform/BuildConfig.h"
#include "support/NamespaceSocket.h"
#include "support/NetnsGuard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

QStringList addresses(const char* prefix, int first, int last,
                      std::initializer_list<int> without = {}) {
    QStringList out;
    for (int i = first; i <= last; ++i)
        if (std::find(without.begin(), without.end(), i) == without.end())
            out << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
    return out;
}

// The process has a handler for the signal (its SigCgt mask says so).
bool catchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> (signal - 1) & 1) != 0;
    }
    return false;
}

} // namespace

class TestKorvaneScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void usageErrors_data();
    void usageErrors();
    void version_data();
    void version();
    void rangeReport_data();
    void rangeReport();
    void listReport();
    void fullPipeline();
    void interrupt_data();
    void interrupt();
    void interruptNameLookups_data();
    void interruptNameLookups();
    void noIcmpRight();
    void lanScan();

private:
    void needNamespace() const;
    QStringList inNs(const QString& ns, const QStringList& args) const;

    QTemporaryDir m_dir;
    QString m_options;
    QString m_ns;
    QString m_bareNs;
    QString m_lan;
};

void TestKorvaneScan::initTestCase() {
    QVERIFY(m_dir.isValid());
    // An empty options file: every setting at its default, the rest from the command line.
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (geteuid() != 0)
        return;
    m_ns = QStringLiteral("kvscan%1").arg(getpid());
    m_bareNs = QStringLiteral("kvscanbare%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("loopns-up.sh"), {m_ns}));
    QVERIFY(runScript(QStringLiteral("loopns-silent.sh"),
                      {m_ns, QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.9"),
                       QStringLiteral("127.0.7.0/24"), QStringLiteral("127.64.0.0/10")}));
    // A namespace with its defaults: no unprivileged ICMP sockets.
    QCOMPARE(QProcess::execute(QStringLiteral("ip"),
                               {QStringLiteral("netns"), QStringLiteral("add"), m_bareNs}),
             0);
}

void TestKorvaneScan::cleanupTestCase() {
    if (!m_ns.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_ns});
    if (!m_bareNs.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_bareNs});
    if (!m_lan.isEmpty())
        runScript(QStringLiteral("lan-down.sh"), {m_lan});
}

void TestKorvaneScan::needNamespace() const {
    if (geteuid() == 0)
        return;
    if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
        QFAIL("needs root to build a network namespace");
    QSKIP("needs root to build a network namespace");
}

QStringList TestKorvaneScan::inNs(const QString& ns, const QStringList& args) const {
    return QStringList{QStringLiteral("ip"),
                       QStringLiteral("netns"),
                       QStringLiteral("exec"),
                       ns,
                       ScanPath,
                       QStringLiteral("--options"),
                       m_options} +
           args;
}

void TestKorvaneScan::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("message");
    // Arguments that, taken as they were once, would send probes beyond
    // 127/8: such rows run only inside the loopback namespace.
    QTest::addColumn<bool>("contained");
    const QString missing = m_dir.filePath(QStringLiteral("missing.lst"));
    const QString big = m_dir.filePath(QStringLiteral("big.lst"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[IP List]\r\nCount=1048577\r\n1=127.0.0.1\r\n");
    }
    const QStringList two{"127.0.0.1", "127.0.0.2"};
    const QString threads = QStringLiteral("takes a whole number from 1 to 65536, not ");
    const QString timeout = QStringLiteral("takes a whole number from 0 to 3600000, not ");
    const QString ipTimeout = QStringLiteral("takes a whole number from 1 to 3600000, not ");
    QTest::newRow("no range") << QStringList{} << 2 << "give the targets to scan" << false;
    // One address, or several, is a list of targets, each scanned once.
    QTest::newRow("one address") << QStringList{"--only-ip", "127.0.0.1"} << 0 << "" << true;
    QTest::newRow("three addresses")
        << QStringList{"--only-ip", "127.0.0.1", "127.0.0.1", "127.0.0.1"} << 0 << "" << true;
    QTest::newRow("unknown option")
        << QStringList{"--fast", "127.0.0.1", "127.0.0.2"} << 2 << "unknown option --fast" << false;
    QTest::newRow("missing value")
        << QStringList{"127.0.0.1", "127.0.0.2", "-t"} << 2 << "option -t needs a value" << false;
    QTest::newRow("threads not a number")
        << QStringList{"-t", "abc"} + two << 2 << "option -t " + threads + "'abc'" << false;
    QTest::newRow("threads 0") << QStringList{"-t", "0"} + two << 2
                               << "option -t " + threads + "'0'" << false;
    QTest::newRow("threads -1") << QStringList{"-t", "-1"} + two << 2
                                << "option -t " + threads + "'-1'" << false;
    QTest::newRow("threads 65537") << QStringList{"--threads=65537"} + two << 2
                                   << "option --threads " + threads + "'65537'" << false;
    QTest::newRow("parallel 1025")
        << QStringList{"--parallel", "1025"} + two << 2
        << "option --parallel takes a whole number from 1 to 1024, not '1025'" << false;
    QTest::newRow("timeout not a number") << QStringList{"--ip-timeout=12x"} + two << 2
                                          << "option --ip-timeout " + ipTimeout + "'12x'" << false;
    QTest::newRow("timeout -1") << QStringList{"--ip-timeout", "-1"} + two << 2
                                << "option --ip-timeout " + ipTimeout + "'-1'" << false;
    QTest::newRow("timeout one above") << QStringList{"--ip-timeout", "3600001"} + two << 2
                                       << "option --ip-timeout " + ipTimeout + "'3600001'" << false;
    QTest::newRow("timeout past any integer")
        << QStringList{"--port-timeout", "99999999999"} + two << 2
        << "option --port-timeout " + timeout + "'99999999999'" << false;
    QTest::newRow("flag with a value")
        << QStringList{"--only-ip=1"} + two << 2 << "option --only-ip takes no value" << false;
    QTest::newRow("help with a value")
        << QStringList{"--help=yes"} << 2 << "option --help takes no value" << false;
    QTest::newRow("empty port list")
        << QStringList{"-p", ""} + two << 2 << "option -p: the port list '' holds no port" << false;
    QTest::newRow("port list of commas")
        << QStringList{"-p", ",,,"} + two << 2 << "the port list ',,,' holds no port" << false;
    QTest::newRow("port list of a dash")
        << QStringList{"--ports=-"} + two << 2 << "option --ports: the port list '-' holds no port"
        << false;
    QTest::newRow("port list past the port space")
        << QStringList{"-p", "70000"} + two << 2
        << "the port list '70000' holds no port from 0 to 65535 (left out: 70000)" << false;
    QTest::newRow("unknown discovery method")
        << QStringList{"--discovery", "echo,icmp"} + two << 2
        << "option --discovery takes echo, arp or tcp, not 'icmp'" << false;
    QTest::newRow("empty discovery list")
        << QStringList{"--discovery="} + two << 2
        << "option --discovery needs at least one of echo, arp and tcp" << false;
    QTest::newRow("TCP ping ports without a port")
        << QStringList{"--tcp-ping-ports", "http"} + two << 2
        << "option --tcp-ping-ports: the port list 'http' holds no port" << false;
    QTest::newRow("range field not a number")
        << QStringList{"127.0.0.x", "127.0.0.2"} << 2
        << "FIRST '127.0.0.x' is not an IPv4 address (four fields of 0-255" << false;
    // Once read as 127.0.0.1 by carrying into the next field.
    QTest::newRow("field above 255") << QStringList{"383.0.0.1", "127.0.0.5"} << 2
                                     << "FIRST '383.0.0.1' is not an IPv4 address" << false;
    QTest::newRow("last field above 255") << QStringList{"127.0.0.1", "127.0.0.256"} << 2
                                          << "LAST '127.0.0.256' is not an IPv4 address" << false;
    // Two host names are targets, looked up in the namespace's hosts file.
    QTest::newRow("host name") << QStringList{"--only-ip", "localhost", "localhost"} << 0 << ""
                               << true;
    QTest::newRow("three fields") << QStringList{"127.0.0.1", "127.0.1"} << 2
                                  << "LAST '127.0.1' is not an IPv4 address" << false;
    QTest::newRow("negative number")
        << QStringList{"-1", "127.0.0.1"} << 2 << "FIRST '-1' is not an IPv4 address" << false;
    QTest::newRow("whole address space")
        << QStringList{"0.0.0.0", "255.255.255.255"} << 2
        << "The range 0.0.0.0 - 255.255.255.255 holds 4294967296 addresses; a scan takes at most "
           "16777216 (a /8)"
        << true;
    QTest::newRow("one above a /8")
        << QStringList{"128.0.0.0", "127.0.0.0"} << 2
        << "The range 127.0.0.0 - 128.0.0.0 holds 16777217 addresses" << true;
    QTest::newRow("missing list file")
        << QStringList{"--list", missing} << 2 << "cannot read the list file" << false;
    QTest::newRow("list too long")
        << QStringList{"--list", big} << 2 << "claims 1048577 entries" << false;
    QTest::newRow("list with a bad range field")
        << QStringList{"--list", big, "127.0.0.x", "127.0.0.1"} << 2
        << "FIRST '127.0.0.x' is not an IPv4 address" << false;
    QTest::newRow("list with one address") << QStringList{"--list", big, "127.0.0.1"} << 2
                                           << "give both FIRST and LAST or neither" << false;
    QTest::newRow("missing options file")
        << QStringList{"--options", missing, "127.0.0.1", "127.0.0.2"} << 2
        << "cannot read the options file" << false;
    QTest::newRow("output into missing folder")
        << QStringList{"-o", m_dir.filePath(QStringLiteral("no/such/report.txt")), "127.0.0.1",
                       "127.0.0.2"}
        << 2 << "cannot write the report" << false;
    QTest::newRow("help") << QStringList{"--help"} << 0 << "" << false;
    // The limits themselves are taken: one loopback address is scanned.
    QTest::newRow("threads and timeout at their limits")
        << QStringList{"--only-ip", "-t",        "65536",    "--ip-timeout",
                       "3600000",   "127.0.0.1", "127.0.0.1"}
        << 0 << "" << true;
    QTest::newRow("port timeout at its limit")
        << QStringList{"--only-ip", "-t", "1",         "--port-timeout=3600000",
                       "-p",        "7",  "127.0.0.1", "127.0.0.1"}
        << 0 << "" << true;
    QTest::newRow("parallel at its limit")
        << QStringList{"--only-ip", "--parallel=1024", "-p", "7", "127.0.0.1", "127.0.0.1"} << 0
        << "" << true;
}

// Refused before anything is sent: exit 2 and one line on standard error that
// names the argument. With root they run inside the loopback namespace, so a
// refusal that failed would still reach no other host.
void TestKorvaneScan::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(int, rc);
    QFETCH(QString, message);
    QFETCH(bool, contained);
    if (contained)
        needNamespace();
    const Result r = run(m_ns.isEmpty() ? QStringList{ScanPath} + args : inNs(m_ns, args), 30000);
    QCOMPARE(r.rc, rc);
    if (rc == 0) {
        if (args.contains(QLatin1String("--help")))
            QVERIFY(r.out.startsWith("Usage: korvane-scan"));
        else
            QCOMPARE(captions(r.out), QStringList{"127.0.0.1"});
        return;
    }
    QVERIFY(r.out.isEmpty());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.startsWith(QLatin1String("korvane-scan: ")) && err.contains(message),
             qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
}

void TestKorvaneScan::version_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("alone") << QStringList{"--version"};
    // Nothing is scanned: the address is never probed.
    QTest::newRow("with a target") << QStringList{"127.0.0.1", "--version"};
}

void TestKorvaneScan::version() {
    QFETCH(QStringList, args);
    const Result r = run(QStringList{ScanPath} + args, 30000);
    QCOMPARE(r.rc, 0);
    QCOMPARE(r.out, QByteArray("korvane-scan " KORVANE_VERSION "\n"));
    QVERIFY2(r.err.isEmpty(), r.err.constData());
}

void TestKorvaneScan::rangeReport_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("scannedLine");
    QTest::addColumn<QStringList>("rows");
    const QStringList common{"--only-ip", "--ip-timeout", "300"};
    QTest::newRow("live hosts only")
        << common + QStringList{"--hide-dead", "127.0.0.1", "127.0.0.12"}
        << "Scanned IP 127.0.0.1 - 127.0.0.12" << addresses("127.0.0.", 1, 12, {5, 9});
    QTest::newRow("dead hosts shown")
        << common + QStringList{"--show-dead", "127.0.0.1", "127.0.0.12"}
        << "Scanned IP 127.0.0.1 - 127.0.0.12" << addresses("127.0.0.", 1, 12);
    QTest::newRow("swapped ends, one worker")
        << common + QStringList{"--hide-dead", "-t", "1", "127.0.0.12", "127.0.0.1"}
        << "Scanned IP 127.0.0.12 - 127.0.0.1" << addresses("127.0.0.", 1, 12, {5, 9});
    QTest::newRow("last field 0 and 255 skipped")
        << common + QStringList{"--show-dead", "127.0.0.250", "127.0.1.2"}
        << "Scanned IP 127.0.0.250 - 127.0.1.2"
        << addresses("127.0.0.", 250, 254) + addresses("127.0.1.", 1, 2);
}

void TestKorvaneScan::rangeReport() {
    needNamespace();
    QFETCH(QStringList, args);
    QFETCH(QString, scannedLine);
    QFETCH(QStringList, rows);
    const Result r = run(inNs(m_ns, args));
    QVERIFY2(r.rc == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.split('\n');
    QVERIFY(lines.size() > 7);
    QCOMPARE(lines[0], QByteArray("This file was generated by Korvane\r"));
    QCOMPARE(QString::fromUtf8(lines[3]).trimmed(), scannedLine);
    QVERIFY(lines[5].startsWith("IP Address          WorkGroup Name"));
    QCOMPARE(captions(r.out), rows);
}

// A list file: its rows stay (dead ones too), a missing entry reads as
// 0.0.0.0 and is not probed, the list is sorted after the sweep, the report
// goes to the file named by -o.
void TestKorvaneScan::listReport() {
    needNamespace();
    const QString list = m_dir.filePath(QStringLiteral("hosts.lst"));
    {
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[IP List]\r\nCount=4\r\n1=127.0.0.3\r\n2=127.0.0.5\r\n4=127.0.0.2\r\n");
    }
    const QString report = m_dir.filePath(QStringLiteral("report.txt"));
    const Result r = run(
        inNs(m_ns, {"--only-ip", "--ip-timeout", "300", "--stats", "--list", list, "-o", report}));
    QVERIFY2(r.rc == 0, r.err.constData());
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("ping hand-offs: "), r.err.constData());
    // The missing third entry is left out, with a warning.
    QVERIFY2(r.err.contains("gives 4 entries but lacks 1 of them"), r.err.constData());
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("\r\nScanned IP 0.0.0.0 - 0.0.0.0\r\n"));
    QCOMPARE(captions(text), (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.5"}));
}

// Every phase: host information, then the port sweep; a port above 65535,
// and a word, are reported once and left out.
void TestKorvaneScan::fullPipeline() {
    needNamespace();
    const Result r = run(inNs(m_ns, {"--ip-timeout", "300", "--port-timeout", "100", "--hide-dead",
                                     "-p", "7, echo, 70000", "127.0.0.1", "127.0.0.6"}));
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(captions(r.out), addresses("127.0.0.", 1, 6, {5}));
    QCOMPARE(r.err.count("70000"), 1);
    QVERIFY2(r.err.contains("left out: echo, 70000\n"), r.err.constData());
}

void TestKorvaneScan::interrupt_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<int>("endsWithinMs");
    QTest::addColumn<QString>("format");
    const QStringList range{"--only-ip",    "--show-dead", "-t",          "2",
                            "--ip-timeout", "10000",       "127.0.6.250", "127.0.7.254"};
    // The live hosts at the start of the range are found; the rest is never reached.
    const QStringList first = addresses("127.0.6.", 250, 254);
    QTest::newRow("SIGINT") << int(SIGINT) << range << first << 30000 << "text";
    QTest::newRow("SIGTERM") << int(SIGTERM) << range << first << 30000 << "text";
    QTest::newRow("SIGTERM, JSON report") << int(SIGTERM) << range << first << 30000 << "json";
    // Four million silent addresses, dead hosts hidden, no history: nothing
    // to report, and nothing large to build before the program ends.
    const QStringList block{"--only-ip", "--hide-dead", "--no-history", "127.64.0.0/10"};
    QTest::newRow("SIGINT, /10 silent, dead hidden")
        << int(SIGINT) << block << QStringList{} << 5000 << "text";
}

// A long scan stopped by a signal ends soon, exits 130 and still reports
// what it had found, marked as stopped.
void TestKorvaneScan::interrupt() {
    needNamespace();
    QFETCH(int, signal);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, found);
    QFETCH(int, endsWithinMs);
    QFETCH(QString, format);
    QProcess p;
    const QStringList program = inNs(m_ns, arguments + QStringList{"--format", format});
    // A shell may have started this test with the signal ignored; the
    // program keeps an ignored signal ignored.
    p.setChildProcessModifier([] {
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, SIG_DFL);
    });
    p.start(program.first(), program.mid(1));
    QVERIFY(p.waitForStarted());
    // The signal is sent once the program catches it (its scan is set up).
    QTRY_VERIFY_WITH_TIMEOUT(p.state() != QProcess::Running || catchesSignal(p.processId(), signal),
                             120000);
    QTest::qWait(2500);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(endsWithinMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    const QByteArray report = p.readAllStandardOutput();
    if (format == QLatin1String("json")) {
        const QJsonObject o = QJsonDocument::fromJson(report).object();
        QCOMPARE(o.value(QLatin1String("stopped")), QJsonValue(true));
        QVERIFY(o.value(QLatin1String("hosts")).toArray().size() < found.size() + 25);
        return;
    }
    if (!found.isEmpty()) {
        // The banner says how far the scan got, under the scanned range.
        const QList<QByteArray> lines = report.split('\n');
        QVERIFY(lines.size() > 5);
        const QRegularExpression stopped(
            QStringLiteral("^Scan stopped after ([0-9]+) of 261 addresses\r$"));
        const QRegularExpressionMatch m = stopped.match(QString::fromUtf8(lines[4]));
        QVERIFY2(m.hasMatch(), lines[4].constData());
        QVERIFY(m.captured(1).toInt() < 261);
        QCOMPARE(lines[5], QByteArray("\r"));
    }
    const QStringList rows = captions(report);
    for (const QString& a : found)
        QVERIFY2(rows.contains(a), qPrintable(rows.join(QLatin1Char(' '))));
    QVERIFY(rows.size() < found.size() + 25);
}

void TestKorvaneScan::interruptNameLookups_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A list of host names that the name server never answers: a signal ends
// the scan soon, where waiting out each name's lookup in turn would take
// minutes (30 names, 10 seconds each).
void TestKorvaneScan::interruptNameLookups() {
    needNamespace();
    QFETCH(int, signal);
    const QString ns = QStringLiteral("kvscandns%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("loopns-up.sh"), {ns}));
    const auto down = qScopeGuard([&] { runScript(QStringLiteral("loopns-down.sh"), {ns}); });
    // Never read: a name server that takes every question and answers none.
    const int server = udpSocketIn(ns, QStringLiteral("127.0.0.1"), 53);
    QVERIFY(server >= 0);
    const auto closeServer = qScopeGuard([server] { ::close(server); });
    {
        QFile resolv(QStringLiteral("/etc/netns/%1/resolv.conf").arg(ns));
        QVERIFY(resolv.open(QIODevice::WriteOnly | QIODevice::Truncate));
        resolv.write("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    }
    const QString list = m_dir.filePath(QStringLiteral("silent-names.lst"));
    {
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[IP List]\r\nCount=30\r\n");
        for (int i = 1; i <= 30; ++i)
            f.write(QStringLiteral("%1=host%1.silent.kv\r\n").arg(i).toLatin1());
    }
    QProcess p;
    p.setChildProcessModifier([] {
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, SIG_DFL);
    });
    p.start(QStringLiteral("ip"), {"netns", "exec", ns, ScanPath, "--options", m_options,
                                   "--only-ip", "--ip-timeout", "300", "--list", list});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(p.state() != QProcess::Running || catchesSignal(p.processId(), signal),
                             120000);
    // The lookups are under way.
    QTest::qWait(1500);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    // Every row of the list is reported, none of them alive.
    QCOMPARE(captions(p.readAllStandardOutput()).size(), 30);
}

// Neither ICMP socket allowed: exit 1 with the message and the hint.
void TestKorvaneScan::noIcmpRight() {
    needNamespace();
    const Result r = run({"ip", "netns", "exec", m_bareNs, "setpriv", "--bounding-set=-net_raw",
                          "--inh-caps=-net_raw", ScanPath, "--options", m_options, "--only-ip",
                          "127.0.0.1", "127.0.0.2"});
    QCOMPARE(r.rc, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("Unable to get ping handle\n"), r.err.constData());
    QVERIFY(r.err.contains("setcap cap_net_raw+ep"));
}

// A scan from the scanner namespace of a small private LAN: three hosts, one
// of them gone (it answers neither echo nor ARP), two addresses with no host
// at all (their failed address resolution must not count as an answer).
// Every phase runs; the live hosts are on the local subnet, so they get
// NetBIOS requests, which nobody answers.
void TestKorvaneScan::lanScan() {
    needNamespace();
    m_lan = QStringLiteral("kvlan%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("lan-up.sh"), {m_lan, QStringLiteral("3")}));
    QVERIFY(runScript(
        QStringLiteral("loopns-silent.sh"),
        {m_lan + QStringLiteral("-h3"), QStringLiteral("--gone"), QStringLiteral("10.77.0.3")}));
    const Result r = run(inNs(m_lan + QStringLiteral("-scan"),
                              {"--ip-timeout", "500", "--hide-dead", "10.77.0.1", "10.77.0.6"}));
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(captions(r.out), (QStringList{"10.77.0.1", "10.77.0.2", "10.77.0.4"}));
    QVERIFY(runScript(QStringLiteral("lan-down.sh"), {m_lan}));
    QProcess list;
    list.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
    QVERIFY(list.waitForFinished());
    QVERIFY(!list.readAllStandardOutput().contains(m_lan.toLatin1()));
    m_lan.clear();
}

QTEST_GUILESS_MAIN(TestKorvaneScan)
#include "tst_korvane_scan.moc"
