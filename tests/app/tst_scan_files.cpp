// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end tests of korvane-scan's files: the list file, the options file
// and the report's target. What is refused runs outside any namespace (it
// sends nothing); every scan runs inside a loopback namespace made here.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

// A literal with its NUL bytes.
template <size_t N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestScanFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void listRefused_data();
    void listRefused();
    void optionsRefused_data();
    void optionsRefused();
    void reportTargets_data();
    void reportTargets();
    void reportIntoFifo();
    void controlCharactersSkipped();
    void missingEntriesSkipped();

private:
    void needNamespace() const;
    QStringList inNs(const QStringList& args) const;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_options;
    QString m_ns;
};

void TestScanFiles::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Reachable by the unprivileged user some rows run as.
    QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    m_options = path(QStringLiteral("options.ini"));
    writeFile(m_options, QByteArray());
    QCOMPARE(::chmod(QFile::encodeName(m_options).constData(), 0644), 0);
    if (geteuid() != 0)
        return;
    m_ns = QStringLiteral("kvfiles%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("loopns-up.sh"), {m_ns}));
}

void TestScanFiles::cleanupTestCase() {
    if (!m_ns.isEmpty())
        runScript(QStringLiteral("loopns-down.sh"), {m_ns});
}

void TestScanFiles::needNamespace() const {
    if (geteuid() == 0)
        return;
    if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))
        QFAIL("needs root to build a network namespace");
    QSKIP("needs root to build a network namespace");
}

QStringList TestScanFiles::inNs(const QStringList& args) const {
    return QStringList{QStringLiteral("ip"),
                       QStringLiteral("netns"),
                       QStringLiteral("exec"),
                       m_ns,
                       ScanPath,
                       QStringLiteral("--options"),
                       m_options} +
           args;
}

void TestScanFiles::listRefused_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("message");
    const QString noList = QStringLiteral("The file \"%1\" holds no IP list.");
    const QString invalid =
        QStringLiteral("The list file \"%1\" gives an invalid entry count: \"%2\".");
    auto count = [](const char* c) {
        return "[IP List]\r\nCount=" + QByteArray(c) + "\r\n1=127.0.0.1\r\n";
    };
    QTest::newRow("addresses one a line")
        << QByteArray("127.0.0.1\n127.0.0.2\n") << false << noList;
    QTest::newRow("binary") << bytes("\x7f"
                                     "ELF\x02\x01\x01\0\0\0")
                            << false << noList;
    QTest::newRow("empty") << QByteArray() << false << noList;
    QTest::newRow("no IP List section")
        << QByteArray("[Options]\r\nCount=1\r\n") << false << noList;
    QTest::newRow("no count") << QByteArray("[IP List]\r\n1=127.0.0.1\r\n") << false
                              << "The list file \"%1\" gives no entry count.";
    QTest::newRow("count -1") << count("-1") << false << invalid.arg("%1", "-1");
    QTest::newRow("count 2^31") << count("2147483648") << false << invalid.arg("%1", "2147483648");
    QTest::newRow("count 2^63") << count("9223372036854775808") << false
                                << invalid.arg("%1", "9223372036854775808");
    QTest::newRow("count $FFFFFFFF")
        << count("$FFFFFFFF") << false << invalid.arg("%1", "$FFFFFFFF");
    QTest::newRow("not readable by the user")
        << count("1") << true << "Cannot read the list file \"%1\": Permission denied";
}

// A file that is no usable list: exit 2 and one line that names it, never
// an empty report.
void TestScanFiles::listRefused() {
    QFETCH(QByteArray, data);
    QFETCH(bool, unreadable);
    QFETCH(QString, message);
    const QString list = path(QStringLiteral("refused.lst"));
    writeFile(list, data);
    QStringList program{ScanPath, "--options", m_options, "--list", list};
    if (unreadable) {
        if (geteuid() != 0)
            QSKIP("needs root to make a file another user cannot read");
        QCOMPARE(::chmod(QFile::encodeName(list).constData(), 0600), 0);
        program =
            QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + program;
    }
    const Result r = run(program, 30000);
    QFile::remove(list);
    QCOMPARE(r.rc, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(QString::fromUtf8(r.err), "korvane-scan: " + message.arg(list) + "\n");
}

void TestScanFiles::optionsRefused_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("message");
    QTest::newRow("UTF-16") << bytes("\xFF\xFE[\0O\0p\0t\0i\0o\0n\0s\0]\0") << false
                            << "The options file \"%1\" is not a text file.";
    QTest::newRow("binary") << bytes("[Options]\r\n\0\x01\x02\x03") << false
                            << "The options file \"%1\" is not a text file.";
    QTest::newRow("over 1 MB") << QByteArray((1 << 20) + 1, '\n') << false
                               << "The options file \"%1\" is larger than 1 MB.";
    QTest::newRow("not readable by the user")
        << QByteArray("[Options]\r\n") << true
        << "Cannot read the options file \"%1\": Permission denied";
}

