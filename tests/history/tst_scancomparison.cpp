// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison of a scan with the history before it, with no database,
// and the canonical target texts that decide which scans are compared.

#include "HistoryTestData.h"
#include "history/CanonicalTargets.h"
#include "history/ScanComparison.h"

#include <QtTest>

using namespace historytest;

namespace {

// "1=aa,2" as the previous scan's hosts; "3=bb" as the last MACs.
HistoryBefore before(bool hasPrevious, const QString& previous, const QString& macs) {
    HistoryBefore b;
    b.hasPrevious = hasPrevious;
    for (const QString& item : previous.split(u',', Qt::SkipEmptyParts))
        b.previousAddresses << host(item).address;
    for (const QString& item : macs.split(u',', Qt::SkipEmptyParts)) {
        const HostSnapshot h = host(item);
        b.lastMacs.insert(h.address, h.mac);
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
        const ScanChanges c = CompareScan(before(hasPrevious, previous, lastMacs), s, when(5));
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
        b.seen.insert(address("1"), HostSeen{when(10), when(20)});
        b.seen.insert(address("2"), HostSeen{when(10), when(20)});
        b.seen.insert(address("3"), HostSeen{when(1), when(2)});
        const ScanSnapshot s = scan({QStringLiteral("10.0.0.0/24")}, "1,!3,4", 5);
        const ScanChanges c = CompareScan(b, s, when(5));
        QCOMPARE(c.seen.value(address("1")).firstSeen, when(5));
        QCOMPARE(c.seen.value(address("1")).lastSeen, when(20));
        QCOMPARE(c.seen.value(address("2")).lastSeen, when(20));
        QCOMPARE(c.seen.value(address("3")).lastSeen, when(2));
        QCOMPARE(c.seen.value(address("4")).firstSeen, when(5));
        QCOMPARE(c.seen.value(address("4")).lastSeen, when(5));
        QCOMPARE(c.seen.size(), 4);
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
    }
    void canonicalTargets() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, canonical);
        QCOMPARE(CanonicalTargets(given), canonical);
        QCOMPARE(TargetKey(given), canonical.join(u'\n'));
    }
};

QTEST_GUILESS_MAIN(TestScanComparison)
#include "tst_scancomparison.moc"
