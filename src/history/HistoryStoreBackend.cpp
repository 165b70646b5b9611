// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStoreBackend.h"

#include "history/CanonicalTargets.h"
#include "history/HistorySchema.h"

#include <QSqlDriver>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {

// Rows per multi-row insert and addresses per look-up. Binding a parameter
// costs more the more a statement has; from about 32 to 128 rows a /16
// saves fastest (some thousand statements).
constexpr int HostRowsPerInsert = 64;
constexpr int AddressesPerLookUp = 64;

QString connectionName() {
    static std::atomic<quint64> next{0};
    return QStringLiteral("korvane-history-%1").arg(next.fetch_add(1));
}

// When the scan saw its hosts alive: its start. In UTC, as the times read
// back are.
QDateTime seenTime(const ScanSnapshot& scan) {
    if (scan.started.isValid())
        return scan.started.toUTC();
    if (scan.finished.isValid())
        return scan.finished.toUTC();
    return QDateTime::currentDateTimeUtc();
}

// In UTC: a local time costs a time-zone look-up per value, and a /16 has
// 130,000 of them.
QDateTime fromMs(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QList<int> portsFromText(const QString& text) {
    QList<int> ports;
    for (QStringView p : QStringView(text).split(u',', Qt::SkipEmptyParts))
        ports << p.toInt();
    return ports;
}

// Cells are NOT NULL: a cell the scan left empty is an empty text.
QVariant text(const QString& s) {
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// The alive hosts' places in the scan, in its order, each address once (its
// first alive row).
std::vector<size_t> aliveHosts(const ScanSnapshot& scan) {
    std::vector<size_t> alive;
    alive.reserve(scan.hostCount());
    // In address order (a range's rows) no address can come twice.
    bool sorted = true;
    AddressKey last;
    for (size_t i = 0; i < scan.hostCount(); ++i) {
        if (!scan.hostAlive(i))
            continue;
        AddressKey key = AddressKey::ofHost(scan, i);
        sorted = sorted && (alive.empty() || last < key);
        last = std::move(key);
        alive.push_back(i);
    }
    if (sorted)
        return alive;
    struct Row {
        AddressKey key;
        size_t index;
    };
    std::vector<Row> rows;
    rows.reserve(alive.size());
    for (size_t i : alive)
        rows.push_back(Row{AddressKey::ofHost(scan, i), i});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.key < b.key || (a.key == b.key && a.index < b.index);
    });
    alive.clear();
    for (size_t r = 0; r < rows.size(); ++r)
        if (r == 0 || !(rows[r].key == rows[r - 1].key))
            alive.push_back(rows[r].index);
    std::sort(alive.begin(), alive.end());
    return alive;
}

// `count` copies of a row's values, for a multi-row insert.
QString repeatedRows(int count, const QString& row) {
    QString all;
    all.reserve(count * (row.size() + 2));
    for (int r = 0; r < count; ++r) {
        if (r)
            all += QLatin1String(", ");
        all += row;
    }
    return all;
}

// The tables a history has: a database that holds one of them without the
// schema's version table holds somebody else's data.
const char* const HistoryTables[] = {"scans", "hosts", "addresses"};

} // namespace

QString HistoryStore::Backend::portsText(const QList<int>& ports) {
    QString text;
    for (int p : ports) {
        if (!text.isEmpty())
            text += u',';
        text += QString::number(p);
    }
    return text;
}

// While an operation runs, its calls are watched; at its end the watch ends.
class HistoryStore::Backend::Calls {
public:
    explicit Calls(Backend& backend) : m_backend(backend) {}
    ~Calls() {
        if (m_backend.m_guard)
            m_backend.m_guard->callsEnded();
    }
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

private:
    Backend& m_backend;
};

HistoryStore::Backend::Backend(HistoryLocation location)
    : m_location(std::move(location)), m_connectionName(connectionName()) {}

