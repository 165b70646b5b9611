// SPDX-License-Identifier: GPL-3.0-or-later
// The scan history on SQLite and on a PostgreSQL server of the test's own:
// the same scans, the same changes.

#include "HistoryBackends.h"
#include "HistoryTestData.h"
#include "history/HistoryLocation.h"
#include "history/HistoryStore.h"
#include "model/ResultsModel.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace historytest;

namespace {

const QStringList LanA{QStringLiteral("10.0.0.1-10.0.0.20")};
const QStringList LanB{QStringLiteral("10.0.0.0/24")};

// A connection of the test's own, to look at what the store wrote.
class RawDatabase {
public:
    explicit RawDatabase(const QString& location) {
        static int next = 0;
        m_name = QStringLiteral("raw-%1").arg(next++);
        const auto parsed = HistoryLocation::parse(location, QString());
        const HistoryLocation& loc = parsed.value();
        QSqlDatabase db;
        if (loc.kind == HistoryLocation::Kind::Postgres) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            db.setHostName(loc.host);
            db.setUserName(loc.user);
            db.setDatabaseName(loc.database);
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(loc.path);
        }
        if (!db.open())
            qWarning() << db.lastError().text();
    }
    ~RawDatabase() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
        return true;
    }
    QString value(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql) || !q.next())
            return QStringLiteral("<%1>").arg(q.lastError().text());
        return q.value(0).toString();
    }

private:
    QString m_name;
};

