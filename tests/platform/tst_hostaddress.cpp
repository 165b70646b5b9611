// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IpAddress.h"
#include "platform/HostAddress.h"

#include <QtTest>

#include <cstdio>
#include <unistd.h>

// Each case runs this program again inside a network namespace of its own,
// with its own /etc/hosts and a resolver that points at 127.0.0.1, so no
// lookup leaves the namespace and the machine's own adapters are not seen.

namespace {

bool run(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int printLookups() {
    const QString name = HostAddress::localHostName();
    std::printf("name=%s\n", qPrintable(name));
    std::printf("resolved=%s\n", qPrintable(HostAddress::resolveFirstIPv4(name)));
    std::printf("adapter=%s\n", qPrintable(HostAddress::firstNonLoopbackIPv4()));
    std::printf("local=%s\n", qPrintable(localHostAddress()));
    return 0;
}

} // namespace

class TestHostAddress : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void localHostInNamespace_data();
    void localHostInNamespace();

private:
    QString m_ns;
    QString m_etc;
    int m_case = 0;
};

void TestHostAddress::initTestCase() {
    if (geteuid() != 0)
        QSKIP("needs root to create network namespaces");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        QSKIP("needs the ip tool (iproute2)");
}

void TestHostAddress::init() {
    m_ns = QStringLiteral("kvha%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_case);
    m_etc = QStringLiteral("/etc/netns/") + m_ns;
    QVERIFY(run({"ip", "netns", "add", m_ns}));
    QVERIFY(QDir().mkpath(m_etc));
    QFile resolv(m_etc + QStringLiteral("/resolv.conf"));
    QVERIFY(resolv.open(QIODevice::WriteOnly));
    resolv.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    QVERIFY(run({"ip", "-n", m_ns, "link", "set", "lo", "up"}));
}

void TestHostAddress::cleanup() {
    // Runs after a failed case too.
    if (!m_ns.isEmpty())
        run({"ip", "netns", "del", m_ns});
    if (!m_etc.isEmpty())
        QDir(m_etc).removeRecursively();
    m_ns.clear();
    m_etc.clear();
}

void TestHostAddress::localHostInNamespace_data() {
    QTest::addColumn<QString>("hostsAddress");
    QTest::addColumn<QString>("adapterAddress");
    QTest::addColumn<QString>("expected");
    // Debian's /etc/hosts maps the host's name to 127.0.1.1.
    QTest::newRow("name on loopback: adapter used") << "127.0.1.1"
                                                    << "10.201.0.1"
                                                    << "10.201.0.1";
    QTest::newRow("name on a real address: kept") << "10.201.0.77"
                                                  << "10.201.0.1"
                                                  << "10.201.0.77";
    QTest::newRow("loopback and no adapter") << "127.0.1.1"
                                             << ""
                                             << "127.0.1.1";
    QTest::newRow("name unknown: adapter used") << ""
                                                << "10.201.0.1"
                                                << "10.201.0.1";
    QTest::newRow("name unknown and no adapter") << ""
                                                 << ""
                                                 << "";
}

void TestHostAddress::localHostInNamespace() {
    QFETCH(QString, hostsAddress);
    QFETCH(QString, adapterAddress);
    QFETCH(QString, expected);
    const QString name = HostAddress::localHostName();
    QVERIFY(!name.isEmpty());
    QFile hosts(m_etc + QStringLiteral("/hosts"));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write("127.0.0.1 localhost\n");
    if (!hostsAddress.isEmpty())
        hosts.write((hostsAddress + u' ' + name + u'\n').toLocal8Bit());
    hosts.close();
    if (!adapterAddress.isEmpty()) {
        QVERIFY(
            run({"ip", "-n", m_ns, "link", "add", "kva", "type", "veth", "peer", "name", "kvb"}));
        QVERIFY(run({"ip", "-n", m_ns, "addr", "add", adapterAddress + "/24", "dev", "kva"}));
    }
    QByteArray out;
    QVERIFY(run(
        {"ip", "netns", "exec", m_ns, QCoreApplication::applicationFilePath(), "--print-lookups"},
        &out));
    QVERIFY2(out.contains("\nlocal=" + expected.toLatin1() + "\n"), out.constData());
    QVERIFY2(out.contains("\nadapter=" + adapterAddress.toLatin1() + "\n"), out.constData());
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--print-lookups") == 0)
        return printLookups();
    TestHostAddress t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_hostaddress.moc"
