// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan and the reverse lookups still in the resolver when the last
// phase ends. The scan runs in a loopback namespace of the test's own, where
// no interface but `lo` is up, so every host is outside the local subnet and
// gets a reverse lookup; the namespace's resolver is a small DNS server of
// this test on 127.0.0.1 that answers late (or never), so the answers come
// well after the sweep has ended.

#include "model/DisplayColumns.h"
#include "support/NamespaceSocket.h"
#include "support/NetnsGuard.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

// The name marker of an English run; a Chinese one shows the translation's.
const QString Unknown = QStringLiteral("[unknown]");
const QString UnknownZh = QStringLiteral(u"[不知]");

// Answers PTR queries from a table, each after its own delay; a name not in
// the table (and any other query) gets "no such name" at once.
class SlowResolver {
public:
    struct Answer {
        QByteArray name; // empty: no such name
        int delayMs = 0; // negative: never answered
    };

    explicit SlowResolver(const QString& ns)
        : m_fd(udpSocketIn(ns, QStringLiteral("127.0.0.1"), 53)) {
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { onQuery(); });
    }
    ~SlowResolver() {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // Keyed by the address: "127.0.0.2".
    QHash<QString, Answer> answers;

private:
    static QByteArray ptrName(const QString& address) {
        QStringList parts = address.split(QLatin1Char('.'));
        std::reverse(parts.begin(), parts.end());
        return (parts.join(QLatin1Char('.')) + QStringLiteral(".in-addr.arpa")).toLatin1();
    }
    static void u16(QByteArray& b, int v) {
        b.append(char((v >> 8) & 0xFF));
        b.append(char(v & 0xFF));
    }

    void onQuery() {
        char buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 12)
            return;
        QByteArray name;
        ssize_t pos = 12;
        while (pos < n && buf[pos] != 0) {
            const int label = uchar(buf[pos]);
            if (label > 63 || pos + 1 + label > n)
                return;
            if (!name.isEmpty())
                name.append('.');
            name.append(buf + pos + 1, label);
            pos += 1 + label;
        }
        if (pos + 5 > n)
            return;
        const int qtype = (uchar(buf[pos + 1]) << 8) | uchar(buf[pos + 2]);
        // Header and question of the query, with the counts of the answer.
        QByteArray response(buf, int(pos + 5));
        response[2] = char(0x80 | (buf[2] & 0x01)); // a response, recursion as asked
        response[3] = char(0x83);                   // recursion available, no such name
        response.replace(4, 8,
                         QByteArray::fromHex("000100000000"
                                             "0000"));
        int delay = 0;
        for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
            if (qtype != 12 || ptrName(it.key()).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            delay = it->delayMs;
            if (delay < 0)
                return;
            if (!it->name.isEmpty()) {
                response[3] = char(0x80);
                response[7] = 1; // one answer
                response.append(QByteArray::fromHex("c00c000c00010000003c"));
                QByteArray rdata;
                for (const QByteArray& part : it->name.split('.')) {
                    rdata.append(char(part.size()));
                    rdata.append(part);
                }
                rdata.append('\0');
                u16(response, int(rdata.size()));
                response.append(rdata);
            }
        }
        QTimer::singleShot(delay, m_notifier.get(), [this, response, from] {
            ::sendto(m_fd, response.constData(), size_t(response.size()), 0,
                     reinterpret_cast<const sockaddr*>(&from), sizeof from);
        });
    }

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The "Host Name" field of every report row, by address.
QHash<QString, QString> hostNames(const QByteArray& report) {
    QHash<QString, QString> out;
    const QList<QByteArray> lines = report.split('\n');
    for (int i = 7; i < lines.size(); ++i) {
        const QByteArray line = lines[i];
        if (line.size() < 60)
            continue;
        out.insert(QString::fromUtf8(line.left(20)).trimmed(),
                   QString::fromUtf8(line.mid(40, 20)).trimmed());
    }
    return out;
}

} // namespace

class TestScanReverseNames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void namesReachTheReport_data();
    void namesReachTheReport();
    void controlCharactersBlanked_data();
    void controlCharactersBlanked();
    void listRowsAskTheirHost();

private:
    QTemporaryDir m_dir;
    QString m_options;
    QString m_ns;
};

void TestScanReverseNames::initTestCase() {
    if (geteuid() != 0) {
        if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
            QFAIL("needs root to build a network namespace");
        QSKIP("needs root to build a network namespace");
    }
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    m_ns = QStringLiteral("kvrev%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("loopns-up.sh"), {m_ns}));
    // The resolver waits long enough for the slow answers, and longer than
    // the scanner waits for the one that never comes.
    QFile resolv(QStringLiteral("/etc/netns/%1/resolv.conf").arg(m_ns));
    QVERIFY(resolv.open(QIODevice::WriteOnly | QIODevice::Truncate));
    resolv.write("nameserver 127.0.0.1\noptions timeout:25 attempts:1\n");
}

void TestScanReverseNames::cleanupTestCase() {
    if (!m_ns.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_ns});
}

void TestScanReverseNames::namesReachTheReport_data() {
    QTest::addColumn<QString>("language"); // LANGUAGE of the run
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("names"); // Host Name of 127.0.0.1 .. last
    // 127.0.0.1 is "localhost" in the namespace's hosts file; the rest ask
    // the slow resolver.
    QTest::newRow("late answers") << "en"
                                  << "127.0.0.4"
                                  << QStringList{"localhost", "slow2.kv", "slow3.kv", Unknown};
    // The report does not wait for ever: a lookup that has not answered some
    // time after the scan keeps its "N/A".
    QTest::newRow("one lookup never answers")
        << "en"
        << "127.0.0.5" << QStringList{"localhost", "slow2.kv", "slow3.kv", Unknown, "N/A"};
    QTest::newRow("Chinese run") << "zh_CN"
                                 << "127.0.0.4"
                                 << QStringList{"localhost", "slow2.kv", "slow3.kv", UnknownZh};
}

