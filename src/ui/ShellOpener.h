#pragma once

#include <QUrl>

#include <functional>

// Asks the desktop to open a web page or a network location. The result is
// not examined: whatever the desktop shows when it cannot is all the user
// sees. Tests install a handler that records the address instead.
class ShellOpener {
public:
    using Handler = std::function<void(const QUrl&)>;

    static void open(const QUrl& url);
    // An empty handler restores QDesktopServices::openUrl.
    static void setHandler(Handler handler);
};
