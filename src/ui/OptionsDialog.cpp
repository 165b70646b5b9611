// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/OptionsDialog.h"

#include "model/PortList.h"
#include "model/ScanSettings.h"
#include "platform/ProductInfo.h"
#include "ui/LenientSpinBox.h"
#include "ui/ShellOpener.h"

#include "ui_OptionsDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// Where a check box's caption starts, past its box.
int captionIndent(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).left();
}

void indent(QSpacerItem* spacer, QLayout* row, int width) {
    spacer->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->invalidate();
}

} // namespace

OptionsDialog::OptionsDialog(QWidget* parent, ScanSettings& settings, QString optionsPath,
                             WindowPlacement* placement)
    : QDialog(parent), m_settings(settings), m_optionsPath(std::move(optionsPath)),
      m_placement(placement), m_ui(std::make_unique<Ui::OptionsDialog>()) {
    m_ui->setupUi(this);
    // The bounds the options file is read with.
    m_ui->ipTimeoutSpin->setMinimum(MinIpTimeout);
    m_ui->parallelProbesSpin->setRange(MinParallelProbes, MaxParallelProbes);

    // Wide enough for the default list in full.
    QLineEdit* portList = m_ui->portListEdit;
    const QFontMetrics fm = portList->fontMetrics();
    const int frame = portList->sizeHint().width() - fm.horizontalAdvance(QLatin1Char('x')) * 17;
    portList->setMinimumWidth(frame + fm.horizontalAdvance(DefaultPortList + QLatin1Char(' ')));

    // What auto refresh tells stands under its caption; the port list and
    // what it leaves out under the caption of "Scan port", past its box.
    indent(m_ui->changeNotificationsIndent, m_ui->changeNotificationsRow,
           captionIndent(m_ui->autoRefreshCheck));
    const int portsIndent = captionIndent(m_ui->scanPortsCheck);
    indent(m_ui->portListIndent, m_ui->portListRow, portsIndent);
    indent(m_ui->portsLeftOutIndent, m_ui->portsLeftOutRow, portsIndent);
    // The TCP ping's ports under the caption of "TCP Ping" in the same way.
    const int tcpPingIndent = captionIndent(m_ui->tcpPingCheck);
    indent(m_ui->tcpPingPortsIndent, m_ui->tcpPingPortsRow, tcpPingIndent);
    indent(m_ui->tcpPingPortsLeftOutIndent, m_ui->tcpPingPortsLeftOutRow, tcpPingIndent);

    // Enter is OK unless OK's neighbour Cancel has the focus; Escape is
    // Cancel. Default and Show Port Details never take Enter over from OK,
    // even after a click has given them the focus (Space presses them):
    // the form makes OK the default button and neither of them auto-default.
    connect(m_ui->okButton, &QPushButton::clicked, this, &OptionsDialog::applyAndClose);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->defaultsButton, &QPushButton::clicked, this, &OptionsDialog::restoreDefaults);
    connect(m_ui->portDetailsButton, &QPushButton::clicked, this, &OptionsDialog::showPortDetails);
    connect(m_ui->onlyScanIpCheck, &QCheckBox::toggled, this, &OptionsDialog::updateEnabled);
    connect(m_ui->autoRefreshCheck, &QCheckBox::toggled, this, &OptionsDialog::updateEnabled);
    connect(m_ui->portListEdit, &QLineEdit::textChanged, this, &OptionsDialog::showPortsLeftOut);
    connect(m_ui->tcpPingCheck, &QCheckBox::toggled, this, &OptionsDialog::updateEnabled);
    connect(m_ui->tcpPingPortsEdit, &QLineEdit::textChanged, this,
            &OptionsDialog::showPortsLeftOut);

    showError = [this](const QString& text) {
        QMessageBox::critical(this, ProductInfo::ProductName, text);
    };

    loadControls();
}

OptionsDialog::~OptionsDialog() = default;

