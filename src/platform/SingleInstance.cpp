#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), m_name(serverName(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& key) {
    // The key has blanks; a hash keeps the socket name short and plain.
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("korvane-%1-%2")
        .arg(QString::number(::getuid()), QString::fromLatin1(hash));
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

bool SingleInstance::activateRunningInstance(int timeoutMs) {
    // Two tries: a socket that vanishes between our listen failure and the
    // retry belongs to an instance that just closed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(timeoutMs)) {
            QByteArray msg;
            QDataStream(&msg, QIODevice::WriteOnly) << ActivationMessage;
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
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            while (s->bytesAvailable() >= 2) {
                const QByteArray data = s->read(2);
                quint16 msg = 0;
                QDataStream(data) >> msg;
                if (msg == ActivationMessage)
                    emit activationRequested();
            }
        });
    }
}
