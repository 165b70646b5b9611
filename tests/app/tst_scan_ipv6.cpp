// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan with IPv6 targets, end to end: every scan runs in a loopback
// namespace of the test's own where 2001:db8:aa::/120 is local (each of its
// addresses answers the echo, as a host would), some of those addresses drop
// the echo, and nothing else is routed, so no probe leaves it.

#include "support/NamespaceSocket.h"
#include "support/NetnsGuard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

class TestScanIpv6 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void targets_data();
    void targets();
    void refused_data();
    void refused();
    void csvReport();
    void textReportWidensItsAddressColumn();
    void listFile();
    void namesInFamilies_data();
    void namesInFamilies();
    void reverseNameThroughIp6Arpa();
    void portsOverIpv6();

private:
    void needNamespace() const;
    Result run(const QStringList& args) const;
    // address -> alive, in the report's order.
    QList<std::pair<QString, bool>> hostsOf(const QByteArray& json) const;

    QTemporaryDir m_dir;
    QString m_options;
    QString m_ns;
};

void TestScanIpv6::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (geteuid() != 0)
        return;
    m_ns = QStringLiteral("kvipv6%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("loopns-up.sh"), {m_ns}));
    const auto in = [this](const QStringList& args) {
        return runProgram(QStringLiteral("ip"), QStringList{"netns", "exec", m_ns} + args).rc == 0;
    };
    QVERIFY(in({"ip", "-6", "route", "add", "local", "2001:db8:aa::/120", "dev", "lo"}));
    QFile hosts(QStringLiteral("/etc/netns/%1/hosts").arg(m_ns));
    QVERIFY(hosts.open(QIODevice::Append));
    hosts.write("127.0.0.3 both.test\n"
                "2001:db8:aa::9 both.test\n"
                "2001:db8:aa::a six.test\n"
                "127.0.0.4 four.test\n");
    hosts.close();
    QVERIFY(in({"nft", "add table ip6 kvsilent; "
                       "add chain ip6 kvsilent input { type filter hook input priority 0; }; "
                       "add rule ip6 kvsilent input icmpv6 type echo-request "
                       "ip6 daddr { 2001:db8:aa::5, 2001:db8:aa::20-2001:db8:aa::2f } drop"}));
}

void TestScanIpv6::cleanupTestCase() {
    if (!m_ns.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_ns});
}

void TestScanIpv6::needNamespace() const {
    if (geteuid() == 0)
        return;
    if (NetnsGuard::required())
        QFAIL("needs root to build a network namespace");
    QSKIP("needs root to build a network namespace");
}

Result TestScanIpv6::run(const QStringList& args) const {
    return runProgram(QStringLiteral("ip"),
                      QStringList{"netns", "exec", m_ns, ScanPath, "--options", m_options} + args);
}

QList<std::pair<QString, bool>> TestScanIpv6::hostsOf(const QByteArray& json) const {
    QList<std::pair<QString, bool>> out;
    for (const QJsonValue& h : QJsonDocument::fromJson(json).object()["hosts"].toArray())
        out.append({h["address"].toString(), h["alive"].toBool()});
    return out;
}

void TestScanIpv6::targets_data() {
    QTest::addColumn<QStringList>("targets");
    // Every address of the report in its order, "-" before a dead one.
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("a block, one host silent")
        << QStringList{"2001:db8:aa::/125", "2001:DB8:AA::5"}
        << QStringList{"2001:db8:aa::",  "2001:db8:aa::1",  "2001:db8:aa::2", "2001:db8:aa::3",
                       "2001:db8:aa::4", "-2001:db8:aa::5", "2001:db8:aa::6", "2001:db8:aa::7"};
    QTest::newRow("a range by its last group")
        << QStringList{"2001:db8:aa::1e-21"}
        << QStringList{"2001:db8:aa::1e", "2001:db8:aa::1f", "-2001:db8:aa::20",
                       "-2001:db8:aa::21"};
    QTest::newRow("both families, IPv4 first, each in order")
        << QStringList{"2001:db8:aa::ff", "127.0.0.2", "::1", "2001:db8:bb::1", "127.0.0.1"}
        << QStringList{"127.0.0.1", "127.0.0.2", "::1", "2001:db8:aa::ff", "-2001:db8:bb::1"};
}

