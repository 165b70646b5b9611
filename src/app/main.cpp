#include "app/Engine.h"
#include "core/ProductInfo.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/ScanSettings.h"
#include "core/UiDispatcher.h"
#include "discovery/HistoryRecorder.h"
#include "discovery/HistoryStoreSaver.h"
#include "discovery/ScanController.h"
#include "hostinfo/NodeStatusClient.h"
#include "platform/OpenFileLimit.h"
#include "platform/SingleInstance.h"
#include "ui/CommandImages.h"
#include "ui/DesktopNotifier.h"
#include "ui/MainWindow.h"
#include "ui/TerminationSignals.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    OpenFileLimit::raiseToHardLimit(); // a socket per ping worker
    QApplication::setApplicationName(ProductInfo::ProductName);
    // Before anything else, so a signal that comes during start-up waits in
    // the pipe until the window can close.
    TerminationSignals termination;

    // A second start hands over to the running window and ends quietly.
    SingleInstance instance(ProductInfo::InstanceClassName);
    if (instance.activateRunningInstance())
        return 0;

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

    QObject::connect(&termination, &TerminationSignals::received, &window,
                     &MainWindow::closeForSignal);

    window.show();
    const int rc = app.exec();
    // Also when the session ends without closing the window.
    window.saveAndShutdown();
    return rc;
}
