// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class LenientSpinBox;
class WindowPlacement;
struct ScanSettings;

// The Options dialog: edits the scan settings; OK stores them and saves the
// options file at once, Cancel (or the close box) discards them.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // `placement` is the main window's, written with the settings on OK; may be null.
    OptionsDialog(QWidget* parent, ScanSettings& settings, QString optionsPath,
                  WindowPlacement* placement);

    // Shows a failed save; the default opens an error box.
    std::function<void(const QString&)> showError;

    void loadControls();
    void applyAndClose();
    void restoreDefaults();
    void showPortDetails();

    LenientSpinBox* seScanThread() const { return m_seScanThread; }
    LenientSpinBox* seIPTimeout() const { return m_seIPTimeout; }
    LenientSpinBox* sePortTimeout() const { return m_sePortTimeout; }
    LenientSpinBox* seAutoTime() const { return m_seAutoTime; }
    LenientSpinBox* seParallelProbes() const { return m_seParallelProbes; }
    QCheckBox* cbOnlyScanIP() const { return m_cbOnlyScanIP; }
    QCheckBox* cbShowDeadHost() const { return m_cbShowDeadHost; }
    QCheckBox* cbAutoRefresh() const { return m_cbAutoRefresh; }
    QCheckBox* cbScanPort() const { return m_cbScanPort; }
    QCheckBox* chkChangeNotifications() const { return m_chkChangeNotifications; }
    QLineEdit* ePort() const { return m_ePort; }
    QPushButton* bShowPortDetails() const { return m_bShowPortDetails; }
    QPushButton* bDefault() const { return m_bDefault; }
    QPushButton* bOK() const { return m_bOK; }
    QPushButton* bCancel() const { return m_bCancel; }
    QLabel* lbPortsLeftOut() const { return m_lbPortsLeftOut; }

private:
    // Only-IP pings only, so the port controls are off while it is checked;
    // the change notifications come only from auto refresh.
    void updateEnabled();
    // Names, under the port list, the entries no port sweep will try.
    void showPortsLeftOut();

    // Moves the eleven values between the settings and the controls.
    void transfer(bool toControls);

    ScanSettings& m_settings;
    QString m_optionsPath;
    WindowPlacement* m_placement;

    LenientSpinBox* m_seScanThread = nullptr;
    LenientSpinBox* m_seIPTimeout = nullptr;
    LenientSpinBox* m_sePortTimeout = nullptr;
    LenientSpinBox* m_seAutoTime = nullptr;
    LenientSpinBox* m_seParallelProbes = nullptr;
    QCheckBox* m_cbOnlyScanIP = nullptr;
    QCheckBox* m_cbShowDeadHost = nullptr;
    QCheckBox* m_cbAutoRefresh = nullptr;
    QCheckBox* m_cbScanPort = nullptr;
    QCheckBox* m_chkChangeNotifications = nullptr;
    QLineEdit* m_ePort = nullptr;
    QPushButton* m_bShowPortDetails = nullptr;
    QPushButton* m_bDefault = nullptr;
    QPushButton* m_bOK = nullptr;
    QPushButton* m_bCancel = nullptr;
    QLabel* m_lbPortsLeftOut = nullptr;
};
