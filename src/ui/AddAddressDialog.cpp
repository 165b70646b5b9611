// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AddAddressDialog.h"

#include "model/ResultsModel.h"
#include "model/TargetList.h"
#include "platform/ProductInfo.h"
#include "ui/Ipv4Edit.h"

#include "ui_AddAddressDialog.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

const QString AddAddressDialog::DuplicateMessage =
    QStringLiteral("This IP address already exists in the list.");

AddAddressDialog::AddAddressDialog(QWidget* parent, const ResultsModel& model, QString lastAdded,
                                   QString startText)
    : QDialog(parent), m_model(model), m_lastAdded(std::move(lastAdded)),
      m_startText(std::move(startText)), m_ui(std::make_unique<Ui::AddAddressDialog>()) {
    m_ui->setupUi(this);
    static_cast<void>(m_ui->addressEdit->setAddress(QStringLiteral("0.0.0.0")));
    connect(m_ui->okButton, &QPushButton::clicked, this, &AddAddressDialog::applyAndClose);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    information = [this](const QString& text) {
        QMessageBox::information(this, ProductInfo::ProductName, text);
    };
}

AddAddressDialog::~AddAddressDialog() = default;

Ipv4Edit* AddAddressDialog::addressEdit() const {
    return m_ui->addressEdit;
}

QLineEdit* AddAddressDialog::targetsEdit() const {
    return m_ui->targetsEdit;
}

Result<void> AddAddressDialog::showStartAddress() {
    return m_ui->addressEdit->setAddress(m_lastAdded != QStringLiteral("0.0.0.0") ? m_lastAdded
                                                                                  : m_startText);
}

void AddAddressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A start field left without a number: the control keeps 0.0.0.0.
    static_cast<void>(showStartAddress());
}

bool AddAddressDialog::applyTargets(const QString& text) {
    QStringList added;
    const Result<std::vector<Target>> targets = TargetList::parseAll(
        text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts));
    // Host names stay names: the sweep resolves them when it probes, as it
    // does those of a loaded list.
    const Result<std::vector<TargetEntry>> entries =
        targets ? TargetList::expand(*targets, {}) : Unexpected(targets.error());
    if (!entries) {
        if (information)
            information(entries.error().message);
        return false;
    }
    m_probeDespiteEnding.clear();
    for (const TargetEntry& e : *entries) {
        if (m_model.indexOfCaption(e.caption) >= 0)
            continue;
        added << e.caption;
        if (e.probeDespiteEnding)
            m_probeDespiteEnding.insert(e.caption);
    }
    if (added.isEmpty()) {
        if (information)
            information(DuplicateMessage);
        return false;
    }
    m_addresses = added;
    m_address = added.first();
    m_fromTargets = true;
    return true;
}

void AddAddressDialog::applyAndClose() {
    if (const QString targets = m_ui->targetsEdit->text().trimmed(); !targets.isEmpty()) {
        if (applyTargets(targets))
            accept();
        return;
    }
    const QString a = m_ui->addressEdit->address();
    if (a == QStringLiteral("0.0.0.0"))
        return;
    if (m_model.indexOfCaption(a) >= 0) {
        if (information)
            information(DuplicateMessage);
        return;
    }
    m_address = a;
    m_addresses = QStringList{a};
    m_fromTargets = false;
    accept();
}
