// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/VendorRegistry.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
QString fixtureFolder() {
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/tests/hostinfo/ieee-data";
}
const QByteArray Header = "Registry,Assignment,Organization Name,Organization Address\n";

// A registry line of one 24-bit block.
QByteArray line(const char* assignment, const QByteArray& name) {
    return QByteArray("MA-L,") + assignment + ",\"" + name + "\",Somewhere\n";
}

} // namespace

class TestVendorRegistry : public QObject {
    Q_OBJECT
private slots:
    void lookup_data();
    void lookup();
    void macText_data();
    void macText();
    void nothingBeforeLoad();
    void missingFolder();
    void folderFromEnvironment();
    void loadOnceFromManyThreads();
    void overlongRecords_data();
    void overlongRecords();
    void manyRecordsInPieces();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
};

void TestVendorRegistry::lookup_data() {
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("vendor");
    // One block of each length nests inside a larger one: the longest wins.
    QTest::newRow("36-bit block inside 28 and 24") << "00-0C-29-11-22-02"
                                                   << "Fixture Small Block";
    QTest::newRow("28-bit block inside 24") << "00-0C-29-15-00-00"
                                            << "Fixture VM Subblock";
    QTest::newRow("24-bit block") << "00-0C-29-AA-BB-01"
                                  << "VMware, Inc.";
    QTest::newRow("registry block, small assignment") << "70-B3-D5-F2-F0-03"
                                                      << "TELEPLATFORMS";
    QTest::newRow("registry block, medium assignment") << "70-B3-D5-F0-00-00"
                                                       << "Fixture Middle Block";
    QTest::newRow("registry block itself") << "70-B3-D5-10-00-00"
                                           << "IEEE Registration Authority";
    QTest::newRow("quoted name with doubled quotes, address over two lines") << "00-1E-FC-01-02-03"
                                                                             << "JSC \"MASSA-K\"";
    QTest::newRow("blanks around the name") << "00-00-0C-01-02-03"
                                            << "Cisco Systems, Inc";
    QTest::newRow("block after a broken line") << "F8-B1-56-00-00-01"
                                               << "Dell Inc.";
    QTest::newRow("UTF-8 name") << "00-50-F1-00-00-01" << QString::fromUtf8("Maïker Günther");
    QTest::newRow("unlisted") << "00-11-22-33-44-55"
                              << "";
    QTest::newRow("locally administered") << "02-42-AC-11-00-02"
                                          << "(random)";
    QTest::newRow("locally administered, registered prefix") << "02-0C-29-AA-BB-01"
                                                             << "(random)";
    QTest::newRow("locally administered, other bits") << "DA-A1-19-00-00-01"
                                                      << "(random)";
}

void TestVendorRegistry::lookup() {
    QFETCH(QString, mac);
    QFETCH(QString, vendor);
    VendorRegistry r(fixtureFolder());
    r.load();
    QVERIFY(r.loaded());
    // Ten blocks: a block listed twice counts once (the first is kept), a
    // broken line not at all.
    QCOMPARE(r.size(), size_t(10));
    QCOMPARE(r.vendorOfText(mac), vendor);
    const auto bytes = VendorRegistry::parseMac(mac);
    QVERIFY(bytes);
    QCOMPARE(r.vendorOf(*bytes), vendor);
}

void TestVendorRegistry::macText_data() {
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("vendor");
    QTest::newRow("dashes") << "00-0C-29-AA-BB-01"
                            << "VMware, Inc.";
    QTest::newRow("colons, lower case") << "00:0c:29:aa:bb:01"
                                        << "VMware, Inc.";
    QTest::newRow("all zeros") << "00-00-00-00-00-00"
                               << "";
    QTest::newRow("marker") << "N/A"
                            << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("five pairs") << "00-0C-29-AA-BB"
                                << "";
    QTest::newRow("not hexadecimal") << "00-0C-29-AA-BB-0G"
                                     << "";
    QTest::newRow("sign in a pair") << "00-0C-29-AA-BB-+1"
                                    << "";
    QTest::newRow("other separator") << "00.0C.29.AA.BB.01"
                                     << "";
}

void TestVendorRegistry::macText() {
    QFETCH(QString, mac);
    QFETCH(QString, vendor);
    VendorRegistry r(fixtureFolder());
    r.load();
    QCOMPARE(r.vendorOfText(mac), vendor);
}

void TestVendorRegistry::nothingBeforeLoad() {
    VendorRegistry r(fixtureFolder());
    QVERIFY(!r.loaded());
    QCOMPARE(r.size(), size_t(0));
    // A lookup never reads the files itself.
    QCOMPARE(r.vendorOfText("00-0C-29-AA-BB-01"), QString());
    QVERIFY(!r.loaded());
    QCOMPARE(r.vendorOfText("02-0C-29-AA-BB-01"), QStringLiteral("(random)"));
}

