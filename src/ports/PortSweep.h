// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/PortProbeStatus.h"
#include "scan/ScanPhases.h"

#include <cstdint>
#include <list>
#include <memory>

struct ScanContext;
class PortProbe;

// The last phase of a scan: one port probe run per sweep tries the listed
// ports on every live row, shows what it is trying and writes each open port
// into its row's Port cell, then reports its end. UI thread only.
//
// A sweep belongs to the scan it was started under: once a newer scan has
// started, the old run's batches are dropped and it ends at its next one.
class PortSweep : public PortPhase {
public:
    PortSweep() = default;
    ~PortSweep() override;

    void start(std::shared_ptr<const ScanContext> context, PhaseDone done) override;
    // Sets PortStop: nothing new is tried, the attempts in flight are
    // dropped, and the sweep ends at once.
    void stop() override;
    void shutdown() override;

    // The port probe's handlers.
    static void showPortScanning(const ScanContext& context, const PortProbeStatus& sender);
    static void addOpenPort(const ScanContext& context, const PortProbeStatus& sender);

    // The running sweep's probe run, if any (for tests).
    PortProbe* currentThread() const { return m_current; }

private:
    void reapFinishedThreads();

    std::list<std::unique_ptr<PortProbe>> m_threads;
    PortProbe* m_current = nullptr;
};

std::unique_ptr<PortPhase> MakePortSweep();