// A host is live only when its echo came back; the addresses are written as
// RFC 5952 has them, IPv4 rows before IPv6 ones, each numerically.
void TestScanIpv6::targets() {
    needNamespace();
    QFETCH(QStringList, targets);
    QFETCH(QStringList, hosts);
    const Result r =
        run(QStringList{"--format", "json", "--only-ip", "--ip-timeout", "500", "--show-dead"} +
            targets);
    QVERIFY2(r.rc == 0, r.err.constData());
    QStringList got;
    for (const auto& [address, alive] : hostsOf(r.out))
        got << (alive ? address : QLatin1Char('-') + address);
    QCOMPARE(got, hosts);
}

void TestScanIpv6::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("a /103") << QStringList{"2001:db8::/103"} << "'2001:db8::/103'";
    QTest::newRow("not hex") << QStringList{"127.0.0.1", "2001:db8::g"} << "'2001:db8::g'";
    QTest::newRow("two ::") << QStringList{"1::2::3"} << "'1::2::3'";
    QTest::newRow("no such interface") << QStringList{"fe80::1%kvnosuch0"} << "'kvnosuch0'";
}

// Refused before anything is sent: exit 2, one line naming the target.
void TestScanIpv6::refused() {
    needNamespace();
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Result r = run(QStringList{"--only-ip"} + args);
    QCOMPARE(r.rc, 2);
    QVERIFY(r.out.isEmpty());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.startsWith(QLatin1String("korvane-scan: ")) && err.contains(message),
             qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
}

