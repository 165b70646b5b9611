// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan with targets (addresses, ranges, blocks, host names) and its
// CSV and JSON reports, end to end. Every scan runs inside a loopback
// namespace of the test's own (127.0.0.5 silent) whose hosts file names a
// few addresses and whose resolver is nowhere, so no probe and no name
// lookup leaves it.

#include "support/NetnsGuard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

// A TCP socket listening on every loopback address inside the namespace;
// its port comes back through port.
int tcpListenerIn(const QString& ns, uint16_t& port) {
    int fd = -1;
    std::thread([&] {
        if (!NetnsGuard::enterNamed(ns))
            return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            return;
        }
        port = ntohs(a.sin_port);
    }).join();
    return fd;
}

} // namespace

class TestScanTargets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void severalTargets_data();
    void severalTargets();
    void refused_data();
    void refused();
    void csvReport();
    void jsonReport();
    void blockHostsEndingIn0And255();

private:
    void needNamespace() const;
    Result run(const QStringList& args) const;

    QTemporaryDir m_dir;
    QString m_options;
    QString m_ns;
};

void TestScanTargets::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (geteuid() != 0)
        return;
    m_ns = QStringLiteral("kvtargets%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("loopns-up.sh"), {m_ns}));
    QVERIFY(runScript(QStringLiteral("loopns-silent.sh"), {m_ns, QStringLiteral("127.0.0.5")}));
    QFile hosts(QStringLiteral("/etc/netns/%1/hosts").arg(m_ns));
    QVERIFY(hosts.open(QIODevice::Append));
    hosts.write("127.0.0.3 web.test\n"
                "127.0.0.18 db.test\n");
}

void TestScanTargets::cleanupTestCase() {
    if (!m_ns.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_ns});
}

void TestScanTargets::needNamespace() const {
    if (geteuid() == 0)
        return;
    if (NetnsGuard::required())
        QFAIL("needs root to build a network namespace");
    QSKIP("needs root to build a network namespace");
}

Result TestScanTargets::run(const QStringList& args) const {
    return runProgram(QStringLiteral("ip"),
                      QStringList{"netns", "exec", m_ns, ScanPath, "--options", m_options} + args);
}

void TestScanTargets::severalTargets_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("scannedLine");
    QTest::addColumn<QStringList>("rows");
    const QStringList common{"--only-ip", "--ip-timeout", "300"};
    QTest::newRow("address, range, block and names")
        << common + QStringList{"--show-dead",   "127.0.0.9", "127.0.0.1-3",
                                "127.0.0.16/30", "db.test",   "localhost"}
        << "Scanned IP 127.0.0.1 - 127.0.0.18"
        << QStringList{"127.0.0.1", "127.0.0.2",  "127.0.0.3",
                       "127.0.0.9", "127.0.0.17", "127.0.0.18"};
    QTest::newRow("duplicates once")
        << common +
               QStringList{"--show-dead", "127.0.0.2", "127.0.0.1-3", "web.test", "127.0.0.3/32"}
        << "Scanned IP 127.0.0.1 - 127.0.0.3" << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    QTest::newRow("dead hosts shown")
        << common + QStringList{"--show-dead", "127.0.0.4-6", "127.0.0.8"}
        << "Scanned IP 127.0.0.4 - 127.0.0.8"
        << QStringList{"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.8"};
    QTest::newRow("dead hosts hidden")
        << common + QStringList{"--hide-dead", "127.0.0.4-6", "127.0.0.8"}
        << "Scanned IP 127.0.0.4 - 127.0.0.8" << QStringList{"127.0.0.4", "127.0.0.6", "127.0.0.8"};
    QTest::newRow("one range") << common + QStringList{"--show-dead", "127.0.0.250-127.0.1.1"}
                               << "Scanned IP 127.0.0.250 - 127.0.1.1"
                               << QStringList{"127.0.0.250", "127.0.0.251", "127.0.0.252",
                                              "127.0.0.253", "127.0.0.254", "127.0.1.1"};
    // Two plain addresses are still the range between them.
    QTest::newRow("the range FIRST LAST")
        << common + QStringList{"--show-dead", "127.0.0.4", "127.0.0.2"}
        << "Scanned IP 127.0.0.4 - 127.0.0.2" << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
}

