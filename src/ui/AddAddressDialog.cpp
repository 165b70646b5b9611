// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AddAddressDialog.h"

#include "core/KorvaneError.h"
#include "core/ProductInfo.h"
#include "core/ResultsModel.h"
#include "core/TargetList.h"
#include "ui/Ipv4Edit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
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
    auto* targetsCaption = new QLabel(QStringLiteral("Range, block or host name"), group);
    targetsCaption->setObjectName(QStringLiteral("Label2"));
    m_edTargets = new QLineEdit(group);
    m_edTargets->setObjectName(QStringLiteral("edTargets"));
    m_edTargets->setPlaceholderText(QStringLiteral("10.0.0.1-40, 10.0.0.0/24"));
    targetsCaption->setBuddy(m_edTargets);
    auto* entry = new QGridLayout(group);
    entry->setContentsMargins(12, 16, 12, 16);
    entry->setHorizontalSpacing(12);
    entry->addWidget(caption, 0, 0);
    entry->addWidget(m_reIP, 0, 1, Qt::AlignLeft);
    entry->addWidget(targetsCaption, 1, 0);
    entry->addWidget(m_edTargets, 1, 1);
    entry->setColumnStretch(1, 1);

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

bool AddAddressDialog::applyTargets(const QString& text) {
    QStringList added;
    try {
        const std::vector<TargetEntry> entries = TargetList::expand(
            TargetList::parseAll(
                text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)),
            // Host names stay names: the sweep resolves them when it probes,
            // as it does those of a loaded list.
            {});
        m_probeDespiteEnding.clear();
        for (const TargetEntry& e : entries) {
            if (m_model.indexOfCaption(e.caption) >= 0)
                continue;
            added << e.caption;
            if (e.probeDespiteEnding)
                m_probeDespiteEnding.insert(e.caption);
        }
    } catch (const KorvaneError& e) {
        if (information)
            information(e.message());
        return false;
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
    if (const QString targets = m_edTargets->text().trimmed(); !targets.isEmpty()) {
        if (applyTargets(targets))
            accept();
        return;
    }
    const QString a = m_reIP->IPString();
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
