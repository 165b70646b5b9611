// SPDX-License-Identifier: GPL-3.0-or-later
// Host discovery by korvane-scan, end to end, on namespace LANs that this
// test builds (tests/testbed/lan-up.sh, router-up.sh):
//   <prefix>-scan  10.91.0.1/24 on eth0, the scanner; 10.93.0.1/24 on eth1,
//                  a link without ARP to <prefix>-p1 (static neighbours)
//   <prefix>-h2    10.91.0.2   answers echo
//   <prefix>-h3    10.91.0.3   drops echo, listens on TCP 80
//   <prefix>-h4    10.91.0.4   drops echo, nothing listens: answers ARP only
//   <prefix>-h5/h6 10.91.0.40  both, with different MACs: an address conflict
//   <prefix>-rt    10.91.0.254, the router to the far 10.92.0.0/28; it
//                  rejects everything for 10.92.0.9 with port unreachable
//   <prefix>-f2    10.92.0.2   drops echo and every TCP SYN but to 443,
//                  where it listens
//   <prefix>-f3    10.92.0.3   drops echo; its kernel resets every connect
//   <prefix>-f4    10.92.0.4   answers echo
//   <prefix>-p1    10.93.0.2   answers echo over the link without ARP
// Nothing is at 10.91.0.5-.20, 10.92.0.10 and 10.93.0.3-.4. A second LAN,
// <wide>-*, is one /16 (scanner 10.94.0.1, hosts 10.94.1.2 and 10.94.200.3)
// for a scan stopped with thousands of addresses still to ask.
// Every scan runs inside <prefix>-scan (or <wide>-scan); nothing leaves the
// namespaces, which are removed at the end, also after a failure.

#include "support/NetnsGuard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

const QString HostA = QStringLiteral("10.91.0.2");
const QString HostB = QStringLiteral("10.91.0.3");
const QString HostC = QStringLiteral("10.91.0.4");
const QString Conflicted = QStringLiteral("10.91.0.40");
const QString FarOpen = QStringLiteral("10.92.0.2");
const QString FarReset = QStringLiteral("10.92.0.3");
const QString FarEcho = QStringLiteral("10.92.0.4");
const QString FarRejected = QStringLiteral("10.92.0.9");
const QString FarEmpty = QStringLiteral("10.92.0.10");
const QString PointPeer = QStringLiteral("10.93.0.2");

// The adapters' addresses, as ip(8) takes them; the report's mac and
// conflict columns write them as the program writes every MAC (reportMac).
const QHash<QString, QString> HostMacs{
    {QStringLiteral("h2"), QStringLiteral("02:4b:56:00:00:02")},
    {QStringLiteral("h3"), QStringLiteral("02:4b:56:00:00:03")},
    {QStringLiteral("h4"), QStringLiteral("02:4b:56:00:00:04")},
    {QStringLiteral("h5"), QStringLiteral("02:4b:56:00:00:05")},
    {QStringLiteral("h6"), QStringLiteral("02:4b:56:00:00:06")},
};
const QString ScanEth1Mac = QStringLiteral("02:4b:56:00:01:01");
const QString PointPeerMac = QStringLiteral("02:4b:56:00:01:02");

QString reportMac(const QString& mac) {
    return QString(mac).replace(QLatin1Char(':'), QLatin1Char('-'));
}

// What a test expects of the LAN's MAC cells, by address.
const QHash<QString, QString> LanMacs{
    {HostA, reportMac(HostMacs[QStringLiteral("h2")])},
    {HostB, reportMac(HostMacs[QStringLiteral("h3")])},
    {HostC, reportMac(HostMacs[QStringLiteral("h4")])},
};

// A field the report does not have at all.
const QString Missing = QStringLiteral("<missing>");

// One host of a report, field by field (the CSV header's names); lists
// (ports, seen_by, conflict) blank-separated as in the CSV.
using Row = QHash<QString, QString>;