HistoryStore::Backend::~Backend() {
    // No cut may reach a connection that is closing.
    m_guard.reset();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

Result<void> HistoryStore::Backend::open() {
    const auto failed = [this](const QString& why) {
        return failure(
            QStringLiteral("Cannot open the scan history %1: %2").arg(m_location.display, why));
    };
    if (!QSqlDatabase::isDriverAvailable(driverName()))
        return failed(QStringLiteral("the Qt SQL driver %1 is not installed (Debian package %2)")
                          .arg(driverName(), driverPackage()));
    if (m_stop.stop_requested())
        return failed(QStringLiteral("the program is ending"));
    m_db = QSqlDatabase::addDatabase(driverName(), m_connectionName);
    if (const Result<void> ready = prepare(m_db); !ready)
        return failed(ready.error().message);
    if (!m_db.open())
        return failed(reason(m_db.lastError()));
    const Calls calls(*this);
    try {
        startSession();
        migrate();
    } catch (const Failure& f) {
        return failed(f.reason);
    }
    return {};
}

void HistoryStore::Backend::guardCalls(std::chrono::milliseconds limit, std::function<void()> cut) {
    m_guard = std::make_unique<HistoryCallGuard>(limit, m_stop, std::move(cut));
}

void HistoryStore::Backend::beginCall() {
    if (m_stop.stop_requested() || (m_guard && !m_guard->callStarted()))
        throw Failure{QStringLiteral("the program is ending")};
}

QString HistoryStore::Backend::reasonOf(const QSqlError& error) const {
    if (m_stop.stop_requested())
        return QStringLiteral("the program is ending");
    if (m_guard && m_guard->cut() == HistoryCallGuard::Cut::TimedOut)
        return QStringLiteral("the server did not answer within %1 seconds")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(m_guard->limit()).count());
    return reason(error);
}

void HistoryStore::Backend::exec(const QString& sql) {
    beginCall();
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        fail(q);
}

void HistoryStore::Backend::exec(QSqlQuery& query) {
    beginCall();
    if (!query.exec())
        fail(query);
}

void HistoryStore::Backend::checkRead(const QSqlQuery& query) {
    if (query.lastError().isValid())
        fail(query);
}

void HistoryStore::Backend::fail(const QSqlQuery& query) {
    fail(query.lastError());
}

void HistoryStore::Backend::fail(const QSqlError& error) {
    const Failure failure{reasonOf(error)};
    // At once, before the failed statement is let go: PostgreSQL takes no
    // command, not even that, in a failed transaction.
    rollback();
    throw failure;
}

QSqlQuery HistoryStore::Backend::prepared(const QString& sql) {
    beginCall();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw Failure{reasonOf(q.lastError())};
    return q;
}

void HistoryStore::Backend::rollback() {
    // A connection that was cut, or is being let go, takes no statement; the
    // server rolls back when it closes.
    if (m_stop.stop_requested() || (m_guard && m_guard->cut()))
        return;
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("ROLLBACK"));
}

int HistoryStore::Backend::readVersion() {
    beginCall();
    const QStringList tables = m_db.tables();
    if (!tables.contains(QStringLiteral("schema_version"), Qt::CaseInsensitive)) {
        // Not made by this program: never written into.
        QStringList foreign;
        for (const char* name : HistoryTables)
            if (tables.contains(QLatin1String(name), Qt::CaseInsensitive))
                foreign << QLatin1String(name);
        if (!foreign.isEmpty())
            throw Failure{QStringLiteral("the database holds tables that are not a Korvane scan "
                                         "history (%1); name another database or file")
                              .arg(foreign.join(QStringLiteral(", ")))};
        return 0;
    }
    QSqlQuery q = prepared(QStringLiteral("SELECT MAX(version) FROM schema_version"));
    exec(q);
    const int version = q.next() ? q.value(0).toInt() : 0;
    checkRead(q);
    return version;
}

