// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ProductInfo.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/ScanSettings.h"
#include "core/UiDispatcher.h"
#include "discovery/ScanController.h"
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
    loadOptions(QStringLiteral("/nonexistent/options.ini"), s, nullptr);
    return s;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything the dialog edits, for comparing records.
QString describe(const ScanSettings& s) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
        .arg(s.ScanPort)
        .arg(s.PortList)
        .arg(bool(s.ShowDeadHost))
        .arg(s.OnlyScanIP)
        .arg(s.ScanThreads)
        .arg(s.IPTimeout)
        .arg(s.PortTimeout)
        .arg(s.AutoRefresh)
        .arg(s.AutoTime)
        .arg(s.ParallelProbes);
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
    void dependentControls_data();
    void dependentControls();
    void onlyIpLeavesPortsAlone();
    void portsLeftOut_data();
    void portsLeftOut();
    void portDetails();
    void changeNotificationsBox_data();
    void changeNotificationsBox();

private:
    QString iniPath() const { return m_dir.filePath("options.ini"); }
    QTemporaryDir m_dir;
};

void TestOptions::opensWithSettings() {
    ScanSettings s = defaults();
    s.ScanThreads = 5000;
    s.ParallelProbes = 64;
    s.IPTimeout = 0;
    s.PortTimeout = 5000;
    s.AutoTime = 0;
    s.PortList = " 80 ,443";
    s.ScanPort = true;
    s.ShowDeadHost = false;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Options"));
    QCOMPARE(dlg.seScanThread()->value(), 1024);
    QCOMPARE(dlg.seScanThread()->maximum(), 1024);
    QCOMPARE(dlg.seParallelProbes()->value(), 64);
    QCOMPARE(dlg.seParallelProbes()->minimum(), 1);
    QCOMPARE(dlg.seParallelProbes()->maximum(), 1024);
    // An echo time-out of 0 would count every host dead: 1 ms is the least.
    QCOMPARE(dlg.seIPTimeout()->value(), 1);
    QCOMPARE(dlg.seIPTimeout()->minimum(), 1);
    QCOMPARE(dlg.sePortTimeout()->value(), 1000);
    QCOMPARE(dlg.seAutoTime()->value(), 1);
    QCOMPARE(dlg.ePort()->text(), QStringLiteral(" 80 ,443"));
    QVERIFY(dlg.cbScanPort()->isChecked());
    QVERIFY(!dlg.cbShowDeadHost()->isChecked());
    QCOMPARE(dlg.seIPTimeout()->singleStep(), 1000);
    QCOMPARE(dlg.sePortTimeout()->singleStep(), 100);
    QCOMPARE(dlg.seScanThread()->objectName(), QStringLiteral("seScanThread"));
    QCOMPARE(dlg.seParallelProbes()->objectName(), QStringLiteral("seParallelProbes"));
}

void TestOptions::cancelChangesNothing() {
    ScanSettings s = defaults();
    const QString before = describe(s);
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.seScanThread()->setValue(7);
    dlg.cbScanPort()->setChecked(true);
    dlg.bCancel()->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(describe(s), before);
    QVERIFY(!QFile::exists(iniPath()));
}