LenientSpinBox* OptionsDialog::threadCountSpin() const {
    return m_ui->threadCountSpin;
}
LenientSpinBox* OptionsDialog::ipTimeoutSpin() const {
    return m_ui->ipTimeoutSpin;
}
LenientSpinBox* OptionsDialog::portTimeoutSpin() const {
    return m_ui->portTimeoutSpin;
}
LenientSpinBox* OptionsDialog::refreshIntervalSpin() const {
    return m_ui->refreshIntervalSpin;
}
LenientSpinBox* OptionsDialog::parallelProbesSpin() const {
    return m_ui->parallelProbesSpin;
}
QCheckBox* OptionsDialog::onlyScanIpCheck() const {
    return m_ui->onlyScanIpCheck;
}
QCheckBox* OptionsDialog::showDeadHostsCheck() const {
    return m_ui->showDeadHostsCheck;
}
QCheckBox* OptionsDialog::autoRefreshCheck() const {
    return m_ui->autoRefreshCheck;
}
QCheckBox* OptionsDialog::scanPortsCheck() const {
    return m_ui->scanPortsCheck;
}
QCheckBox* OptionsDialog::changeNotificationsCheck() const {
    return m_ui->changeNotificationsCheck;
}
QLineEdit* OptionsDialog::portListEdit() const {
    return m_ui->portListEdit;
}
QCheckBox* OptionsDialog::arpDiscoveryCheck() const {
    return m_ui->arpDiscoveryCheck;
}
QCheckBox* OptionsDialog::tcpPingCheck() const {
    return m_ui->tcpPingCheck;
}
QLineEdit* OptionsDialog::tcpPingPortsEdit() const {
    return m_ui->tcpPingPortsEdit;
}
QCheckBox* OptionsDialog::mdnsNamesCheck() const {
    return m_ui->mdnsNamesCheck;
}
QCheckBox* OptionsDialog::serviceDiscoveryCheck() const {
    return m_ui->serviceDiscoveryCheck;
}
QLabel* OptionsDialog::tcpPingPortsLeftOutLabel() const {
    return m_ui->tcpPingPortsLeftOutLabel;
}
QPushButton* OptionsDialog::portDetailsButton() const {
    return m_ui->portDetailsButton;
}
QPushButton* OptionsDialog::defaultsButton() const {
    return m_ui->defaultsButton;
}
QPushButton* OptionsDialog::okButton() const {
    return m_ui->okButton;
}
QPushButton* OptionsDialog::cancelButton() const {
    return m_ui->cancelButton;
}
QLabel* OptionsDialog::portsLeftOutLabel() const {
    return m_ui->portsLeftOutLabel;
}

void OptionsDialog::loadControls() {
    transfer(true);
    updateEnabled();
    showPortsLeftOut();
}

void OptionsDialog::updateEnabled() {
    const bool ports = !m_ui->onlyScanIpCheck->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(m_ui->scanPortsCheck), static_cast<QWidget*>(m_ui->portListEdit),
          static_cast<QWidget*>(m_ui->portTimeoutSpin),
          static_cast<QWidget*>(m_ui->portsLeftOutLabel)})
        w->setEnabled(ports);
    m_ui->changeNotificationsCheck->setEnabled(m_ui->autoRefreshCheck->isChecked());
    const bool tcpPing = m_ui->tcpPingCheck->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_ui->tcpPingPortsLabel),
                       static_cast<QWidget*>(m_ui->tcpPingPortsEdit),
                       static_cast<QWidget*>(m_ui->tcpPingPortsLeftOutLabel)})
        w->setEnabled(tcpPing);
}

void OptionsDialog::showPortsLeftOut() {
    showLeftOut(m_ui->portListEdit, m_ui->portsLeftOutLabel);
    showLeftOut(m_ui->tcpPingPortsEdit, m_ui->tcpPingPortsLeftOutLabel);
}

void OptionsDialog::showLeftOut(const QLineEdit* edit, QLabel* label) {
    // A long list of mistakes is cut: the first few tell what is wrong.
    constexpr int kShown = 8;
    constexpr int kLongest = 24;
    QStringList leftOut = portListLeftOut(edit->text());
    leftOut.removeDuplicates();
    label->setVisible(!leftOut.isEmpty());
    if (leftOut.isEmpty()) {
        label->clear();
        return;
    }
    const bool more = leftOut.size() > kShown;
    QStringList shown = leftOut.mid(0, kShown);
    for (QString& s : shown)
        if (s.size() > kLongest)
            s = s.left(kLongest - 1) + QChar(0x2026);
    if (more)
        shown << QString(QChar(0x2026));
    label->setText(
        tr("Left out, as no port from 0 to 65535: %1").arg(shown.join(QStringLiteral(", "))));
}

