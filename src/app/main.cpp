#include "app/Engine.h"
#include "core/OptionsSetting.h"
#include "core/ProductInfo.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "discovery/ScanController.h"
#include "hostinfo/TNbt.h"
#include "platform/OpenFileLimit.h"
#include "platform/SingleInstance.h"
#include "ui/TerminationSignals.h"
#include "ui/TfrmMain.h"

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

    TfrmMain window(controller,
                    TfrmMain::defaultOptionsPath(QCoreApplication::applicationDirPath()));
    controller.showMessage = [&window](const QString& text) {
        QMessageBox::critical(&window, ProductInfo::ProductName, text);
    };
    controller.askAbortOnSendFailure = [&window] {
        return QMessageBox::question(&window, TNbt::SendFailureCaption, TNbt::SendFailureText,
                                     QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) == QMessageBox::Ok;
    };
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     &TfrmMain::activateFromOtherInstance);

    QObject::connect(&termination, &TerminationSignals::received, &window,
                     &TfrmMain::closeForSignal);

    window.show();
    const int rc = app.exec();
    // Also when the session ends without closing the window.
    window.FormClose();
    return rc;
}