QHash<QString, Row> csvRows(const QByteArray& bytes) {
    const QList<QStringList> records = readCsv(bytes);
    QHash<QString, Row> rows;
    if (records.isEmpty())
        return rows;
    const QStringList header = records.first();
    for (qsizetype i = 1; i < records.size(); ++i) {
        Row row;
        for (qsizetype k = 0; k < header.size(); ++k)
            row.insert(header[k], k < records[i].size() ? records[i][k] : Missing);
        rows.insert(row.value(QStringLiteral("address")), row);
    }
    return rows;
}

QHash<QString, Row> jsonRows(const QByteArray& bytes) {
    QHash<QString, Row> rows;
    const QJsonArray hosts = QJsonDocument::fromJson(bytes).object()["hosts"].toArray();
    for (const QJsonValue& h : hosts) {
        const QJsonObject o = h.toObject();
        Row row;
        for (auto it = o.begin(); it != o.end(); ++it) {
            QString text;
            if (it->isArray()) {
                QStringList words;
                for (const QJsonValue& w : it->toArray())
                    words << (w.isDouble() ? QString::number(w.toInt()) : w.toString());
                text = words.join(QLatin1Char(' '));
            } else if (it->isBool()) {
                text = it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
            } else {
                text = it->toString();
            }
            row.insert(it.key(), text);
        }
        rows.insert(row.value(QStringLiteral("address")), row);
    }
    return rows;
}

QStringList words(const Row& row, const char* field) {
    return row.value(QLatin1String(field), Missing).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Checks one host against "ADDRESS alive|dead WORD...": every WORD must be
// in its seen_by, "!WORD" must not, "tcp:*" is any TCP port, and "only"
// allows nothing else there. A dead host was seen by nobody and has no MAC.
QString mismatch(const QHash<QString, Row>& rows, const QString& expectation) {
    const QStringList parts = expectation.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString& address = parts[0];
    if (!rows.contains(address))
        return QStringLiteral("%1: no row").arg(address);
    const Row& row = rows[address];
    const bool alive = parts[1] == QLatin1String("alive");
    if (row.value(QStringLiteral("alive")) != (alive ? "true" : "false"))
        return QStringLiteral("%1: alive is '%2'").arg(address, row.value("alive"));
    const QStringList seen = words(row, "seen_by");
    const QString seenText = row.value(QStringLiteral("seen_by"), Missing);
    if (!alive) {
        if (!seen.isEmpty())
            return QStringLiteral("%1: dead but seen by '%2'").arg(address, seenText);
        if (!row.value(QStringLiteral("mac")).isEmpty())
            return QStringLiteral("%1: dead but has MAC %2").arg(address, row.value("mac"));
        return {};
    }
    const auto has = [&](const QString& word) {
        if (word == QLatin1String("tcp:*"))
            return std::any_of(seen.begin(), seen.end(), [](const QString& w) {
                return w.startsWith(QLatin1String("tcp:"));
            });
        return seen.contains(word);
    };
    QStringList wanted;
    bool only = false;
    for (const QString& word : parts.mid(2)) {
        if (word == QLatin1String("only")) {
            only = true;
        } else if (word.startsWith(QLatin1Char('!'))) {
            if (has(word.mid(1)))
                return QStringLiteral("%1: seen by '%2', not wanted: %3")
                    .arg(address, seenText, word.mid(1));
        } else {
            if (!has(word))
                return QStringLiteral("%1: seen by '%2', wanted: %3").arg(address, seenText, word);
            wanted << word;
        }
    }
    if (only && seen.size() != wanted.size())
        return QStringLiteral("%1: seen by '%2', wanted only '%3'")
            .arg(address, seenText, wanted.join(' '));
    // A TCP word names one of the ports it was told to try.
    for (const QString& w : seen) {
        if (w.startsWith(QLatin1String("tcp:")) && w.mid(4).toInt() <= 0)
            return QStringLiteral("%1: seen by '%2', no port in %3").arg(address, seenText, w);
    }
    return {};
}

// A TCP socket listening on address:port inside the namespace ns.
int listenIn(const QString& ns, const QString& address, uint16_t port) {
    int fd = -1;
    std::thread([&] {
        if (!NetnsGuard::enterNamed(ns))
            return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 64) != 0) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }).join();
    return fd;
}

