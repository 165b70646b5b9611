// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSettings.h"

#include <QString>

#include <cstdint>
#include <functional>

class ResultsModel;
class ScanDisplayState;
class UiDispatcher;

// What a phase of one scan works with, made by the scan controller when the
// scan starts. The objects it refers to live on the UI thread; phase threads
// reach them only through the dispatcher.
struct ScanContext {
    ResultsModel& model;
    ScanDisplayState& display;
    UiDispatcher& dispatcher;
    // The settings as they were when the scan started. Only ShowDeadHost is
    // read live, from showDeadHost.
    ScanSettings settings;
    const SharedFlag& showDeadHost;
    uint64_t scanId = 0;
    QString localHostAddress;
    // The front end's hooks: shows an error or notice; asks whether to abort
    // the scan after a failed NetBIOS send (true: abort).
    std::function<void(const QString&)> showMessage;
    std::function<bool()> askAbortOnSendFailure;
    // The id of the scan started last. UI thread.
    std::function<uint64_t()> currentScanId;
    // A rescan of one host: the only row the later phases visit. 0: every row.
    uint64_t onlyRowId = 0;

    // This scan is still the newest: its phases may change the list. UI thread.
    bool isCurrent() const { return currentScanId && currentScanId() == scanId; }
    // The row is one this scan's phases visit.
    bool takesRow(uint64_t rowId) const { return onlyRowId == 0 || rowId == onlyRowId; }
};
