// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison of a scan with the history before it, with no database,
// and the canonical target texts that decide which scans are compared.

#include "HistoryTestData.h"
#include "history/CanonicalTargets.h"
#include "history/ScanComparison.h"

#include <QtTest>

using namespace historytest;

namespace {

// The history's record of an address, added when missing.
HistoryBefore::Address& record(HistoryBefore& b, const QString& address) {
    const AddressKey key = AddressKey::of(address);
    for (HistoryBefore::Address& a : b.addresses)
        if (a.key == key)
            return a;
    b.addresses.emplace_back().key = key;
    return b.addresses.back();
}

void setSeen(HistoryBefore& b, const QString& address, int first, int last) {
    HistoryBefore::Address& a = record(b, address);
    a.seen = true;
    a.firstSeen = when(first).toMSecsSinceEpoch();
    a.lastSeen = when(last).toMSecsSinceEpoch();
}

// "1=aa,2" as the previous scan's hosts; "3=bb" as the last MACs.
HistoryBefore before(bool hasPrevious, const QString& previous, const QString& macs) {
    HistoryBefore b;
    b.hasPrevious = hasPrevious;
    for (const QString& item : previous.split(u',', Qt::SkipEmptyParts))
        record(b, host(item).address).inPrevious = true;
    for (const QString& item : macs.split(u',', Qt::SkipEmptyParts)) {
        const HostSnapshot h = host(item);
        record(b, h.address).lastMac = h.mac;
    }
    return b;
}

} // namespace

class TestScanComparison : public QObject {
    Q_OBJECT

private slots:
    void changes_data() {
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("lastMacs");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("changes");
        QTest::newRow("no previous scan: nothing, not even a MAC") << false << ""
                                                                   << "1=aa"
                                                                   << "1=bb,2"
                                                                   << "";
        QTest::newRow("new and gone") << true << "1,2"
                                      << ""
                                      << "1,3"
                                      << "+3 -2";
        QTest::newRow("dead rows are not alive") << true << "1,2"
                                                 << ""
                                                 << "!1,2,!3"
                                                 << "-1";
        QTest::newRow("changed wins over new") << true << ""
                                               << "1=aa"
                                               << "1=bb"
                                               << "~1(aa)";
        QTest::newRow("no MAC read now, or none before") << true << "1,2"
                                                         << "1=aa"
                                                         << "1,2=bb"
                                                         << "";
        QTest::newRow("stopped: nothing gone") << true << "1,2"
                                               << "3=aa"
                                               << "^3=bb,4"
                                               << "~3(aa) +4";
        QTest::newRow("a row twice counts once") << true << "1"
                                                 << ""
                                                 << "2,2,!2"
                                                 << "+2 -1";
        // The addresses' texts sort otherwise than their numbers; a text
        // that is no address as the list writes one is an address apart.
        QTest::newRow("text order is not number order")
            << true << "9,10,100,2,010,nas.lan"
            << "10=aa,nas.lan=bb"
            << "100,10=cc,9,!2,20,nas.lan=BB,!010,10.0.0.09"
            << "~10(aa) -2 -010 +20 +10.0.0.09";
        // IPv6 addresses as the program writes them match by address and
        // zone; written otherwise, a text is an address apart.
        QTest::newRow("IPv6 addresses and their zones")
            << true << "1,2001:db8::10,2001:db8::9,fe80::1%eth0,::ffff:10.0.0.1,2001:db8::1"
            << "2001:db8::9=aa"
            << "2001:db8::9=bb,1,2001:db8::a,2001:DB8::10,fe80::1%eth1,::ffff:10.0.0.1,"
               "!fe80::1%eth0,2001:db8::1,2001:db8::1"
            << "~2001:db8::9(aa) -2001:db8::10 +2001:db8::a +2001:DB8::10 +fe80::1%eth1 "
               "-fe80::1%eth0";
    }
    void changes() {
        QFETCH(bool, hasPrevious);
        QFETCH(QString, previous);
        QFETCH(QString, lastMacs);
        QFETCH(QString, current);
        QFETCH(QString, changes);
        // "^" before the hosts: the scan was stopped.
        ScanSnapshot s = scan({QStringLiteral("10.0.0.0/24")}, QString(current).remove(u'^'), 5);
        s.stopped = current.startsWith(u'^');
        const ScanChanges c = compareScan(before(hasPrevious, previous, lastMacs), s, when(5));
        QCOMPARE(c.hasPrevious, hasPrevious);
        QCOMPARE(describe(c), expected(changes));
        for (const HostSnapshot& g : c.gone)
            QCOMPARE(c.changeOf(g.address), HostChange::Gone);
        QCOMPARE(qsizetype(c.gone.size()), describe(c).count(u'-'));
    }

