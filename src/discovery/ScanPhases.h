#pragma once

#include <functional>

// The two phases that follow the ping sweep, as the scan pipeline sees them.

// The host information phase (the NetBIOS component): created on the first
// scan start and reused by every later scan.
class InfoPhase {
public:
    virtual ~InfoPhase() = default;
    // Milliseconds the sweep waits for each host's reply.
    virtual void setWaitTime(int ms) = 0;
    // Called by the sweep's completion step when it was not stopped.
    virtual void setOnDone(std::function<void()> onDone) = 0;
    // Begins a sweep over the results list and returns at once.
    virtual void Start() = 0;
    // Sets the sweep's stop flag (NbtStop).
    virtual void stop() = 0;
    // Ends every thread of the phase (shutdown): bounded, never waits on the UI thread.
    virtual void shutdown() = 0;
};

// The port sweep.
class PortPhase {
public:
    virtual ~PortPhase() = default;
    // Begins a sweep over the live rows and returns at once; ends in the
    // controller's PortScanDone().
    virtual void StartPortScan() = 0;
    // Sets the sweep's stop flag (PortStop).
    virtual void stop() = 0;
    virtual void shutdown() = 0;
};
