// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/ApplicationIcon.h"
#include "app/Engine.h"
#include "app/Translations.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStoreSaver.h"
#include "hostinfo/NodeStatusClient.h"
#include "platform/BuildConfig.h"
#include "platform/OpenFileLimit.h"
#include "platform/ProductInfo.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "ui/CommandImages.h"
#include "ui/DesktopNotifier.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

Application::Setup Application::defaultSetup(const QStringList& arguments) {
    Setup setup;
    setup.optionsPath = MainWindow::defaultOptionsPath(QCoreApplication::applicationDirPath());
    setup.instanceKey = ProductInfo::InstanceClassName;
    // Others are left aside, as the program always took no arguments.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--start"))
            setup.startAtOnce = true;
        else
            std::fprintf(stderr, "korvane: ignoring the argument %s (see korvane --help)\n",
                         qPrintable(arguments[i]));
    }
    return setup;
}

Application::Application(QApplication& app, Setup setup, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)),
      m_termination(std::make_unique<TerminationSignals>()) {
    Translations::install(app);
    OpenFileLimit::raiseToHardLimit(); // a socket per port attempt in flight
    QApplication::setApplicationName(ProductInfo::ProductName);
    QApplication::setApplicationVersion(ProductInfo::ProductVersion);
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVANE_APP_ID));
    QApplication::setWindowIcon(applicationIcon());

    // A second start hands over to the running window (with --start, the
    // scan too) and ends quietly.
    m_instance = std::make_unique<SingleInstance>(m_setup.instanceKey);
    if (m_instance->activateRunningInstance(m_setup.startAtOnce ? SingleInstance::Request::StartScan
                                                                : SingleInstance::Request::Show))
        return;
    m_instanceProblem = m_instance->problem();
    if (!m_instanceProblem.isEmpty())
        std::fprintf(stderr, "korvane: %s\n", qPrintable(m_instanceProblem));

    m_controller = std::make_unique<ScanController>(m_model, m_display, m_dispatcher, m_settings);
    installScanPhases(*m_controller);
    m_window = std::make_unique<MainWindow>(*m_controller, m_setup.optionsPath);
    MainWindow* window = m_window.get();
    connect(m_controller.get(), &ScanController::messageRaised, window,
            [window](const QString& text) {
                QMessageBox::critical(window, ProductInfo::ProductName, text);
            });
    m_controller->askAbortOnSendFailure = [window] {
        return QMessageBox::question(
                   window, NodeStatusClient::SendFailureCaption, NodeStatusClient::SendFailureText,
                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
    };
    // Each finished scan goes into the history; its changes mark the list.
    m_notifier = std::make_unique<DesktopNotifier>(window, CommandImages::state(1));
    m_history = std::make_unique<HistoryRecorder>(*m_controller, HistoryStoreSaver::factory());
    m_history->setNotifier(m_notifier.get());
    ScanController* controller = m_controller.get();
    m_history->setSettleHook([controller](QObject* context, std::function<void()> then) {
        whenLookupsAnswered(*controller, std::chrono::seconds(10), context, std::move(then));
    });
    m_history->showFailure = [window](const QString& text) { window->showHistoryMessage(text); };

    connect(m_instance.get(), &SingleInstance::activationRequested, window,
            &MainWindow::activateFromOtherInstance);
    connect(m_instance.get(), &SingleInstance::scanStartRequested, window,
            &MainWindow::startScanFromOtherInstance);
    connect(m_termination.get(), &TerminationSignals::quitRequested, this,
            &Application::closeForSignal);
}

Application::~Application() = default;

int Application::run() {
    if (handedOver())
        return 0;
    m_window->show();
    // Queued behind the window's first activation, which sets the range.
    if (m_setup.startAtOnce)
        QTimer::singleShot(0, m_window.get(), &MainWindow::startScan);
    if (!m_instanceProblem.isEmpty())
        QTimer::singleShot(0, m_window.get(), [this] {
            QMessageBox::warning(m_window.get(), ProductInfo::ProductName, m_instanceProblem);
        });
    const int rc = QApplication::exec();
    shutdown();
    return rc;
}

void Application::closeForSignal() {
    // The dialogs are cancelled and the window closes, asking nothing; the
    // loop ends when the one this runs in (a dialog's, maybe) has unwound.
    m_window->closeForSignal();
    QCoreApplication::exit(0);
}

void Application::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Also when the session ends without closing the window; once it has
    // closed this saves nothing again.
    m_window->saveSettings();
    // Stops a running scan and joins its probe loops before the window and
    // the model go away.
    m_controller->shutdown();
}
