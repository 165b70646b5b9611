// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "platform/ProductInfo.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "ui/LenientSpinBox.h"
#include "ui/MainCommands.h"
#include "ui/OptionsDialog.h"
#include "ui/ShellOpener.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

ScanSettings defaults() {
    ScanSettings s;
    // A missing file reads as the defaults.
    static_cast<void>(loadOptions(QStringLiteral("/nonexistent/options.ini"), s, nullptr));
    return s;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything the dialog edits, for comparing records.
QString describe(const ScanSettings& s) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13|%14|%15")
        .arg(s.scanPorts)
        .arg(s.portList)
        .arg(bool(s.showDeadHosts))
        .arg(s.pingOnly)
        .arg(s.echoesInFlight)
        .arg(s.echoTimeout)
        .arg(s.portTimeout)
        .arg(s.autoRefresh)
        .arg(s.autoRefreshMinutes)
        .arg(s.parallelProbes)
        .arg(s.arpDiscovery)
        .arg(s.tcpPing)
        .arg(s.tcpPingPorts)
        .arg(s.mdnsNames)
        .arg(s.serviceDiscovery);
}

// Types into a spin box and moves the focus on, as a user would.
void typeAndLeave(QWidget& dialog, LenientSpinBox* box, const QString& text, QWidget* next) {
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    box->findChild<QLineEdit*>()->selectAll();
    QTest::keyClick(box->findChild<QLineEdit*>(), Qt::Key_Delete);
    if (!text.isEmpty())
        QTest::keyClicks(box->findChild<QLineEdit*>(), text);
    next->setFocus();
    QTRY_VERIFY(next->hasFocus());
    Q_UNUSED(dialog);
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        QFile::remove(iniPath());
    }
    void cleanup() { ShellOpener::setHandler(nullptr); }

    void opensWithSettings();
    void cancelChangesNothing();
    void defaultThenOk();
    void defaultThenCancel();
    void typedValues_data();
    void typedValues();
    void failedSaveKeepsDialogOpen();
    void timerAfterOk();
    void tabOrder();
    void enterIsOkEscapeIsCancel_data();
    void enterIsOkEscapeIsCancel();
    void enterAfterDefaultIsOk();
    void mnemonics_data();
    void mnemonics();
    void dependentControls_data();
    void dependentControls();
    void onlyIpLeavesPortsAlone();
    void portsLeftOut_data();
    void portsLeftOut();
    void portDetails();
    void namesAndServicesBoxes_data();
    void namesAndServicesBoxes();
    void changeNotificationsBox_data();
    void changeNotificationsBox();

private:
    QString iniPath() const { return m_dir.filePath("options.ini"); }
    QTemporaryDir m_dir;
};

void TestOptions::opensWithSettings() {
    ScanSettings s = defaults();
    s.echoesInFlight = 5000;
    s.parallelProbes = 64;
    s.echoTimeout = 0;
    s.portTimeout = 5000;
    s.autoRefreshMinutes = 0;
    s.portList = " 80 ,443";
    s.scanPorts = true;
    s.showDeadHosts = false;
    s.arpDiscovery = false;
    s.tcpPing = true;
    s.tcpPingPorts = "3389 ,5900";
    s.mdnsNames = false;
    s.serviceDiscovery = true;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Options"));
    QVERIFY(!dlg.mdnsNamesCheck()->isChecked());
    QVERIFY(dlg.serviceDiscoveryCheck()->isChecked());
    QCOMPARE(dlg.mdnsNamesCheck()->text(), QStringLiteral("mDNS Names"));
    QCOMPARE(dlg.serviceDiscoveryCheck()->text(), QStringLiteral("Service Discovery"));
    // Beside the other ways of learning about hosts.
    QCOMPARE(dlg.mdnsNamesCheck()->parentWidget(), dlg.arpDiscoveryCheck()->parentWidget());
    QCOMPARE(dlg.serviceDiscoveryCheck()->parentWidget(), dlg.tcpPingCheck()->parentWidget());
    QVERIFY(!dlg.arpDiscoveryCheck()->isChecked());
    QVERIFY(dlg.tcpPingCheck()->isChecked());
    QCOMPARE(dlg.tcpPingPortsEdit()->text(), QStringLiteral("3389 ,5900"));
    QCOMPARE(dlg.arpDiscoveryCheck()->text(), QStringLiteral("ARP Discovery"));
    QCOMPARE(dlg.tcpPingCheck()->text(), QStringLiteral("TCP Ping"));
    QCOMPARE(dlg.threadCountSpin()->value(), 1024);
    QCOMPARE(dlg.threadCountSpin()->maximum(), 1024);
    QCOMPARE(dlg.parallelProbesSpin()->value(), 64);
    QCOMPARE(dlg.parallelProbesSpin()->minimum(), 1);
    QCOMPARE(dlg.parallelProbesSpin()->maximum(), 1024);
    // An echo time-out of 0 would count every host dead: 1 ms is the least.
    QCOMPARE(dlg.ipTimeoutSpin()->value(), 1);
    QCOMPARE(dlg.ipTimeoutSpin()->minimum(), 1);
    QCOMPARE(dlg.portTimeoutSpin()->value(), 1000);
    QCOMPARE(dlg.refreshIntervalSpin()->value(), 1);
    QCOMPARE(dlg.portListEdit()->text(), QStringLiteral(" 80 ,443"));
    QVERIFY(dlg.scanPortsCheck()->isChecked());
    QVERIFY(!dlg.showDeadHostsCheck()->isChecked());
    QCOMPARE(dlg.ipTimeoutSpin()->singleStep(), 1000);
    QCOMPARE(dlg.portTimeoutSpin()->singleStep(), 100);
    QCOMPARE(dlg.threadCountSpin()->objectName(), QStringLiteral("threadCountSpin"));
    QCOMPARE(dlg.parallelProbesSpin()->objectName(), QStringLiteral("parallelProbesSpin"));
}

