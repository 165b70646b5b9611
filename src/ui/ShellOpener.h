// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// Asks the desktop to open a web page or a network location. When the
// desktop has nothing that opens the address, the user is told so in a
// message box naming it; otherwise the command would seem to do nothing.
// Tests replace the opening and the notice.
class ShellOpener {
public:
    // Records the address and counts it as opened.
    using Handler = std::function<void(const QUrl&)>;
    // Opens the address; false when it could not be handed to anything.
    using Opener = std::function<bool(const QUrl&)>;
    // Shows the failure text, owned by the window the command came from.
    using Notice = std::function<void(QWidget* parent, const QString& text)>;

    // True when the address was handed on; the program does not wait for it.
    static bool open(const QUrl& url, QWidget* parent = nullptr);
    // An empty handler restores QDesktopServices::openUrl.
    static void setHandler(Handler handler);
    // An empty opener restores QDesktopServices::openUrl.
    static void setOpener(Opener opener);
    // An empty notice restores the message box.
    static void setNotice(Notice notice);

    static QString failureText(const QUrl& url);
};
