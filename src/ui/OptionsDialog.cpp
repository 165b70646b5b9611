// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/OptionsDialog.h"

#include "core/KorvaneError.h"
#include "core/ProductInfo.h"
#include "core/ScanSettings.h"
#include "ports/PortList.h"
#include "ui/LenientSpinBox.h"
#include "ui/ShellOpener.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace {

template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
    return named(new QLabel(text, parent), name);
}

LenientSpinBox* spin(QWidget* parent, const char* name, int min, int max, int step, int value) {
    auto* s = named(new LenientSpinBox(parent), name);
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setValue(value);
    return s;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    return named(new QPushButton(text, parent), name);
}

// A spin box with its unit label after it.
QHBoxLayout* withUnit(QWidget* box, QLabel* unit) {
    auto* row = new QHBoxLayout;
    row->addWidget(box);
    row->addWidget(unit);
    row->addStretch(1);
    return row;
}

} // namespace

OptionsDialog::OptionsDialog(QWidget* parent, ScanSettings& settings, QString optionsPath,
                             WindowPlacement* placement)
    : QDialog(parent), m_settings(settings), m_optionsPath(std::move(optionsPath)),
      m_placement(placement) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(OptionsDialog::tr("Options"));
    setModal(true);

    auto* group2 = named(new QGroupBox(this), "GroupBox2");
    auto* label1 = label(group2, "Label1", OptionsDialog::tr("IP scan maximum threads:"));
    m_seScanThread = spin(group2, "seScanThread", 1, 1024, 1, DefaultScanThreads);
    auto* label2 = label(group2, "Label2", OptionsDialog::tr("IP scan timeout:"));
    m_seIPTimeout = spin(group2, "seIPTimeout", MinIpTimeout, 10000, 1000, 2000);
    auto* label4 = label(group2, "Label4", OptionsDialog::tr("ms"));
    auto* label3 = label(group2, "Label3", OptionsDialog::tr("Port scan timeout:"));
    m_sePortTimeout = spin(group2, "sePortTimeout", 0, 1000, 100, 100);
    auto* label5 = label(group2, "Label5", OptionsDialog::tr("ms"));
    auto* label7 = label(group2, "Label7", OptionsDialog::tr("Parallel port and name probes:"));
    m_seParallelProbes = spin(group2, "seParallelProbes", MinParallelProbes, MaxParallelProbes, 1,
                              DefaultParallelProbes);
    // The boxes share one column, so they line up whatever the captions' widths.
    auto* times = new QGridLayout(group2);
    times->addWidget(label1, 0, 0);
    times->addWidget(m_seScanThread, 0, 1);
    times->addWidget(label2, 1, 0);
    times->addWidget(m_seIPTimeout, 1, 1);
    times->addWidget(label4, 1, 2);
    times->addWidget(label3, 2, 0);
    times->addWidget(m_sePortTimeout, 2, 1);
    times->addWidget(label5, 2, 2);
    times->addWidget(label7, 3, 0);
    times->addWidget(m_seParallelProbes, 3, 1);
    times->setColumnStretch(3, 1);

    auto* group1 = named(new QGroupBox(this), "GroupBox1");
    m_cbOnlyScanIP =
        named(new QCheckBox(OptionsDialog::tr("Only scan IP address"), group1), "cbOnlyScanIP");
    m_cbShowDeadHost =
        named(new QCheckBox(OptionsDialog::tr("Display dead hosts"), group1), "cbShowDeadHost");
    m_cbAutoRefresh =
        named(new QCheckBox(OptionsDialog::tr("Auto refresh to scan"), group1), "cbAutoRefresh");
    m_seAutoTime = spin(group1, "seAutoTime", 1, 100, 1, 1);
    auto* label6 = label(group1, "Label6", OptionsDialog::tr("min"));
    m_cbScanPort = named(new QCheckBox(OptionsDialog::tr("Scan port"), group1), "cbScanPort");
    m_chkChangeNotifications =
        named(new QCheckBox(OptionsDialog::tr("Notify me of new and changed hosts"), group1),
              "chkChangeNotifications");
    m_bShowPortDetails =
        button(group1, "bShowPortDetails", OptionsDialog::tr("&Show Port Details"));
    m_bShowPortDetails->setFlat(true);
    m_ePort = named(new QLineEdit(DefaultPortList, group1), "ePort");
    // Wide enough for the default list in full.
    const QFontMetrics fm = m_ePort->fontMetrics();
    const int frame = m_ePort->sizeHint().width() - fm.horizontalAdvance(QLatin1Char('x')) * 17;
    m_ePort->setMinimumWidth(frame + fm.horizontalAdvance(DefaultPortList + QLatin1Char(' ')));

    auto* switches = new QVBoxLayout(group1);
    switches->addWidget(m_cbOnlyScanIP);
    switches->addWidget(m_cbShowDeadHost);
    auto* refresh = new QHBoxLayout;
    refresh->addWidget(m_cbAutoRefresh);
    refresh->addLayout(withUnit(m_seAutoTime, label6), 1);
    switches->addLayout(refresh);
    // What auto refresh tells, under it.
    auto* notify = new QHBoxLayout;
    QStyleOptionButton refreshBox;
    refreshBox.initFrom(m_cbAutoRefresh);
    notify->addSpacing(
        style()->subElementRect(QStyle::SE_CheckBoxContents, &refreshBox, m_cbAutoRefresh).left());
    notify->addWidget(m_chkChangeNotifications, 1);
    switches->addLayout(notify);
    auto* ports = new QHBoxLayout;
    ports->addWidget(m_cbScanPort);
    ports->addWidget(m_bShowPortDetails);
    ports->addStretch(1);
    switches->addLayout(ports);
    // The port list stands under the caption of "Scan port", past its box.
    QStyleOptionButton box;
    box.initFrom(m_cbScanPort);
    const int indent =
        style()->subElementRect(QStyle::SE_CheckBoxContents, &box, m_cbScanPort).left();
    auto* portList = new QHBoxLayout;
    portList->addSpacing(indent);
    portList->addWidget(m_ePort, 1);
    switches->addLayout(portList);
    m_lbPortsLeftOut = label(group1, "lbPortsLeftOut", QString());
    m_lbPortsLeftOut->setWordWrap(true);
    m_lbPortsLeftOut->hide();
    auto* leftOut = new QHBoxLayout;
    leftOut->addSpacing(indent);
    leftOut->addWidget(m_lbPortsLeftOut, 1);
    switches->addLayout(leftOut);

    m_bDefault = button(this, "bDefault", OptionsDialog::tr("&Default"));
    m_bOK = button(this, "bOK", OptionsDialog::tr("&OK"));
    m_bCancel = button(this, "bCancel", OptionsDialog::tr("&Cancel"));
    // Enter is OK unless OK's neighbour Cancel has the focus; Escape is
    // Cancel. Default and Show Port Details never take Enter over from OK,
    // even after a click has given them the focus (Space presses them).
    m_bOK->setDefault(true);
    m_bDefault->setAutoDefault(false);
    m_bShowPortDetails->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_bDefault);
    buttons->addStretch(1);
    buttons->addWidget(m_bOK);
    buttons->addWidget(m_bCancel);

    auto* page = new QVBoxLayout(this);
    page->addWidget(group2);
    page->addWidget(group1);
    page->addLayout(buttons);
    // A fixed border: the dialog takes the size its contents need.
    page->setSizeConstraint(QLayout::SetFixedSize);

    // Tab follows the screen: top to bottom, left to right.
    const QList<QWidget*> order{m_seScanThread,
                                m_seIPTimeout,
                                m_sePortTimeout,
                                m_seParallelProbes,
                                m_cbOnlyScanIP,
                                m_cbShowDeadHost,
                                m_cbAutoRefresh,
                                m_seAutoTime,
                                m_chkChangeNotifications,
                                m_cbScanPort,
                                m_bShowPortDetails,
                                m_ePort,
                                m_bDefault,
                                m_bOK,
                                m_bCancel};
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(m_bOK, &QPushButton::clicked, this, &OptionsDialog::applyAndClose);
    connect(m_bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_bDefault, &QPushButton::clicked, this, &OptionsDialog::restoreDefaults);
    connect(m_bShowPortDetails, &QPushButton::clicked, this, &OptionsDialog::showPortDetails);
    connect(m_cbOnlyScanIP, &QCheckBox::toggled, this, &OptionsDialog::updateEnabled);
    connect(m_cbAutoRefresh, &QCheckBox::toggled, this, &OptionsDialog::updateEnabled);
    connect(m_ePort, &QLineEdit::textChanged, this, &OptionsDialog::showPortsLeftOut);

    showError = [this](const QString& text) {
        QMessageBox::critical(this, ProductInfo::ProductName, text);
    };

    loadControls();
}