void TestOptions::cancelChangesNothing() {
    ScanSettings s = defaults();
    const QString before = describe(s);
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.threadCountSpin()->setValue(7);
    dlg.scanPortsCheck()->setChecked(true);
    dlg.arpDiscoveryCheck()->setChecked(false);
    dlg.tcpPingPortsEdit()->setText("1");
    dlg.mdnsNamesCheck()->setChecked(false);
    dlg.serviceDiscoveryCheck()->setChecked(false);
    dlg.cancelButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(describe(s), before);
    QVERIFY(!QFile::exists(iniPath()));
}

void TestOptions::defaultThenOk() {
    ScanSettings s = defaults();
    s.echoesInFlight = 9;
    s.echoTimeout = 300;
    s.portTimeout = 0;
    s.pingOnly = true;
    s.showDeadHosts = false;
    s.autoRefresh = true;
    s.autoRefreshMinutes = 17;
    s.scanPorts = true;
    s.portList = "1-3";
    s.parallelProbes = 300;
    s.changeNotifications = false;
    s.arpDiscovery = false;
    s.tcpPing = false;
    s.tcpPingPorts = "7";
    s.mdnsNames = false;
    s.serviceDiscovery = false;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.defaultsButton()->click();
    QCOMPARE(dlg.parallelProbesSpin()->value(), 64);
    // As at the first start, without an options file.
    QVERIFY(dlg.showDeadHostsCheck()->isChecked());
    QCOMPARE(dlg.showDeadHostsCheck()->isChecked(), bool(defaults().showDeadHosts));
    QCOMPARE(s.echoesInFlight, 9); // only the controls so far
    dlg.okButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(describe(s),
             QStringLiteral("0|21, 22, 23, 24, 25, 79, 80, 110, 119|1|0|256|2000|100|0|1|64|1|1|"
                            "22, 80, 443, 445|1|1"));
    const QByteArray ini = readAll(iniPath());
    for (const char* line :
         {"Scan Port=0\r\n", "Port=21, 22, 23, 24, 25, 79, 80, 110, 119\r\n",
          "Show Dead Host=1\r\n", "Only Scan IP=0\r\n", "Scan Thread=256\r\n",
          "IP Timeout=2000\r\n", "Port Timeout=100\r\n", "AutoRefresh=0\r\n", "AutoTime=1\r\n",
          "Parallel Probes=64\r\n", "Change Notifications=1\r\n", "ARP Discovery=1\r\n",
          "TCP Ping=1\r\n", "TCP Ping Ports=22, 80, 443, 445\r\n", "mDNS Names=1\r\n",
          "Service Discovery=1\r\n"})
        QVERIFY2(ini.contains(line), line);
    // Read back, the file gives the same record.
    ScanSettings back;
    QVERIFY(loadOptions(iniPath(), back, nullptr));
    QCOMPARE(describe(back), describe(s));
}