// The first schema, as the first release wrote it.
QStringList firstSchema(const QString& idColumn) {
    return {
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
        QStringLiteral("CREATE TABLE scans (id %1, started BIGINT NOT NULL, finished BIGINT NOT "
                       "NULL, stopped INTEGER NOT NULL, target_key TEXT NOT NULL, targets TEXT NOT "
                       "NULL, settings TEXT NOT NULL, alive_count INTEGER NOT NULL)")
            .arg(idColumn),
        QStringLiteral("CREATE INDEX scans_by_targets ON scans (target_key, id)"),
        QStringLiteral("CREATE TABLE hosts (scan_id BIGINT NOT NULL REFERENCES scans (id) ON "
                       "DELETE CASCADE, address TEXT NOT NULL, workgroup TEXT NOT NULL, host_name "
                       "TEXT NOT NULL, user_name TEXT NOT NULL, mac TEXT NOT NULL, vendor TEXT NOT "
                       "NULL, ports TEXT NOT NULL, PRIMARY KEY (scan_id, address))"),
    };
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

    HistoryBackends m_backends;

private slots:
    void initTestCase() { QVERIFY(m_backends.start()); }

    // Scans in turn ("TARGETS|hosts", TARGETS a or b, in capitals for a
    // stopped scan); each save's changes
    // against the scan of the same targets before it.
    void changesOverScans_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("scans");
        QTest::addColumn<QStringList>("changes");
        struct Row {
            const char* name;
            QStringList scans;
            QStringList changes;
        };
        const Row rows[] = {
            {"first scan reports nothing", {"a|1=aa,2"}, {"first "}},
            {"a host appears", {"a|1,2", "a|1,2,3"}, {"first ", "+3"}},
            {"a host goes away", {"a|1,2,3", "a|1,3"}, {"first ", "-2"}},
            {"a dead row is gone too", {"a|1,2", "a|1,!2"}, {"first ", "-2"}},
            {"MAC changes", {"a|1=aa,2=bb", "a|1=aa,2=cc"}, {"first ", "~2(bb)"}},
            {"MAC in other letters, or not read",
             {"a|1=aa-bb", "a|1=AA-BB", "a|1"},
             {"first ", "", ""}},
            {"back with another MAC is changed, not new",
             {"a|1=aa,2", "a|2", "a|1=cc,2"},
             {"first ", "-1", "~1(aa)"}},
            {"last MAC of any earlier scan",
             {"a|1=aa", "b|1=bb", "a|1=aa", "b|1=bb"},
             {"first ", "first ", "~1(bb)", "~1(aa)"}},
            {"appear, go, change over three scans",
             {"a|1=aa,2=bb", "a|1=aa,3=cc", "a|1=dd,2=bb,3=cc"},
             {"first ", "-2 +3", "~1(aa) +2"}},
            {"a stopped scan reports nothing gone and is not compared with",
             {"a|1,2,3", "A|1", "a|1,2,3"},
             {"first ", "", ""}},
            {"a stopped scan reports new and changed",
             {"a|1=aa", "A|1=bb,2"},
             {"first ", "~1(aa) +2"}},
            {"only stopped scans before", {"A|1", "a|1,2"}, {"first ", "first "}},
            // Rows in number order, saved and read back in text order; a
            // text written otherwise than the list writes an address stays
            // an address of its own.
            {"text order is not number order",
             {"a|2,9,10=aa,100,010,nas.lan=bb", "a|9,10=cc,20,100,10.0.0.09,nas.lan=BB"},
             {"first ", "-2 ~10(aa) -010 +20 +10.0.0.09"}},
            // IPv6 hosts match by address and zone; one written otherwise
            // is an address of its own, as "010" is.
            {"IPv6 hosts",
             {"a|1,2001:db8::10,2001:db8::9=aa,fe80::1%eth0,::ffff:10.0.0.1",
              "a|1,2001:db8::9=bb,2001:db8::a,2001:DB8::10,fe80::1%eth1,::ffff:10.0.0.1"},
             {"first ", "-2001:db8::10 ~2001:db8::9(aa) +2001:db8::a +2001:DB8::10 -fe80::1%eth0 "
                        "+fe80::1%eth1"}},
            {"target sets are compared apart",
             {"a|1,2", "b|3", "a|1,2,3", "b|3"},
             {"first ", "first ", "+3", ""}},
        };
        for (const char* backend : {"sqlite", "postgresql"})
            for (const Row& r : rows)
                QTest::addRow("%s: %s", backend, r.name)
                    << QString::fromLatin1(backend) << r.scans << r.changes;
    }
    void changesOverScans() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        QFETCH(QStringList, scans);
        QFETCH(QStringList, changes);
        auto store = openStore(location);
        QVERIFY(store);
        for (int i = 0; i < scans.size(); ++i) {
            const QString targets = scans[i].section(u'|', 0, 0);
            ScanSnapshot s =
                scan(targets.compare(QLatin1String("a"), Qt::CaseInsensitive) == 0 ? LanA : LanB,
                     scans[i].section(u'|', 1), i);
            s.stopped = targets.front().isUpper();
            const QString want =
                changes[i].startsWith(QLatin1String("first")) ? changes[i] : expected(changes[i]);
            // A comparison gives what the save then gives, and writes nothing.
            QCOMPARE(describe(store->compare(s)), want);
            QCOMPARE(describe(store->compare(s)), want);
            QCOMPARE(describe(store->save(s, 200)), want);
        }
    }

    // The same targets written otherwise share one history.
    void sameTargetsWrittenOtherwise_data() { HistoryBackends::addRows(); }
    void sameTargetsWrittenOtherwise() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        const QStringList first{"10.0.0.1-10.0.0.40", "printer.LAN", "10.0.1.7/24"};
        const QStringList again{"10.0.0.1-40", "Printer.lan", "10.0.1.0/24"};
        QCOMPARE(describe(store->save(scan(first, "1,2"), 200)), QStringLiteral("first "));
        QCOMPARE(describe(store->save(scan(again, "1"), 200)), expected("-2"));
        const QStringList otherOrder{"printer.lan", "10.0.0.1-40", "10.0.1.0/24"};
        QCOMPARE(describe(store->save(scan(otherOrder, "1"), 200)), QStringLiteral("first "));
    }

    // Gone hosts come back as the previous scan saw them; first and last
    // seen span the scans that saw each address alive.
    void goneHostsAndSeenTimes_data() { HistoryBackends::addRows(); }
    void goneHostsAndSeenTimes() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        ScanSnapshot one = scan(LanA, "1,2=aa-01", 0);
        HostSnapshot& full = one.hosts[1];
        full.workgroup = QStringLiteral("WORKGROUP");
        full.hostName = QStringLiteral("Büro-NAS");
        full.user = QStringLiteral("ADMIN");
        full.vendor = QStringLiteral("Acme Networks");
        full.ports = {22, 80, 443};
        QVERIFY(store->save(one, 200).has_value());
        QVERIFY(store->save(scan(LanA, "1,2", 10), 200).has_value());
        const auto third = store->save(scan(LanA, "1,!2,3", 20), 200);
        QVERIFY(third.has_value());
        const ScanChanges& c = third.value();
        QCOMPARE(describe(c), expected("-2 +3"));
        QCOMPARE(c.gone.size(), size_t(1));
        // The scan before the last one read no names for 10.0.0.2 but the
        // first: what is given back is the previous scan's record.
        QCOMPARE(c.gone[0].address, QStringLiteral("10.0.0.2"));
        QCOMPARE(c.gone[0].hostName, QStringLiteral("host-2"));
        QCOMPARE(c.gone[0].mac, QString());

        QCOMPARE(c.seen.value("10.0.0.1").firstSeen, when(0));
        QCOMPARE(c.seen.value("10.0.0.1").lastSeen, when(20));
        QCOMPARE(c.seen.value("10.0.0.2").firstSeen, when(0));
        QCOMPARE(c.seen.value("10.0.0.2").lastSeen, when(10));
        QCOMPARE(c.seen.value("10.0.0.3").firstSeen, when(20));
        QVERIFY(!c.seen.contains("10.0.0.4"));

        // Every field comes back as saved.
        const auto back = store->compare(scan(LanA, "", 30));
        const std::vector<HostSnapshot>& gone = back.value().gone;
        QCOMPARE(gone.size(), size_t(2));
        QVERIFY(store->save(one, 200).has_value());
        const auto again = store->compare(scan(LanA, "", 40));
        bool found = false;
        for (const HostSnapshot& h : again.value().gone) {
            if (h.address != QLatin1String("10.0.0.2"))
                continue;
            found = true;
            QCOMPARE(h.workgroup, full.workgroup);
            QCOMPARE(h.hostName, full.hostName);
            QCOMPARE(h.user, full.user);
            QCOMPARE(h.mac, full.mac);
            QCOMPARE(h.vendor, full.vendor);
            QCOMPARE(h.ports, full.ports);
        }
        QVERIFY(found);
    }

    // A few hosts of a large network gone (each found by a look-up), then
    // the whole of it at once, a cable pulled (read in one pass): every host
    // comes back with its record.
    void largeNetworkGone_data() { HistoryBackends::addRows(); }
    void largeNetworkGone() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        const auto lan = [](int minute, int without) {
            ScanSnapshot s = scan(LanB, QString(), minute);
            for (int i = 0; i < 3000; ++i) {
                if (without == 0 || i % without != 0)
                    s.hosts.push_back(host(
                        QStringLiteral("10.0.%1.%2=m%3").arg(i / 200).arg(i % 200 + 1).arg(i)));
            }
            return s;
        };
        const auto goneAsSaved = [](const ScanChanges& c) {
            for (const HostSnapshot& h : c.gone) {
                QCOMPARE(c.changeOf(h.address), HostChange::Gone);
                QCOMPARE(h.hostName, QStringLiteral("host-") + h.address.section(u'.', 3));
                QVERIFY(h.mac.startsWith(u'm'));
            }
        };
        QVERIFY(store->save(lan(0, 0), 200).has_value());
        // 75 gone: more than one look-up, the last one not full.
        const auto some = store->save(lan(1, 40), 200);
        QVERIFY(some.has_value());
        QCOMPARE(some.value().gone.size(), size_t(75));
        goneAsSaved(some.value());
        if (QTest::currentTestFailed())
            return;
        const auto all = store->save(scan(LanB, "!1", 2), 200);
        QVERIFY(all.has_value());
        QCOMPARE(all.value().gone.size(), size_t(3000 - 75));
        goneAsSaved(all.value());
    }

    // A scan saved from the results list itself, its IPv6 rows read by the
    // addresses the list keeps for them: each host comes back as saved,
    // under its own text, and a later scan of the same targets finds the
    // IPv6 hosts by address and zone.
    void ipv6ListRoundTrip_data() { HistoryBackends::addRows(); }
    void ipv6ListRoundTrip() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        const QStringList targets{"2001:db8::/120", "10.0.0.1", "fe80::1%eth0", "ff02::1%eth0"};
        const QStringList captions{"2001:db8::ff", "10.0.0.1",     "2001:db8::2", "fe80::1%eth0",
                                   "2001:db8::10", "ff02::1%eth0", "2001:db8::9"};
        ResultsModel list;
        for (const QString& c : captions) {
            list.appendRow(c, HostState::Alive);
            list.setCell(list.count() - 1, ResultsModel::CellHostName, QStringLiteral("name-") + c);
            list.setCell(list.count() - 1, ResultsModel::CellMac, QStringLiteral("aa-") + c.back());
            list.setCell(list.count() - 1, ResultsModel::CellPort, QStringLiteral("22,80"));
        }
        // A dead row for an address is no host of the history.
        list.appendRow(QStringLiteral("2001:db8::3"), HostState::Dead);
        ScanSnapshot first = scan(targets, QString(), 0);
        first.model = &list;
        QCOMPARE(describe(store->save(first, 200)), QStringLiteral("first "));

        // Two of them answer again, one under another zone.
        const auto again =
            store->save(scan(targets, "2001:db8::ff=aa-f,fe80::1%eth1,2001:db8::9=aa-0", 10), 200);
        QVERIFY(again.has_value());
        QCOMPARE(describe(again.value()),
                 expected("-10.0.0.1 -2001:db8::2 -fe80::1%eth0 -2001:db8::10 -ff02::1%eth0 "
                          "+fe80::1%eth1 ~2001:db8::9(aa-9)"));
        QCOMPARE(again.value().gone.size(), size_t(5));
        for (const HostSnapshot& h : again.value().gone) {
            QVERIFY2(captions.contains(h.address), qPrintable(h.address));
            QCOMPARE(h.hostName, QStringLiteral("name-") + h.address);
            QCOMPARE(h.mac, QStringLiteral("aa-") + h.address.back());
            QCOMPARE(h.ports, QList<int>({22, 80}));
        }
        QCOMPARE(again.value().seen.value(QStringLiteral("2001:db8::ff")).firstSeen, when(0));
        QCOMPARE(again.value().seen.value(QStringLiteral("2001:db8::ff")).lastSeen, when(10));
        QCOMPARE(again.value().seen.value(QStringLiteral("fe80::1%eth1")).firstSeen, when(10));
        QCOMPARE(again.value().seen.value(QStringLiteral("fe80::1%eth0")).lastSeen, when(0));
        QVERIFY(!again.value().seen.contains(QStringLiteral("2001:db8::3")));
        // The same targets written otherwise share the history.
        const QStringList otherwise{"2001:DB8::0/120", "10.0.0.1", "FE80::1%eth0", "ff02::1%eth0"};
        QCOMPARE(describe(store->compare(scan(otherwise, "2001:db8::ff,fe80::1%eth1", 20))),
                 expected("-2001:db8::9"));
    }

    // Only the newest `keep` scans of each target set stay, with their hosts.
    void retention_data() { HistoryBackends::addRows(); }
    void retention() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        {
            auto store = openStore(location);
            QVERIFY(store);
            QVERIFY(store->save(scan(LanB, "9", 0), 2).has_value());
            for (int i = 1; i <= 4; ++i)
                QVERIFY(
                    store->save(scan(LanA, QStringLiteral("1,%1").arg(i + 1), i), 2).has_value());
            const auto listed = store->scans(10);
            const auto& saved = listed.value();
            QCOMPARE(saved.size(), size_t(3));
            QCOMPARE(saved[0].started, when(4));
            QCOMPARE(saved[1].started, when(3));
            QCOMPARE(saved[2].targets, LanB);
            // keep below one still keeps the scan just saved.
            QVERIFY(store->save(scan(LanB, "9", 5), 0).has_value());
            QCOMPARE(describe(store->compare(scan(LanA, "1,5", 6))), QString());
        }
        RawDatabase raw(location);
        QCOMPARE(raw.value("SELECT COUNT(*) FROM scans"), QStringLiteral("3"));
        // The hosts of removed scans went with them.
        QCOMPARE(raw.value("SELECT COUNT(*) FROM hosts"), QStringLiteral("5"));
    }

    void scanList_data() { HistoryBackends::addRows(); }
    void scanList() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        QVERIFY(store->scans(5).value().empty());
        ScanSnapshot stopped = scan(LanB, "1,2,!3,2", 7);
        stopped.stopped = true;
        QVERIFY(store->save(scan(LanA, "1", 1), 200).has_value());
        QVERIFY(store->save(stopped, 200).has_value());
        const auto listed = store->scans(5);
        const auto& saved = listed.value();
        QCOMPARE(saved.size(), size_t(2));
        QCOMPARE(saved[0].targets, LanB);
        QVERIFY(saved[0].stopped);
        QCOMPARE(saved[0].aliveCount, 2);
        QCOMPARE(saved[0].started, when(7));
        QCOMPARE(saved[0].finished, when(7).addSecs(20));
        QVERIFY(saved[0].id > saved[1].id);
        QVERIFY(!saved[1].stopped);
        QCOMPARE(store->scans(1).value().size(), size_t(1));
    }

    // A save in two steps: the changes first, then the save is committed,
    // stopped as the commit says whatever the snapshot said.
    void twoStepSave_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("snapshotStopped");
        QTest::addColumn<bool>("committedStopped");
        for (const char* backend : {"sqlite", "postgresql"}) {
            for (const bool snapshot : {false, true})
                for (const bool committed : {false, true})
                    QTest::addRow("%s: snapshot %s, committed %s", backend,
                                  snapshot ? "stopped" : "whole", committed ? "stopped" : "whole")
                        << QString::fromLatin1(backend) << snapshot << committed;
        }
    }
    void twoStepSave() {
        QFETCH(QString, backend);
        QFETCH(bool, snapshotStopped);
        QFETCH(bool, committedStopped);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        QCOMPARE(describe(store->save(scan(LanA, "1,2", 0), 200)), QStringLiteral("first "));
        ScanSnapshot s = scan(LanA, "1=aa,3", 1);
        s.stopped = snapshotStopped;
        QCOMPARE(describe(store->beginSave(s)), expected(snapshotStopped ? "+3" : "-2 +3"));
        const Result<void> committed = store->commitSave(s, committedStopped, 200);
        QVERIFY2(committed, committed ? "" : qPrintable(committed.error().message));
        const auto listed = store->scans(5);
        const auto& saved = listed.value();
        QCOMPARE(saved.size(), size_t(2));
        QCOMPARE(saved[0].stopped, committedStopped);
        QCOMPARE(saved[0].aliveCount, 2);
        // The next scan is compared with the last one that ran to its end;
        // the MAC is recorded either way.
        QCOMPARE(describe(store->compare(scan(LanA, "1=bb,2", 2))),
                 expected(committedStopped ? "~1(aa)" : "~1(aa) +2 -3"));
        // Nothing to commit any more.
        QVERIFY(!store->commitSave(s, committedStopped, 200));
    }

    // Two stores on one history at once (the window and korvane-scan), and
    // one opened again later, see each other's scans.
    void sharedAndReopened_data() { HistoryBackends::addRows(); }
    void sharedAndReopened() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto a = openStore(location);
        auto b = openStore(location);
        QVERIFY(a && b);
        QVERIFY(a->save(scan(LanA, "1,2", 0), 200).has_value());
        QCOMPARE(describe(b->save(scan(LanA, "1", 1), 200)), expected("-2"));
        a.reset();
        b.reset();
        auto c = openStore(location);
        QVERIFY(c);
        QCOMPARE(c->schemaVersion(), 2);
        QCOMPARE(describe(c->compare(scan(LanA, "1,2", 2))), expected("+2"));
    }

    // A history made by the first release: opened, it is brought up to date
    // with every scan kept, and the MACs and times it recorded count.
    void migratesFirstSchema_data() { HistoryBackends::addRows(); }
    void migratesFirstSchema() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        const bool pg = location.startsWith(QLatin1String("postgresql:"));
        {
            if (!pg)
                QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
            RawDatabase raw(location);
            for (const QString& sql : firstSchema(pg ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                                     : QStringLiteral("INTEGER PRIMARY KEY "
                                                                      "AUTOINCREMENT")))
                QVERIFY(raw.exec(sql));
            const QString key = LanA.join(u'\n');
            const qint64 t0 = when(0).toMSecsSinceEpoch();
            const qint64 t1 = when(10).toMSecsSinceEpoch();
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO scans (started, finished, stopped, "
                                            "target_key, targets, settings, alive_count) VALUES "
                                            "(%1, %1, 0, '%2', '%2', '', 2), (%3, %3, 0, '%2', "
                                            "'%2', '', 2)")
                                 .arg(t0)
                                 .arg(key)
                                 .arg(t1)));
            QVERIFY(raw.exec("INSERT INTO hosts VALUES "
                             "(1, '10.0.0.1', '', 'one', '', 'aa', '', '80'), "
                             "(1, '10.0.0.2', '', 'two', '', 'bb', '', ''), "
                             "(2, '10.0.0.1', '', 'one', '', '', '', ''), "
                             "(2, '10.0.0.3', '', 'three', '', 'cc', '', '')"));
        }
        auto store = openStore(location);
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), 2);
        const auto result = store->save(scan(LanA, "1=dd,2=bb", 20), 200);
        QCOMPARE(describe(result), expected("~1(aa) +2 -3"));
        const ScanChanges& c = result.value();
        QCOMPARE(c.seen.value("10.0.0.1").firstSeen, when(0));
        QCOMPARE(c.seen.value("10.0.0.3").firstSeen, when(10));
        QCOMPARE(c.seen.value("10.0.0.3").lastSeen, when(10));
        QCOMPARE(store->scans(10).value().size(), size_t(3));
    }

    // An empty file, or none, becomes a history of the latest schema.
    void createsFromNothing_data() { HistoryBackends::addRows(); }
    void createsFromNothing() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        if (!location.startsWith(QLatin1String("postgresql:"))) {
            QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
            QFile empty(location);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        auto store = openStore(location);
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), 2);
        store.reset();
        RawDatabase raw(location);
        QCOMPARE(raw.value("SELECT version FROM schema_version"), QStringLiteral("2"));
        QCOMPARE(raw.value("SELECT COUNT(*) FROM addresses"), QStringLiteral("0"));
    }

    // A history from a newer program is left alone.
    void refusesNewerSchema_data() { HistoryBackends::addRows(); }
    void refusesNewerSchema() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        {
            auto store = openStore(location);
            QVERIFY(store);
        }
        {
            RawDatabase raw(location);
            QVERIFY(raw.exec("UPDATE schema_version SET version = 99"));
        }
        auto opened = HistoryStore::open(location);
        QVERIFY(!opened.has_value());
        const QString message = opened.error().message;
        QVERIFY2(message.contains(QStringLiteral("version 99")), qPrintable(message));
        RawDatabase raw(location);
        QCOMPARE(raw.value("SELECT version FROM schema_version"), QStringLiteral("99"));
    }

    // The default file is in the user's data folder, whose new korvane
    // folder and file only the user may read.
    void defaultLocation() {
        const QString data = m_backends.filePath(QStringLiteral("xdg-data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        QCOMPARE(HistoryStore::defaultLocation(), data + QStringLiteral("/korvane/history.sqlite"));
        {
            auto store = openStore(QString());
            QVERIFY(store);
            QVERIFY(store->save(scan(LanA, "1"), 200).has_value());
        }
        QCOMPARE(QFileInfo(data + "/korvane").permissions() & 0x0777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QCOMPARE(QFileInfo(data + "/korvane/history.sqlite").permissions() & 0x0777,
                 QFile::ReadUser | QFile::WriteUser);
        qunsetenv("XDG_DATA_HOME");
    }
};

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
