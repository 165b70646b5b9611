// SPDX-License-Identifier: GPL-3.0-or-later
#include "testbed/PostgresServer.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace {

struct ServerUser {
    bool asOther = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// PostgreSQL never runs as root: then the server and its tools run as nobody.
ServerUser serverUser() {
    ServerUser u;
    if (geteuid() != 0)
        return u;
    if (const passwd* pw = getpwnam("nobody")) {
        u.asOther = true;
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
    }
    return u;
}

QString tail(const QString& text, int lines = 15) {
    QStringList all = text.split(u'\n');
    if (all.size() > lines)
        all = all.mid(all.size() - lines);
    return all.join(u'\n');
}

} // namespace

PostgresServer::~PostgresServer() {
    stop();
}

QString PostgresServer::binDir() {
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    for (const QString& v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() &&
            QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    return QString();
}

int PostgresServer::run(const QString& program, const QStringList& args, QString* output,
                        int timeoutMs) {
    const ServerUser user = serverUser();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGDATA", "PGPASSFILE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), m_dir->path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    const QString path = m_bin + u'/' + program;
    if (user.asOther)
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(user.uid),
                            QStringLiteral("--regid=%1").arg(user.gid),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), path} +
                    args);
    else
        p.start(path, args);
    if (!p.waitForStarted(10000)) {
        if (output)
            *output = p.errorString();
        return -1;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        if (output)
            *output = QStringLiteral("%1 did not finish").arg(program);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool PostgresServer::start(QString* why) {
    m_bin = binDir();
    if (m_bin.isEmpty()) {
        *why = QStringLiteral("no initdb/pg_ctl under /usr/lib/postgresql/*/bin (Debian "
                              "package postgresql)");
        return false;
    }
    m_dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/korvane-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    const ServerUser user = serverUser();
    if (user.asOther &&
        chown(QFile::encodeName(m_dir->path()).constData(), user.uid, user.gid) != 0) {
        *why = QStringLiteral("cannot give the temporary folder to nobody");
        return false;
    }
    m_dataDir = m_dir->filePath(QStringLiteral("data"));
    m_socketDir = m_dir->filePath(QStringLiteral("socket"));
    if (!QDir().mkdir(m_socketDir) ||
        (user.asOther &&
         chown(QFile::encodeName(m_socketDir).constData(), user.uid, user.gid) != 0)) {
        *why = QStringLiteral("cannot make the socket folder");
        return false;
    }
    QString out;
    if (run(QStringLiteral("initdb"),
            {QStringLiteral("-D"), m_dataDir, QStringLiteral("--auth=trust"),
             QStringLiteral("--username=") + superuser(), QStringLiteral("--encoding=UTF8"),
             QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
            &out) != 0) {
        *why = QStringLiteral("initdb failed:\n") + tail(out);
        return false;
    }
    // No TCP listener: the socket in the test's own folder is the only way in.
    const QString options = QStringLiteral("-c listen_addresses='' -k %1 -c fsync=off "
                                           "-c max_connections=20 -c shared_buffers=16MB")
                                .arg(m_socketDir);
    const QString log = m_dir->filePath(QStringLiteral("server.log"));
    const int rc = run(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), m_dataDir, QStringLiteral("-l"), log,
                        QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"),
                        QStringLiteral("60"), QStringLiteral("start")},
                       &out);
    if (rc != 0) {
        QFile f(log);
        f.open(QIODevice::ReadOnly);
        *why = QStringLiteral("pg_ctl start failed:\n") + tail(out) + u'\n' +
               tail(QString::fromLocal8Bit(f.readAll()));
        // It may have started after all.
        m_running = true;
        stop();
        return false;
    }
    m_running = true;
    return true;
}

QString PostgresServer::createDatabase(const QString& name, QString* why) {
    QString out;
    if (run(QStringLiteral("createdb"),
            {QStringLiteral("-h"), m_socketDir, QStringLiteral("-U"), superuser(), name},
            &out) != 0) {
        *why = QStringLiteral("createdb %1 failed: %2").arg(name, tail(out));
        return QString();
    }
    return QStringLiteral("postgresql://%1@localhost/%2?host=%3")
        .arg(superuser(), name, m_socketDir);
}

int PostgresServer::psql(const QString& database, const QString& sql, QString* output) {
    return run(QStringLiteral("psql"),
               {QStringLiteral("-h"), m_socketDir, QStringLiteral("-U"), superuser(),
                QStringLiteral("-d"), database, QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-At"), QStringLiteral("-c"),
                sql},
               output);
}

void PostgresServer::stop() {
    if (!m_running)
        return;
    m_running = false;
    QString out;
    // Our own throw-away server: nothing in it is worth a clean shutdown.
    run(QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), m_dataDir, QStringLiteral("-m"), QStringLiteral("immediate"),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop")},
        &out);
}
