#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running instance per user. The first instance listens on a local
// socket named from the key and the user id; a later start connects, sends
// the activation message and ends. A socket file left by a crashed instance
// is found dead (nobody accepts) and taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The message a second start sends; the same number the window class
    // hand-over of the classic program posts.
    static constexpr quint16 ActivationMessage = 0x2610;

    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Per-user socket name made from the key.
    static QString serverName(const QString& key);

    // True when another instance runs: it has then been sent the activation
    // message. Otherwise this object now listens and returns false.
    bool activateRunningInstance(int timeoutMs = 1000);
    bool isListening() const;

signals:
    // A later start asked this instance to show itself.
    void activationRequested();

private:
    bool listen();
    void onNewConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
