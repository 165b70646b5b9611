// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

struct ScanContext;

// The two phases that follow the ping sweep, as the scan controller sees
// them. A phase works for the scan whose context it is started with and
// reports its end through a callback; what follows is the controller's choice.

enum class PhaseEnd { Completed, Stopped };
// Runs on the UI thread, and only while the phase's scan is the current one.
using PhaseDone = std::function<void(PhaseEnd)>;

// The host information phase (the NetBIOS component): created on the first
// scan start and reused by every later scan.
class InfoPhase {
public:
    virtual ~InfoPhase() = default;
    // Milliseconds the sweep waits for each host's reply.
    virtual void setWaitTime(int ms) = 0;
    // Begins a sweep over the results list and returns at once.
    virtual void start(std::shared_ptr<const ScanContext> context, PhaseDone done) = 0;
    // Sets the sweep's stop flag (NbtStop): it ends as Stopped.
    virtual void stop() = 0;
    // Ends every thread of the phase (shutdown): bounded, never waits on the UI thread.
    virtual void shutdown() = 0;
};

// The port sweep.
class PortPhase {
public:
    virtual ~PortPhase() = default;
    // Begins a sweep over the live rows and returns at once.
    virtual void start(std::shared_ptr<const ScanContext> context, PhaseDone done) = 0;
    // Asks the running sweep to end: nothing new is tried, and it ends with
    // what it has found.
    virtual void stop() = 0;
    virtual void shutdown() = 0;
};
