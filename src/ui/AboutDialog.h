// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <memory>

class QLabel;

namespace Ui {
class AboutDialog;
}

// The About box: product name, version and build, and a link label that
// shows the product's home page and opens it.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    static QString versionText();
    // The home page as the link label shows it: without its trailing slash.
    static QString linkText();

    void openProductPage();

    QLabel* nameLabel() const;
    QLabel* versionLabel() const;
    QLabel* linkLabel() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::AboutDialog> m_ui;
};
