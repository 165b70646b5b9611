// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/NamespaceSocket.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

// Answers node status requests on UDP 137 of a test host as the test asks:
// at once, late, twice, from another address, oversized, with another
// transaction id, when the test says so (Held), or not at all. Each answer
// carries the request's transaction id back, as a name server does.
class ScriptedResponder {
public:
    enum Mode { Reply, Silent, Late, Twice, Foreign, Oversized, WrongId, Held };

    ScriptedResponder(const QString& nsName, const QString& address, const QString& foreign) {
        m_fd = udpSocketIn(nsName, address, 137);
        m_foreignFd = udpSocketIn(nsName, foreign, 137);
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { onRequest(); });
    }
    ~ScriptedResponder() {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_foreignFd >= 0)
            ::close(m_foreignFd);
    }

    bool ok() const { return m_fd >= 0 && m_foreignFd >= 0; }
    Mode mode = Reply;
    int lateMs = 400;
    QByteArray reply;
    int requests = 0;
    QByteArray lastRequest;
    // Called on every request, after the answer (if any) went out.
    std::function<void()> onRequestSeen;

    // The reply to the last request, with its id moved by idOffset.
    QByteArray answer(int idOffset = 0) const {
        QByteArray a = reply;
        if (a.size() >= 2 && lastRequest.size() >= 2) {
            const int id = ((uchar(lastRequest[0]) << 8) | uchar(lastRequest[1])) + idOffset;
            a[0] = char((id >> 8) & 0xFF);
            a[1] = char(id & 0xFF);
        }
        return a;
    }
    // Sends the answer to the last request now (Held).
    void sendHeld(int idOffset = 0, int copies = 1) {
        for (int k = 0; k < copies; ++k)
            send(m_fd, answer(idOffset), m_lastFrom);
    }

private:
    void send(int fd, const QByteArray& data, const sockaddr_in& to) {
        ::sendto(fd, data.constData(), size_t(data.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void onRequest() {
        char buf[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        ++requests;
        lastRequest = QByteArray(buf, int(n));
        m_lastFrom = from;
        const QByteArray a = answer();
        switch (mode) {
        case Reply:
            send(m_fd, a, from);
            break;
        case Silent:
        case Held:
            break;
        case Late:
            QTimer::singleShot(lateMs, m_notifier.get(), [this, from, a] { send(m_fd, a, from); });
            break;
        case Twice:
            send(m_fd, a, from);
            send(m_fd, a, from);
            break;
        case Foreign:
            send(m_foreignFd, a, from);
            break;
        case Oversized:
            send(m_fd, a + QByteArray(600, '\0'), from);
            break;
        case WrongId:
            send(m_fd, answer(1), from);
            break;
        }
        if (onRequestSeen)
            onRequestSeen();
    }

    int m_fd = -1;
    int m_foreignFd = -1;
    sockaddr_in m_lastFrom{};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