// The input filter a host's nft rules go into.
QString inputFilter(const QString& rules) {
    return QStringLiteral("add table ip kvd; add chain ip kvd in { type filter hook input priority "
                          "0; policy accept; }; ") +
           rules;
}
const QString DropEcho = QStringLiteral("add rule ip kvd in icmp type echo-request drop");

// Removes the test's LANs when the test object goes, however it ends.
struct LanTeardown {
    QStringList prefixes;
    QList<int> fds;
    void operator()() {
        for (int fd : std::as_const(fds))
            ::close(fd);
        fds.clear();
        for (const QString& p : std::as_const(prefixes))
            runScript(QStringLiteral("lan-down.sh"), {p});
        prefixes.clear();
    }
    ~LanTeardown() { (*this)(); }
};

} // namespace

class TestScanDiscovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void localSubnet_data();
    void localSubnet();
    void offSubnet_data();
    void offSubnet();
    void addressConflict_data();
    void addressConflict();
    void linkWithoutArp();
    void withoutRawSockets();
    void stopWithArpQueued_data();
    void stopWithArpQueued();
    void subnetLargerThanTable();

private:
    void needLan() const;
    bool sh(const QStringList& command) const;
    bool buildLan();
    bool buildWideLan();
    Result scan(const QStringList& args, int timeoutMs = 120000) const;
    static QString checkAll(const QHash<QString, Row>& rows, const QStringList& expectations);

    QTemporaryDir m_dir;
    QString m_options;
    QString m_prefix;
    QString m_wide;
    bool m_ready = false;
    LanTeardown m_teardown;
};

bool TestScanDiscovery::sh(const QStringList& command) const {
    const Result r = run(command, 60000);
    if (r.rc != 0)
        qWarning("failed (%d): %s\n%s", r.rc, qPrintable(command.join(' ')), r.err.constData());
    return r.rc == 0;
}

