// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One program's worth of objects: model, display, dispatcher, controller,
// window. Messages and yes/no questions are collected instead of shown (every
// question is answered no), and the default range is loopback, never a real
// network.
struct WindowProgram {
    // Options in a folder of its own, removed again at the end.
    WindowProgram() : m_ownDir(std::make_unique<QTemporaryDir>()) {
        open(m_ownDir->filePath(QStringLiteral("options.ini")));
    }
    explicit WindowProgram(const QString& optionsPath) { open(optionsPath); }
    ~WindowProgram() {
        window->close();
        window.reset();
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

private:
    std::unique_ptr<QTemporaryDir> m_ownDir;

public:
    ScanSettings settings;
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanController controller{model, display, dispatcher, settings};
    QStringList messages;
    QStringList questions;
    std::unique_ptr<MainWindow> window;

    // Shows the window and lets its activation step run.
    bool showAndActivate() {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return true;
    }
    QAction* action(const char* name) const {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }
    void setRange(const QString& a, const QString& b) {
        QVERIFY(window->startAddressEdit()->setAddress(a));
        QVERIFY(window->endAddressEdit()->setAddress(b));
    }

private:
    void open(const QString& optionsPath) {
        QObject::connect(&controller, &ScanController::messageRaised, &controller,
                         [this](const QString& m) { messages << m; });
        controller.askAbortOnSendFailure = [] { return true; };
        window = std::make_unique<MainWindow>(controller, optionsPath);
        window->localHostLookup = [] { return QStringLiteral("127.0.0.1"); };
        window->dialogs().askYesNo = [this](const QString& q, bool) {
            questions << q;
            return false;
        };
    }
};
