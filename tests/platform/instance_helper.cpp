// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in program for the single-instance tests. With a key (and
// optionally --start): prints "listening" when it became the running
// instance, "alone" when it runs without the channel (the reason on
// stderr), "handed-over" when it found one; then "activated" and
// "start-requested" when a later start asked for that, "refused-client" for
// a client of another user. --listen-at PATH is a plain server that trusts
// anyone (a squatter): "squatting", then "connected", "data" and "closed" as
// clients come. --send-to PATH sends the activation message and ends.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int squat(const QString& path) {
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(path)) {
        std::fprintf(stderr, "cannot listen at %s\n", qPrintable(path));
        return 2;
    }
    say("squatting");
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket* s = server.nextPendingConnection()) {
            say("connected");
            QObject::connect(s, &QLocalSocket::readyRead, s, [s] {
                s->readAll();
                say("data");
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, [s] {
                say("closed");
                s->deleteLater();
            });
        }
    });
    QTimer::singleShot(20000, &server, [] { QCoreApplication::exit(1); });
    return QCoreApplication::exec();
}

int send(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(5000))
        return 2;
    QByteArray msg;
    QDataStream(&msg, QIODevice::WriteOnly) << SingleInstance::ActivationMessage << quint16(0);
    socket.write(msg);
    socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    say("sent");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (argc == 3 && std::strcmp(argv[1], "--listen-at") == 0)
        return squat(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--send-to") == 0)
        return send(QString::fromLocal8Bit(argv[2]));
    const bool start = argc > 2 && std::strcmp(argv[2], "--start") == 0;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (instance.activateRunningInstance(start ? SingleInstance::Request::StartScan
                                               : SingleInstance::Request::Show)) {
        say("handed-over");
        return 0;
    }
    if (!instance.problem().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(instance.problem()));
    say(instance.isListening() ? "listening" : "alone");
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] {
        say("activated");
        QCoreApplication::exit(0);
    });
    QObject::connect(&instance, &SingleInstance::scanStartRequested, &app,
                     [] { say("start-requested"); });
    QObject::connect(&instance, &SingleInstance::clientRefused, &app,
                     [] { say("refused-client"); });
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(1); });
    return app.exec();
}