bool TestScanDiscovery::buildLan() {
    const QString p = m_prefix;
    const auto ns = [&](const char* name) { return p + QLatin1Char('-') + QLatin1String(name); };
    m_teardown.prefixes << p;
    if (!runScript(QStringLiteral("lan-up.sh"),
                   {p, QStringLiteral("5"), QStringLiteral("10.91.0")}))
        return false;
    for (auto it = HostMacs.begin(); it != HostMacs.end(); ++it) {
        const QString host = p + QLatin1Char('-') + it.key();
        if (!sh({"ip", "-n", host, "link", "set", "dev", "eth0", "down"}) ||
            !sh({"ip", "-n", host, "link", "set", "dev", "eth0", "address", it.value()}) ||
            !sh({"ip", "-n", host, "link", "set", "dev", "eth0", "up"}))
            return false;
    }
    for (const char* h : {"h5", "h6"}) {
        if (!sh({"ip", "-n", ns(h), "addr", "flush", "dev", "eth0"}) ||
            !sh({"ip", "-n", ns(h), "addr", "add", Conflicted + "/24", "dev", "eth0"}))
            return false;
    }
    if (!sh({"ip", "netns", "exec", ns("h3"), "nft", inputFilter(DropEcho)}) ||
        !sh({"ip", "netns", "exec", ns("h4"), "nft", inputFilter(DropEcho)}))
        return false;

    if (!runScript(QStringLiteral("router-up.sh"), {p, "3", "10.91.0", "10.92.0", "28"}))
        return false;
    if (!sh({"ip", "netns", "exec", ns("f2"), "nft",
             inputFilter(DropEcho + "; add rule ip kvd in tcp dport != 443 drop")}) ||
        !sh({"ip", "netns", "exec", ns("f3"), "nft", inputFilter(DropEcho)}) ||
        !sh({"ip", "netns", "exec", ns("rt"), "nft",
             "add table ip kvd; add chain ip kvd through { type filter hook forward priority 0; "
             "policy accept; }; add rule ip kvd through ip daddr " +
                 FarRejected + " reject with icmp type port-unreachable"}))
        return false;

    // The link without ARP: both ends know each other's adapter statically.
    if (!sh({"ip", "netns", "add", ns("p1")}) ||
        !sh({"ip", "-n", ns("p1"), "link", "set", "lo", "up"}) ||
        !sh({"ip", "-n", ns("scan"), "link", "add", "eth1", "type", "veth", "peer", "name", "eth0",
             "netns", ns("p1")}) ||
        !sh({"ip", "-n", ns("scan"), "link", "set", "eth1", "address", ScanEth1Mac, "arp",
             "off"}) ||
        !sh({"ip", "-n", ns("p1"), "link", "set", "eth0", "address", PointPeerMac}) ||
        !sh({"ip", "-n", ns("scan"), "addr", "add", "10.93.0.1/24", "dev", "eth1"}) ||
        !sh({"ip", "-n", ns("p1"), "addr", "add", PointPeer + "/24", "dev", "eth0"}) ||
        !sh({"ip", "-n", ns("scan"), "link", "set", "eth1", "up"}) ||
        !sh({"ip", "-n", ns("p1"), "link", "set", "eth0", "up"}) ||
        !sh({"ip", "-n", ns("scan"), "neigh", "replace", PointPeer, "lladdr", PointPeerMac, "dev",
             "eth1", "nud", "permanent"}) ||
        !sh({"ip", "-n", ns("p1"), "neigh", "replace", "10.93.0.1", "lladdr", ScanEth1Mac, "dev",
             "eth0", "nud", "permanent"}))
        return false;
    // Counts every ARP message that reaches the peer.
    if (!sh({"ip", "netns", "exec", ns("p1"), "nft",
             "add table arp kvd; add chain arp kvd in { type filter hook input priority 0; "
             "policy accept; }; add rule arp kvd in counter"}))
        return false;

    const int b = listenIn(ns("h3"), HostB, 80);
    const int r1 = listenIn(ns("f2"), FarOpen, 443);
    if (b >= 0)
        m_teardown.fds << b;
    if (r1 >= 0)
        m_teardown.fds << r1;
    return b >= 0 && r1 >= 0;
}

bool TestScanDiscovery::buildWideLan() {
    const QString p = m_wide;
    m_teardown.prefixes << p;
    if (!runScript(QStringLiteral("lan-up.sh"),
                   {p, QStringLiteral("2"), QStringLiteral("10.94.0")}))
        return false;
    const QList<QPair<QString, QString>> addresses{
        {p + "-scan", "10.94.0.1/16"}, {p + "-h2", "10.94.1.2/16"}, {p + "-h3", "10.94.200.3/16"}};
    for (const auto& [ns, address] : addresses) {
        if (!sh({"ip", "-n", ns, "addr", "flush", "dev", "eth0"}) ||
            !sh({"ip", "-n", ns, "addr", "add", address, "dev", "eth0"}))
            return false;
    }
    return true;
}

void TestScanDiscovery::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Read by the scans run as an ordinary user too.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(m_options, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadOther));
    if (geteuid() != 0)
        return;
    m_prefix = QStringLiteral("kvd%1").arg(getpid());
    m_wide = QStringLiteral("kvw%1").arg(getpid());
    QVERIFY2(buildLan(), "could not build the test LAN");
    QVERIFY2(buildWideLan(), "could not build the /16 LAN");
    m_ready = true;
}

void TestScanDiscovery::cleanupTestCase() {
    m_teardown();
}

void TestScanDiscovery::needLan() const {
    if (geteuid() != 0) {
        if (NetnsGuard::required())
            QFAIL("needs root to build the namespace LANs");
        QSKIP("needs root to build the namespace LANs");
    }
    QVERIFY2(m_ready, "the namespace LANs were not built");
}