void HistoryStore::Backend::migrate() {
    // Any query first: an unreadable file fails here, before anything is
    // written to it.
    m_version = readVersion();
    const int latest = HistorySchema::latestVersion();
    if (m_version > latest)
        throw Failure{QStringLiteral("its schema (version %1) is newer than this program knows "
                                     "(version %2)")
                          .arg(m_version)
                          .arg(latest)};
    if (m_version == latest)
        return;

    for (const QString& sql : beginWrite())
        exec(sql);
    try {
        // Another program may have brought it up to date meanwhile.
        int version = readVersion();
        if (version == 0) {
            exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
            exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"));
        }
        for (const HistoryMigration& step : HistorySchema::migrations(idColumn())) {
            if (step.version <= version)
                continue;
            for (const QString& sql : step.statements)
                exec(sql);
            version = step.version;
        }
        exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(version));
        exec(QStringLiteral("COMMIT"));
        m_version = version;
    } catch (const Failure&) {
        rollback();
        throw;
    }
}

ScanChanges HistoryStore::Backend::begin(const QString& key, const ScanSnapshot& scan) {
    for (const QString& sql : beginWrite())
        exec(sql);
    return changesOf(key, scan, seenTime(scan));
}

void HistoryStore::Backend::commit(const QString& key, const ScanSnapshot& scan, bool stopped,
                                   int keep) {
    const std::vector<size_t> alive = aliveHosts(scan);
    const qint64 id = insertScan(key, scan, stopped, alive);
    insertHosts(id, scan, alive);
    updateAddresses(id, seenTime(scan).toMSecsSinceEpoch());
    removeOldScans(key, keep);
    exec(QStringLiteral("COMMIT"));
}

Result<ScanChanges> HistoryStore::Backend::save(const ScanSnapshot& scan, int keep) {
    const Calls calls(*this);
    const QString key = targetKey(scan.targets);
    try {
        ScanChanges changes = begin(key, scan);
        commit(key, scan, scan.stopped, keep);
        return changes;
    } catch (const Failure& f) {
        rollback();
        return failure(QStringLiteral("Cannot save the scan in the scan history %1: %2")
                           .arg(m_location.display, f.reason));
    }
}

Result<ScanChanges> HistoryStore::Backend::beginSave(const ScanSnapshot& scan) {
    const Calls calls(*this);
    m_pending.reset();
    try {
        const QString key = targetKey(scan.targets);
        ScanChanges changes = begin(key, scan);
        m_pending = key;
        return changes;
    } catch (const Failure& f) {
        rollback();
        return failure(QStringLiteral("Cannot save the scan in the scan history %1: %2")
                           .arg(m_location.display, f.reason));
    }
}

Result<void> HistoryStore::Backend::commitSave(const ScanSnapshot& scan, bool stopped, int keep) {
    const Calls calls(*this);
    const QString key = targetKey(scan.targets);
    if (!m_pending || *m_pending != key)
        return failure(QStringLiteral("Cannot save the scan in the scan history %1: no save was "
                                      "begun")
                           .arg(m_location.display));
    m_pending.reset();
    try {
        commit(key, scan, stopped, keep);
        return {};
    } catch (const Failure& f) {
        rollback();
        return failure(QStringLiteral("Cannot save the scan in the scan history %1: %2")
                           .arg(m_location.display, f.reason));
    }
}

Result<ScanChanges> HistoryStore::Backend::compare(const ScanSnapshot& scan) {
    const Calls calls(*this);
    try {
        // One snapshot of the database for all the reads.
        exec(QStringLiteral("BEGIN"));
        ScanChanges changes = changesOf(targetKey(scan.targets), scan, seenTime(scan));
        rollback();
        return changes;
    } catch (const Failure& f) {
        rollback();
        return failure(QStringLiteral("Cannot read the scan history %1: %2")
                           .arg(m_location.display, f.reason));
    }
}