void OptionsDialog::transfer(bool toControls) {
    if (toControls) {
        m_ui->scanPortsCheck->setChecked(m_settings.scanPorts);
        m_ui->portListEdit->setText(m_settings.portList);
        m_ui->showDeadHostsCheck->setChecked(m_settings.showDeadHosts);
        m_ui->onlyScanIpCheck->setChecked(m_settings.pingOnly);
        m_ui->threadCountSpin->setValue(m_settings.echoesInFlight);
        m_ui->ipTimeoutSpin->setValue(m_settings.echoTimeout);
        m_ui->portTimeoutSpin->setValue(m_settings.portTimeout);
        m_ui->autoRefreshCheck->setChecked(m_settings.autoRefresh);
        m_ui->refreshIntervalSpin->setValue(m_settings.autoRefreshMinutes);
        m_ui->changeNotificationsCheck->setChecked(m_settings.changeNotifications);
        m_ui->parallelProbesSpin->setValue(m_settings.parallelProbes);
        m_ui->arpDiscoveryCheck->setChecked(m_settings.arpDiscovery);
        m_ui->tcpPingCheck->setChecked(m_settings.tcpPing);
        m_ui->tcpPingPortsEdit->setText(m_settings.tcpPingPorts);
        m_ui->mdnsNamesCheck->setChecked(m_settings.mdnsNames);
        m_ui->serviceDiscoveryCheck->setChecked(m_settings.serviceDiscovery);
        return;
    }
    // A value still being typed counts as it would on leaving its box.
    for (LenientSpinBox* s : {m_ui->threadCountSpin, m_ui->ipTimeoutSpin, m_ui->portTimeoutSpin,
                              m_ui->refreshIntervalSpin, m_ui->parallelProbesSpin})
        s->commitText();
    m_settings.scanPorts = m_ui->scanPortsCheck->isChecked();
    m_settings.portList = m_ui->portListEdit->text();
    m_settings.showDeadHosts = m_ui->showDeadHostsCheck->isChecked();
    m_settings.pingOnly = m_ui->onlyScanIpCheck->isChecked();
    m_settings.echoesInFlight = m_ui->threadCountSpin->value();
    m_settings.echoTimeout = m_ui->ipTimeoutSpin->value();
    m_settings.portTimeout = m_ui->portTimeoutSpin->value();
    m_settings.autoRefresh = m_ui->autoRefreshCheck->isChecked();
    m_settings.autoRefreshMinutes = m_ui->refreshIntervalSpin->value();
    m_settings.changeNotifications = m_ui->changeNotificationsCheck->isChecked();
    m_settings.parallelProbes = m_ui->parallelProbesSpin->value();
    m_settings.arpDiscovery = m_ui->arpDiscoveryCheck->isChecked();
    m_settings.tcpPing = m_ui->tcpPingCheck->isChecked();
    m_settings.tcpPingPorts = m_ui->tcpPingPortsEdit->text();
    m_settings.mdnsNames = m_ui->mdnsNamesCheck->isChecked();
    m_settings.serviceDiscovery = m_ui->serviceDiscoveryCheck->isChecked();
}

void OptionsDialog::applyAndClose() {
    transfer(false);
    if (const Result<void> saved = saveOptions(m_optionsPath, m_settings, m_placement); !saved) {
        // The values stay in force; the dialog stays open.
        if (showError)
            showError(saved.error().message);
        return;
    }
    accept();
}

void OptionsDialog::restoreDefaults() {
    m_ui->threadCountSpin->setValue(DefaultScanThreads);
    m_ui->ipTimeoutSpin->setValue(2000);
    m_ui->portTimeoutSpin->setValue(100);
    m_ui->onlyScanIpCheck->setChecked(false);
    // As at the first start, with no options file.
    m_ui->showDeadHostsCheck->setChecked(true);
    m_ui->autoRefreshCheck->setChecked(false);
    m_ui->refreshIntervalSpin->setValue(1);
    m_ui->changeNotificationsCheck->setChecked(true);
    m_ui->scanPortsCheck->setChecked(false);
    m_ui->portListEdit->setText(DefaultPortList);
    m_ui->parallelProbesSpin->setValue(DefaultParallelProbes);
    m_ui->arpDiscoveryCheck->setChecked(true);
    m_ui->tcpPingCheck->setChecked(true);
    m_ui->tcpPingPortsEdit->setText(DefaultTcpPingPorts);
    m_ui->mdnsNamesCheck->setChecked(true);
    m_ui->serviceDiscoveryCheck->setChecked(true);
}

void OptionsDialog::showPortDetails() {
    ShellOpener::open(QUrl(ProductInfo::PortDetailsPageAddress), this);
}