void OptionsDialog::loadControls() {
    transfer(true);
    updateEnabled();
    showPortsLeftOut();
}

void OptionsDialog::updateEnabled() {
    const bool ports = !m_cbOnlyScanIP->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(m_cbScanPort), static_cast<QWidget*>(m_ePort),
          static_cast<QWidget*>(m_sePortTimeout), static_cast<QWidget*>(m_lbPortsLeftOut)})
        w->setEnabled(ports);
    m_chkChangeNotifications->setEnabled(m_cbAutoRefresh->isChecked());
}

void OptionsDialog::showPortsLeftOut() {
    // A long list of mistakes is cut: the first few tell what is wrong.
    constexpr int kShown = 8;
    constexpr int kLongest = 24;
    QStringList leftOut = PortListLeftOut(m_ePort->text());
    leftOut.removeDuplicates();
    m_lbPortsLeftOut->setVisible(!leftOut.isEmpty());
    if (leftOut.isEmpty()) {
        m_lbPortsLeftOut->clear();
        return;
    }
    const bool more = leftOut.size() > kShown;
    QStringList shown = leftOut.mid(0, kShown);
    for (QString& s : shown)
        if (s.size() > kLongest)
            s = s.left(kLongest - 1) + QChar(0x2026);
    if (more)
        shown << QString(QChar(0x2026));
    m_lbPortsLeftOut->setText(
        tr("Left out, as no port from 0 to 65535: %1").arg(shown.join(QStringLiteral(", "))));
}

