// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class DesktopNotifier;
class HistoryRecorder;
class MainWindow;
class QApplication;
class SingleInstance;
class TerminationSignals;

// The desktop program: owns the settings record, the results, the display
// state, the dispatcher, the scan controller, the history recorder, the
// notifier and the main window, and wires them. A termination signal closes
// the window as Exit does and ends the event loop; the shutdown (the options
// saved, the engine stopped and joined) runs once, after the event loop has
// returned, never inside a dialog's loop or a signal's callback.
class Application : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString optionsPath;
        // Names the channel a later start hands over on.
        QString instanceKey;
        // Start scanning the range the window shows once it is up.
        bool startAtOnce = false;
    };
    // The program's own setup: its command line (Qt has taken its options
    // out already; others are told about and left aside), the options file
    // where the program finds it and the product's instance channel.
    static Setup defaultSetup(const QStringList& arguments);

    // A later start hands over to the running instance here already (see
    // handedOver()); otherwise the window is made, not yet shown.
    Application(QApplication& app, Setup setup, QObject* parent = nullptr);
    ~Application() override;

    // Another instance runs and has been asked to show itself (and scan,
    // with startAtOnce): this one has no window and run() returns at once.
    bool handedOver() const { return !m_window; }

    // Shows the window, runs the event loop, then shuts down. The exit status.
    int run();

    ScanSettings& settings() { return m_settings; }
    ScanController& controller() { return *m_controller; }
    // Not while handedOver().
    MainWindow& window() { return *m_window; }
    HistoryRecorder& history() { return *m_history; }

private:
    void closeForSignal();
    void shutdown();

    const Setup m_setup;
    // Before anything else, so a signal that comes during start-up waits in
    // the pipe until the window can close.
    std::unique_ptr<TerminationSignals> m_termination;
    std::unique_ptr<SingleInstance> m_instance;
    QString m_instanceProblem;
    ScanSettings m_settings;
    ResultsModel m_model;
    ScanDisplayState m_display;
    UiDispatcher m_dispatcher;
    std::unique_ptr<ScanController> m_controller;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<DesktopNotifier> m_notifier;
    // Last: it saves what is queued when it goes, while the rest is there.
    std::unique_ptr<HistoryRecorder> m_history;
    bool m_shutDown = false;
};
