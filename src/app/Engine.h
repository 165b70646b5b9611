// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

class QObject;
class ScanController;

// Gives the controller the host information and port phases, so the window
// and the command-line scanner run the same engine.
void installScanPhases(ScanController& controller);

// Runs then on the UI thread once every reverse lookup started so far has
// written its answer into its row, or once bound has passed, whichever comes
// first; only once, and never after context is gone. At once (still through
// the event loop) when no lookup is outstanding.
void whenLookupsAnswered(ScanController& controller, std::chrono::milliseconds bound,
                         QObject* context, std::function<void()> then);
