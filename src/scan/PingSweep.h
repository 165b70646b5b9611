// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/IpAddress.h"

#include <cstdint>
#include <memory>
#include <vector>

class PingEngine;

// The state of one ping sweep. A new start makes a new one, so an earlier
// sweep that is still finishing counts against, and writes into, its own
// sweep only. Everything but the engine is read and written on the UI thread.
struct PingSweep {
    uint64_t scanId = 0;
    Ipv4Address rangeStart;
    Ipv4Address rangeEnd;
    // Custom-list mode as it was at the start: the sweep marks rows, it adds none.
    bool customList = false;
    // For a custom list: the row of each entry the engine probes.
    std::vector<uint64_t> rowIds;
    // Addresses to probe: the range's size, or the rows of a custom list.
    uint64_t total = 0;
    // As of the last batch that reached the UI thread: addresses done (probe
    // ended or skipped) and probes answered.
    uint64_t done = 0;
    uint64_t alive = 0;
    // A custom list's host names looked up before the first probe, of how
    // many: the progress bar counts them too, so it moves while they are.
    uint64_t lookupsDone = 0;
    uint64_t lookups = 0;
    // The sweep's last batch has arrived: the bar belongs to the next phase now.
    bool over = false;
    std::unique_ptr<PingEngine> engine;

    // The engine's thread has returned (or never started).
    bool finished() const;
    // Ends the sweep now (a stop, a newer start, shutdown).
    void requestStop();

    // Addresses in the range, 0 when it is inverted.
    uint64_t rangeSize() const { return Ipv4Range{rangeStart, rangeEnd}.size(); }
    ~PingSweep();
};
