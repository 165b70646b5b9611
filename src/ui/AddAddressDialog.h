// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLineEdit;
class ResultsModel;
class Ipv4Edit;

namespace Ui {
class AddAddressDialog;
}

// The Add New IP dialog: one address control; OK refuses 0.0.0.0 silently
// and an address already in the list with a notice. Below it a line takes
// targets instead (ranges, blocks, host names, several separated by blanks
// or commas): when it holds text, OK adds their addresses that are not in
// the list yet, or tells why it cannot (a target it cannot read, more
// addresses than one scan takes, nothing new).
class AddAddressDialog : public QDialog {
    Q_OBJECT
public:
    // The control opens with lastAdded unless that is 0.0.0.0, else with startText.
    AddAddressDialog(QWidget* parent, const ResultsModel& model, QString lastAdded,
                     QString startText);
    ~AddAddressDialog() override;

    static const QString DuplicateMessage;

    // Shows the duplicate notice; the default opens a message box.
    std::function<void(const QString&)> information;

    // The last address added, else the start field's text. Fails for a
    // start field left without a number; the control then keeps its address.
    Result<void> showStartAddress();
    void applyAndClose();

    Ipv4Edit* addressEdit() const;
    QLineEdit* targetsEdit() const;
    // The address accepted by OK (the first, when targets were given).
    const QString& address() const { return m_address; }
    // Every address accepted by OK, in the order to append them.
    const QStringList& addresses() const { return m_addresses; }
    // An added host of a block whose text ends in ".0" or "255": probed all the same.
    bool probeDespiteEnding(const QString& address) const {
        return m_probeDespiteEnding.contains(address);
    }
    // Whether they came from the targets line rather than the address control.
    bool fromTargets() const { return m_fromTargets; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    const ResultsModel& m_model;
    QString m_lastAdded;
    QString m_startText;
    bool applyTargets(const QString& text);

    QString m_address;
    QStringList m_addresses;
    QSet<QString> m_probeDespiteEnding;
    bool m_fromTargets = false;
    std::unique_ptr<Ui::AddAddressDialog> m_ui;
};