    // An alive host is seen now; a scan saved late (with an earlier start)
    // moves first seen back, never last seen; gone and dead ones keep what
    // the history knew.
    void seenTimes() {
        HistoryBefore b = before(true, "1,2", "");
        setSeen(b, address("1"), 10, 20);
        setSeen(b, address("2"), 10, 20);
        setSeen(b, address("3"), 1, 2);
        const ScanSnapshot s = scan({QStringLiteral("10.0.0.0/24")}, "1,!3,4", 5);
        const ScanChanges c = compareScan(b, s, when(5));
        QCOMPARE(c.seen.value(address("1")).firstSeen, when(5));
        QCOMPARE(c.seen.value(address("1")).lastSeen, when(20));
        QCOMPARE(c.seen.value(address("2")).lastSeen, when(20));
        QCOMPARE(c.seen.value(address("3")).lastSeen, when(2));
        QCOMPARE(c.seen.value(address("4")).firstSeen, when(5));
        QCOMPARE(c.seen.value(address("4")).lastSeen, when(5));
        QCOMPARE(c.seen.size(), 4);
    }

    // The history's order: IPv4 addresses by number, then IPv6 ones by
    // number and zone, then every other text by text; equal exactly when
    // the texts are. The UTF-8 reading gives the same keys.
    void addressKeyOrder() {
        struct Key {
            const char* text;
            bool number;
            bool ipv6;
        };
        const Key ascending[] = {
            {"0.0.0.0", true, false},
            {"10.0.0.9", true, false},
            {"10.0.0.10", true, false},
            {"255.255.255.255", true, false},
            {"::", false, true},
            {"::1", false, true},
            {"::ffff:10.0.0.1", false, true},
            {"2001:db8::9", false, true},
            {"2001:db8::a", false, true},
            {"2001:db8::1:0", false, true},
            {"fe80::1", false, true},
            {"fe80::1%eth0", false, true},
            {"fe80::1%eth1", false, true},
            {"ffff::", false, true},
            {"10.0.0.010", false, false},
            {"2001:DB8::1", false, false},
            {"2001:db8:0:0::9", false, false},
            {"nas", false, false},
        };
        const qsizetype n = qsizetype(std::size(ascending));
        for (qsizetype i = 0; i < n; ++i) {
            const QString text = QString::fromLatin1(ascending[i].text);
            const AddressKey a = AddressKey::of(text);
            QCOMPARE(a.isNumber(), ascending[i].number);
            QCOMPARE(a.isIpv6(), ascending[i].ipv6);
            QCOMPARE(a.toString(), text);
            const QByteArray utf8 = text.toUtf8();
            QVERIFY(AddressKey::ofUtf8(utf8.constData(), utf8.size()) == a);
            char written[16];
            QCOMPARE(a.numberUtf8(written) >= 0, ascending[i].number);
            for (qsizetype j = 0; j < n; ++j) {
                const AddressKey b = AddressKey::of(QString::fromLatin1(ascending[j].text));
                const QByteArray which = QByteArray(ascending[i].text) + " vs " + ascending[j].text;
                QVERIFY2((a < b) == (i < j), which.constData());
                QVERIFY2((a == b) == (i == j), which.constData());
            }
        }
        // An address's key is its text's.
        const IpAddress zoned = Ipv6Address::parse(QStringLiteral("fe80::1%eth0")).value();
        QVERIFY(AddressKey::ofAddress(zoned) == AddressKey::of(QStringLiteral("fe80::1%eth0")));
        QVERIFY(AddressKey::ofAddress(IpAddress(Ipv4Address(0x0a000009))) ==
                AddressKey::of(QStringLiteral("10.0.0.9")));
    }

    void canonicalTargets_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("canonical");
        QTest::newRow("range, short range, backwards range")
            << QStringList{"10.0.0.1-10.0.0.40", " 10.0.0.1-40 ", "10.0.0.40-10.0.0.1"}
            << QStringList{"10.0.0.1-10.0.0.40", "10.0.0.1-10.0.0.40", "10.0.0.1-10.0.0.40"};
        QTest::newRow("blocks by their network") << QStringList{"192.168.1.77/24", "10.0.0.0/8"}
                                                 << QStringList{"192.168.1.0/24", "10.0.0.0/8"};
        QTest::newRow("addresses and host names") << QStringList{"10.0.0.7", "NAS.Example.LAN"}
                                                  << QStringList{"10.0.0.7", "nas.example.lan"};
        QTest::newRow("a text that is no target is kept")
            << QStringList{" 10.0.0.300 ", "10.0.0.1-"} << QStringList{"10.0.0.300", "10.0.0.1-"};
        QTest::newRow("order kept")
            << QStringList{"10.0.0.9", "10.0.0.1"} << QStringList{"10.0.0.9", "10.0.0.1"};
        QTest::newRow("IPv6 addresses as the program writes them")
            << QStringList{"2001:0DB8:0:0:0:0:0:1", " fe80::1%eth0", "FF02::1%eth0"}
            << QStringList{"2001:db8::1", "fe80::1%eth0", "ff02::1%eth0"};
        QTest::newRow("IPv6 ranges by both ends, blocks by their first address")
            << QStringList{"2001:db8::10-40", "fe80::10-40%eth0", "2001:db8::1:2345/116",
                           "fe80::7%eth0/120"}
            << QStringList{"2001:db8::10-2001:db8::40", "fe80::10%eth0-fe80::40%eth0",
                           "2001:db8::1:2000/116", "fe80::%eth0/120"};
    }
    void canonicalTargets() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, canonical);
        QCOMPARE(::canonicalTargets(given), canonical);
        QCOMPARE(targetKey(given), canonical.join(u'\n'));
    }
};

QTEST_GUILESS_MAIN(TestScanComparison)
#include "tst_scancomparison.moc"
