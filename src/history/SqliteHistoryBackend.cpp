// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/SqliteHistoryBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QVariant>

#include <cerrno>
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <type_traits>
#include <unistd.h>

namespace {

// The file (or, before it exists, its folder) cannot be written: a
// read-only mount stops root too, which permission bits do not.
bool readOnly(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    if (::access(file.constData(), W_OK) == 0)
        return false;
    if (errno == ENOENT)
        return ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0;
    return errno == EROFS || errno == EACCES || errno == EPERM;
}

// The disk that holds the file has no room left for what a save writes
// (a page of the log, the shared-memory index): SQLite then reports a plain
// I/O error when it fails to grow one of its side files.
bool diskFull(const QString& path) {
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &fs) != 0)
        return false;
    const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * fs.f_frsize < 64 * 1024;
}

// SQLite's own calls, for the bulk of a save: through QSqlQuery every value
// of a /16's rows would become a QVariant, which costs more than SQLite's
// work. Taken from the library that the Qt driver loaded, since its handle
// belongs to that library; null when the driver brought a copy of its own.
struct SqliteCalls {
    decltype(&sqlite3_prepare_v2) prepare;
    decltype(&sqlite3_step) step;
    decltype(&sqlite3_reset) reset;
    decltype(&sqlite3_finalize) finalize;
    decltype(&sqlite3_bind_int64) bindInt64;
    decltype(&sqlite3_bind_text) bindText;
    decltype(&sqlite3_column_type) columnType;
    decltype(&sqlite3_column_int64) columnInt64;
    decltype(&sqlite3_column_text) columnText;
    decltype(&sqlite3_column_bytes) columnBytes;
    decltype(&sqlite3_errmsg) errorMessage;
    decltype(&sqlite3_extended_errcode) errorCode;
};

const SqliteCalls* sqliteCalls() {
    static const std::optional<SqliteCalls> calls = []() -> std::optional<SqliteCalls> {
        void* library = ::dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return std::nullopt;
        SqliteCalls c{};
        bool all = true;
        const auto take = [&](auto& call, const char* name) {
            call =
                reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            all = all && call;
        };
        take(c.prepare, "sqlite3_prepare_v2");
        take(c.step, "sqlite3_step");
        take(c.reset, "sqlite3_reset");
        take(c.finalize, "sqlite3_finalize");
        take(c.bindInt64, "sqlite3_bind_int64");
        take(c.bindText, "sqlite3_bind_text");
        take(c.columnType, "sqlite3_column_type");
        take(c.columnInt64, "sqlite3_column_int64");
        take(c.columnText, "sqlite3_column_text");
        take(c.columnBytes, "sqlite3_column_bytes");
        take(c.errorMessage, "sqlite3_errmsg");
        take(c.errorCode, "sqlite3_extended_errcode");
        if (!all)
            return std::nullopt;
        return c;
    }();
    return calls ? &*calls : nullptr;
}

// The connection behind the driver, or null.
sqlite3* handleOf(QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// A text cell as UTF-8; never null, which SQLite would store as NULL.
struct Utf8Cell {
    QByteArray bytes;
    const char* data = "";
    int size = 0;

    void set(const QString& text) {
        if (text.isEmpty()) {
            data = "";
            size = 0;
            return;
        }
        bytes = text.toUtf8();
        data = bytes.constData();
        size = int(bytes.size());
    }
};

} // namespace

