#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class PingWorker;

// The state of one ping sweep. A new start makes a new one, so workers of an
// earlier sweep that are still finishing draw their indexes from, and count
// against, their own sweep only.
struct PingSweep {
    uint64_t scanId = 0;
    std::atomic<bool> Scanning{false};
    std::atomic<uint64_t> NextIndex{0};
    uint32_t RangeStart = 0;
    uint32_t RangeEnd = 0;
    // Indexes whose probe has ended or that were skipped.
    std::atomic<uint64_t> Done{0};
    // Set while a refresh of the counts is on its way to the UI thread, so
    // the workers queue at most one at a time.
    std::atomic<bool> CountsPosted{false};
    // Changed on the UI thread only.
    int LiveWorkers = 0;
    // Addresses to probe: the range's size, or the rows of a custom list.
    uint64_t Total = 0;
    // Probes answered.
    uint64_t Alive = 0;
    // The last worker has ended: the bar belongs to the next phase now.
    bool Over = false;
    std::vector<std::unique_ptr<PingWorker>> workers;

    // Every worker's thread has returned.
    bool finished() const;
    // Asks every worker's thread to end now (shutdown).
    void requestStop();

    // Addresses in the range, 0 when it is inverted.
    uint64_t rangeSize() const {
        return RangeStart <= RangeEnd ? uint64_t(RangeEnd) - RangeStart + 1 : 0;
    }
    ~PingSweep();
};
