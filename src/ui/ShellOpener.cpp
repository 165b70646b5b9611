#include "ui/ShellOpener.h"

#include <QDesktopServices>

namespace {
ShellOpener::Handler& handler() {
    static ShellOpener::Handler h;
    return h;
}
} // namespace

void ShellOpener::open(const QUrl& url) {
    if (handler()) {
        handler()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void ShellOpener::setHandler(Handler h) {
    handler() = std::move(h);
}
