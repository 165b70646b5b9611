// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProductInfo.h"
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
#include <sys/stat.h>
#include <unistd.h>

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
    void requestHandedOver_data();
    void requestHandedOver();
    void runtimeFolder_data();
    void runtimeFolder();
    void squattedSocketRefused();
    void foreignClientRefused();
    void realProgramSecondStartExits();

private:
    std::unique_ptr<QProcess> startHelper(const QStringList& extra = {});
    std::unique_ptr<QProcess> startAsNobody(const QStringList& args);
    static bool waitForLine(QProcess& p, const QByteArray& line, int ms = 10000);
    static QByteArray nextLine(QProcess& p, int ms = 10000);
    QString m_key;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

void TestSingleInstance::init() {
    // A key of our own, so a real running copy of the program is never involved.
    m_key = QStringLiteral("Korvane test instance %1 %2")
                .arg(QCoreApplication::applicationPid())
                .arg(QTest::currentTestFunction());
    // A folder like /tmp (sticky, everyone may write) of the test's own,
    // where every user's socket goes when no runtime folder is given.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QCOMPARE(::chmod(QFile::encodeName(m_tmp->path()).constData(), 01777), 0);
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    qunsetenv("XDG_RUNTIME_DIR");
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
    m_tmp.reset();
}

std::unique_ptr<QProcess> TestSingleInstance::startHelper(const QStringList& extra) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(INSTANCE_HELPER));
    p->setArguments(QStringList{m_key} + extra);
    p->start();
    return p;
}

// The helper as another user: "nobody".
std::unique_ptr<QProcess> TestSingleInstance::startAsNobody(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("setpriv"),
             QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                         QStringLiteral(INSTANCE_HELPER)} +
                 args);
    return p;
}

QByteArray TestSingleInstance::nextLine(QProcess& p, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (p.canReadLine())
            return p.readLine().trimmed();
        if (!p.waitForReadyRead(200) && p.state() == QProcess::NotRunning && !p.canReadLine())
            return p.readAll().trimmed();
    }
    return QByteArray();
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

// The activation carries what the later start asks for: --start a scan.
void TestSingleInstance::requestHandedOver_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("startsScan");
    QTest::newRow("show") << QStringList() << false;
    QTest::newRow("--start") << QStringList{"--start"} << true;
}

void TestSingleInstance::requestHandedOver() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, startsScan);
    auto first = startHelper();
    QVERIFY(waitForLine(*first, "listening"));
    auto second = startHelper(arguments);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("handed-over"));
    QCOMPARE(nextLine(*first), QByteArray("activated"));
    QVERIFY(first->waitForFinished(10000));
    // Both are told in one go, before the instance ends.
    QCOMPARE(first->readAllStandardOutput().trimmed(),
             startsScan ? QByteArray("start-requested") : QByteArray());
    m_procs.push_back(std::move(first));
    m_procs.push_back(std::move(second));
}

// $XDG_RUNTIME_DIR holds the socket when it is the user's private folder;
// anything else leaves it in the temporary folder.
void TestSingleInstance::runtimeFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("used");
    QTest::newRow("private folder") << "0700" << true;
    QTest::newRow("others may enter") << "0755" << false;
    QTest::newRow("everyone may write") << "1777" << false;
    QTest::newRow("another user's") << "other" << false;
    QTest::newRow("a link to a private folder") << "link" << false;
    QTest::newRow("relative") << "relative" << false;
    QTest::newRow("missing") << "missing" << false;
}

void TestSingleInstance::runtimeFolder() {
    QFETCH(QString, kind);
    QFETCH(bool, used);
    QTemporaryDir dir;
    const QString runtime = dir.filePath("run");
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    QString given = runtime;
    if (kind == "0755" || kind == "1777")
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode_t(kind.toInt(nullptr, 8))),
                 0);
    if (kind == "other") {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QCOMPARE(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
    }
    if (kind == "link") {
        given = dir.filePath("link");
        QVERIFY(QFile::link(runtime, given));
    }
    if (kind == "relative")
        given = "run";
    if (kind == "missing")
        given = dir.filePath("none");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(given));
    const QString name = SingleInstance::serverName(m_key);
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(QFileInfo(name).absolutePath(), used ? runtime : QDir::tempPath());
    QCOMPARE(QFileInfo(name).fileName(), QFileInfo(SingleInstance::serverName(m_key)).fileName());
}

// Another user who made the socket first gets neither our activation nor
// our exit: the start says so and runs on.
void TestSingleInstance::squattedSocketRefused() {
    if (::geteuid() != 0)
        QSKIP("needs root to run a helper as another user");
    const QString name = SingleInstance::serverName(m_key);
    auto squatter = startAsNobody({"--listen-at", name});
    QVERIFY(waitForLine(*squatter, "squatting"));
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));

    auto start = startHelper();
    QCOMPARE(nextLine(*start), QByteArray("alone"));
    QVERIFY(start->state() == QProcess::Running);
    const QString told = QString::fromLocal8Bit(start->readAllStandardError());
    QVERIFY2(told.contains(name) && told.contains("another user (user id 65534)"),
             qPrintable(told));
    // The squatter saw a connection close with nothing sent.
    QCOMPARE(nextLine(*squatter), QByteArray("connected"));
    QCOMPARE(nextLine(*squatter), QByteArray("closed"));
    // Its socket stays; it is not ours to remove.
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    m_procs.push_back(std::move(squatter));
    m_procs.push_back(std::move(start));
}

// A client of another user is not listened to, even where the socket file
// lets it in; our own next start still is.
void TestSingleInstance::foreignClientRefused() {
    if (::geteuid() != 0)
        QSKIP("needs root to run a helper as another user");
    auto first = startHelper();
    QVERIFY(waitForLine(*first, "listening"));
    const QString name = SingleInstance::serverName(m_key);
    QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0777), 0);
    auto stranger = startAsNobody({"--send-to", name});
    QVERIFY(stranger->waitForFinished(10000));
    QCOMPARE(stranger->readAllStandardOutput().trimmed(), QByteArray("sent"));
    QCOMPARE(nextLine(*first), QByteArray("refused-client"));
    auto second = startHelper();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("handed-over"));
    QCOMPARE(nextLine(*first), QByteArray("activated"));
    m_procs.push_back(std::move(first));
    m_procs.push_back(std::move(stranger));
    m_procs.push_back(std::move(second));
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
#include "tst_singleinstance.moc"