Result<std::vector<HistoryStore::SavedScan>> HistoryStore::Backend::scans(int limit) {
    const Calls calls(*this);
    std::vector<SavedScan> out;
    try {
        QSqlQuery q = prepared(QStringLiteral("SELECT id, started, finished, stopped, targets, "
                                              "alive_count FROM scans ORDER BY id DESC LIMIT ?"));
        q.addBindValue(qint64(std::max(limit, 0)));
        exec(q);
        while (q.next()) {
            SavedScan s;
            s.id = q.value(0).toLongLong();
            s.started = fromMs(q.value(1).toLongLong());
            s.finished = fromMs(q.value(2).toLongLong());
            s.stopped = q.value(3).toInt() != 0;
            s.targets = q.value(4).toString().split(u'\n', Qt::SkipEmptyParts);
            s.aliveCount = q.value(5).toInt();
            out.push_back(std::move(s));
        }
        checkRead(q);
    } catch (const Failure& f) {
        return failure(QStringLiteral("Cannot read the scan history %1: %2")
                           .arg(m_location.display, f.reason));
    }
    return out;
}

ScanChanges HistoryStore::Backend::changesOf(const QString& key, const ScanSnapshot& scan,
                                             const QDateTime& seenAt) {
    HistoryBefore before;
    QSqlQuery last =
        prepared(QStringLiteral("SELECT id, alive_count FROM scans WHERE target_key = ? AND "
                                "stopped = 0 ORDER BY id DESC LIMIT 1"));
    last.addBindValue(key);
    exec(last);
    qint64 previousId = -1;
    qsizetype previousCount = 0;
    if (last.next()) {
        previousId = last.value(0).toLongLong();
        // Room to reserve, within what a scan can hold (a /8), whatever the
        // file says.
        previousCount = qsizetype(std::clamp(last.value(1).toLongLong(), 0LL, 1LL << 24));
    }
    checkRead(last);
    last.finish();

    // The previous scan's addresses with their records; the rest of its
    // rows is read for the hosts that are gone only.
    if (previousId >= 0) {
        before.hasPrevious = true;
        before.addresses.reserve(size_t(previousCount));
        readPreviousHosts(previousId, before);
    }
    // In address order: gone hosts are reported in it, and the comparison
    // walks the addresses in it.
    const auto byKey = [](const HistoryBefore::Address& a, const HistoryBefore::Address& b) {
        return a.key < b.key;
    };
    std::sort(before.addresses.begin(), before.addresses.end(), byKey);
    // The scan's other addresses. Every host of a saved scan has its
    // address record, so one that has none was not in the previous scan.
    std::vector<AddressKey> rest;
    HistoryBefore::Address probe;
    for (size_t i = 0; i < scan.hostCount(); ++i) {
        probe.key = AddressKey::ofHost(scan, i);
        const auto it =
            std::lower_bound(before.addresses.begin(), before.addresses.end(), probe, byKey);
        if (it == before.addresses.end() || !(it->key == probe.key))
            rest.push_back(std::move(probe.key));
    }
    std::sort(rest.begin(), rest.end());
    rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
    readAddresses(rest, before);
    ScanChanges changes = compareScan(before, scan, seenAt);
    if (!changes.gone.empty())
        readGoneHosts(previousId, previousCount, changes.gone);
    return changes;
}

void HistoryStore::Backend::readPreviousHosts(qint64 scanId, HistoryBefore& before) {
    QSqlQuery hosts = prepared(
        QStringLiteral("SELECT h.address, a.first_seen, a.last_seen, a.last_mac FROM hosts h "
                       "LEFT JOIN addresses a ON a.address = h.address WHERE h.scan_id = ?"));
    hosts.addBindValue(scanId);
    exec(hosts);
    while (hosts.next()) {
        HistoryBefore::Address a;
        a.key = AddressKey::of(hosts.value(0).toString());
        a.inPrevious = true;
        if (!hosts.isNull(1)) {
            a.seen = true;
            a.firstSeen = hosts.value(1).toLongLong();
            a.lastSeen = hosts.value(2).toLongLong();
            a.lastMac = hosts.value(3).toString();
        }
        before.addresses.push_back(std::move(a));
    }
    checkRead(hosts);
}

