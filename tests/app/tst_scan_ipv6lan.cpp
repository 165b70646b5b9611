// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan over an IPv6 LAN of namespaces the test builds
// (tests/testbed/lan-up.sh, router-up.sh, lan6-up.sh): the scanner, hosts h2
// (a port listening over IPv6), h3 (drops every echo) and h4 on the LAN's
// /120, a router to a far /120 with one host. Nothing leaves the namespaces.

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

namespace {

const QString Net6 = QStringLiteral("2001:db8:41::");
const QString Far6 = QStringLiteral("2001:db8:42::");
constexpr int ListenPort = 8086;

struct Host {
    bool alive = false;
    QString seenBy;
    QString mac;
    QJsonArray ports;
};

} // namespace

class TestScanIpv6Lan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void blockOfTheLan_data();
    void blockOfTheLan();
    void everyNodeOfTheLink();
    void linkLocalAndRouted();
    void oneHostBothFamilies();

private:
    void needLan() const;
    Result scan(const QStringList& args) const;
    QHash<QString, Host> hostsOf(const QByteArray& json) const;
    // The link-local address of namespace ns's eth0, with the zone the
    // scanner reaches it by.
    QString linkLocalOf(const QString& ns, const QString& dev = QStringLiteral("eth0")) const;
    QString macOf(const QString& ns) const;

    QTemporaryDir m_dir;
    QString m_options;
    QString m_prefix;
    bool m_ready = false;
};

void TestScanIpv6Lan::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (geteuid() != 0)
        return;
    m_prefix = QStringLiteral("kv6l%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("lan-up.sh"), {m_prefix, "3", "10.241.0"}));
    QVERIFY(runScript(QStringLiteral("router-up.sh"), {m_prefix, "1", "10.241.0", "10.242.0"}));
    QVERIFY(runScript(QStringLiteral("lan6-up.sh"),
                      {m_prefix, "--net6", Net6, "--far6", Far6, "--drop-echo", "h3", "--listen",
                       QStringLiteral("h2:%1").arg(ListenPort)}));
    m_ready = true;
}

void TestScanIpv6Lan::cleanupTestCase() {
    if (!m_prefix.isEmpty())
        runScript(QStringLiteral("lan-down.sh"), {m_prefix});
}

void TestScanIpv6Lan::needLan() const {
    if (geteuid() != 0) {
        if (NetnsGuard::required())
            QFAIL("needs root to build the namespace LAN");
        QSKIP("needs root to build the namespace LAN");
    }
    QVERIFY2(m_ready, "the namespace LAN was not built");
}

Result TestScanIpv6Lan::scan(const QStringList& args) const {
    return runProgram(QStringLiteral("ip"),
                      QStringList{"netns", "exec", m_prefix + "-scan", ScanPath, "--options",
                                  m_options, "--no-history", "--format", "json"} +
                          args,
                      60000);
}

QHash<QString, Host> TestScanIpv6Lan::hostsOf(const QByteArray& json) const {
    QHash<QString, Host> out;
    for (const QJsonValue& h : QJsonDocument::fromJson(json).object()["hosts"].toArray()) {
        QStringList seenBy;
        for (const QJsonValue& s : h["seen_by"].toArray())
            seenBy << s.toString();
        out.insert(h["address"].toString(), Host{h["alive"].toBool(), seenBy.join(u' '),
                                                 h["mac"].toString(), h["ports"].toArray()});
    }
    return out;
}

QString TestScanIpv6Lan::linkLocalOf(const QString& ns, const QString& dev) const {
    const Result r =
        runProgram(QStringLiteral("ip"), {"-n", m_prefix + "-" + ns, "-6", "-o", "addr", "show",
                                          "dev", dev, "scope", "link"});
    const QStringList fields = QString::fromUtf8(r.out).simplified().split(u' ');
    const int inet6 = int(fields.indexOf(QStringLiteral("inet6")));
    if (inet6 < 0 || inet6 + 1 >= fields.size())
        return QString();
    return fields[inet6 + 1].section(u'/', 0, 0) + QStringLiteral("%eth0");
}

QString TestScanIpv6Lan::macOf(const QString& ns) const {
    const Result r = runProgram(QStringLiteral("ip"), {"netns", "exec", m_prefix + "-" + ns, "cat",
                                                       "/sys/class/net/eth0/address"});
    return QString::fromUtf8(r.out).trimmed().toUpper().replace(u':', u'-');
}

void TestScanIpv6Lan::blockOfTheLan_data() {
    QTest::addColumn<QStringList>("discovery");
    QTest::addColumn<QString>("h3SeenBy");
    QTest::newRow("defaults") << QStringList{} << "nd";
    QTest::newRow("echo alone") << QStringList{"--discovery", "echo"} << QString();
}

