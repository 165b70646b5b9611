// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ApplicationIcon.h"
#include "app/Engine.h"
#include "app/Translations.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStoreSaver.h"
#include "hostinfo/NodeStatusClient.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "platform/BuildConfig.h"
#include "platform/OpenFileLimit.h"
#include "platform/ProductInfo.h"
#include "platform/SingleInstance.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "ui/CommandImages.h"
#include "ui/DesktopNotifier.h"
#include "ui/MainWindow.h"
#include "ui/TerminationSignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

const char* const UsageText = "Usage: korvane [--start]\n"
                              "The desktop network scanner; korvane-scan is the same without a "
                              "window.\n"
                              "\n"
                              "      --start    start scanning the range the window shows at once\n"
                              "  -h, --help     show this text\n"
                              "      --version  print the program's version\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists: no display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvane %s\n", KORVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageText, stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    Translations::install(app);
    OpenFileLimit::raiseToHardLimit(); // a socket per ping worker
    QApplication::setApplicationName(ProductInfo::ProductName);
    QApplication::setApplicationVersion(ProductInfo::ProductVersion);
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVANE_APP_ID));
    QApplication::setWindowIcon(ApplicationIcon());
    // Qt has taken its own options (-platform, -style, ...) out already.
    // Others are left aside, as the program always took no arguments.
    bool startAtOnce = false;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--start"))
            startAtOnce = true;
        else
            std::fprintf(stderr, "korvane: ignoring the argument %s (see korvane --help)\n",
                         qPrintable(arguments[i]));
    }
    // Before anything else, so a signal that comes during start-up waits in
    // the pipe until the window can close.
    TerminationSignals termination;

    // A second start hands over to the running window (with --start, the
    // scan too) and ends quietly.
    SingleInstance instance(ProductInfo::InstanceClassName);
    if (instance.activateRunningInstance(startAtOnce ? SingleInstance::Request::StartScan
                                                     : SingleInstance::Request::Show))
        return 0;
    const QString instanceProblem = instance.problem();
    if (!instanceProblem.isEmpty())
        std::fprintf(stderr, "korvane: %s\n", qPrintable(instanceProblem));

    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanController controller(model, display, dispatcher, Settings);
    InstallScanPhases(controller);

    MainWindow window(controller,
                      MainWindow::defaultOptionsPath(QCoreApplication::applicationDirPath()));
    controller.showMessage = [&window](const QString& text) {
        QMessageBox::critical(&window, ProductInfo::ProductName, text);
    };
    controller.askAbortOnSendFailure = [&window] {
        return QMessageBox::question(
                   &window, NodeStatusClient::SendFailureCaption, NodeStatusClient::SendFailureText,
                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
    };
    // Each finished scan goes into the history; its changes mark the list.
    DesktopNotifier notifier(&window, CommandImages::state(1));
    HistoryRecorder history(controller, HistoryStoreSaver::factory());
    history.setNotifier(&notifier);
    history.setSettleHook([&controller](QObject* context, std::function<void()> then) {
        WhenLookupsAnswered(controller, std::chrono::seconds(10), context, std::move(then));
    });
    history.showFailure = [&window](const QString& text) { window.showHistoryMessage(text); };

    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     &MainWindow::activateFromOtherInstance);
    QObject::connect(&instance, &SingleInstance::scanStartRequested, &window,
                     &MainWindow::startScanFromOtherInstance);

    QObject::connect(&termination, &TerminationSignals::received, &window,
                     &MainWindow::closeForSignal);

    window.show();
    // Queued behind the window's first activation, which sets the range.
    if (startAtOnce)
        QTimer::singleShot(0, &window, &MainWindow::startScan);
    if (!instanceProblem.isEmpty())
        QTimer::singleShot(0, &window, [&window, instanceProblem] {
            QMessageBox::warning(&window, ProductInfo::ProductName, instanceProblem);
        });
    const int rc = app.exec();
    // Also when the session ends without closing the window.
    window.saveAndShutdown();
    return rc;
}
