#pragma once

#include "discovery/ScanPhases.h"
#include "ports/TScanStatus.h"

#include <cstdint>
#include <list>
#include <memory>

class ScanController;
class TScanTcpPortThread;

// The last phase of a scan: one probe thread per sweep tries the listed ports
// on every live row, shows what it is trying and writes each open port into
// its row's Port cell; its end finishes the scan. UI thread only.
//
// A sweep belongs to the scan it was started under: once a newer scan has
// started, the old thread's steps are dropped and it ends at its next step.
class PortSweep : public PortPhase {
public:
    explicit PortSweep(ScanController& controller);
    ~PortSweep() override;

    void StartPortScan() override;
    // Sets PortStop: the probe in progress runs to its end, then the sweep ends.
    void stop() override;
    void shutdown() override;

    // The probe thread's handlers.
    void ShowPortScanning(const TScanStatus& sender);
    void AddOpenPort(const TScanStatus& sender);
    void PortScanDone();

    // The running sweep's thread, if any (for tests).
    TScanTcpPortThread* currentThread() const { return m_current; }

private:
    void reapFinishedThreads();

    ScanController& m_controller;
    std::list<std::unique_ptr<TScanTcpPortThread>> m_threads;
    TScanTcpPortThread* m_current = nullptr;
};

std::unique_ptr<PortPhase> MakePortSweep(ScanController& controller);
