#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>

class ScanController;
class TPing;
struct PingRun;

// One ping sweep worker: takes the next index of its sweep, probes that
// address with its own probe and reports to the results list through the
// UI thread, until the sweep runs out of indexes or is stopped.
class Tmy_scan_ping {
public:
    // Most workers a sweep starts. Each is a thread with a socket of its own,
    // and tens of thousands of them only stall the program: a larger stored
    // "Scan Thread" value is used as this many (the stored value is kept).
    static constexpr int MaxWorkers = 1024;
    static int workerCount(int scanThreads) { return std::min(scanThreads, MaxWorkers); }

    // Creates the probe (may throw TICMPException) but does not start yet.
    Tmy_scan_ping(ScanController& controller, PingRun& run, int timeoutMs,
                  const std::atomic<bool>* abortFlag);
    ~Tmy_scan_ping();

    void start();
    void join();
    // Run by the end handler on the UI thread.
    void destroyProbe();

    uint64_t Index = 0;

private:
    void Execute();
    void EchoReply(int count);
    // Runs step on the UI thread if this worker's sweep is still the current
    // one; false when the step was dropped and the worker should end.
    template <typename F> bool handOff(F&& step);

    ScanController& m_controller;
    PingRun& m_run;
    std::unique_ptr<TPing> m_probe;
    std::thread m_thread;
};