void HistoryStore::Backend::readGoneHosts(qint64 scanId, qsizetype scanHosts,
                                          std::vector<HostSnapshot>& gone) {
    QHash<QString, HostSnapshot*> wanted;
    wanted.reserve(qsizetype(gone.size()));
    for (HostSnapshot& h : gone)
        wanted.insert(h.address, &h);
    const QString columns = QStringLiteral(
        "SELECT address, workgroup, host_name, user_name, mac, vendor, ports FROM hosts "
        "WHERE scan_id = ?");
    const auto take = [&](QSqlQuery& q) {
        exec(q);
        while (q.next()) {
            HostSnapshot* h = wanted.value(q.value(0).toString());
            if (!h)
                continue;
            h->workgroup = q.value(1).toString();
            h->hostName = q.value(2).toString();
            h->user = q.value(3).toString();
            h->mac = q.value(4).toString();
            h->vendor = q.value(5).toString();
            h->ports = portsFromText(q.value(6).toString());
        }
        checkRead(q);
    };
    // Most of the scan gone (the network was down): one pass over it beats
    // many look-ups, each of which finds its rows through the index.
    if (qsizetype(gone.size()) > scanHosts / 4) {
        QSqlQuery q = prepared(columns);
        q.addBindValue(scanId);
        take(q);
        return;
    }
    QString sql = columns + QStringLiteral(" AND address IN (");
    for (int i = 0; i < AddressesPerLookUp; ++i)
        sql += i ? QLatin1String(", ?") : QLatin1String("?");
    sql += u')';
    QSqlQuery q = prepared(sql);
    for (size_t from = 0; from < gone.size(); from += AddressesPerLookUp) {
        q.bindValue(0, scanId);
        // The last look-up repeats its last address to fill the list.
        for (int i = 0; i < AddressesPerLookUp; ++i)
            q.bindValue(i + 1, gone[std::min(from + size_t(i), gone.size() - 1)].address);
        take(q);
    }
}

void HistoryStore::Backend::readAddresses(const std::vector<AddressKey>& addresses,
                                          HistoryBefore& before) {
    if (addresses.empty())
        return;
    QString sql = QStringLiteral(
        "SELECT address, first_seen, last_seen, last_mac FROM addresses WHERE address IN (");
    for (int i = 0; i < AddressesPerLookUp; ++i)
        sql += i ? QLatin1String(", ?") : QLatin1String("?");
    sql += u')';
    QSqlQuery q = prepared(sql);
    before.addresses.reserve(before.addresses.size() + addresses.size());
    for (size_t from = 0; from < addresses.size(); from += AddressesPerLookUp) {
        // The last look-up repeats its last address to fill the list (a
        // list that names a row twice still finds it once).
        for (int i = 0; i < AddressesPerLookUp; ++i)
            q.bindValue(i, addresses[std::min(from + size_t(i), addresses.size() - 1)].toString());
        exec(q);
        while (q.next()) {
            HistoryBefore::Address a;
            a.key = AddressKey::of(q.value(0).toString());
            a.seen = true;
            a.firstSeen = q.value(1).toLongLong();
            a.lastSeen = q.value(2).toLongLong();
            a.lastMac = q.value(3).toString();
            before.addresses.push_back(std::move(a));
        }
        checkRead(q);
    }
}