void TestScanReverseNames::namesReachTheReport() {
    QFETCH(QString, language);
    QFETCH(QString, last);
    QFETCH(QStringList, names);
    SlowResolver resolver(m_ns);
    QVERIFY(resolver.ok());
    resolver.answers.insert(QStringLiteral("127.0.0.2"), {"slow2.kv", 1500});
    resolver.answers.insert(QStringLiteral("127.0.0.3"), {"slow3.kv", 2500});
    resolver.answers.insert(QStringLiteral("127.0.0.4"), {QByteArray(), 1000});
    resolver.answers.insert(QStringLiteral("127.0.0.5"), {QByteArray(), -1});

    QProcess scan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), language);
    scan.setProcessEnvironment(env);
    QSignalSpy finished(&scan, &QProcess::finished);
    scan.start(QStringLiteral("ip"), {"netns", "exec", m_ns, ScanPath, "--options", m_options,
                                      "--ip-timeout", "500", "127.0.0.1", last});
    QVERIFY(scan.waitForStarted());
    // The resolver answers from this thread's event loop while the scan runs.
    QVERIFY(finished.wait(120000));
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    QVERIFY2(scan.exitCode() == 0, scan.readAllStandardError().constData());
    const QByteArray report = scan.readAllStandardOutput();
    // Whatever the names and the language, the header and every row take
    // 120 columns.
    const QList<QByteArray> lines = report.split('\n');
    QVERIFY(lines.size() > 8);
    for (int i = 5; i < lines.size(); ++i) {
        if (i != 6 && !lines[i].isEmpty())
            QCOMPARE(textColumns(QString::fromUtf8(lines[i]).chopped(1)), 120);
    }
    const QHash<QString, QString> got = hostNames(report);
    QCOMPARE(got.size(), names.size());
    for (int k = 0; k < names.size(); ++k)
        QCOMPARE(got.value(QStringLiteral("127.0.0.%1").arg(k + 1)), names[k]);
}

void TestScanReverseNames::controlCharactersBlanked_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("name"); // as the hosts file holds it
    QTest::addColumn<QString>("shown");
    QTest::newRow("escape sequence")
        << "127.0.0.6" << QByteArray("\x1b[2Jwipe.kv") << " [2Jwipe.kv";
    QTest::newRow("bell and delete") << "127.0.0.7"
                                     << QByteArray("bel\x07"
                                                   "del\x7f.kv")
                                     << "bel del .kv";
    // U+009B, the one-character CSI, written in UTF-8.
    QTest::newRow("C1 control") << "127.0.0.8"
                                << QByteArray("c1\xc2\x9b"
                                              "31m.kv")
                                << "c1 31m.kv";
}

// A name with control characters in the hosts file: every report shows it
// with blanks in their place, and no control character reaches the output.
void TestScanReverseNames::controlCharactersBlanked() {
    QFETCH(QString, address);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFile hosts(QStringLiteral("/etc/netns/%1/hosts").arg(m_ns));
    QVERIFY(hosts.open(QIODevice::Append));
    hosts.write(address.toLatin1() + '\t' + name + '\n');
    hosts.close();
    for (const QString& format : {QStringLiteral("text"), QStringLiteral("csv")}) {
        QProcess scan;
        scan.start(QStringLiteral("ip"),
                   {"netns", "exec", m_ns, ScanPath, "--options", m_options, "--ip-timeout", "500",
                    "--format", format, address, address});
        QVERIFY(scan.waitForFinished(60000));
        QVERIFY2(scan.exitCode() == 0, scan.readAllStandardError().constData());
        const QByteArray out = scan.readAllStandardOutput();
        const QString text = QString::fromUtf8(out);
        QVERIFY2(text.contains(shown), qPrintable(format + ": " + text));
        for (const QChar c : text) {
            if (c != u'\n' && c != u'\r')
                QVERIFY2(
                    c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F),
                    qPrintable(QStringLiteral("%1: U+%2").arg(format).arg(c.unicode(), 4, 16)));
        }
        if (format == QLatin1String("text"))
            QCOMPARE(hostNames(out).value(address), shown.trimmed());
    }
}

// A list's host name and an address written with a leading zero: each row's
// reverse lookup asks for the address its ping reached, never the caption.
void TestScanReverseNames::listRowsAskTheirHost() {
    SlowResolver resolver(m_ns);
    QVERIFY(resolver.ok());
    resolver.answers.insert(QStringLiteral("127.0.0.2"), {"slow2.kv", 100});
    const QString list = m_dir.filePath(QStringLiteral("names.lst"));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[IP List]\r\nCount=2\r\n1=localhost\r\n2=127.0.0.02\r\n");
    f.close();
    QProcess scan;
    QSignalSpy finished(&scan, &QProcess::finished);
    scan.start(QStringLiteral("ip"), {"netns", "exec", m_ns, ScanPath, "--options", m_options,
                                      "--ip-timeout", "500", "--list", list});
    QVERIFY(scan.waitForStarted());
    QVERIFY(finished.wait(120000));
    QVERIFY2(scan.exitCode() == 0, scan.readAllStandardError().constData());
    const QHash<QString, QString> got = hostNames(scan.readAllStandardOutput());
    QCOMPARE(got.value(QStringLiteral("localhost")), QStringLiteral("localhost"));
    QCOMPARE(got.value(QStringLiteral("127.0.0.02")), QStringLiteral("slow2.kv"));
}

QTEST_GUILESS_MAIN(TestScanReverseNames)
#include "tst_scan_reverse_names.moc"