// The LAN's /120: the hosts that answer echo are live by it, with their MAC
// from neighbour discovery; h3, which drops echo, is still found by
// neighbour discovery unless only echo is asked for, and so is the router's
// subnet-router anycast address (the block's first), which it answers for
// with its own MAC; nobody else is live.
void TestScanIpv6Lan::blockOfTheLan() {
    needLan();
    QFETCH(QStringList, discovery);
    QFETCH(QString, h3SeenBy);
    const Result r =
        scan(QStringList{"--ip-timeout", "500", "--names", "dns", "--no-services", "--hide-dead",
                         "-p", QString::number(ListenPort), Net6 + "/120"} +
             discovery);
    QVERIFY2(r.rc == 0, r.err.constData());
    const QHash<QString, Host> hosts = hostsOf(r.out);
    QStringList live;
    for (auto it = hosts.begin(); it != hosts.end(); ++it)
        if (it->alive)
            live << it.key();
    live.sort();
    QStringList expected{Net6 + "1", Net6 + "10", Net6 + "12", Net6 + "ff"};
    if (!h3SeenBy.isEmpty())
        expected << Net6 + "11" << Net6;
    expected.sort();
    QCOMPARE(live, expected);
    if (discovery.isEmpty()) {
        QCOMPARE(hosts[Net6 + "10"].seenBy, QStringLiteral("echo nd"));
        QCOMPARE(hosts[Net6 + "10"].mac, macOf("h2"));
        QCOMPARE(hosts[Net6 + "11"].seenBy, h3SeenBy);
        QCOMPARE(hosts[Net6 + "11"].mac, macOf("h3"));
        QCOMPARE(hosts[Net6].seenBy, QStringLiteral("nd"));
        QCOMPARE(hosts[Net6].mac, hosts[Net6 + "ff"].mac);
    } else {
        QCOMPARE(hosts[Net6 + "10"].seenBy, QStringLiteral("echo"));
    }
    QCOMPARE(hosts[Net6 + "10"].ports, QJsonArray({ListenPort}));
    QCOMPARE(hosts[Net6 + "12"].ports, QJsonArray());
}

// ff02::1%eth0: every node of the link that answers echo is a row of its
// own, by its link-local address (the bridge joining them is a node too);
// the group itself is no row, even with dead hosts shown. After the echo's
// time-out the kernel's neighbour table adds the hosts of the link it has
// resolved that did not answer (h3 drops echo, but the kernel resolved it
// for an echo sent to it before), and gives every host its MAC.
void TestScanIpv6Lan::everyNodeOfTheLink() {
    needLan();
    const QString h3 = linkLocalOf("h3");
    const Result before =
        scan({"--ip-timeout", "300", "--only-ip", "--discovery", "echo", "--show-dead", h3});
    QVERIFY2(before.rc == 0, before.err.constData());
    QVERIFY(!hostsOf(before.out).value(h3).alive);

    const Result r = scan({"--ip-timeout", "800", "--only-ip", "--show-dead", "ff02::1%eth0"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QHash<QString, Host> hosts = hostsOf(r.out);
    QStringList found = hosts.keys();
    found.sort();
    QStringList expected{linkLocalOf("scan"),
                         linkLocalOf("h2"),
                         linkLocalOf("h4"),
                         linkLocalOf("rt"),
                         linkLocalOf("hub", "br0").replace("%br0", "%eth0"),
                         h3};
    for (const QString& e : expected)
        QVERIFY2(!e.startsWith(u'%'), "no link-local address read");
    expected.sort();
    QCOMPARE(found, expected);
    for (const Host& h : hosts)
        QVERIFY(h.alive);
    QCOMPARE(hosts[linkLocalOf("h2")].seenBy, QStringLiteral("echo"));
    QCOMPARE(hosts[linkLocalOf("h2")].mac, macOf("h2"));
    QCOMPARE(hosts[h3].seenBy, QStringLiteral("neighbour"));
    QCOMPARE(hosts[h3].mac, macOf("h3"));
}

// A link-local target with its zone, and a host behind the router.
void TestScanIpv6Lan::linkLocalAndRouted() {
    needLan();
    const QString h2 = linkLocalOf("h2");
    const QString h3 = linkLocalOf("h3");
    const Result r = scan({"--ip-timeout", "500", "--names", "dns", "--no-services", "--show-dead",
                           "-p", QString::number(ListenPort), h2, h3, Far6 + "10", Far6 + "11"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QHash<QString, Host> hosts = hostsOf(r.out);
    QCOMPARE(hosts.size(), 4);
    QVERIFY(hosts[h2].alive);
    QCOMPARE(hosts[h2].ports, QJsonArray({ListenPort}));
    // Dropping echo, h3 still answers neighbour discovery on its link.
    QVERIFY(hosts[h3].alive);
    QCOMPARE(hosts[h3].seenBy, QStringLiteral("nd"));
    QVERIFY(hosts[Far6 + "10"].alive);
    QCOMPARE(hosts[Far6 + "10"].mac, QString());
    QVERIFY(!hosts[Far6 + "11"].alive);
}

// h2 by its IPv4 and its IPv6 address: one MAC, so each row names the
// other as the same device; h4 (another MAC) is linked to neither.
void TestScanIpv6Lan::oneHostBothFamilies() {
    needLan();
    const Result r = scan({"--ip-timeout", "500", "--only-ip", "--show-dead", "10.241.0.2",
                           Net6 + "10", "10.241.0.4"});
    QVERIFY2(r.rc == 0, r.err.constData());
    QHash<QString, QJsonObject> hosts;
    for (const QJsonValue& h : QJsonDocument::fromJson(r.out).object()["hosts"].toArray())
        hosts.insert(h["address"].toString(), h.toObject());
    QCOMPARE(hosts.size(), 3);
    QCOMPARE(hosts["10.241.0.2"]["mac"].toString(), macOf("h2"));
    QCOMPARE(hosts[Net6 + "10"]["mac"].toString(), macOf("h2"));
    QCOMPARE(hosts["10.241.0.2"]["also"].toArray(), QJsonArray({Net6 + "10"}));
    QCOMPARE(hosts[Net6 + "10"]["also"].toArray(), QJsonArray({"10.241.0.2"}));
    QCOMPARE(hosts["10.241.0.4"]["also"].toArray(), QJsonArray());
}

QTEST_GUILESS_MAIN(TestScanIpv6Lan)
#include "tst_scan_ipv6lan.moc"