void TestOptions::defaultThenOk() {
    ScanSettings s = defaults();
    s.ScanThreads = 9;
    s.IPTimeout = 300;
    s.PortTimeout = 0;
    s.OnlyScanIP = true;
    s.ShowDeadHost = false;
    s.AutoRefresh = true;
    s.AutoTime = 17;
    s.ScanPort = true;
    s.PortList = "1-3";
    s.ParallelProbes = 300;
    s.ChangeNotifications = false;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.bDefault()->click();
    QCOMPARE(dlg.seParallelProbes()->value(), 64);
    // As at the first start, without an options file.
    QVERIFY(dlg.cbShowDeadHost()->isChecked());
    QCOMPARE(dlg.cbShowDeadHost()->isChecked(), bool(defaults().ShowDeadHost));
    QCOMPARE(s.ScanThreads, 9); // only the controls so far
    dlg.bOK()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(describe(s),
             QStringLiteral("0|21, 22, 23, 24, 25, 79, 80, 110, 119|1|0|256|2000|100|0|1|64"));
    const QByteArray ini = readAll(iniPath());
    for (const char* line :
         {"Scan Port=0\r\n", "Port=21, 22, 23, 24, 25, 79, 80, 110, 119\r\n",
          "Show Dead Host=1\r\n", "Only Scan IP=0\r\n", "Scan Thread=256\r\n",
          "IP Timeout=2000\r\n", "Port Timeout=100\r\n", "AutoRefresh=0\r\n", "AutoTime=1\r\n",
          "Parallel Probes=64\r\n", "Change Notifications=1\r\n"})
        QVERIFY2(ini.contains(line), line);
    // Read back, the file gives the same record.
    ScanSettings back;
    loadOptions(iniPath(), back, nullptr);
    QCOMPARE(describe(back), describe(s));
}

void TestOptions::defaultThenCancel() {
    ScanSettings s = defaults();
    s.ScanThreads = 9;
    const QString before = describe(s);
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.bDefault()->click();
    dlg.bCancel()->click();
    QCOMPARE(describe(s), before);
    QVERIFY(!QFile::exists(iniPath()));
}

void TestOptions::typedValues_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("shown");
    QTest::newRow("workers above range") << "seScanThread"
                                         << "2500" << 1024;
    QTest::newRow("workers past the old bound") << "seScanThread"
                                                << "250" << 250;
    QTest::newRow("workers zero") << "seScanThread"
                                  << "0" << 1;
    QTest::newRow("workers empty") << "seScanThread"
                                   << "" << 1;
    QTest::newRow("workers huge") << "seScanThread"
                                  << "99999999999999999999" << 1024;
    QTest::newRow("workers in range") << "seScanThread"
                                      << "77" << 77;
    QTest::newRow("ip timeout above") << "seIPTimeout"
                                      << "123456" << 10000;
    QTest::newRow("ip timeout zero") << "seIPTimeout"
                                     << "0" << 1;
    QTest::newRow("ip timeout minus") << "seIPTimeout"
                                      << "-" << 1;
    QTest::newRow("ip timeout one") << "seIPTimeout"
                                    << "1" << 1;
    QTest::newRow("port timeout zero") << "sePortTimeout"
                                       << "0" << 0;
    QTest::newRow("port timeout negative") << "sePortTimeout"
                                           << "-5" << 0;
    QTest::newRow("minutes empty") << "seAutoTime"
                                   << "" << 1;
    QTest::newRow("minutes above") << "seAutoTime"
                                   << "101" << 100;
    QTest::newRow("letters are not typed") << "seAutoTime"
                                           << "5x" << 5;
    QTest::newRow("parallel above") << "seParallelProbes"
                                    << "5000" << 1024;
    QTest::newRow("parallel zero") << "seParallelProbes"
                                   << "0" << 1;
    QTest::newRow("parallel in range") << "seParallelProbes"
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
    typeAndLeave(dlg, spin, typed, dlg.ePort());
    QCOMPARE(spin->value(), shown);
    QCOMPARE(spin->text(), QString::number(shown));
    dlg.bOK()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const int stored = box == "seScanThread"       ? s.ScanThreads
                       : box == "seIPTimeout"      ? s.IPTimeout
                       : box == "sePortTimeout"    ? s.PortTimeout
                       : box == "seParallelProbes" ? s.ParallelProbes
                                                   : s.AutoTime;
    QCOMPARE(stored, shown);
}

