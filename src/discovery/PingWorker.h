#pragma once

#include "platform/BackgroundThread.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stop_token>

class ScanController;
class EchoProbe;
struct PingSweep;

// One ping sweep worker: takes the next index of its sweep, probes that
// address with its own probe and reports to the results list through the
// UI thread, until the sweep runs out of indexes or is stopped. A stop
// request to its thread (shutdown) also ends the probe's wait.
class PingWorker {
public:
    // Most workers a sweep starts. Each is a thread with a socket of its own,
    // and tens of thousands of them only stall the program: a larger stored
    // "Scan Thread" value is used as this many (the stored value is kept).
    static constexpr int MaxWorkers = 1024;
    static int workerCount(int scanThreads) { return std::min(scanThreads, MaxWorkers); }

    // Creates the probe (may throw EchoProbeError) but does not start yet.
    PingWorker(ScanController& controller, PingSweep& run, int timeoutMs);
    ~PingWorker();

    // Throws std::system_error when no thread can be had.
    void start();
    void requestStop() { m_thread.requestStop(); }
    bool finished() const { return m_thread.finished(); }
    void join() { m_thread.join(); }
    // Run by the end handler on the UI thread.
    void destroyProbe();

    uint64_t Index = 0;

private:
    void run(const std::stop_token& stop);
    void echoReply(int count);
    // Runs step on the UI thread if this worker's sweep is still the current
    // one; false when the step was dropped and the worker should end.
    template <typename F> bool handOff(F&& step);

    ScanController& m_controller;
    PingSweep& m_run;
    std::unique_ptr<EchoProbe> m_probe;
    BackgroundThread m_thread;
};
