// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan: the command-line front end. Runs one scan on the same engine
// and event loop as the window, with every phase the settings select, then
// writes the export report.

#include "app/ScanRun.h"
#include "app/Translations.h"
#include "platform/OpenFileLimit.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Translations::install(app);
    OpenFileLimit::raiseToHardLimit(); // a socket per port attempt in flight
    return runScan(app);
}
