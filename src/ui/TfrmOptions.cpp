#include "ui/TfrmOptions.h"

#include "core/KorvaneError.h"
#include "core/OptionsSetting.h"
#include "core/ProductInfo.h"
#include "ui/ShellOpener.h"
#include "ui/TSpinEdit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

template <typename W> W* place(W* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

TSpinEdit* spin(QWidget* parent, const char* name, int left, int top, int width, int min, int max,
                int step, int value) {
    auto* s = place(new TSpinEdit(parent), name, left, top, width, 22);
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setValue(value);
    return s;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int left, int top,
                    int width) {
    auto* b = place(new QPushButton(text, parent), name, left, top, width, 25);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

TfrmOptions::TfrmOptions(QWidget* parent, TOptionsSetting& settings, QString optionsPath,
                         WindowPlacement* placement)
    : QDialog(parent), m_settings(settings), m_optionsPath(std::move(optionsPath)),
      m_placement(placement) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    setFixedSize(337, 345);
    setModal(true);

    auto* group2 = place(new QGroupBox(this), "GroupBox2", 8, 8, 321, 127);
    label(group2, "Label1", QStringLiteral("IP scan maximum threads:"), 8, 16);
    m_seScanThread = spin(group2, "seScanThread", 144, 16, 65, 1, 100, 1, 40);
    label(group2, "Label2", QStringLiteral("IP scan timeout:"), 8, 54);
    m_seIPTimeout = spin(group2, "seIPTimeout", 104, 51, 65, 0, 10000, 1000, 2000);
    label(group2, "Label4", QStringLiteral("ms"), 173, 55);
    label(group2, "Label3", QStringLiteral("Port scan timeout:"), 8, 92);
    m_sePortTimeout = spin(group2, "sePortTimeout", 104, 91, 65, 0, 1000, 100, 100);
    label(group2, "Label5", QStringLiteral("ms"), 176, 94);

    auto* group1 = place(new QGroupBox(this), "GroupBox1", 8, 137, 320, 166);
    m_cbOnlyScanIP = place(new QCheckBox(QStringLiteral("Only scan IP address"), group1),
                           "cbOnlyScanIP", 8, 16, 201, 17);
    m_cbShowDeadHost = place(new QCheckBox(QStringLiteral("Display dead hosts"), group1),
                             "cbShowDeadHost", 8, 46, 241, 17);
    m_cbAutoRefresh = place(new QCheckBox(QStringLiteral("Auto refresh to scan"), group1),
                            "cbAutoRefresh", 8, 76, 118, 17);
    m_seAutoTime = spin(group1, "seAutoTime", 128, 75, 45, 1, 100, 1, 1);
    label(group1, "Label6", QStringLiteral("min"), 177, 79);
    m_cbScanPort =
        place(new QCheckBox(QStringLiteral("Scan port"), group1), "cbScanPort", 8, 107, 97, 17);
    m_bShowPortDetails =
        button(group1, "bShowPortDetails", QStringLiteral("&Show Port Details"), 99, 103, 113);
    m_bShowPortDetails->setFlat(true);
    m_ePort = place(new QLineEdit(DefaultPortList, group1), "ePort", 25, 133, 265, 21);

    m_bDefault = button(this, "bDefault", QStringLiteral("&Default"), 8, 312, 75);
    m_bOK = button(this, "bOK", QStringLiteral("&OK"), 166, 312, 75);
    m_bCancel = button(this, "bCancel", QStringLiteral("&Cancel"), 254, 312, 75);

    const QList<QWidget*> order{
        m_cbScanPort,    m_cbShowDeadHost, m_cbOnlyScanIP, m_ePort,   m_bShowPortDetails,
        m_cbAutoRefresh, m_seAutoTime,     m_bOK,          m_bCancel, m_seScanThread,
        m_seIPTimeout,   m_sePortTimeout,  m_bDefault};
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(m_bOK, &QPushButton::clicked, this, &TfrmOptions::bOKClick);
    connect(m_bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_bDefault, &QPushButton::clicked, this, &TfrmOptions::bDefaultClick);
    connect(m_bShowPortDetails, &QPushButton::clicked, this, &TfrmOptions::bShowPortDetailsClick);

    showError = [this](const QString& text) {
        QMessageBox::critical(this, ProductInfo::ProductName, text);
    };

    FormCreate();
}

void TfrmOptions::FormCreate() {
    transfer(true);
}

void TfrmOptions::transfer(bool toControls) {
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
        return;
    }
    // A value still being typed counts as it would on leaving its box.
    for (TSpinEdit* s : {m_seScanThread, m_seIPTimeout, m_sePortTimeout, m_seAutoTime})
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
}

void TfrmOptions::bOKClick() {
    transfer(false);
    try {
        ReadWriteOptions(false, m_optionsPath, m_settings, m_placement);
    } catch (const KorvaneError& e) {
        // The values stay in force; the dialog stays open.
        if (showError)
            showError(e.message());
        return;
    }
    accept();
}

void TfrmOptions::bDefaultClick() {
    m_seScanThread->setValue(40);
    m_seIPTimeout->setValue(2000);
    m_sePortTimeout->setValue(100);
    m_cbOnlyScanIP->setChecked(false);
    m_cbShowDeadHost->setChecked(false);
    m_cbAutoRefresh->setChecked(false);
    m_seAutoTime->setValue(1);
    m_cbScanPort->setChecked(false);
    m_ePort->setText(DefaultPortList);
}

void TfrmOptions::bShowPortDetailsClick() {
    ShellOpener::open(QUrl(ProductInfo::PortDetailsPageAddress), this);
}

void TfrmOptions::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