void TestOptions::defaultThenCancel() {
    ScanSettings s = defaults();
    s.echoesInFlight = 9;
    const QString before = describe(s);
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.defaultsButton()->click();
    dlg.cancelButton()->click();
    QCOMPARE(describe(s), before);
    QVERIFY(!QFile::exists(iniPath()));
}

void TestOptions::typedValues_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("shown");
    QTest::newRow("workers above range") << "threadCountSpin"
                                         << "2500" << 1024;
    QTest::newRow("workers past the old bound") << "threadCountSpin"
                                                << "250" << 250;
    QTest::newRow("workers zero") << "threadCountSpin"
                                  << "0" << 1;
    QTest::newRow("workers empty") << "threadCountSpin"
                                   << "" << 1;
    QTest::newRow("workers huge") << "threadCountSpin"
                                  << "99999999999999999999" << 1024;
    QTest::newRow("workers in range") << "threadCountSpin"
                                      << "77" << 77;
    QTest::newRow("ip timeout above") << "ipTimeoutSpin"
                                      << "123456" << 10000;
    QTest::newRow("ip timeout zero") << "ipTimeoutSpin"
                                     << "0" << 1;
    QTest::newRow("ip timeout minus") << "ipTimeoutSpin"
                                      << "-" << 1;
    QTest::newRow("ip timeout one") << "ipTimeoutSpin"
                                    << "1" << 1;
    QTest::newRow("port timeout zero") << "portTimeoutSpin"
                                       << "0" << 0;
    QTest::newRow("port timeout negative") << "portTimeoutSpin"
                                           << "-5" << 0;
    QTest::newRow("minutes empty") << "refreshIntervalSpin"
                                   << "" << 1;
    QTest::newRow("minutes above") << "refreshIntervalSpin"
                                   << "101" << 100;
    QTest::newRow("letters are not typed") << "refreshIntervalSpin"
                                           << "5x" << 5;
    QTest::newRow("parallel above") << "parallelProbesSpin"
                                    << "5000" << 1024;
    QTest::newRow("parallel zero") << "parallelProbesSpin"
                                   << "0" << 1;
    QTest::newRow("parallel in range") << "parallelProbesSpin"
                                       << "256" << 256;
}

void TestOptions::typedValues() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(int, shown);
    ScanSettings s = defaults();
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto* spin = dlg.findChild<LenientSpinBox*>(box);
    QVERIFY(spin);
    typeAndLeave(dlg, spin, typed, dlg.portListEdit());
    QCOMPARE(spin->value(), shown);
    QCOMPARE(spin->text(), QString::number(shown));
    dlg.okButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const int stored = box == "threadCountSpin"      ? s.echoesInFlight
                       : box == "ipTimeoutSpin"      ? s.echoTimeout
                       : box == "portTimeoutSpin"    ? s.portTimeout
                       : box == "parallelProbesSpin" ? s.parallelProbes
                                                     : s.autoRefreshMinutes;
    QCOMPARE(stored, shown);
}

void TestOptions::failedSaveKeepsDialogOpen() {
    ScanSettings s = defaults();
    const QString bad = m_dir.filePath("no/such/dir/options.ini");
    OptionsDialog dlg(nullptr, s, bad, nullptr);
    QStringList errors;
    dlg.showError = [&](const QString& t) { errors << t; };
    dlg.show();
    dlg.threadCountSpin()->setValue(12);
    dlg.okButton()->click();
    QCOMPARE(errors, QStringList{"Unable to write to " + bad});
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // The values are in force all the same.
    QCOMPARE(s.echoesInFlight, 12);
}

void TestOptions::timerAfterOk() {
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanSettings s = defaults();
    ScanController controller(model, display, dispatcher, s);
    controller.armTimer();
    QVERIFY(!controller.refreshTimer().isActive());

    auto answer = [](bool autoRefresh, int minutes, bool ok) {
        QTimer::singleShot(0, [=] {
            auto* dlg = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->autoRefreshCheck()->setChecked(autoRefresh);
            dlg->refreshIntervalSpin()->setValue(minutes);
            (ok ? dlg->okButton() : dlg->cancelButton())->click();
        });
    };
    auto rearm = [&] { controller.armTimer(); };

    answer(true, 5, true);
    QVERIFY(showOptions(nullptr, s, iniPath(), nullptr, rearm));
    QVERIFY(controller.refreshTimer().isActive());
    QCOMPARE(controller.refreshTimer().interval(), 300000);

    answer(false, 9, false); // cancel: nothing moves
    QVERIFY(!showOptions(nullptr, s, iniPath(), nullptr, rearm));
    QVERIFY(controller.refreshTimer().isActive());
    QCOMPARE(controller.refreshTimer().interval(), 300000);

    answer(false, 5, true);
    QVERIFY(showOptions(nullptr, s, iniPath(), nullptr, rearm));
    QVERIFY(!controller.refreshTimer().isActive());
}

