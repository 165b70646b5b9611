// The korvane program's command line, run as a user runs it: the version and
// help need no display; --start scans at once, inside a namespace of the
// test's own, on the range stored in the options file.

#include "core/BuildConfig.h"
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
};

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

    // A copy in a scratch folder, so the options file is the test's own; its
    // own temporary folder keeps the instance socket apart from any other copy.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath("korvane");
    QVERIFY(QFile::copy(ProgramPath, copy));
    const QString tmp = dir.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp));
    {
        QFile f(dir.filePath("options.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Options]\r\nFirstIP=127.0.0.1\r\nEndIP=127.0.0.1\r\n"
                               "AutoRefresh=0\r\nScan Port=1\r\nPort=%1\r\nIP Timeout=500\r\n")
                    .arg(server.serverPort())
                    .toLatin1());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", tmp);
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

QTEST_GUILESS_MAIN(TestKorvaneWindow)
#include "tst_korvane_window.moc"
