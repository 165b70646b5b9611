// A stand-in program for the single-instance tests: prints "listening" when
// it became the running instance, "handed-over" when it found one, and
// "activated" when a later start asked it to show itself.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (instance.activateRunningInstance()) {
        std::printf("handed-over\n");
        return 0;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] {
        std::printf("activated\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(1); });
    return app.exec();
}