void OptionsDialog::transfer(bool toControls) {
    if (toControls) {
        m_cbScanPort->setChecked(m_settings.ScanPort);
        m_ePort->setText(m_settings.PortList);
        m_cbShowDeadHost->setChecked(m_settings.ShowDeadHost);
        m_cbOnlyScanIP->setChecked(m_settings.OnlyScanIP);
        m_seScanThread->setValue(m_settings.ScanThreads);
        m_seIPTimeout->setValue(m_settings.IPTimeout);
        m_sePortTimeout->setValue(m_settings.PortTimeout);
        m_cbAutoRefresh->setChecked(m_settings.AutoRefresh);
        m_seAutoTime->setValue(m_settings.AutoTime);
        m_chkChangeNotifications->setChecked(m_settings.ChangeNotifications);
        m_seParallelProbes->setValue(m_settings.ParallelProbes);
        return;
    }
    // A value still being typed counts as it would on leaving its box.
    for (LenientSpinBox* s :
         {m_seScanThread, m_seIPTimeout, m_sePortTimeout, m_seAutoTime, m_seParallelProbes})
        s->commitText();
    m_settings.ScanPort = m_cbScanPort->isChecked();
    m_settings.PortList = m_ePort->text();
    m_settings.ShowDeadHost = m_cbShowDeadHost->isChecked();
    m_settings.OnlyScanIP = m_cbOnlyScanIP->isChecked();
    m_settings.ScanThreads = m_seScanThread->value();
    m_settings.IPTimeout = m_seIPTimeout->value();
    m_settings.PortTimeout = m_sePortTimeout->value();
    m_settings.AutoRefresh = m_cbAutoRefresh->isChecked();
    m_settings.AutoTime = m_seAutoTime->value();
    m_settings.ChangeNotifications = m_chkChangeNotifications->isChecked();
    m_settings.ParallelProbes = m_seParallelProbes->value();
}

void OptionsDialog::applyAndClose() {
    transfer(false);
    try {
        saveOptions(m_optionsPath, m_settings, m_placement);
    } catch (const KorvaneError& e) {
        // The values stay in force; the dialog stays open.
        if (showError)
            showError(e.message());
        return;
    }
    accept();
}

void OptionsDialog::restoreDefaults() {
    m_seScanThread->setValue(DefaultScanThreads);
    m_seIPTimeout->setValue(2000);
    m_sePortTimeout->setValue(100);
    m_cbOnlyScanIP->setChecked(false);
    // As at the first start, with no options file.
    m_cbShowDeadHost->setChecked(true);
    m_cbAutoRefresh->setChecked(false);
    m_seAutoTime->setValue(1);
    m_chkChangeNotifications->setChecked(true);
    m_cbScanPort->setChecked(false);
    m_ePort->setText(DefaultPortList);
    m_seParallelProbes->setValue(DefaultParallelProbes);
}

void OptionsDialog::showPortDetails() {
    ShellOpener::open(QUrl(ProductInfo::PortDetailsPageAddress), this);
}