Result TestScanDiscovery::scan(const QStringList& args, int timeoutMs) const {
    return runProgram(QStringLiteral("ip"),
                      QStringList{"netns", "exec", m_prefix + "-scan", ScanPath, "--options",
                                  m_options, "--no-history"} +
                          args,
                      timeoutMs);
}

QString TestScanDiscovery::checkAll(const QHash<QString, Row>& rows,
                                    const QStringList& expectations) {
    QStringList faults;
    for (const QString& e : expectations) {
        const QString fault = mismatch(rows, e);
        if (!fault.isEmpty())
            faults << fault;
    }
    return faults.join(QStringLiteral("; "));
}

void TestScanDiscovery::localSubnet_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<bool>("macs");
    QTest::addColumn<QStringList>("expected");
    QStringList empties;
    for (int i = 5; i <= 20; ++i)
        empties << QStringLiteral("10.91.0.%1 dead").arg(i);
    const QStringList allFound{HostA + " alive echo arp", HostB + " alive arp !echo",
                               HostC + " alive arp !echo"};
    // Two echo requests in flight and a long echo time-out: waiting for the
    // echoes of the addresses nobody holds would take well over the bound;
    // ARP tells at once that nobody is there.
    const QStringList slowEcho{"-t", "2", "--ip-timeout", "5000"};
    QTest::newRow("defaults") << slowEcho << 30000 << true << allFound + empties;
    QTest::newRow("ping only") << slowEcho + QStringList{"--only-ip"} << 30000 << false
                               << allFound + empties;
    // Echo alone is what the sweep did before it had ARP.
    QTest::newRow("echo only") << QStringList{"--discovery", "echo", "--ip-timeout", "1000"}
                               << 60000 << true
                               << QStringList{HostA + " alive echo only", HostB + " dead",
                                              HostC + " dead"} +
                                      empties;
}

// The scanner's own subnet: a host that answers nothing but ARP is alive,
// with its MAC, and an address that nobody holds ends as soon as ARP says so.
void TestScanDiscovery::localSubnet() {
    needLan();
    QFETCH(QStringList, args);
    QFETCH(int, boundMs);
    QFETCH(bool, macs);
    QFETCH(QStringList, expected);
    const Result r =
        scan(args + QStringList{"--format", "csv", "--show-dead", HostA, "10.91.0.20"}, boundMs);
    QVERIFY2(r.rc != -1, "the scan did not end within the bound");
    QVERIFY2(r.rc == 0, r.err.constData());
    const QHash<QString, Row> rows = csvRows(r.out);
    QCOMPARE(rows.size(), 19);
    const QString faults = checkAll(rows, expected);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    if (!macs)
        return;
    for (const QString& e : expected) {
        const QString address = e.section(QLatin1Char(' '), 0, 0);
        if (e.contains(QLatin1String(" alive")))
            QVERIFY2(rows[address]["mac"].compare(LanMacs[address], Qt::CaseInsensitive) == 0,
                     qPrintable(address + ": " + rows[address]["mac"]));
    }
}

void TestScanDiscovery::offSubnet_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    const QStringList alwaysDead{FarRejected + " dead", FarEmpty + " dead"};
    const QStringList byDefault =
        QStringList{FarOpen + " alive tcp:443 only", FarReset + " alive tcp:* only",
                    FarEcho + " alive echo !arp"} +
        alwaysDead;
    QTest::newRow("defaults") << "csv" << QStringList{} << byDefault;
    QTest::newRow("defaults, JSON") << "json" << QStringList{} << byDefault;
    QTest::newRow("echo and ARP") << "csv" << QStringList{"--discovery", "echo,arp"}
                                  << QStringList{FarOpen + " dead", FarReset + " dead",
                                                 FarEcho + " alive echo only"} +
                                         alwaysDead;
    QTest::newRow("TCP on 443 only")
        << "csv" << QStringList{"--tcp-ping-ports", "443"}
        << QStringList{FarOpen + " alive tcp:443 only", FarReset + " alive tcp:443 only",
                       FarEcho + " alive echo !arp"} +
               alwaysDead;
    // Nothing answers on 8080 at FarOpen: its SYNs are dropped.
    QTest::newRow("TCP on 8080 only")
        << "csv" << QStringList{"--tcp-ping-ports", "8080"}
        << QStringList{FarOpen + " dead", FarReset + " alive tcp:8080 only",
                       FarEcho + " alive echo !arp"} +
               alwaysDead;
    QTest::newRow("TCP alone") << "csv" << QStringList{"--discovery", "tcp"}
                               << QStringList{FarOpen + " alive tcp:443 only",
                                              FarReset + " alive tcp:* only",
                                              FarEcho + " alive tcp:* !echo"} +
                                      alwaysDead;
}

