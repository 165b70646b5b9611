// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProductInfo.h"
#include "platform/SingleInstance.h"
#include "support/NetnsGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real program, told to end by a signal, closes as Exit does.
class TestSignals : public QObject {
    Q_OBJECT
private slots:
    void closesAndSaves_data();
    void closesAndSaves();
};

void TestSignals::closesAndSaves_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestSignals::closesAndSaves() {
    QFETCH(int, signalNumber);
    const QString exe = qEnvironmentVariable("KORVANE_BINARY_DIR") + "/src/app/korvane";
    if (!QFileInfo(exe).isExecutable())
        QSKIP("the korvane program is not built");
    // The program looks up the host's name at start: it runs in a namespace
    // of the test's own whose resolver points at nothing.
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("sig")));
    QVERIFY(ns.isolateNameLookups());

    // A copy in a scratch folder, so the options file is the test's own; its
    // own temporary folder keeps the instance socket apart from any other copy.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath("korvane");
    QVERIFY(QFile::copy(exe, copy));
    const QString tmp = dir.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp));
    const QString ini = dir.filePath("options.ini");
    {
        // A loopback range and no auto refresh: nothing is ever scanned.
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Options]\r\nFirstIP=127.0.0.1\r\nEndIP=127.0.0.2\r\nAutoRefresh=0\r\n");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", tmp);
    env.remove("XDG_RUNTIME_DIR");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A shell may have started this test with some of them ignored; the
    // program keeps an ignored signal ignored.
    program.setChildProcessModifier([] {
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, SIG_DFL);
    });
    program.start("ip", {"netns", "exec", ns.name(), copy});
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

    // The instance socket is made after the handlers are in place.
    // Its temporary folder, as the program has no runtime folder.
    const QString socket = QDir(tmp).filePath(
        QFileInfo(SingleInstance::serverName(ProductInfo::InstanceClassName)).fileName());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 15000);
    QVERIFY(program.state() == QProcess::Running);

    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY2(program.waitForFinished(20000), "the program must end after the signal");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    for (const char* key :
         {"[Window]\r\n", "\r\nState=1\r\n", "\r\nLeft=", "\r\nTop=", "\r\nWidth=", "\r\nHeight=",
          "\r\nFirstIP=127.0.0.1\r\n", "\r\nScan Thread=256\r\n"})
        QVERIFY2(text.contains(key), text.constData());
}

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
