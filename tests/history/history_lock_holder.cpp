// SPDX-License-Identifier: GPL-3.0-or-later
// Holds a scan history locked, as another program writing to it would:
// takes the write lock, says "locked" on stdout, and lets go when its stdin
// closes (or after two minutes at most).
//   history_lock_holder FILE-OR-URL

#include "history/HistoryLocation.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_lock_holder FILE-OR-URL\n");
        return 2;
    }
    const auto parsed = HistoryLocation::parse(QString::fromLocal8Bit(argv[1]), QString());
    if (const QString* why = parsed ? nullptr : &parsed.error().message) {
        std::fprintf(stderr, "%s\n", qPrintable(*why));
        return 2;
    }
    const HistoryLocation& loc = parsed.value();
    const bool pg = loc.kind == HistoryLocation::Kind::Postgres;
    QSqlDatabase db =
        QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"));
    if (pg) {
        db.setHostName(loc.host);
        db.setUserName(loc.user);
        db.setDatabaseName(loc.database);
    } else {
        db.setDatabaseName(loc.path);
    }
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    const QStringList lock =
        pg ? QStringList{QStringLiteral("BEGIN"),
                         QStringLiteral("LOCK TABLE scans IN ACCESS EXCLUSIVE MODE")}
           : QStringList{QStringLiteral("BEGIN IMMEDIATE"),
                         QStringLiteral("INSERT INTO schema_version (version) SELECT version FROM "
                                        "schema_version")};
    for (const QString& sql : lock) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            return 1;
        }
    }
    std::printf("locked\n");
    std::fflush(stdout);
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char buf[64];
    for (int waited = 0; waited < 120; ++waited) {
        if (poll(&in, 1, 1000) > 0 && read(STDIN_FILENO, buf, sizeof buf) <= 0)
            break;
    }
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return 0;
}