// Behind a router: a host is alive when it answers a connect, with a SYN-ACK
// or a reset; the router's ICMP errors for the others count for nothing.
void TestScanDiscovery::offSubnet() {
    needLan();
    QFETCH(QString, format);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    const Result r = scan(args + QStringList{"--format", format, "--show-dead", "--ip-timeout",
                                             "1000", "10.92.0.2-10.92.0.4", FarRejected, FarEmpty});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QHash<QString, Row> rows =
        format == QLatin1String("csv") ? csvRows(r.out) : jsonRows(r.out);
    QCOMPARE(rows.size(), 5);
    const QString faults = checkAll(rows, expected);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    // A router between: no host beyond it has a MAC of its own here.
    for (const QString& a : {FarOpen, FarReset, FarEcho})
        QCOMPARE(rows[a]["mac"], QString());
}

void TestScanDiscovery::addressConflict_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << "csv";
    QTest::newRow("JSON") << "json";
}

// Two adapters answer ARP for one address: the row says which.
void TestScanDiscovery::addressConflict() {
    needLan();
    QFETCH(QString, format);
    const Result r = scan({"--format", format, "--show-dead", HostA, Conflicted + "/32"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QHash<QString, Row> rows =
        format == QLatin1String("csv") ? csvRows(r.out) : jsonRows(r.out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[Conflicted]["alive"], QStringLiteral("true"));
    QStringList conflict = words(rows[Conflicted], "conflict");
    conflict.sort();
    QCOMPARE(conflict, (QStringList{reportMac(HostMacs["h5"]).toUpper(),
                                    reportMac(HostMacs["h6"]).toUpper()}));
    // The MAC cell holds one of them.
    const QString mac = rows[Conflicted]["mac"].toLower();
    QVERIFY2(mac == reportMac(HostMacs["h5"]) || mac == reportMac(HostMacs["h6"]), qPrintable(mac));
    // One adapter alone is no conflict.
    QCOMPARE(rows[HostA]["alive"], QStringLiteral("true"));
    QCOMPARE(rows[HostA].value("conflict", Missing), QString());
}

// The scanner's link to 10.93.0.0/24 has ARP off: echo finds the peer, and
// nothing tries ARP there or complains about it.
void TestScanDiscovery::linkWithoutArp() {
    needLan();
    const Result r = scan(
        {"--format", "csv", "--only-ip", "--show-dead", "--ip-timeout", "1000", "10.93.0.2-4"});
    QVERIFY2(r.rc == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    const QHash<QString, Row> rows = csvRows(r.out);
    QCOMPARE(rows.size(), 3);
    const Result counter =
        run({"ip", "netns", "exec", m_prefix + "-p1", "nft", "list", "table", "arp", "kvd"});
    QCOMPARE(counter.rc, 0);
    QVERIFY2(counter.out.contains("counter packets 0 "), counter.out.constData());
    const QString faults =
        checkAll(rows, {PointPeer + " alive echo only", "10.93.0.3 dead", "10.93.0.4 dead"});
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

// An ordinary user: no raw sockets, ICMP datagram sockets allowed. The
// kernel's neighbour table still tells who answered ARP.
void TestScanDiscovery::withoutRawSockets() {
    needLan();
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY(QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777)));
    const QString report = out.filePath(QStringLiteral("report.csv"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), out.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QStringList args{"netns",
                           "exec",
                           m_prefix + "-scan",
                           "setpriv",
                           "--reuid=65534",
                           "--regid=65534",
                           "--clear-groups",
                           "--inh-caps=-all",
                           "--bounding-set=-all",
                           ScanPath,
                           "--options",
                           m_options,
                           "--no-history",
                           "--format",
                           "csv",
                           "--show-dead",
                           "--ip-timeout",
                           "1000",
                           "-o",
                           report,
                           HostA,
                           HostC,
                           "10.91.0.5"};
    const Result r = runProgram(QStringLiteral("ip"), args, 120000, env);
    QVERIFY2(r.rc == 0, r.err.constData());
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QHash<QString, Row> rows = csvRows(f.readAll());
    QCOMPARE(rows.size(), 3);
    const QString faults = checkAll(
        rows, {HostA + " alive echo !arp", HostC + " alive neighbour only", "10.91.0.5 dead"});
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    QVERIFY2(rows[HostC]["mac"].compare(LanMacs[HostC], Qt::CaseInsensitive) == 0,
             qPrintable(rows[HostC]["mac"]));
}

void TestScanDiscovery::stopWithArpQueued_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << "csv";
    QTest::newRow("JSON") << "json";
}

// A whole /16 of the scanner's own subnet stopped a second in: it ends soon,
// says it was interrupted, and its report is whole.
void TestScanDiscovery::stopWithArpQueued() {
    needLan();
    QFETCH(QString, format);
    const QString report = m_dir.filePath(QStringLiteral("stopped.") + format);
    QFile::remove(report);
    QProcess p;
    // `ip netns exec` becomes korvane-scan: the signal goes to it.
    p.start(QStringLiteral("ip"), {"netns", "exec", m_wide + "-scan", ScanPath, "--options",
                                   m_options, "--no-history", "--format", format, "--show-dead",
                                   "--ip-timeout", "1000", "-o", report, "10.94.0.0/16"});
    QVERIFY(p.waitForStarted());
    QThread::msleep(1000);
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        QFAIL("korvane-scan did not end within 10 s of SIGTERM");
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (format == QLatin1String("csv")) {
        QVERIFY(bytes.endsWith("\r\n"));
        const QList<QStringList> records = readCsv(bytes);
        QVERIFY(!records.isEmpty());
        QVERIFY(records[0].join(',').startsWith(QLatin1String("address,alive,")));
        for (const QStringList& record : records)
            QVERIFY2(record.size() == records[0].size(), qPrintable(record.join(',')));
    } else {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(bytes, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o["stopped"], QJsonValue(true));
        QVERIFY(o["hosts"].isArray());
    }
}

// Without CAP_NET_RAW a /16 of the scanner's own subnet is more than the
// kernel's neighbour table holds: the user is told so at once, and a stop
// still ends the scan.
void TestScanDiscovery::subnetLargerThanTable() {
    needLan();
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY(QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777)));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), out.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("ip"),
            {"netns", "exec", m_wide + "-scan", "setpriv", "--reuid=65534", "--regid=65534",
             "--clear-groups", "--inh-caps=-all", "--bounding-set=-all", ScanPath, "--options",
             m_options, "--no-history", "--format", "csv", "-o",
             out.filePath(QStringLiteral("wide.csv")), "10.94.0.0/16"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    for (int i = 0; i < 200 && !err.contains("neighbour table"); ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    QVERIFY2(err.contains("neighbour table"), err.constData());
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        QFAIL("korvane-scan did not end within 10 s of SIGTERM");
    }
    QCOMPARE(p.exitCode(), 130);
}

QTEST_GUILESS_MAIN(TestScanDiscovery)
#include "tst_scan_discovery.moc"
