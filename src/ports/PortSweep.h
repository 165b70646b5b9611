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
    // Asks the running probe to stop: nothing new is tried, the attempts in
    // flight are dropped, and the sweep ends at once.
    void stop() override;
    void shutdown() override;

    // The port probe's handlers.
    static void showPortScanning(const ScanContext& context, const PortProbeStatus& status);
    static void addOpenPort(const ScanContext& context, const PortProbeStatus& status);

    // The running sweep's probe run, if any (for tests).
    PortProbe* currentRun() const { return m_current; }

private:
    void reapFinishedRuns();

    std::list<std::unique_ptr<PortProbe>> m_runs;
    PortProbe* m_current = nullptr;
};

std::unique_ptr<PortPhase> makePortSweep();