void TestScanTargets::severalTargets() {
    needNamespace();
    QFETCH(QStringList, args);
    QFETCH(QString, scannedLine);
    QFETCH(QStringList, rows);
    const Result r = run(args);
    QVERIFY2(r.rc == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.split('\n');
    QVERIFY(lines.size() > 7);
    QCOMPARE(lines[0], QByteArray("This file was generated by Korvane\r"));
    QCOMPARE(QString::fromUtf8(lines[3]).trimmed(), scannedLine);
    QCOMPARE(captions(r.out), rows);
}

void TestScanTargets::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("past the bound")
        << QStringList{"127.0.0.1", "127.0.0.2", "10.0.0.0/8", "11.0.0.1"}
        << "With the target '11.0.0.1' the targets come to 16777217 addresses; a scan takes at "
           "most 16777216 (a /8)";
    QTest::newRow("a /7") << QStringList{"10.0.0.0/7"}
                          << "The target '10.0.0.0/7' holds 33554430 addresses";
    QTest::newRow("unknown host name") << QStringList{"127.0.0.1", "nosuch.test"}
                                       << "the host name 'nosuch.test' has no IPv4 "
                                          "address";
    QTest::newRow("reversed range")
        << QStringList{"127.0.0.9-1"} << "the range '127.0.0.9-1' runs backwards";
    QTest::newRow("a block of two prefixes")
        << QStringList{"127.0.0.1", "127.0.0.1/24/8"}
        << "the block '127.0.0.1/24/8' needs a prefix length from 0 to 32";
    QTest::newRow("nothing to scan")
        << QStringList{"127.0.0.0-127.0.0.0"} << "the targets hold no address to scan";
    QTest::newRow("unknown format") << QStringList{"--format", "xml", "127.0.0.1"}
                                    << "option --format takes text, csv or json, not 'xml'";
}

// Refused before anything is sent: exit 2, one line naming the target.
void TestScanTargets::refused() {
    needNamespace();
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Result r = run(args);
    QCOMPARE(r.rc, 2);
    QVERIFY(r.out.isEmpty());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.startsWith(QLatin1String("korvane-scan: ")) && err.contains(message),
             qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
}

// Every phase: host names from the namespace's hosts file, an open port on
// every host, 127.0.0.5 dead.
void TestScanTargets::csvReport() {
    needNamespace();
    uint16_t port = 0;
    const int listener = tcpListenerIn(m_ns, port);
    QVERIFY(listener >= 0);
    const QString out = m_dir.filePath(QStringLiteral("report.csv"));
    const Result r = run({"--format", "csv", "--ip-timeout", "300", "--show-dead", "-p",
                          QString::number(port), "-o", out, "127.0.0.3", "127.0.0.1", "127.0.0.5"});
    ::close(listener);
    QVERIFY2(r.rc == 0, r.err.constData());
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.endsWith("\r\n"));
    const QList<QStringList> records = readCsv(bytes);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[0], (QStringList{"address", "alive", "workgroup", "hostname", "user", "mac",
                                      "vendor", "ports", "seen_by", "conflict", "services"}));
    for (const QStringList& record : records)
        QCOMPARE(record.size(), 11);
    const QString p = QString::number(port);
    // How the sweep found a live host is the engine's to say; a dead one
    // was found by nothing, and no address has two MACs here.
    QCOMPARE(records[1].mid(0, 8),
             (QStringList{"127.0.0.1", "true", "", "localhost", "", "", "", p}));
    QCOMPARE(records[2].mid(0, 8),
             (QStringList{"127.0.0.3", "true", "", "web.test", "", "", "", p}));
    QCOMPARE(records[3], (QStringList{"127.0.0.5", "false", "", "", "", "", "", "", "", "", ""}));
    QCOMPARE(records[1][9], QString());
    QCOMPARE(records[2][9], QString());
}

