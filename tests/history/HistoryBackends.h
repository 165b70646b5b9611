// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two kinds of history the store's tests run on: an SQLite file in a
// folder of the test's own, and a database on a PostgreSQL server that the
// test bed starts itself.

#include "history/HistoryStore.h"
#include "testbed/PostgresServer.h"

#include <QDebug>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace historytest {

// The store at location, or null (the error in the test's log).
inline std::unique_ptr<HistoryStore> openStore(const QString& location) {
    auto opened = HistoryStore::open(location);
    if (const Error* e = opened ? nullptr : &opened.error()) {
        qWarning() << e->message;
        return nullptr;
    }
    return std::move(opened).value();
}

class HistoryBackends {
public:
    // Starts the server (why() keeps the reason when it does not start);
    // false when the test has no folder.
    bool start() {
        if (!m_dir.isValid())
            return false;
        if (!m_server.start(&m_why))
            m_why = QStringLiteral("no PostgreSQL server: ") + m_why;
        return true;
    }
    // The data column "backend", with a row for each kind.
    static void addRows() {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    // A new, empty history of the kind ("sqlite" or "postgresql"); empty
    // when there is no server for it, why() saying why.
    QString freshLocation(const QString& backend) {
        ++m_next;
        if (backend == QLatin1String("sqlite"))
            return m_dir.filePath(QStringLiteral("h%1/history.sqlite").arg(m_next));
        if (!m_server.running())
            return QString();
        QString why;
        const QString url = m_server.createDatabase(lastDatabase(), &why);
        if (url.isEmpty())
            m_why = why;
        return url;
    }
    // The PostgreSQL database that freshLocation made last.
    QString lastDatabase() const { return QStringLiteral("h%1").arg(m_next); }
    // A number no other call gives, for names in the test's folder.
    int nextNumber() { return ++m_next; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    PostgresServer& server() { return m_server; }
    const QString& why() const { return m_why; }

private:
    QTemporaryDir m_dir;
    PostgresServer m_server;
    QString m_why;
    int m_next = 0;
};

} // namespace historytest

// In a test function: a fresh history of the kind in `var`, or the test
// skipped (failed where the server is required) when there is no server.
#define FRESH_LOCATION(backends, var, kind)                                                        \
    const QString var = (backends).freshLocation(kind);                                            \
    if (var.isEmpty()) {                                                                           \
        if (PostgresServer::required())                                                            \
            QFAIL(qPrintable((backends).why()));                                                   \
        QSKIP(qPrintable((backends).why()));                                                       \
    }