qint64 HistoryStore::Backend::insertScan(const QString& key, const ScanSnapshot& scan, bool stopped,
                                         const std::vector<size_t>& alive) {
    const qint64 started = seenTime(scan).toMSecsSinceEpoch();
    const qint64 finished = scan.finished.isValid() ? scan.finished.toMSecsSinceEpoch() : started;
    QSqlQuery q = prepared(QStringLiteral(
        "INSERT INTO scans (started, finished, stopped, target_key, targets, settings, "
        "alive_count) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    q.addBindValue(started);
    q.addBindValue(finished);
    q.addBindValue(stopped ? 1 : 0);
    q.addBindValue(text(key));
    q.addBindValue(text(scan.targets.join(u'\n')));
    q.addBindValue(text(scan.settings));
    q.addBindValue(qint64(alive.size()));
    exec(q);
    if (!q.next())
        throw Failure{QStringLiteral("the new scan got no id")};
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return id;
}

void HistoryStore::Backend::insertHosts(qint64 scanId, const ScanSnapshot& scan,
                                        const std::vector<size_t>& alive) {
    // The scan's id is a number the database gave: written into the
    // statement, it saves a bound parameter per row. The texts are bound.
    const QString head = QStringLiteral("INSERT INTO hosts (scan_id, address, workgroup, "
                                        "host_name, user_name, mac, vendor, ports) VALUES ");
    const QString row = QStringLiteral("(%1, ?, ?, ?, ?, ?, ?, ?)").arg(scanId);
    const size_t full = alive.size() / HostRowsPerInsert * HostRowsPerInsert;
    const auto insert = [&](QSqlQuery& q, size_t from, size_t rows) {
        int at = 0;
        for (size_t i = from; i < from + rows; ++i) {
            const HostSnapshot h = scan.host(alive[i]);
            q.bindValue(at++, text(h.address));
            q.bindValue(at++, text(h.workgroup));
            q.bindValue(at++, text(h.hostName));
            q.bindValue(at++, text(h.user));
            q.bindValue(at++, text(h.mac));
            q.bindValue(at++, text(h.vendor));
            q.bindValue(at++, text(portsText(h.ports)));
        }
        exec(q);
    };
    if (full > 0) {
        QSqlQuery q = prepared(head + repeatedRows(HostRowsPerInsert, row));
        for (size_t from = 0; from < full; from += HostRowsPerInsert)
            insert(q, from, HostRowsPerInsert);
    }
    if (const size_t rest = alive.size() - full; rest > 0) {
        QSqlQuery q = prepared(head + repeatedRows(int(rest), row));
        insert(q, full, rest);
    }
}

void HistoryStore::Backend::updateAddresses(qint64 scanId, qint64 seenAt) {
    // The times are numbers the program made; written into the statement so
    // that no driver has to guess the type of a parameter in a select list.
    exec(QStringLiteral("INSERT INTO addresses (address, first_seen, last_seen, last_mac) "
                        "SELECT address, %1, %1, mac FROM hosts WHERE scan_id = %2 "
                        "ON CONFLICT (address) DO UPDATE SET "
                        "first_seen = CASE WHEN excluded.first_seen < addresses.first_seen "
                        "THEN excluded.first_seen ELSE addresses.first_seen END, "
                        "last_seen = CASE WHEN excluded.last_seen > addresses.last_seen "
                        "THEN excluded.last_seen ELSE addresses.last_seen END, "
                        "last_mac = CASE WHEN excluded.last_mac <> '' "
                        "THEN excluded.last_mac ELSE addresses.last_mac END")
             .arg(seenAt)
             .arg(scanId));
}

void HistoryStore::Backend::removeOldScans(const QString& key, int keep) {
    // The scan just saved always stays.
    QSqlQuery q = prepared(
        QStringLiteral("DELETE FROM scans WHERE target_key = ? AND id NOT IN "
                       "(SELECT id FROM scans WHERE target_key = ? ORDER BY id DESC LIMIT ?)"));
    q.addBindValue(key);
    q.addBindValue(key);
    q.addBindValue(qint64(std::max(keep, 1)));
    exec(q);
}