// Tab follows the order on screen: top to bottom, left to right.
void TestOptions::tabOrder() {
    ScanSettings s = defaults();
    // Every control enabled, so each takes its turn.
    s.autoRefresh = true;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.cancelButton()->setFocus();
    QTRY_VERIFY(dlg.cancelButton()->hasFocus());
    const QStringList expected{
        "threadCountSpin",    "ipTimeoutSpin",         "portTimeoutSpin",
        "parallelProbesSpin", "onlyScanIpCheck",       "showDeadHostsCheck",
        "autoRefreshCheck",   "refreshIntervalSpin",   "changeNotificationsCheck",
        "scanPortsCheck",     "portDetailsButton",     "portListEdit",
        "arpDiscoveryCheck",  "tcpPingCheck",          "tcpPingPortsEdit",
        "mdnsNamesCheck",     "serviceDiscoveryCheck", "defaultsButton",
        "okButton",           "cancelButton"};
    QStringList seen;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        // A spin box's edit field stands for the box.
        if (w && qobject_cast<LenientSpinBox*>(w->parentWidget()))
            w = w->parentWidget();
        seen << (w ? w->objectName() : QString());
    }
    QCOMPARE(seen, expected);
}

void TestOptions::enterIsOkEscapeIsCancel_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("ok");
    QTest::newRow("Return in the port list") << "portListEdit" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in a spin box") << "threadCountSpin" << int(Qt::Key_Enter) << true;
    QTest::newRow("Return on OK") << "okButton" << int(Qt::Key_Return) << true;
    // A button with the focus takes Enter itself.
    QTest::newRow("Return on Cancel") << "cancelButton" << int(Qt::Key_Return) << false;
    // Default only sets the controls: Enter there still means OK.
    QTest::newRow("Return on Default") << "defaultsButton" << int(Qt::Key_Return) << true;
    QTest::newRow("Escape in the port list") << "portListEdit" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape in a spin box") << "threadCountSpin" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape on OK") << "okButton" << int(Qt::Key_Escape) << false;
}

void TestOptions::enterIsOkEscapeIsCancel() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, ok);
    ScanSettings s = defaults();
    s.echoesInFlight = 3;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // Typed, not yet left: Enter takes the value as it stands.
    typeAndLeave(dlg, dlg.threadCountSpin(), QStringLiteral("8"), dlg.portListEdit());
    dlg.threadCountSpin()->findChild<QLineEdit*>()->setText(QStringLiteral("9"));
    auto* target = dlg.findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QWidget* receiver = QApplication::focusWidget();
    QTest::keyClick(receiver, Qt::Key(key));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(s.echoesInFlight, ok ? 9 : 3);
    QCOMPARE(QFile::exists(iniPath()), ok);
}

// Clicking Default leaves OK the button that Enter presses.
void TestOptions::enterAfterDefaultIsOk() {
    ScanSettings s = defaults();
    s.echoesInFlight = 3;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::mouseClick(dlg.defaultsButton(), Qt::LeftButton);
    QCOMPARE(dlg.threadCountSpin()->value(), 256);
    QVERIFY(dlg.okButton()->isDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(s.echoesInFlight, 256);
}

void TestOptions::mnemonics_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("button");
    QTest::newRow("Alt+D") << int(Qt::Key_D) << "defaultsButton";
    QTest::newRow("Alt+O") << int(Qt::Key_O) << "okButton";
    QTest::newRow("Alt+C") << int(Qt::Key_C) << "cancelButton";
    QTest::newRow("Alt+S") << int(Qt::Key_S) << "portDetailsButton";
}

// Each button has its Alt shortcut, whichever control has the focus.
void TestOptions::mnemonics() {
    QFETCH(int, key);
    QFETCH(QString, button);
    ShellOpener::setHandler([](const QUrl&) {});
    ScanSettings s = defaults();
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto* target = dlg.findChild<QPushButton*>(button);
    QVERIFY(target);
    QSignalSpy clicked(target, &QPushButton::clicked);
    dlg.portListEdit()->setFocus();
    QTRY_VERIFY(dlg.portListEdit()->hasFocus());
    QTest::keyClick(dlg.portListEdit(), Qt::Key(key), Qt::AltModifier);
    // A shortcut presses the button for a moment before it clicks.
    QTRY_COMPARE(clicked.count(), 1);
}

