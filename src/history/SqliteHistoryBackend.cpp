// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/SqliteHistoryBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <cerrno>
#include <sys/statvfs.h>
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

} // namespace

SqliteHistoryBackend::SqliteHistoryBackend(HistoryLocation location)
    : Backend(std::move(location)) {}

QString SqliteHistoryBackend::driverName() const {
    return QStringLiteral("QSQLITE");
}

QString SqliteHistoryBackend::driverPackage() const {
    return QStringLiteral("libqt6sql6-sqlite");
}

std::optional<QString> SqliteHistoryBackend::prepare(QSqlDatabase& db) {
    const QFileInfo file(location().path);
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder)) {
        // The history tells what is on the network: the folder is the
        // user's alone.
        const QFileInfo parent(folder);
        if (!QDir().mkpath(parent.absolutePath()) ||
            !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QStringLiteral("its folder cannot be created");
    }
    if (file.isDir())
        return QStringLiteral("it is a folder");
    if (!file.exists()) {
        QFile f(file.absoluteFilePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return QStringLiteral("the file cannot be created (%1)").arg(f.errorString());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    db.setDatabaseName(file.absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    return std::nullopt;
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