// An options file named on the command line that cannot be used is
// reported (exit 2), not replaced by the defaults in silence.
void TestScanFiles::optionsRefused() {
    QFETCH(QByteArray, data);
    QFETCH(bool, unreadable);
    QFETCH(QString, message);
    const QString options = path(QStringLiteral("refused.ini"));
    writeFile(options, data);
    QStringList program{ScanPath, "--options", options, "--only-ip", "127.0.0.1", "127.0.0.2"};
    if (unreadable) {
        if (geteuid() != 0)
            QSKIP("needs root to make a file another user cannot read");
        QCOMPARE(::chmod(QFile::encodeName(options).constData(), 0600), 0);
        program =
            QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + program;
    }
    const Result r = run(program, 30000);
    QFile::remove(options);
    QCOMPARE(r.rc, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(QString::fromUtf8(r.err), "korvane-scan: " + message.arg(options) + "\n");
}

void TestScanFiles::reportTargets_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("rc");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("message");
    QTest::newRow("- is standard output") << "-" << 0 << true << "";
    QTest::newRow("/dev/stdout into a pipe") << "/dev/stdout" << 0 << true << "";
    QTest::newRow("/dev/null stays a device") << "/dev/null" << 0 << false << "";
    QTest::newRow("/dev/full gives the reason")
        << "/dev/full" << 1 << false
        << "korvane-scan: Cannot create file \"/dev/full\". No space left on device\n";
}

// What is not a regular file is written into, never replaced by a new file.
void TestScanFiles::reportTargets() {
    needNamespace();
    QFETCH(QString, target);
    QFETCH(int, rc);
    QFETCH(bool, onStdout);
    QFETCH(QString, message);
    struct stat before = {};
    const bool device = target.startsWith(QLatin1String("/dev/")) && target != "/dev/stdout";
    if (device)
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);
    const Result r = run(inNs({"--only-ip", "--ip-timeout", "300", "--hide-dead", "-o", target,
                               "127.0.0.1", "127.0.0.2"}));
    QCOMPARE(r.rc, rc);
    QCOMPARE(QString::fromUtf8(r.err), message);
    if (onStdout)
        QCOMPARE(captions(r.out), (QStringList{"127.0.0.1", "127.0.0.2"}));
    else
        QVERIFY(r.out.isEmpty());
    if (device) {
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        QVERIFY(S_ISCHR(after.st_mode));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
    }
}

// A FIFO's reader gets the report, and the FIFO stays.
void TestScanFiles::reportIntoFifo() {
    needNamespace();
    const QString fifo = path(QStringLiteral("report.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray got;
    std::thread reader([&] { got = readAll(fifo); });
    const Result r = run(inNs(
        {"--only-ip", "--ip-timeout", "300", "--hide-dead", "-o", fifo, "127.0.0.1", "127.0.0.2"}));
    if (r.rc != 0) {
        // Let the reader go before failing.
        QFile w(fifo);
        if (w.open(QIODevice::WriteOnly))
            w.close();
    }
    reader.join();
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(captions(got), (QStringList{"127.0.0.1", "127.0.0.2"}));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QFile::remove(fifo);
}

// Entries with control characters are neither probed nor reported; one
// warning counts them. An empty list (Count=0) is a list: an empty report.
void TestScanFiles::controlCharactersSkipped() {
    needNamespace();
    const QString list = path(QStringLiteral("control.lst"));
    writeFile(list, bytes("[IP List]\r\nCount=3\r\n1=127.0.0.2\0junk\r\n2=127.0.0.3\r\n"
                          "3=127.0.0.4\x1b[1m\r\n"));
    const Result r = run(inNs({"--only-ip", "--ip-timeout", "300", "--list", list}));
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(captions(r.out), QStringList{"127.0.0.3"});
    QVERIFY(!r.out.contains("junk"));
    QCOMPARE(QString::fromUtf8(r.err), "korvane-scan: 2 entries of the list file \"" + list +
                                           "\" hold control characters and were skipped.\n");

    writeFile(list, "[IP List]\r\nCount=0\r\n");
    const Result empty = run(inNs({"--only-ip", "--ip-timeout", "300", "--list", list}));
    QVERIFY2(empty.rc == 0, empty.err.constData());
    QVERIFY(empty.out.startsWith("This file was generated by Korvane\r\n"));
    QCOMPARE(captions(empty.out), QStringList());
}

// A Count beyond the entries: the gaps are no addresses, so nothing is
// probed or reported for them (no 0.0.0.0 rows), and one warning counts them.
void TestScanFiles::missingEntriesSkipped() {
    needNamespace();
    const QString list = path(QStringLiteral("gaps.lst"));
    writeFile(list, "[IP List]\r\nCount=4\r\n1=127.0.0.2\r\n3=127.0.0.3\r\n");
    const Result r = run(inNs({"--only-ip", "--ip-timeout", "300", "--list", list}));
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(captions(r.out), (QStringList{"127.0.0.2", "127.0.0.3"}));
    QCOMPARE(QString::fromUtf8(r.err), "korvane-scan: The list file \"" + list +
                                           "\" gives 4 entries but lacks 2 of them; the missing "
                                           "ones were skipped.\n");
}

QTEST_GUILESS_MAIN(TestScanFiles)
#include "tst_scan_files.moc"