void TestOptions::dependentControls_data() {
    QTest::addColumn<bool>("onlyIP");
    QTest::addColumn<bool>("autoRefresh");
    QTest::addColumn<bool>("tcpPing");
    QTest::newRow("everything") << false << true << true;
    QTest::newRow("no auto refresh") << false << false << true;
    QTest::newRow("only IP") << true << true << true;
    QTest::newRow("only IP, no auto refresh") << true << false << true;
    QTest::newRow("no TCP ping") << false << true << false;
    QTest::newRow("only IP, no TCP ping") << true << false << false;
}

// "Only scan IP address" pings only, so the port controls are off while it is
// checked; what auto refresh tells is off while auto refresh is. They follow
// the settings on opening, each click, and Default.
void TestOptions::dependentControls() {
    QFETCH(bool, onlyIP);
    QFETCH(bool, autoRefresh);
    QFETCH(bool, tcpPing);
    ScanSettings s = defaults();
    s.pingOnly = onlyIP;
    s.autoRefresh = autoRefresh;
    s.tcpPing = tcpPing;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    auto check = [&](bool ports, bool notify, bool tcpPorts) {
        // Only-IP still pings: the discovery controls stay, the TCP ping's
        // ports follow its box alone.
        QCOMPARE(dlg.tcpPingPortsEdit()->isEnabled(), tcpPorts);
        QVERIFY(dlg.arpDiscoveryCheck()->isEnabled());
        QVERIFY(dlg.tcpPingCheck()->isEnabled());
        for (QWidget* w : {static_cast<QWidget*>(dlg.scanPortsCheck()),
                           static_cast<QWidget*>(dlg.portListEdit()),
                           static_cast<QWidget*>(dlg.portTimeoutSpin())})
            QVERIFY2(w->isEnabled() == ports, qPrintable(w->objectName()));
        QCOMPARE(dlg.changeNotificationsCheck()->isEnabled(), notify);
        // The rest never depends on them.
        QVERIFY(dlg.refreshIntervalSpin()->isEnabled());
        QVERIFY(dlg.ipTimeoutSpin()->isEnabled());
        QVERIFY(dlg.portDetailsButton()->isEnabled());
    };
    check(!onlyIP, autoRefresh, tcpPing);
    dlg.onlyScanIpCheck()->click();
    dlg.autoRefreshCheck()->click();
    check(onlyIP, !autoRefresh, tcpPing);
    dlg.tcpPingCheck()->click();
    check(onlyIP, !autoRefresh, !tcpPing);
    dlg.defaultsButton()->click();
    check(true, false, true);
}

// The port choice is kept while only-IP hides it, so unchecking only-IP
// brings it back as it was.
void TestOptions::onlyIpLeavesPortsAlone() {
    ScanSettings s = defaults();
    s.scanPorts = true;
    s.portList = QStringLiteral("22, 80");
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.onlyScanIpCheck()->click();
    QVERIFY(dlg.scanPortsCheck()->isChecked());
    dlg.okButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(s.pingOnly);
    QVERIFY(s.scanPorts);
    QCOMPARE(s.portList, QStringLiteral("22, 80"));
}

void TestOptions::portsLeftOut_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("leftOut");
    // Either port list is checked the same way, each under its own edit.
    for (const char* edit : {"portListEdit", "tcpPingPortsEdit"}) {
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(edit, name)))
                   << QString::fromLatin1(edit);
        };
        row("default list") << DefaultPortList << QString();
        row("TCP ping default list") << DefaultTcpPingPorts << QString();
        row("ranges and spaces") << " 1-3 ,080; 65535" << QString();
        row("a word and a number past the ports") << "22, 80, 443, 8080, abc, 70000"
                                                  << "abc, 70000";
        row("each named once") << "99999 5 99999 x x"
                               << "99999, x";
        row("text after a port") << "80/tcp"
                                 << "/tcp";
    }
}

