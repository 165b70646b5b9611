// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// $XDG_RUNTIME_DIR when it is what it should be: our own folder that nobody
// else may enter. Anything else is not trusted with the socket.
QString privateRuntimeFolder() {
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(dir))
        return QString();
    struct stat st = {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return QString();
    return dir;
}

// The user id of the process at the other end of a local socket.
std::optional<uint> peerUid(qintptr descriptor) {
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return std::nullopt;
    return uint(cred.uid);
}

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), m_name(serverName(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& key) {
    // The key has blanks; a hash keeps the socket name short and plain.
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString file =
        QStringLiteral("korvane-%1-%2").arg(QString::number(::getuid()), QString::fromLatin1(hash));
    const QString runtime = privateRuntimeFolder();
    return QDir(runtime.isEmpty() ? QDir::tempPath() : runtime).filePath(file);
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

void SingleInstance::refuseForeignSocket(uint uid) {
    m_problem = tr("The instance socket %1 belongs to another user (user id %2), so it is not "
                   "trusted: this window runs on its own, and later starts cannot hand over "
                   "to it.")
                    .arg(m_name)
                    .arg(uid);
}

bool SingleInstance::activateRunningInstance(Request request, int timeoutMs) {
    // Two tries: a socket that vanishes between our listen failure and the
    // retry belongs to an instance that just closed.
    for (int attempt = 0; attempt < 2 && m_problem.isEmpty(); ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(timeoutMs)) {
            // Whoever made the socket first would get our requests, and
            // could make every start of ours end at once.
            const std::optional<uint> uid = peerUid(socket.socketDescriptor());
            if (uid != uint(::geteuid())) {
                socket.abort();
                refuseForeignSocket(uid.value_or(uint(-1)));
                return false;
            }
            QByteArray msg;
            QDataStream(&msg, QIODevice::WriteOnly) << ActivationMessage << quint16(request);
            socket.write(msg);
            socket.waitForBytesWritten(timeoutMs);
            socket.disconnectFromServer();
            return true;
        }
        if (listen())
            return false;
    }
    // Neither reachable nor free: start anyway rather than refuse to run.
    return false;
}

bool SingleInstance::listen() {
    // A file under the name that is not our own socket is never replaced.
    struct stat st = {};
    if (::lstat(QFile::encodeName(m_name).constData(), &st) == 0 &&
        (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())) {
        refuseForeignSocket(uint(st.st_uid));
        return false;
    }
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    }
    if (m_server->listen(m_name))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it (we only get here after a failed connect):
        // the file is a leftover of a crashed instance.
        QLocalServer::removeServer(m_name);
        return m_server->listen(m_name);
    }
    return false;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        // The socket file is private, but the file system may not say so
        // (or a privileged process may connect for another user).
        const std::optional<uint> uid = peerUid(s->socketDescriptor());
        if (uid != uint(::geteuid())) {
            s->abort();
            s->deleteLater();
            emit clientRefused(uid.value_or(uint(-1)));
            continue;
        }
        connect(s, &QLocalSocket::readyRead, this, [this, s] { readMessages(s, false); });
        connect(s, &QLocalSocket::disconnected, this, [this, s] { readMessages(s, true); });
        readMessages(s, false);
    }
}

void SingleInstance::readMessages(QLocalSocket* s, bool atEnd) {
    while (s->bytesAvailable() >= 4) {
        quint16 msg = 0;
        quint16 request = 0;
        QDataStream(s->read(4)) >> msg >> request;
        if (msg != ActivationMessage)
            continue;
        emit activationRequested();
        if (Request(request) == Request::StartScan)
            emit scanStartRequested();
    }
    // An older start sends the message alone.
    if (atEnd && s->bytesAvailable() == 2) {
        quint16 msg = 0;
        QDataStream(s->read(2)) >> msg;
        if (msg == ActivationMessage)
            emit activationRequested();
    }
}
