// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's shell in-process: how it ends.

#include "app/Application.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void signalInDialogShutsDownAfterTheLoop();
};

// A termination signal while a dialog's loop runs: the dialog goes and the
// window closes and saves, but the engine is shut down only once the
// application's own loop has returned, never inside the dialog's.
void TestApplication::signalInDialogShutsDownAfterTheLoop() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath("options.ini");
    {
        // A loopback range and no auto refresh: nothing is ever scanned.
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Options]\r\nFirstIP=127.0.0.1\r\nEndIP=127.0.0.2\r\nAutoRefresh=0\r\n");
    }
    Application::Setup setup;
    setup.optionsPath = ini;
    // A channel of the test's own, whatever else runs.
    setup.instanceKey = QStringLiteral("korvane-test-%1").arg(::getpid());
    Application shell(*qobject_cast<QApplication*>(QCoreApplication::instance()), setup);
    QVERIFY(!shell.handedOver());
    MainWindow& w = shell.window();
    w.localHostLookup = [] { return QStringLiteral("127.0.0.1"); };

    bool dialogWasOpen = false;
    bool dialogReturned = false;
    bool shutDownInDialog = true;
    QTimer::singleShot(0, &w, [&] {
        QTimer::singleShot(0, &w, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            dialogWasOpen = modal && modal != &w;
            ::raise(SIGTERM);
        });
        w.showOptions();
        dialogReturned = true;
        shutDownInDialog = shell.controller().isShutDown();
    });
    // Should the signal be lost, the loop still ends, with another status.
    QTimer::singleShot(30000, &shell, [] { QCoreApplication::exit(99); });
    QCOMPARE(shell.run(), 0);
    QVERIFY(dialogWasOpen);
    QVERIFY(dialogReturned);
    QVERIFY(!shutDownInDialog);
    QVERIFY(shell.controller().isShutDown());
    QVERIFY(!w.isVisible());
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("\r\nFirstIP=127.0.0.1\r\n"), text.constData());
    QVERIFY2(text.contains("[Window]\r\n"), text.constData());
}

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
