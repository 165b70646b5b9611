#include "hostinfo/VendorRegistry.h"

#include <QtTest>

#include <thread>
#include <vector>

namespace {
QString fixtureFolder() {
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/tests/hostinfo/ieee-data";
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

QTEST_GUILESS_MAIN(TestVendorRegistry)
#include "tst_vendorregistry.moc"
