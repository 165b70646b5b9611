#include "core/ProductInfo.h"
#include "platform/SingleInstance.h"
#include "support/NetnsGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

#ifndef INSTANCE_HELPER
#error "INSTANCE_HELPER must name the helper program"
#endif

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStartHandsOver();
    void staleSocketDoesNotBlock();
    void socketIsPrivateToTheUser();
    void realProgramSecondStartExits();

private:
    std::unique_ptr<QProcess> startHelper();
    static bool waitForLine(QProcess& p, const QByteArray& line, int ms = 10000);
    QString m_key;
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

void TestSingleInstance::init() {
    // A key of our own, so a real running copy of the program is never involved.
    m_key = QStringLiteral("Korvane test instance %1 %2")
                .arg(QCoreApplication::applicationPid())
                .arg(QTest::currentTestFunction());
}

void TestSingleInstance::cleanup() {
    for (auto& p : m_procs) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    m_procs.clear();
    QLocalServer::removeServer(SingleInstance::serverName(m_key));
}

std::unique_ptr<QProcess> TestSingleInstance::startHelper() {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(INSTANCE_HELPER));
    p->setArguments({m_key});
    p->start();
    return p;
}

bool TestSingleInstance::waitForLine(QProcess& p, const QByteArray& line, int ms) {
    QElapsedTimer t;
    t.start();
    QByteArray seen;
    while (t.elapsed() < ms) {
        if (p.canReadLine() || p.waitForReadyRead(200)) {
            while (p.canReadLine()) {
                if (p.readLine().trimmed() == line)
                    return true;
            }
        }
        if (p.state() == QProcess::NotRunning && !p.canReadLine())
            return false;
    }
    return false;
}

void TestSingleInstance::secondStartHandsOver() {
    auto first = startHelper();
    QVERIFY(waitForLine(*first, "listening"));
    auto second = startHelper();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("handed-over"));
    QVERIFY(waitForLine(*first, "activated"));
    QVERIFY(first->waitForFinished(10000));
    QCOMPARE(first->exitCode(), 0);
    m_procs.push_back(std::move(first));
    m_procs.push_back(std::move(second));
}

void TestSingleInstance::staleSocketDoesNotBlock() {
    auto crashed = startHelper();
    QVERIFY(waitForLine(*crashed, "listening"));
    ::kill(pid_t(crashed->processId()), SIGKILL);
    QVERIFY(crashed->waitForFinished(5000));
    const QString path = QDir(QDir::tempPath()).filePath(SingleInstance::serverName(m_key));
    QVERIFY2(QFileInfo::exists(path), "a killed instance leaves its socket file behind");
    auto next = startHelper();
    m_procs.push_back(std::move(crashed));
    QVERIFY(waitForLine(*next, "listening"));
    m_procs.push_back(std::move(next));
}

void TestSingleInstance::socketIsPrivateToTheUser() {
    QVERIFY(SingleInstance::serverName(m_key).contains(QString::number(::getuid())));
    auto first = startHelper();
    QVERIFY(waitForLine(*first, "listening"));
    const QFileInfo info(QDir(QDir::tempPath()).filePath(SingleInstance::serverName(m_key)));
    QVERIFY(info.exists());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(info.permissions() & others, QFile::Permissions());
    m_procs.push_back(std::move(first));
}

void TestSingleInstance::realProgramSecondStartExits() {
    const QString exe = qEnvironmentVariable("KORVANE_BINARY_DIR") + "/src/app/korvane";
    if (!QFileInfo(exe).isExecutable())
        QSKIP("the korvane program is not built");
    const QString name = SingleInstance::serverName(ProductInfo::InstanceClassName);
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500))
            QSKIP("a copy of the program is running for this user");
    }
    // The program looks up the host's name at start: it runs in a namespace
    // of the test's own whose resolver points at nothing.
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("ui")));
    QVERIFY(ns.isolateNameLookups());
    // A copy in a scratch folder, so the options file is the test's own.
    QTemporaryDir dir;
    const QString copy = dir.filePath("korvane");
    QVERIFY(QFile::copy(exe, copy));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QStringList inNs{"netns", "exec", ns.name(), copy};
    auto first = std::make_unique<QProcess>();
    first->setProcessEnvironment(env);
    first->start("ip", inNs);
    QVERIFY(first->waitForStarted());
    m_procs.push_back(std::move(first));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QLocalSocket s;
            s.connectToServer(name);
            return s.waitForConnected(200);
        }(),
        15000);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start("ip", inNs);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(m_procs.front()->state() == QProcess::Running);
    m_procs.front()->kill();
    m_procs.front()->waitForFinished(5000);
    QLocalServer::removeServer(name);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