void TestScanTargets::jsonReport() {
    needNamespace();
    uint16_t port = 0;
    const int listener = tcpListenerIn(m_ns, port);
    QVERIFY(listener >= 0);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Result r = run({"--format=json", "--ip-timeout", "300", "--show-dead", "-p",
                          QStringLiteral("%1,7").arg(port), "127.0.0.4-6", "web.test"});
    ::close(listener);
    QVERIFY2(r.rc == 0, r.err.constData());
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o["tool"].toString(), QStringLiteral("korvane"));
    QVERIFY(!o["version"].toString().isEmpty());
    const QDateTime started = QDateTime::fromString(o["started"].toString(), Qt::ISODate);
    const QDateTime finished = QDateTime::fromString(o["finished"].toString(), Qt::ISODate);
    QVERIFY(started.isValid() && finished.isValid());
    QVERIFY(before <= started && started <= finished);
    QVERIFY(finished <= QDateTime::currentDateTimeUtc().addSecs(1));
    QCOMPARE(o["targets"].toArray(), QJsonArray({"127.0.0.4-6", "web.test"}));
    const QJsonArray hosts = o["hosts"].toArray();
    QCOMPARE(hosts.size(), 4);
    const QStringList addresses{"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    for (int i = 0; i < hosts.size(); ++i) {
        const QJsonObject h = hosts[i].toObject();
        const bool alive = addresses[i] != QLatin1String("127.0.0.5");
        QCOMPARE(h["address"].toString(), addresses[i]);
        QCOMPARE(h["alive"], QJsonValue(alive));
        for (const char* k : {"workgroup", "user", "mac", "vendor"})
            QVERIFY2(h[QLatin1String(k)].isNull(), k);
        if (i == 0)
            QCOMPARE(h["hostname"], QJsonValue("web.test"));
        else
            QVERIFY(h["hostname"].isNull());
        QCOMPARE(h["ports"].toArray(), alive ? QJsonArray({int(port)}) : QJsonArray());
        QVERIFY(h["seen_by"].isArray());
        if (!alive)
            QCOMPARE(h["seen_by"].toArray(), QJsonArray());
        QCOMPARE(h["conflict"].toArray(), QJsonArray());
        QVERIFY(h["services"].isArray());
        QCOMPARE(h["names"].toObject().keys(), (QStringList{"dns", "mdns", "netbios"}));
        if (!alive)
            QCOMPARE(h["services"].toArray(), QJsonArray());
    }
}

// In a block wider than a /24 the addresses ending in .0 and .255 are hosts
// like any other; only the block's own network and broadcast addresses are
// left out. The sweep probes them although their text ends in ".0" or "255".
void TestScanTargets::blockHostsEndingIn0And255() {
    needNamespace();
    const Result r = run(
        {"--format", "json", "--only-ip", "--ip-timeout", "300", "--show-dead", "127.0.0.0/23"});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QJsonArray hosts = QJsonDocument::fromJson(r.out).object()["hosts"].toArray();
    QCOMPARE(hosts.size(), 510);
    QHash<QString, bool> alive;
    for (const QJsonValue& h : hosts)
        alive.insert(h["address"].toString(), h["alive"].toBool());
    QVERIFY(!alive.contains(QStringLiteral("127.0.0.0")));
    QVERIFY(!alive.contains(QStringLiteral("127.0.1.255")));
    QVERIFY(alive.value(QStringLiteral("127.0.0.254")));
    QVERIFY(alive.value(QStringLiteral("127.0.1.1")));
    QVERIFY(alive.value(QStringLiteral("127.0.0.255")));
    QVERIFY(alive.value(QStringLiteral("127.0.1.0")));
}

QTEST_GUILESS_MAIN(TestScanTargets)
#include "tst_scan_targets.moc"
