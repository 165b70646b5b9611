#include "history/PostgresHistoryBackend.h"

PostgresHistoryBackend::PostgresHistoryBackend(HistoryLocation location)
    : Backend(std::move(location)) {}

QString PostgresHistoryBackend::driverName() const {
    return QStringLiteral("QPSQL");
}

QString PostgresHistoryBackend::driverPackage() const {
    return QStringLiteral("libqt6sql6-psql");
}

std::optional<QString> PostgresHistoryBackend::prepare(QSqlDatabase& db) {
    const HistoryLocation& loc = location();
    db.setHostName(loc.host);
    if (loc.port)
        db.setPort(*loc.port);
    if (!loc.user.isEmpty())
        db.setUserName(loc.user);
    db.setDatabaseName(loc.database);
    // No password here: libpq reads ~/.pgpass or PGPASSFILE itself.
    QString options =
        QStringLiteral("connect_timeout=%1;application_name=korvane").arg(ConnectTimeoutS);
    if (!loc.sslMode.isEmpty())
        options += QStringLiteral(";sslmode=%1").arg(loc.sslMode);
    db.setConnectOptions(options);
    return std::nullopt;
}

void PostgresHistoryBackend::startSession() {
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
    if (state == QLatin1String("55P03"))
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
    if (why.isEmpty())
        return detail;
    return QStringLiteral("%1 (%2)").arg(why, detail);
}
