// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;

// The About box: product name, version and build, and a link label that
// shows the product's home page and opens it.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    static QString versionText();
    // The home page as the link label shows it: without its trailing slash.
    static QString linkText();

    void openProductPage();

    QLabel* nameLabel() const { return m_name; }
    QLabel* versionLabel() const { return m_version; }
    QLabel* lbEAddress() const { return m_link; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_name = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_link = nullptr;
};