// One prepared statement of SQLite's own, finalized when it goes.
class SqliteHistoryBackend::Statement {
public:
    Statement(const SqliteCalls& calls, sqlite3* db, const char* sql) : m_calls(calls), m_db(db) {
        m_code = m_calls.prepare(m_db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return m_code == SQLITE_OK && m_statement; }
    sqlite3_stmt* get() const { return m_statement; }
    // The connection's last error, worded as the Qt driver words it; the
    // statement is finalized first, so that a rollback finds none running.
    QSqlError error() {
        const QSqlError e(QString(), QString::fromUtf8(m_calls.errorMessage(m_db)),
                          QSqlError::StatementError, QString::number(m_calls.errorCode(m_db)));
        finalize();
        return e;
    }

private:
    void finalize() {
        if (m_statement)
            m_calls.finalize(m_statement);
        m_statement = nullptr;
    }

    const SqliteCalls& m_calls;
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

SqliteHistoryBackend::SqliteHistoryBackend(HistoryLocation location)
    : Backend(std::move(location)) {}

QString SqliteHistoryBackend::driverName() const {
    return QStringLiteral("QSQLITE");
}

QString SqliteHistoryBackend::driverPackage() const {
    return QStringLiteral("libqt6sql6-sqlite");
}

Result<void> SqliteHistoryBackend::prepare(QSqlDatabase& db) {
    const QFileInfo file(location().path);
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder)) {
        // The history tells what is on the network: the folder is the
        // user's alone.
        const QFileInfo parent(folder);
        if (!QDir().mkpath(parent.absolutePath()) ||
            !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return failure(QStringLiteral("its folder cannot be created"));
    }
    if (file.isDir())
        return failure(QStringLiteral("it is a folder"));
    if (!file.exists()) {
        QFile f(file.absoluteFilePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return failure(QStringLiteral("the file cannot be created (%1)").arg(f.errorString()));
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    db.setDatabaseName(file.absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    return {};
}

void SqliteHistoryBackend::startSession() {
    exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs));
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    QSqlQuery wal(db());
    if (!wal.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        throw Failure{reason(wal.lastError())};
    if (!wal.next() ||
        wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throw Failure{QStringLiteral("the file does not take a write-ahead log")};
    wal.finish();
    // With the log, NORMAL loses at most the last saves on a power cut,
    // never the file.
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // A few MB: a /16 scan's rows spill into the write-ahead log before the
    // commit, which costs little, where a cache the size of the save would
    // cost the save's whole size in memory.
    exec(QStringLiteral("PRAGMA cache_size = -4096"));
}

QString SqliteHistoryBackend::idColumn() const {
    return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
}

QStringList SqliteHistoryBackend::beginWrite() const {
    // IMMEDIATE takes the write lock at once (waiting up to the busy
    // timeout), so a save never reads a state another writer changes
    // before it writes.
    return {QStringLiteral("BEGIN IMMEDIATE")};
}

QString SqliteHistoryBackend::reason(const QSqlError& error) const {
    const QString detail = HistoryLocation::shortened(
        error.databaseText().isEmpty() ? error.text() : error.databaseText());
    bool ok = false;
    int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    // SQLITE_IOERR or SQLITE_CANTOPEN on a file that cannot be written: the
    // journal could not be made, because the file is read-only.
    if (ok && (code == 10 || code == 14) && readOnly(location().path))
        code = 8;
    else if (ok && (code == 10 || code == 14) && diskFull(location().path))
        code = 13;
    QString why;
    if (ok) {
        switch (code) {
        case 5: // SQLITE_BUSY
        case 6: // SQLITE_LOCKED
            why = QStringLiteral("another program holds it locked (waited %1 seconds)")
                      .arg(BusyTimeoutMs / 1000);
            break;
        case 13: // SQLITE_FULL
            why = QStringLiteral("the disk is full: no space left for %1 and its journal")
                      .arg(location().display);
            break;
        case 11: // SQLITE_CORRUPT
        case 26: // SQLITE_NOTADB
            why = QStringLiteral("the file is damaged or is no scan history");
            break;
        case 8: // SQLITE_READONLY
            why = QStringLiteral("it cannot be written (read-only)");
            break;
        case 10: // SQLITE_IOERR
            why = QStringLiteral("the file cannot be read or written");
            break;
        case 14: // SQLITE_CANTOPEN
            why = QStringLiteral("the file cannot be opened");
            break;
        default:
            break;
        }
    }
    if (why.isEmpty())
        return detail;
    return QStringLiteral("%1 (%2)").arg(why, detail);
}

void SqliteHistoryBackend::readPreviousHosts(qint64 scanId, HistoryBefore& before) {
    const SqliteCalls* c = sqliteCalls();
    sqlite3* handle = handleOf(db());
    if (!c || !handle) {
        Backend::readPreviousHosts(scanId, before);
        return;
    }
    beginCall();
    Statement q(*c, handle,
                "SELECT h.address, a.first_seen, a.last_seen, a.last_mac FROM hosts h "
                "LEFT JOIN addresses a ON a.address = h.address WHERE h.scan_id = ?");
    if (!q.prepared())
        fail(q.error());
    c->bindInt64(q.get(), 1, scanId);
    for (size_t n = 0;; ++n) {
        // Now and then: a stop request ends a long read.
        if (n % 4096 == 4095)
            beginCall();
        const int code = c->step(q.get());
        if (code == SQLITE_DONE)
            break;
        if (code != SQLITE_ROW)
            fail(q.error());
        HistoryBefore::Address a;
        a.key = AddressKey::ofUtf8(reinterpret_cast<const char*>(c->columnText(q.get(), 0)),
                                   c->columnBytes(q.get(), 0));
        a.inPrevious = true;
        if (c->columnType(q.get(), 1) != SQLITE_NULL) {
            a.seen = true;
            a.firstSeen = c->columnInt64(q.get(), 1);
            a.lastSeen = c->columnInt64(q.get(), 2);
            const auto* mac = reinterpret_cast<const char*>(c->columnText(q.get(), 3));
            if (const int size = c->columnBytes(q.get(), 3); mac && size > 0)
                a.lastMac = QString::fromUtf8(mac, size);
        }
        before.addresses.push_back(std::move(a));
    }
}

void SqliteHistoryBackend::insertHosts(qint64 scanId, const ScanSnapshot& scan,
                                       const std::vector<size_t>& rows) {
    const SqliteCalls* c = sqliteCalls();
    sqlite3* handle = handleOf(db());
    if (!c || !handle) {
        Backend::insertHosts(scanId, scan, rows);
        return;
    }
    // Many rows a step: a step's own work (its cursors, the foreign key's
    // look-up) costs about as much as a row's.
    constexpr size_t RowsPerStep = 32;
    constexpr int Cells = 7;
    // The scan's id is a number the database gave: written into the
    // statement, it saves a bound parameter per row.
    const auto statement = [&](size_t rowCount) {
        QByteArray sql = "INSERT INTO hosts (scan_id, address, workgroup, host_name, user_name, "
                         "mac, vendor, ports) VALUES ";
        const QByteArray row = "(" + QByteArray::number(scanId) + ", ?, ?, ?, ?, ?, ?, ?)";
        for (size_t r = 0; r < rowCount; ++r)
            sql += (r ? ", " : "") + row;
        return sql;
    };
    std::vector<Utf8Cell> cells(RowsPerStep * Cells);
    const auto insert = [&](Statement& q, size_t from, size_t count) {
        for (size_t r = 0; r < count; ++r) {
            const HostSnapshot h = scan.host(rows[from + r]);
            Utf8Cell* row = &cells[r * Cells];
            row[0].set(h.address);
            row[1].set(h.workgroup);
            row[2].set(h.hostName);
            row[3].set(h.user);
            row[4].set(h.mac);
            row[5].set(h.vendor);
            row[6].set(portsText(h.ports));
        }
        // The cells outlive the step: SQLite need not copy them.
        for (size_t i = 0; i < count * Cells; ++i)
            c->bindText(q.get(), int(i) + 1, cells[i].data, cells[i].size, SQLITE_STATIC);
        if (c->step(q.get()) != SQLITE_DONE)
            fail(q.error());
        c->reset(q.get());
    };
    const size_t full = rows.size() / RowsPerStep * RowsPerStep;
    if (full > 0) {
        beginCall();
        Statement q(*c, handle, statement(RowsPerStep).constData());
        if (!q.prepared())
            fail(q.error());
        for (size_t from = 0; from < full; from += RowsPerStep) {
            // Now and then: a stop request ends a long save.
            if (from % 4096 == 4096 - RowsPerStep)
                beginCall();
            insert(q, from, RowsPerStep);
        }
    }
    if (const size_t rest = rows.size() - full; rest > 0) {
        beginCall();
        Statement q(*c, handle, statement(rest).constData());
        if (!q.prepared())
            fail(q.error());
        insert(q, full, rest);
    }
}