void TestScanIpv6::csvReport() {
    needNamespace();
    const Result r = run(
        {"--format", "csv", "--only-ip", "--ip-timeout", "500", "--show-dead", "2001:db8:aa::4-6"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QList<QStringList> records = readCsv(r.out);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[1].mid(0, 2), (QStringList{"2001:db8:aa::4", "true"}));
    QCOMPARE(records[2].mid(0, 2), (QStringList{"2001:db8:aa::5", "false"}));
    QCOMPARE(records[3].mid(0, 2), (QStringList{"2001:db8:aa::6", "true"}));
}

// IPv6 addresses do not fit the usual 20 characters: with one in the
// report every row's address column is 40 wide.
void TestScanIpv6::textReportWidensItsAddressColumn() {
    needNamespace();
    const Result r =
        run({"--only-ip", "--ip-timeout", "500", "--show-dead", "127.0.0.1", "2001:db8:aa::7"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.split('\n');
    QVERIFY(lines.size() > 8);
    // The banner names the list's lowest and highest address.
    QCOMPARE(QString::fromUtf8(lines[3]).trimmed(),
             QStringLiteral("Scanned IP 127.0.0.1 - 2001:db8:aa::7"));
    QString header = QString::fromUtf8(lines[5]);
    QVERIFY2(header.startsWith(QStringLiteral("IP Address").leftJustified(40) + "WorkGroup"),
             qPrintable(header));
    QStringList rows;
    for (int i = 7; i < lines.size(); ++i) {
        if (!lines[i].trimmed().isEmpty())
            rows << QString::fromUtf8(lines[i]).remove(u'\r');
    }
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], QStringLiteral("127.0.0.1").leftJustified(rows[0].size()));
    QCOMPARE(rows[1], QStringLiteral("2001:db8:aa::7").leftJustified(rows[1].size()));
    QCOMPARE(rows[0].size(), header.remove(u'\r').size());
}

// An address list file holds IPv6 entries as captions like any other; an
// entry whose zone names no interface here is not probed, and the scan goes
// on with a notice.
void TestScanIpv6::listFile() {
    needNamespace();
    const QString path = m_dir.filePath(QStringLiteral("list.lst"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[IP List]\r\nCount=5\r\n1=2001:db8:aa::10\r\n2=2001:db8:aa::2f\r\n3=::1\r\n"
            "4=fe80::1%kvnosuch0\r\n5=127.0.0.1\r\n");
    f.close();
    const Result r = run(
        {"--format", "json", "--only-ip", "--ip-timeout", "500", "--show-dead", "--list", path});
    QVERIFY2(r.rc == 0, r.err.constData());
    QVERIFY2(r.err.contains("kvnosuch0"), r.err.constData());
    QList<std::pair<QString, bool>> hosts = hostsOf(r.out);
    std::sort(hosts.begin(), hosts.end());
    const QList<std::pair<QString, bool>> expected{{"127.0.0.1", true},
                                                   {"2001:db8:aa::10", true},
                                                   {"2001:db8:aa::2f", false},
                                                   {"::1", true},
                                                   {"fe80::1%kvnosuch0", false}};
    QCOMPARE(hosts, expected);
}

void TestScanIpv6::namesInFamilies_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("IPv4 unless told")
        << QStringList{"both.test", "four.test"} << QStringList{"127.0.0.3", "127.0.0.4"};
    QTest::newRow("-6") << QStringList{"-6", "both.test", "six.test"}
                        << QStringList{"2001:db8:aa::9", "2001:db8:aa::a"};
    QTest::newRow("-46, a name with one family")
        << QStringList{"-46", "both.test", "six.test", "four.test"}
        << QStringList{"127.0.0.3", "127.0.0.4", "2001:db8:aa::9", "2001:db8:aa::a"};
}

// A host name gives its first address of each family asked for.
void TestScanIpv6::namesInFamilies() {
    needNamespace();
    QFETCH(QStringList, args);
    QFETCH(QStringList, hosts);
    const Result r = run(
        QStringList{"--format", "json", "--only-ip", "--ip-timeout", "500", "--show-dead"} + args);
    QVERIFY2(r.rc == 0, r.err.constData());
    QStringList got;
    for (const auto& [address, alive] : hostsOf(r.out)) {
        QVERIFY2(alive, qPrintable(address));
        got << address;
    }
    QCOMPARE(got, hosts);

    // A name without an address of the family asked for is refused.
    const Result refused = run({"--only-ip", "-6", "four.test"});
    QCOMPARE(refused.rc, 2);
    QVERIFY2(refused.err.contains("the host name 'four.test' has no IPv6 address"),
             refused.err.constData());
}

// An IPv6 host off the local subnets is named by its PTR under ip6.arpa
// (here the namespace's hosts file, which the resolver reads first).
void TestScanIpv6::reverseNameThroughIp6Arpa() {
    needNamespace();
    const Result r =
        run({"--format", "json", "--ip-timeout", "500", "--names", "dns", "2001:db8:aa::a"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QJsonArray hosts = QJsonDocument::fromJson(r.out).object()["hosts"].toArray();
    QCOMPARE(hosts.size(), 1);
    QCOMPARE(hosts[0]["address"].toString(), QStringLiteral("2001:db8:aa::a"));
    QCOMPARE(hosts[0]["hostname"].toString(), QStringLiteral("six.test"));
}

// The port sweep connects to IPv6 hosts: a listener on [::] answers for
// every address of the local block and ::1; a port nobody listens on is
// closed, and a silent host's port is never tried.
void TestScanIpv6::portsOverIpv6() {
    needNamespace();
    const uint16_t port = 7311;
    const int listener = tcp6ListenerIn(m_ns, QStringLiteral("::"), port);
    QVERIFY(listener >= 0);
    const Result r =
        run({"--format", "json", "--ip-timeout", "500", "--names", "dns", "--no-services",
             "--show-dead", "-p", "7311,7312", "::1", "2001:db8:aa::3", "2001:db8:aa::5"});
    ::close(listener);
    QVERIFY2(r.rc == 0, r.err.constData());
    QHash<QString, QJsonArray> ports;
    for (const QJsonValue& h : QJsonDocument::fromJson(r.out).object()["hosts"].toArray())
        ports.insert(h["address"].toString(), h["ports"].toArray());
    QCOMPARE(ports.size(), 3);
    QCOMPARE(ports.value("::1"), QJsonArray({int(port)}));
    QCOMPARE(ports.value("2001:db8:aa::3"), QJsonArray({int(port)}));
    QCOMPARE(ports.value("2001:db8:aa::5"), QJsonArray());
}

QTEST_GUILESS_MAIN(TestScanIpv6)
#include "tst_scan_ipv6.moc"
