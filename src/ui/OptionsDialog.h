// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class LenientSpinBox;
class WindowPlacement;
struct ScanSettings;

namespace Ui {
class OptionsDialog;
}

// The Options dialog: edits the scan settings; OK stores them and saves the
// options file at once, Cancel (or the close box) discards them.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // `placement` is the main window's, written with the settings on OK; may be null.
    OptionsDialog(QWidget* parent, ScanSettings& settings, QString optionsPath,
                  WindowPlacement* placement);
    ~OptionsDialog() override;

    // Shows a failed save; the default opens an error box.
    std::function<void(const QString&)> showError;

    void loadControls();
    void applyAndClose();
    void restoreDefaults();
    void showPortDetails();

    LenientSpinBox* threadCountSpin() const;
    LenientSpinBox* ipTimeoutSpin() const;
    LenientSpinBox* portTimeoutSpin() const;
    LenientSpinBox* refreshIntervalSpin() const;
    LenientSpinBox* parallelProbesSpin() const;
    QCheckBox* onlyScanIpCheck() const;
    QCheckBox* showDeadHostsCheck() const;
    QCheckBox* autoRefreshCheck() const;
    QCheckBox* scanPortsCheck() const;
    QCheckBox* changeNotificationsCheck() const;
    QLineEdit* portListEdit() const;
    QCheckBox* arpDiscoveryCheck() const;
    QCheckBox* tcpPingCheck() const;
    QLineEdit* tcpPingPortsEdit() const;
    QCheckBox* mdnsNamesCheck() const;
    QCheckBox* serviceDiscoveryCheck() const;
    QLabel* tcpPingPortsLeftOutLabel() const;
    QPushButton* portDetailsButton() const;
    QPushButton* defaultsButton() const;
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    QLabel* portsLeftOutLabel() const;

private:
    // Only-IP pings only, so the port controls are off while it is checked;
    // the change notifications come only from auto refresh; the TCP ping's
    // ports count only while it is on.
    void updateEnabled();
    // Names, under each port list, the entries no port sweep (nor TCP
    // ping) will try.
    void showPortsLeftOut();
    void showLeftOut(const QLineEdit* edit, QLabel* label);

    // Moves the fourteen values between the settings and the controls.
    void transfer(bool toControls);

    ScanSettings& m_settings;
    QString m_optionsPath;
    WindowPlacement* m_placement;

    std::unique_ptr<Ui::OptionsDialog> m_ui;
};
