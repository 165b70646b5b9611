// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

// Runs korvane-scan on the application's event loop: reads the command line
// and the settings, scans with every phase the settings select, writes the
// export report. Returns the exit status.
int runScan(QCoreApplication& app);
