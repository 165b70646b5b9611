// SPDX-License-Identifier: GPL-3.0-or-later
// The korvane program's command line, run as a user runs it: the version and
// help need no display; --start scans at once, inside a namespace of the
// test's own, on the range stored in the options file.

#include "platform/BuildConfig.h"
#include "support/NetnsGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
const QString ProgramPath = QStringLiteral(KORVANE_PATH);
}

class TestKorvaneWindow : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void startScansAtOnce();
    void startHandedOverToRunningWindow();
    void signalWhileAskingAboutSendFailure_data();
    void signalWhileAskingAboutSendFailure();

private:
    static void prepareCopy(const QTemporaryDir& dir, quint16 port, QString* copy,
                            QProcessEnvironment* env, const QString& options = QString());
};

// A copy in a scratch folder, so the options file is the test's own (it scans
// 127.0.0.1 and its port `port`); its own temporary folder, and no runtime
// folder, keep the instance socket apart from any other copy.
void TestKorvaneWindow::prepareCopy(const QTemporaryDir& dir, quint16 port, QString* copy,
                                    QProcessEnvironment* env, const QString& options) {
    QVERIFY(dir.isValid());
    *copy = dir.filePath("korvane");
    QVERIFY(QFile::copy(ProgramPath, *copy));
    const QString tmp = dir.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp));
    {
        QFile f(dir.filePath("options.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(options.isEmpty()
                    ? QStringLiteral("[Options]\r\nFirstIP=127.0.0.1\r\nEndIP=127.0.0.1\r\n"
                                     "AutoRefresh=0\r\nScan Port=1\r\nPort=%1\r\n"
                                     "IP Timeout=500\r\n")
                          .arg(port)
                          .toLatin1()
                    : options.toLatin1());
    }
    *env = QProcessEnvironment::systemEnvironment();
    env->insert("QT_QPA_PLATFORM", "offscreen");
    env->insert("TMPDIR", tmp);
    env->remove("XDG_RUNTIME_DIR");
}

void TestKorvaneWindow::answersWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("begins");
    QTest::newRow("version") << QStringList{"--version"}
                             << QByteArray("korvane " KORVANE_VERSION "\n");
    QTest::newRow("version after start")
        << QStringList{"--start", "--version"} << QByteArray("korvane " KORVANE_VERSION "\n");
    QTest::newRow("help") << QStringList{"--help"} << QByteArray("Usage: korvane [--start]\n");
    QTest::newRow("short help") << QStringList{"-h"} << QByteArray("Usage: korvane [--start]\n");
}

// Neither needs a window system: they answer before the application starts.
void TestKorvaneWindow::answersWithoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, begins);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(ProgramPath, args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(out.startsWith(begins), out.constData());
    QVERIFY(p.readAllStandardError().isEmpty());
}

// The window starts the scan once it is shown, on the stored range: the
// port sweep reaches a port that only this test listens on.
void TestKorvaneWindow::startScansAtOnce() {
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("start")));
    QVERIFY(ns.isolateNameLookups());
    // Made after entering: it listens inside the namespace.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));

    QTemporaryDir dir;
    QString copy;
    QProcessEnvironment env;
    prepareCopy(dir, server.serverPort(), &copy, &env);
    if (QTest::currentTestFailed())
        return;

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setChildProcessModifier([] { ::signal(SIGTERM, SIG_DFL); });
    program.start("ip", {"netns", "exec", ns.name(), copy, "--start"});
    QVERIFY(program.waitForStarted());
    struct Reaper {
        QProcess& p;
        ~Reaper() {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } reaper{program};

    QTRY_VERIFY2_WITH_TIMEOUT(server.hasPendingConnections(), "no scan reached the port", 60000);
    QVERIFY(program.state() == QProcess::Running);

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY2(program.waitForFinished(20000), "the program must end after the signal");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// "korvane --start" while a window runs: the running window starts the scan
// (the desktop entry's Start Scanning action), the new start ends.
void TestKorvaneWindow::startHandedOverToRunningWindow() {
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("handover")));
    QVERIFY(ns.isolateNameLookups());
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QTemporaryDir dir;
    QString copy;
    QProcessEnvironment env;
    prepareCopy(dir, server.serverPort(), &copy, &env);
    if (QTest::currentTestFailed())
        return;

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start("ip", {"netns", "exec", ns.name(), copy});
    QVERIFY(first.waitForStarted());
    struct Reaper {
        QProcess& p;
        ~Reaper() {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } reaper{first};
    // The window listens once its instance socket is there.
    const QDir tmp(dir.filePath("tmp"));
    QTRY_VERIFY_WITH_TIMEOUT(!tmp.entryList({"korvane-*"}, QDir::System).isEmpty(), 30000);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start("ip", {"netns", "exec", ns.name(), copy, "--start"});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_VERIFY2_WITH_TIMEOUT(server.hasPendingConnections(), "the running window started no scan",
                              60000);
    QVERIFY(first.state() == QProcess::Running);
}

void TestKorvaneWindow::signalWhileAskingAboutSendFailure_data() {
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("4 in flight") << 4;
}

// The NetBIOS request to the one host cannot be sent (the namespace's
// firewall refuses it), so the window asks whether to abort; a termination
// signal while it asks ends the program at once.
void TestKorvaneWindow::signalWhileAskingAboutSendFailure() {
    QFETCH(int, parallel);
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("askfail")));
    QVERIFY(ns.isolateNameLookups());
    // A local subnet of the namespace's own (a veth pair with no one behind
    // it); its own address answers the ping.
    const QString host = QStringLiteral("10.77.0.1");
    QCOMPARE(ns.exec("ip", {"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"}), 0);
    QCOMPARE(ns.exec("ip", {"addr", "add", host + "/24", "dev", "kv0"}), 0);
    QCOMPARE(ns.exec("ip", {"link", "set", "kv0", "up"}), 0);
    QCOMPARE(ns.exec("ip", {"link", "set", "kv1", "up"}), 0);
    QVERIFY(ns.nft("add table ip kvask; add chain ip kvask out { type filter hook output "
                   "priority 0; policy accept; }; add rule ip kvask out udp dport 137 counter "
                   "drop"));
    const auto refused = [&] {
        QProcess nft;
        nft.start("ip", {"netns", "exec", ns.name(), "nft", "list", "chain", "ip", "kvask", "out"});
        nft.waitForFinished(10000);
        return !nft.readAllStandardOutput().contains("counter packets 0 ");
    };

    QTemporaryDir dir;
    QString copy;
    QProcessEnvironment env;
    prepareCopy(dir, 0, &copy, &env,
                QStringLiteral("[Options]\r\nFirstIP=%1\r\nEndIP=%1\r\nAutoRefresh=0\r\n"
                               "Scan Port=0\r\nIP Timeout=500\r\nParallel Probes=%2\r\n")
                    .arg(host)
                    .arg(parallel));
    if (QTest::currentTestFailed())
        return;

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setChildProcessModifier([] { ::signal(SIGTERM, SIG_DFL); });
    program.start("ip", {"netns", "exec", ns.name(), copy, "--start"});
    QVERIFY(program.waitForStarted());
    struct Reaper {
        QProcess& p;
        ~Reaper() {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } reaper{program};

    QTRY_VERIFY2_WITH_TIMEOUT(refused(), "no NetBIOS request was refused", 60000);
    // The question is on the screen by now.
    QTest::qWait(1000);
    QVERIFY(program.state() == QProcess::Running);

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY2(program.waitForFinished(20000), "the program must end after the signal");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestKorvaneWindow)
#include "tst_korvane_window.moc"
