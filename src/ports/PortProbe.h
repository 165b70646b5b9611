// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/BackgroundThread.h"
#include "ports/PortProbeStatus.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

class ResultsModel;
class ScanDisplayState;
class UiDispatcher;

// One port sweep: walks the rows of the results list in order and tries every
// port entry on every live row with a TCP connection attempt.
//
// With one attempt at a time (parallel 1) everything it reads from or shows
// in the list goes through the UI thread (the dispatcher); the handlers run
// there while the thread waits.
//
// With more, up to `parallel` non-blocking attempts are in flight at once,
// across the rows and the port list, driven by one epoll loop on the
// thread. The rows (id, caption, state) are taken on the UI thread when the
// sweep starts; what it finds reaches the UI thread in posted batches, never
// waited for, except the last one, which ends the sweep. Open ports are
// reported in the port list's order for each row, whatever order the
// attempts complete in, and OnScanning shows the latest attempt started.
//
// A probe's wait ends as soon as the attempt completes (connected, refused,
// unreachable) and lasts the full PortTimeout only when no answer comes.
class PortProbe {
public:
    // Parses portText at once (the list a running sweep uses never changes).
    // A negative portTimeout counts as 0.
    // A parallel below 1 counts as 1.
    PortProbe(UiDispatcher& dispatcher, ResultsModel& model, ScanDisplayState& display,
              const QString& portText, int portTimeout, int parallel = 1);
    // Ends a run still going (as abort()) and joins it.
    ~PortProbe();
    PortProbe(const PortProbe&) = delete;
    PortProbe& operator=(const PortProbe&) = delete;

    // A probe is about to start.
    std::function<void(const PortProbeStatus&)> OnScanning;
    // The probe's connection completed: the port is open.
    std::function<void(const PortProbeStatus&)> OnPortOpen;
    // The sweep has ended, finished or stopped. Runs exactly once per run,
    // unless the run was superseded (IsCurrent) or the dispatcher closed.
    std::function<void()> OnDone;
    // Asked on the UI thread before each hand-off. Once it answers false the
    // sweep belongs to a scan that is over: the step is dropped and the thread
    // ends without any further step.
    std::function<bool()> IsCurrent;
    // Set before start(): a rescan of one host visits that row only. 0: every row.
    uint64_t OnlyRowId = 0;

    const QStringList& Ports() const { return m_ports; }
    int PortTimeout() const { return m_portTimeout; }
    int Parallel() const { return m_parallel; }

    // Starts the run on its own thread. Call once, on the UI thread, with the
    // handlers installed.
    void start();
    // The sweep's stop request: honoured after the probe in progress has run
    // its course (and between rows).
    void setPortStop(bool stop) { m_portStop.store(stop); }
    bool PortStop() const { return m_portStop.load(); }
    // Shutdown: the wait in progress ends at once and no further step runs.
    void abort() { m_thread.requestStop(); }
    // True once the run has made its last hand-off; join() is then quick.
    bool finished() const { return m_thread.finished(); }
    void join() { m_thread.join(); }

    // One connection attempt to addr:port (both in host order), waited for at
    // most timeoutMs; true when it connected. Ends early on a stop request.
    static bool probeTcpPort(uint32_t addr, uint16_t port, int timeoutMs,
                             const std::stop_token& stop = {});

    // True for a socket whose connection reached itself: probing a local
    // port that the system also picked as the source port "connects" with no
    // listener at all (TCP simultaneous open), which is no open port.
    static bool connectedToItself(int fd);

    struct RowSnapshot {
        uint64_t id = 0;
        QString caption;
        int state = 0;
    };
    // What the UI-thread side of a parallel sweep shares with its thread; it
    // outlives the PortProbe while batches are still queued.
    struct Shared;

private:
    void run(const std::stop_token& stop);
    void runParallel(const std::stop_token& stop);
    bool handOff(const std::function<void()>& step);
    bool takesRow(uint64_t id) const { return OnlyRowId == 0 || id == OnlyRowId; }

    UiDispatcher& m_dispatcher;
    ResultsModel& m_model;
    ScanDisplayState& m_display;
    const QStringList m_ports;
    const int m_portTimeout;
    const int m_parallel;
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_portStop{false};
    BackgroundThread m_thread;
};