void TestVendorRegistry::missingFolder() {
    QTemporaryDir empty;
    for (const QString& folder : {empty.path(), empty.path() + "/none"}) {
        VendorRegistry r(folder);
        r.load();
        QVERIFY(r.loaded());
        QCOMPARE(r.size(), size_t(0));
        QCOMPARE(r.vendorOfText("00-0C-29-AA-BB-01"), QString());
        QCOMPARE(r.vendorOfText("02-0C-29-AA-BB-01"), QStringLiteral("(random)"));
    }
}

void TestVendorRegistry::folderFromEnvironment() {
    const QByteArray old = qgetenv(VendorRegistry::FolderVariable);
    qunsetenv(VendorRegistry::FolderVariable);
    QCOMPARE(VendorRegistry::defaultFolder(), QStringLiteral("/usr/share/ieee-data"));
    qputenv(VendorRegistry::FolderVariable, fixtureFolder().toUtf8());
    QCOMPARE(VendorRegistry::defaultFolder(), fixtureFolder());
    VendorRegistry r;
    r.load();
    QCOMPARE(r.vendorOfText("00-0C-29-11-22-02"), QStringLiteral("Fixture Small Block"));
    if (old.isNull())
        qunsetenv(VendorRegistry::FolderVariable);
    else
        qputenv(VendorRegistry::FolderVariable, old);
}

void TestVendorRegistry::loadOnceFromManyThreads() {
    VendorRegistry r(fixtureFolder());
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&r] { r.load(); });
    for (auto& t : threads)
        t.join();
    QCOMPARE(r.size(), size_t(10));
    r.load();
    QCOMPARE(r.size(), size_t(10));
}

void TestVendorRegistry::overlongRecords_data() {
    QTest::addColumn<QByteArray>("content");
    const QByteArray huge(200000, 'x');
    QTest::newRow("a long name") << Header + line("00000A", huge) + line("00000B", "After");
    QTest::newRow("a quoted field that never ends on its line")
        << Header + "MA-L,00000A,\"" + huge + "\n" + line("00000B", "After");
    QTest::newRow("a line without a field break") << Header + huge + "\n" + line("00000B", "After");
    QTest::newRow("at the end, without a line break")
        << Header + line("00000B", "After") + "MA-L,00000A," + huge;
}

// A record far longer than any registry's is skipped to the end of its
// line; the records after it are read as always.
void TestVendorRegistry::overlongRecords() {
    QFETCH(QByteArray, content);
    VendorRegistry r(QStringLiteral("/nonexistent"));
    r.addCsv(content);
    r.load();
    QCOMPARE(r.vendorOfText("00-00-0A-01-02-03"), QString());
    QCOMPARE(r.vendorOfText("00-00-0B-01-02-03"), QStringLiteral("After"));
    QCOMPARE(r.size(), size_t(1));
}

// A file read in pieces: records that straddle the pieces' ends, quoted
// ones with line breaks among them, are all read.
void TestVendorRegistry::manyRecordsInPieces() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray content = Header;
    const int count = 9000;
    for (int i = 0; i < count; ++i)
        content += QByteArray("MA-L,") + QByteArray::number(0x100000 + i, 16).toUpper() +
                   ",\"Maker \"\"" + QByteArray::number(i) + "\"\" Ltd\",\"Street 1\nTown\"\r\n";
    QFile f(dir.filePath(QStringLiteral("oui.csv")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
    f.close();
    VendorRegistry r(dir.path());
    r.load();
    QCOMPARE(r.size(), size_t(count));
    QCOMPARE(r.vendorOfText("10-00-00-00-00-01"), QStringLiteral("Maker \"0\" Ltd"));
    QCOMPARE(r.vendorOfText("10-23-27-00-00-01"), QStringLiteral("Maker \"8999\" Ltd"));
}

void TestVendorRegistry::onlyRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO nobody writes") << "fifo";
    QTest::newRow("a device without end") << "/dev/zero";
    QTest::newRow("an empty device") << "/dev/null";
    QTest::newRow("a folder") << "folder";
}

// A registry name that is no regular file is passed over: loading neither
// waits for a writer nor reads without end, and the other files count.
// Loaded in a child process with a bounded address space, so that a
// registry read without end fails there rather than here.
void TestVendorRegistry::onlyRegularFiles() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString oui = dir.filePath(QStringLiteral("oui.csv"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(oui).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(oui));
    else
        QVERIFY(QFile::link(kind, oui));
    QFile mam(dir.filePath(QStringLiteral("mam.csv")));
    QVERIFY(mam.open(QIODevice::WriteOnly));
    mam.write(Header + "MA-M,0000AB1,Medium Maker,Somewhere\n");
    mam.close();

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers reserve terabytes of address space for themselves.
        const rlimit space = {rlim_t(2) << 30, rlim_t(2) << 30};
        ::setrlimit(RLIMIT_AS, &space);
#endif
        VendorRegistry r(dir.path());
        r.load();
        ::_exit(r.vendorOfText("00-00-AB-10-00-00") == QLatin1String("Medium Maker") ? 0 : 3);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            QTest::qSleep(100);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("loading waited on the registry file");
    }
    QVERIFY2(WIFEXITED(status), "loading the registries crashed");
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(TestVendorRegistry)
#include "tst_vendorregistry.moc"
