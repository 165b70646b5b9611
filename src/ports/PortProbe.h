// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/HostState.h"
#include "model/Ipv4Address.h"
#include "model/Ipv6Address.h"
#include "ports/PortProbeStatus.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ProbeLoop;
class ResultsModel;
class SlicedRowWalk;
class ScanDisplayState;
class UiDispatcher;

// One port sweep: tries every port entry on every live row of the results
// list with a TCP connection attempt (TcpConnectProbe), up to `parallel` at
// once across the rows and the port list, on a probe loop of its own.
// Parallel 1 is a limit of one, not another way of working.
//
// The rows (id, caption, state) are taken on the UI thread when the sweep
// starts and followed by id; what it finds reaches the UI thread in posted
// batches, never waited for. Open ports are reported in the port list's
// order for each row, whatever order the attempts complete in, and
// onScanning shows the latest attempt started as of each batch.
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

    // An attempt was started (the latest of those a batch carries).
    std::function<void(const PortProbeStatus&)> onScanning;
    // The attempt's connection completed: the port is open.
    std::function<void(const PortProbeStatus&)> onPortOpen;
    // The sweep has ended, finished, stopped or unable to run. Runs exactly
    // once per run, unless the run was superseded (isCurrent) or the
    // dispatcher closed.
    std::function<void()> onFinished;
    // The sweep could not run (no probe loop): why, right after onFinished.
    std::function<void(const QString&)> onError;
    // Asked on the UI thread before each hand-off. Once it answers false the
    // sweep belongs to a scan that is over: the step is dropped and the run
    // ends without any further step.
    std::function<bool()> isCurrent;
    // Set before start(): a rescan of one host visits that row only. 0: every row.
    uint64_t onlyRowId = 0;

    const QStringList& ports() const { return m_ports; }
    int portTimeout() const { return m_portTimeout; }
    int parallel() const { return m_parallel; }

    // Takes the rows (a slice per turn of the event loop), then starts the
    // run on its probe loop. Call once, on the UI thread, with the handlers
    // installed.
    void start();
    // UI thread. The sweep's stop request: nothing new goes out, the
    // attempts in flight are dropped at once, and the run ends (onFinished) with
    // what had been found before.
    void requestStop();
    bool stopRequested() const { return m_stopRequested.load(); }
    // Shutdown: the run ends at once and no further step runs.
    void abort();
    // True once the run has made its last hand-off (or never ran); join()
    // is then quick.
    bool finished() const;
    void join();

    struct RowSnapshot {
        uint64_t id = 0;
        QString caption;
        HostState state = HostState::Dead;
        // The row's address as the list keeps it; none for a host name the
        // ping sweep did not reach.
        std::optional<Ipv4Address> address;
        // The row's IPv6 address (its caption), in place of address.
        std::optional<Ipv6Address> ipv6 = std::nullopt;
    };
    // What the UI-thread side of a sweep shares with its loop; it outlives
    // the PortProbe while batches are still queued.
    struct Shared;
    // The sweep as its loop thread runs it.
    class Run;

private:
    bool takesRow(uint64_t id) const { return onlyRowId == 0 || id == onlyRowId; }
    // The rows are taken: the run starts on its loop.
    void rowsTaken();

    UiDispatcher& m_dispatcher;
    ResultsModel& m_model;
    ScanDisplayState& m_display;
    const QStringList m_ports;
    const int m_portTimeout;
    const int m_parallel;
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_stopRequested{false};
    bool m_started = false;
    std::unique_ptr<ProbeLoop> m_loop;
    std::unique_ptr<Run> m_run;
    // While the rows are being taken.
    std::unique_ptr<SlicedRowWalk> m_walk;
    // Tells the run of rows the user removes, so their ports are not tried.
    QMetaObject::Connection m_removals;
};
