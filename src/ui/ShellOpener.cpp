// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShellOpener.h"

#include "platform/ProductInfo.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace {
ShellOpener::Opener& opener() {
    static ShellOpener::Opener o;
    return o;
}
ShellOpener::Notice& notice() {
    static ShellOpener::Notice n;
    return n;
}
} // namespace

bool ShellOpener::open(const QUrl& url, QWidget* parent) {
    const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    if (opened)
        return true;
    const QString text = failureText(url);
    if (notice())
        notice()(parent, text);
    else
        QMessageBox::warning(parent, ProductInfo::ProductName, text);
    return false;
}

void ShellOpener::setHandler(Handler h) {
    if (!h) {
        opener() = nullptr;
        return;
    }
    opener() = [h = std::move(h)](const QUrl& url) {
        h(url);
        return true;
    };
}

void ShellOpener::setOpener(Opener o) {
    opener() = std::move(o);
}

void ShellOpener::setNotice(Notice n) {
    notice() = std::move(n);
}

QString ShellOpener::failureText(const QUrl& url) {
    return QStringLiteral("Unable to open %1").arg(url.toDisplayString());
}