void TestOptions::failedSaveKeepsDialogOpen() {
    ScanSettings s = defaults();
    const QString bad = m_dir.filePath("no/such/dir/options.ini");
    OptionsDialog dlg(nullptr, s, bad, nullptr);
    QStringList errors;
    dlg.showError = [&](const QString& t) { errors << t; };
    dlg.show();
    dlg.seScanThread()->setValue(12);
    dlg.bOK()->click();
    QCOMPARE(errors, QStringList{"Unable to write to " + bad});
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // The values are in force all the same.
    QCOMPARE(s.ScanThreads, 12);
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
            dlg->cbAutoRefresh()->setChecked(autoRefresh);
            dlg->seAutoTime()->setValue(minutes);
            (ok ? dlg->bOK() : dlg->bCancel())->click();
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
    s.AutoRefresh = true;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.bCancel()->setFocus();
    QTRY_VERIFY(dlg.bCancel()->hasFocus());
    const QStringList expected{"seScanThread",
                               "seIPTimeout",
                               "sePortTimeout",
                               "seParallelProbes",
                               "cbOnlyScanIP",
                               "cbShowDeadHost",
                               "cbAutoRefresh",
                               "seAutoTime",
                               "chkChangeNotifications",
                               "cbScanPort",
                               "bShowPortDetails",
                               "ePort",
                               "bDefault",
                               "bOK",
                               "bCancel"};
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
    QTest::newRow("Return in the port list") << "ePort" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in a spin box") << "seScanThread" << int(Qt::Key_Enter) << true;
    QTest::newRow("Return on OK") << "bOK" << int(Qt::Key_Return) << true;
    // A button with the focus takes Enter itself.
    QTest::newRow("Return on Cancel") << "bCancel" << int(Qt::Key_Return) << false;
    // Default only sets the controls: Enter there still means OK.
    QTest::newRow("Return on Default") << "bDefault" << int(Qt::Key_Return) << true;
    QTest::newRow("Escape in the port list") << "ePort" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape in a spin box") << "seScanThread" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape on OK") << "bOK" << int(Qt::Key_Escape) << false;
}

void TestOptions::enterIsOkEscapeIsCancel() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, ok);
    ScanSettings s = defaults();
    s.ScanThreads = 3;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // Typed, not yet left: Enter takes the value as it stands.
    typeAndLeave(dlg, dlg.seScanThread(), QStringLiteral("8"), dlg.ePort());
    dlg.seScanThread()->findChild<QLineEdit*>()->setText(QStringLiteral("9"));
    auto* target = dlg.findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QWidget* receiver = QApplication::focusWidget();
    QTest::keyClick(receiver, Qt::Key(key));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(s.ScanThreads, ok ? 9 : 3);
    QCOMPARE(QFile::exists(iniPath()), ok);
}

