// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/PostgresHistoryBackend.h"

#include <QSqlDriver>

#include <dlfcn.h>
#include <sys/socket.h>

namespace {

// The socket of the connection behind db, or -1. The driver's handle is
// libpq's connection; libpq itself is loaded already, by the driver, and
// asked for nothing else.
int socketOf(QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The type is named after libpq's struct ("pg_conn*").
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return -1;
    const void* connection = *static_cast<void* const*>(handle.constData());
    using SocketOf = int (*)(const void*);
    static const SocketOf pqSocket = []() -> SocketOf {
        void* libpq = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        return libpq ? reinterpret_cast<SocketOf>(::dlsym(libpq, "PQsocket")) : nullptr;
    }();
    return connection && pqSocket ? pqSocket(connection) : -1;
}

} // namespace

PostgresHistoryBackend::PostgresHistoryBackend(HistoryLocation location)
    : Backend(std::move(location)) {}

QString PostgresHistoryBackend::driverName() const {
    return QStringLiteral("QPSQL");
}

QString PostgresHistoryBackend::driverPackage() const {
    return QStringLiteral("libqt6sql6-psql");
}

Result<void> PostgresHistoryBackend::prepare(QSqlDatabase& db) {
    const HistoryLocation& loc = location();
    db.setHostName(loc.host);
    if (loc.port)
        db.setPort(*loc.port);
    if (!loc.user.isEmpty())
        db.setUserName(loc.user);
    db.setDatabaseName(loc.database);
    // No password here: libpq reads ~/.pgpass or PGPASSFILE itself.
    // Over TCP a server whose machine or link went away is noticed by the
    // keepalives while idle and by the user timeout while data waits for
    // its acknowledgement.
    QString options = QStringLiteral("connect_timeout=%1;application_name=korvane;keepalives=1;"
                                     "keepalives_idle=%2;keepalives_interval=%3;"
                                     "keepalives_count=%4;tcp_user_timeout=%5")
                          .arg(ConnectTimeoutS)
                          .arg(KeepaliveIdleS)
                          .arg(KeepaliveIntervalS)
                          .arg(KeepaliveCount)
                          .arg(AnswerTimeoutMs);
    if (!loc.sslMode.isEmpty())
        options += QStringLiteral(";sslmode=%1").arg(loc.sslMode);
    db.setConnectOptions(options);
    return {};
}

void PostgresHistoryBackend::startSession() {
    // A server that stops answering altogether (its process stopped) keeps
    // a socket that the kernel still serves: only a limit of our own ends
    // the wait then, by shutting the socket down under the waiting call.
    if (const int socket = socketOf(db()); socket >= 0)
        guardCalls(std::chrono::milliseconds(AnswerTimeoutMs),
                   [socket] { ::shutdown(socket, SHUT_RDWR); });
    exec(QStringLiteral("SET client_min_messages = warning"));
    exec(QStringLiteral("SET lock_timeout = %1").arg(LockTimeoutMs));
    exec(QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs));
}

QString PostgresHistoryBackend::idColumn() const {
    return QStringLiteral("BIGSERIAL PRIMARY KEY");
}

QStringList PostgresHistoryBackend::beginWrite() const {
    // A lock of the program's own (its key spells "KORV"), held to the end
    // of the transaction.
    return {QStringLiteral("BEGIN"), QStringLiteral("SELECT pg_advisory_xact_lock(1263489622)")};
}

QString PostgresHistoryBackend::reason(const QSqlError& error) const {
    // libpq's text is "ERROR:  what\nDETAIL: ...": its first line, without
    // the level.
    QString detail = (error.databaseText().isEmpty() ? error.text() : error.databaseText())
                         .trimmed()
                         .section(u'\n', 0, 0);
    for (const char* level : {"ERROR:", "FATAL:"})
        if (detail.startsWith(QLatin1String(level)))
            detail = detail.mid(qsizetype(qstrlen(level))).trimmed();
    const QString state = error.nativeErrorCode();
    QString why;
    // The connection ended under the statement (the server shut down or
    // crashed): libpq then has no text of its own to give.
    if (detail.isEmpty())
        detail = error.type() == QSqlError::ConnectionError
                     ? QStringLiteral("the server cannot be reached")
                     : QStringLiteral("the server closed the connection");
    if (state.startsWith(QLatin1String("57P")))
        why = QStringLiteral("the server shut down or restarted");
    else if (state == QLatin1String("55P03"))
        why = QStringLiteral("another session holds it locked (waited %1 seconds)")
                  .arg(LockTimeoutMs / 1000);
    else if (state == QLatin1String("57014"))
        why = QStringLiteral("the server took too long and cancelled the statement");
    else if (state == QLatin1String("25006"))
        why = QStringLiteral("it cannot be written (read-only)");
    else if (state.startsWith(QLatin1String("53")))
        why = QStringLiteral("the server ran out of disk space or memory");
    else if (state == QLatin1String("28000") || state == QLatin1String("28P01"))
        why = QStringLiteral("the server refused the login (a password belongs in ~/.pgpass)");
    // The server's text may quote what it was given, a name of any length.
    detail = HistoryLocation::shortened(detail);
    if (why.isEmpty())
        return detail;
    return QStringLiteral("%1 (%2)").arg(why, detail);
}
