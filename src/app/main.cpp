// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "platform/BuildConfig.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const UsageText = "Usage: korvane [--start]\n"
                              "The desktop network scanner; korvane-scan is the same without a "
                              "window.\n"
                              "\n"
                              "      --start    start scanning the range the window shows at once\n"
                              "  -h, --help     show this text\n"
                              "      --version  print the program's version\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists: no display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvane %s\n", KORVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageText, stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    Application shell(app, Application::defaultSetup(QCoreApplication::arguments()));
    return shell.run();
}
