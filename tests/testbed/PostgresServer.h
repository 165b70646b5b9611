// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, listening on a unix socket in that folder only (no TCP
// at all), trusting whoever connects to it. As root the server runs as the
// user nobody, since PostgreSQL refuses to run as root. Stopped and removed
// on destruction.
class PostgresServer {
public:
    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The folder with initdb and pg_ctl of the newest installed version, or
    // empty.
    static QString binDir();
    // CI sets KORVANE_REQUIRE_NETNS: there a server that cannot start is a
    // failure, not a skip.
    static bool required() { return qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"); }

    // Makes the cluster and starts the server; on failure says why.
    bool start(QString* why);
    bool running() const { return m_running; }
    // Creates a database; returns its URL (postgresql://USER@localhost/NAME
    // ?host=SOCKET-FOLDER), or empty with why set.
    QString createDatabase(const QString& name, QString* why);
    // Runs an SQL text with psql in the named database; returns its exit
    // code.
    int psql(const QString& database, const QString& sql, QString* output = nullptr);
    void stop();

    const QString& socketDir() const { return m_socketDir; }
    static QString superuser() { return QStringLiteral("korvane_test"); }

private:
    // Runs a program of the server's version as the server's user.
    int run(const QString& program, const QStringList& args, QString* output,
            int timeoutMs = 120000);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    QString m_dataDir;
    QString m_socketDir;
    bool m_running = false;
};