// Clicking Default leaves OK the button that Enter presses.
void TestOptions::enterAfterDefaultIsOk() {
    ScanSettings s = defaults();
    s.ScanThreads = 3;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::mouseClick(dlg.bDefault(), Qt::LeftButton);
    QCOMPARE(dlg.seScanThread()->value(), 256);
    QVERIFY(dlg.bOK()->isDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(s.ScanThreads, 256);
}

void TestOptions::dependentControls_data() {
    QTest::addColumn<bool>("onlyIP");
    QTest::addColumn<bool>("autoRefresh");
    QTest::newRow("everything") << false << true;
    QTest::newRow("no auto refresh") << false << false;
    QTest::newRow("only IP") << true << true;
    QTest::newRow("only IP, no auto refresh") << true << false;
}

// "Only scan IP address" pings only, so the port controls are off while it is
// checked; what auto refresh tells is off while auto refresh is. They follow
// the settings on opening, each click, and Default.
void TestOptions::dependentControls() {
    QFETCH(bool, onlyIP);
    QFETCH(bool, autoRefresh);
    ScanSettings s = defaults();
    s.OnlyScanIP = onlyIP;
    s.AutoRefresh = autoRefresh;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    auto check = [&](bool ports, bool notify) {
        for (QWidget* w :
             {static_cast<QWidget*>(dlg.cbScanPort()), static_cast<QWidget*>(dlg.ePort()),
              static_cast<QWidget*>(dlg.sePortTimeout())})
            QVERIFY2(w->isEnabled() == ports, qPrintable(w->objectName()));
        QCOMPARE(dlg.chkChangeNotifications()->isEnabled(), notify);
        // The rest never depends on them.
        QVERIFY(dlg.seAutoTime()->isEnabled());
        QVERIFY(dlg.seIPTimeout()->isEnabled());
        QVERIFY(dlg.bShowPortDetails()->isEnabled());
    };
    check(!onlyIP, autoRefresh);
    dlg.cbOnlyScanIP()->click();
    dlg.cbAutoRefresh()->click();
    check(onlyIP, !autoRefresh);
    dlg.bDefault()->click();
    check(true, false);
}

// The port choice is kept while only-IP hides it, so unchecking only-IP
// brings it back as it was.
void TestOptions::onlyIpLeavesPortsAlone() {
    ScanSettings s = defaults();
    s.ScanPort = true;
    s.PortList = QStringLiteral("22, 80");
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.cbOnlyScanIP()->click();
    QVERIFY(dlg.cbScanPort()->isChecked());
    dlg.bOK()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(s.OnlyScanIP);
    QVERIFY(s.ScanPort);
    QCOMPARE(s.PortList, QStringLiteral("22, 80"));
}

void TestOptions::portsLeftOut_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("leftOut");
    QTest::newRow("default list") << DefaultPortList << QString();
    QTest::newRow("ranges and spaces") << " 1-3 ,080; 65535" << QString();
    QTest::newRow("a word and a number past the ports") << "22, 80, 443, 8080, abc, 70000"
                                                        << "abc, 70000";
    QTest::newRow("each named once") << "99999 5 99999 x x"
                                     << "99999, x";
    QTest::newRow("text after a port") << "80/tcp"
                                       << "/tcp";
}

// Before OK, the dialog says which entries of the port list no scan will try.
void TestOptions::portsLeftOut() {
    QFETCH(QString, text);
    QFETCH(QString, leftOut);
    ScanSettings s = defaults();
    s.ScanPort = true;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    auto* label = dlg.findChild<QLabel*>(QStringLiteral("lbPortsLeftOut"));
    QVERIFY(label);
    QVERIFY(label->isHidden());
    dlg.ePort()->clear();
    QTest::keyClicks(dlg.ePort(), text);
    QCOMPARE(label->isVisible(), !leftOut.isEmpty());
    if (!leftOut.isEmpty())
        QVERIFY2(label->text().endsWith(QStringLiteral(": ") + leftOut), qPrintable(label->text()));
    // The text is still stored as typed.
    dlg.bOK()->click();
    QCOMPARE(s.PortList, text);
}

void TestOptions::portDetails() {
    QList<QUrl> opened;
    ShellOpener::setHandler([&](const QUrl& u) { opened << u; });
    ScanSettings s = defaults();
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    dlg.show();
    dlg.bShowPortDetails()->click();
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
    QVERIFY(s.ChangeNotifications);
    s.ChangeNotifications = before;
    OptionsDialog dlg(nullptr, s, iniPath(), nullptr);
    auto* box = dlg.findChild<QCheckBox*>("chkChangeNotifications");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Notify me of new and changed hosts"));
    QCOMPARE(box->isChecked(), before);
    box->setChecked(checked);
    (ok ? dlg.bOK() : dlg.bCancel())->click();
    QCOMPARE(s.ChangeNotifications, after);
    if (!ok) {
        QVERIFY(!QFile::exists(iniPath()));
        return;
    }
    QVERIFY(readAll(iniPath()).contains(after ? "Change Notifications=1\r\n"
                                              : "Change Notifications=0\r\n"));
    ScanSettings back;
    loadOptions(iniPath(), back, nullptr);
    QCOMPARE(back.ChangeNotifications, after);
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
