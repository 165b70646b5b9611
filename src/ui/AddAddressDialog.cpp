#include "ui/AddAddressDialog.h"

#include "core/KorvaneError.h"
#include "core/ProductInfo.h"
#include "core/ResultsModel.h"
#include "ui/Ipv4Edit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

const QString AddAddressDialog::DuplicateMessage =
    QStringLiteral("This IP address already exists in the list.");

AddAddressDialog::AddAddressDialog(QWidget* parent, const ResultsModel& model, QString lastAdded,
                                   QString startText)
    : QDialog(parent), m_model(model), m_lastAdded(std::move(lastAdded)),
      m_startText(std::move(startText)) {
    setObjectName(QStringLiteral("frmAddNewIP"));
    setWindowTitle(QStringLiteral("Add New IP"));
    setModal(true);

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* caption = new QLabel(QStringLiteral("IP Address"), group);
    caption->setObjectName(QStringLiteral("Label1"));
    m_reIP = new Ipv4Edit(group);
    m_reIP->setObjectName(QStringLiteral("reIP"));
    m_reIP->setIPString(QStringLiteral("0.0.0.0"));
    auto* entry = new QHBoxLayout(group);
    entry->setContentsMargins(12, 16, 12, 16);
    entry->setSpacing(12);
    entry->addWidget(caption);
    entry->addWidget(m_reIP);
    entry->addStretch(1);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("bOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("bCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 4, 8, 8);
    page->addWidget(group);
    page->addLayout(buttons);
    // A fixed border: the dialog takes the size its contents need.
    page->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok, &QPushButton::clicked, this, &AddAddressDialog::applyAndClose);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    information = [this](const QString& text) {
        QMessageBox::information(this, ProductInfo::ProductName, text);
    };
}

void AddAddressDialog::showStartAddress() {
    m_reIP->setIPString(m_lastAdded != QStringLiteral("0.0.0.0") ? m_lastAdded : m_startText);
}

void AddAddressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    try {
        showStartAddress();
    } catch (const KorvaneError&) {
        // A start field left without a number: the control keeps 0.0.0.0.
    }
}

void AddAddressDialog::applyAndClose() {
    const QString a = m_reIP->IPString();
    if (a == QStringLiteral("0.0.0.0"))
        return;
    if (m_model.indexOfCaption(a) >= 0) {
        if (information)
            information(DuplicateMessage);
        return;
    }
    m_address = a;
    accept();
}
