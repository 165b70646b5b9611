// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running instance per user. The first instance listens on a local
// socket named from the key and the user id, in the user's private runtime
// folder ($XDG_RUNTIME_DIR) where there is one, else in the temporary
// folder; a later start connects, sends the activation message and ends. A
// socket file left by a crashed instance is found dead (nobody accepts) and
// taken over. Both ends check the other's user id: a socket that another
// user made under the name is neither sent to nor replaced, and a client of
// another user is not listened to.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The message a second start sends; the same number the window class
    // hand-over of the classic program posts. A second number follows it:
    // what the later start asks for.
    static constexpr quint16 ActivationMessage = 0x2610;
    enum class Request : quint16 { Show = 0, StartScan = 1 };

    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Per-user socket path made from the key.
    static QString serverName(const QString& key);

    // True when another instance of this user runs: it has then been sent
    // the activation message with the request. Otherwise this object now
    // listens, or (see problem()) runs on without the channel, and returns
    // false.
    bool activateRunningInstance(Request request = Request::Show, int timeoutMs = 1000);
    bool isListening() const;
    // Why this start could neither hand over nor listen (another user holds
    // the socket's name); empty when nothing went wrong.
    QString problem() const { return m_problem; }

signals:
    // A later start asked this instance to show itself.
    void activationRequested();
    // ... and to start a scan (after activationRequested).
    void scanStartRequested();
    // A client of another user connected; it was not listened to.
    void clientRefused(uint uid);

private:
    bool listen();
    void onNewConnection();
    void readMessages(QLocalSocket* socket, bool atEnd);
    void refuseForeignSocket(uint uid);

    QString m_name;
    QString m_problem;
    QLocalServer* m_server = nullptr;
};