// Before OK, the dialog says which entries of the port list no scan will try.
void TestOptions::portsLeftOut() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, leftOut);
    ScanSettings s = defaults();
    s.scanPorts = true;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    const bool tcp = edit == QLatin1String("tcpPingPortsEdit");
    auto* label = dlg.findChild<QLabel*>(tcp ? QStringLiteral("tcpPingPortsLeftOutLabel")
                                             : QStringLiteral("portsLeftOutLabel"));
    auto* other = dlg.findChild<QLabel*>(tcp ? QStringLiteral("portsLeftOutLabel")
                                             : QStringLiteral("tcpPingPortsLeftOutLabel"));
    auto* field = dlg.findChild<QLineEdit*>(edit);
    QVERIFY(label);
    QVERIFY(other);
    QVERIFY(field);
    QVERIFY(label->isHidden());
    field->clear();
    QTest::keyClicks(field, text);
    QCOMPARE(label->isVisible(), !leftOut.isEmpty());
    if (!leftOut.isEmpty())
        QVERIFY2(label->text().endsWith(QStringLiteral(": ") + leftOut), qPrintable(label->text()));
    // The other list's mistakes are its own.
    QVERIFY(other->isHidden());
    // The text is still stored as typed.
    dlg.okButton()->click();
    QCOMPARE(tcp ? s.tcpPingPorts : s.portList, text);
}

void TestOptions::portDetails() {
    QList<QUrl> opened;
    ShellOpener::setHandler([&](const QUrl& u) { opened << u; });
    ScanSettings s = defaults();
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.portDetailsButton()->click();
    QCOMPARE(opened, QList<QUrl>{QUrl(ProductInfo::PortDetailsPageAddress)});
    QVERIFY(dlg.isVisible());
}

void TestOptions::changeNotificationsBox_data() {
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("after");
    QTest::newRow("turned off") << true << false << true << false;
    QTest::newRow("turned on") << false << true << true << true;
    QTest::newRow("cancel keeps it") << true << false << false << true;
}

// The box shows the setting, and OK stores it and saves it in the options file.
void TestOptions::changeNotificationsBox() {
    QFETCH(bool, before);
    QFETCH(bool, checked);
    QFETCH(bool, ok);
    QFETCH(bool, after);
    ScanSettings s = defaults();
    QVERIFY(s.changeNotifications);
    s.changeNotifications = before;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    auto* box = dlg.findChild<QCheckBox*>("changeNotificationsCheck");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Notify me of new and changed hosts"));
    QCOMPARE(box->isChecked(), before);
    box->setChecked(checked);
    (ok ? dlg.okButton() : dlg.cancelButton())->click();
    QCOMPARE(s.changeNotifications, after);
    if (!ok) {
        QVERIFY(!QFile::exists(iniPath()));
        return;
    }
    QVERIFY(readAll(iniPath()).contains(after ? "Change Notifications=1\r\n"
                                              : "Change Notifications=0\r\n"));
    ScanSettings back;
    QVERIFY(loadOptions(iniPath(), back, nullptr));
    QCOMPARE(back.changeNotifications, after);
}

void TestOptions::namesAndServicesBoxes_data() {
    QTest::addColumn<bool>("mdns");
    QTest::addColumn<bool>("services");
    QTest::newRow("both off") << false << false;
    QTest::newRow("mDNS only") << true << false;
    QTest::newRow("services only") << false << true;
    QTest::newRow("both on") << true << true;
}

// What the two boxes say on OK is in force and in the file, and is what
// the dialog shows the next time.
void TestOptions::namesAndServicesBoxes() {
    QFETCH(bool, mdns);
    QFETCH(bool, services);
    ScanSettings s = defaults();
    s.mdnsNames = !mdns;
    s.serviceDiscovery = !services;
    {
        OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
        QCOMPARE(dlg.mdnsNamesCheck()->isChecked(), !mdns);
        QCOMPARE(dlg.serviceDiscoveryCheck()->isChecked(), !services);
        dlg.mdnsNamesCheck()->click();
        dlg.serviceDiscoveryCheck()->click();
        dlg.okButton()->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    QCOMPARE(s.mdnsNames, mdns);
    QCOMPARE(s.serviceDiscovery, services);
    const QByteArray ini = readAll(iniPath());
    QVERIFY(ini.contains(QByteArray("mDNS Names=") + (mdns ? "1" : "0") + "\r\n"));
    QVERIFY(ini.contains(QByteArray("Service Discovery=") + (services ? "1" : "0") + "\r\n"));
    ScanSettings back;
    QVERIFY(loadOptions(iniPath(), back, nullptr));
    OptionsDialog again(nullptr, back, iniPath(), nullptr);
    QCOMPARE(again.mdnsNamesCheck()->isChecked(), mdns);
    QCOMPARE(again.serviceDiscoveryCheck()->isChecked(), services);
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
