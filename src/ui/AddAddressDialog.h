#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class ResultsModel;
class Ipv4Edit;

// The Add New IP dialog: one address control; OK refuses 0.0.0.0 silently
// and an address already in the list with a notice.
class AddAddressDialog : public QDialog {
    Q_OBJECT
public:
    // The control opens with lastAdded unless that is 0.0.0.0, else with startText.
    AddAddressDialog(QWidget* parent, const ResultsModel& model, QString lastAdded,
                     QString startText);

    static const QString DuplicateMessage;

    // Shows the duplicate notice; the default opens a message box.
    std::function<void(const QString&)> information;

    void showStartAddress();
    void applyAndClose();

    Ipv4Edit* reIP() const { return m_reIP; }
    // The address accepted by OK.
    const QString& address() const { return m_address; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    const ResultsModel& m_model;
    QString m_lastAdded;
    QString m_startText;
    QString m_address;
    Ipv4Edit* m_reIP = nullptr;
};
