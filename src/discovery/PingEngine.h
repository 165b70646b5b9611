// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ScanSettings.h"
#include "core/TargetList.h"
#include "platform/BackgroundThread.h"
#include "platform/IcmpEchoEngine.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class DnsResolver;
class ProbeLoop;

// What one sweep hands to the UI thread at a time: list changes in the order
// they happened, and the counts as they stood when the batch closed.
struct PingBatch {
    struct Change {
        QString caption;
        // false: a dead row is appended (dead hosts shown); true: the host answered.
        bool live = false;
        // For an answer: its dead row was appended before the probe went out.
        bool rowAppended = false;
        // The probe ended without an answer (or was never sent): the row is
        // dead, no longer waiting. In range mode the row appended for
        // caption; for a custom list the row of entry.
        bool unanswered = false;
        uint32_t entry = 0;
    };
    uint64_t scanId = 0;
    std::vector<Change> changes;
    // Addresses done (probe ended or skipped) and answered so far.
    uint64_t done = 0;
    uint64_t alive = 0;
    // The sweep is over: nothing follows this batch.
    bool last = false;
};

// The engine of one ping sweep: one background thread keeps up to
// inFlight echo probes in flight (a new one goes out when one ends) over the
// range or a custom list taken at start, and delivers its results in batches.
// It never touches the results list and never waits for the UI thread.
//
// The host names of a custom list are looked up first, each distinct name
// once, on a probe loop of the engine's own, many at a time; a stop drops
// every lookup at once instead of waiting for a name server.
class PingEngine {
public:
    static constexpr size_t BatchRows = 256;
    static constexpr int BatchMs = 5;
    // Name lookups of a custom list under way at once.
    static constexpr size_t NameLookupsInFlight = 32;

    // Probes in flight for a "Scan Thread" value: each costs a table entry,
    // not a thread, so only the engine's own limit applies (the stored value
    // is kept as it is).
    static int inFlightFor(int scanThreads) {
        return std::clamp(scanThreads, 1, IcmpEchoEngine::MaxInFlight);
    }

    struct Setup {
        uint64_t scanId = 0;
        int inFlight = 40;
        int timeoutMs = 2000;
        // Range mode: the first address (host order) and the number of addresses.
        uint32_t rangeStart = 0;
        uint64_t rangeSize = 0;
        // Address-list mode, in place of the range: its addresses in order,
        // reported as range addresses are (a row only for a host that
        // answers, unless dead hosts are shown). Shared, never copied.
        std::shared_ptr<const TargetAddresses> addresses;
        // Custom-list mode: the row captions in list order.
        bool customList = false;
        std::vector<QString> list;
        // Per entry of list: probed even when its text ends in ".0" or "255".
        std::vector<bool> probeDespiteEnding;
        // Read live, as each address is taken.
        const SharedFlag* showDeadHost = nullptr;
        IcmpEcho::Preference preference = IcmpEcho::Preference::Auto;
    };
    // Called on the engine's thread with each closed batch.
    using Deliver = std::function<void(PingBatch&&)>;

    // Opens the sockets (and for a custom list with host names the resolver);
    // throws EchoProbeError when one of them does not open.
    explicit PingEngine(Setup setup);
    ~PingEngine();
    PingEngine(const PingEngine&) = delete;
    PingEngine& operator=(const PingEngine&) = delete;

    // Throws std::system_error when no thread can be had.
    void start(Deliver deliver);
    // Ends the sweep now: probes in flight are dropped, the last batch
    // still goes out (unless the dispatcher is closed).
    void requestStop() { m_thread.requestStop(); }
    bool finished() const { return m_thread.finished(); }
    void join() { m_thread.join(); }

    uint64_t total() const {
        return m_setup.customList  ? m_setup.list.size()
               : m_setup.addresses ? m_setup.addresses->size()
                                   : m_setup.rangeSize;
    }
    int inFlight() const { return m_echo.maxInFlight(); }
    // After the run: most probes in flight at once.
    int peakInFlight() const { return m_echo.peakInFlight(); }

private:
    void run(const std::stop_token& stop);
    // Looks up every name of the list; false when a stop came first.
    bool resolveNames(const std::stop_token& stop);
    void closeResolver();

    Setup m_setup;
    Deliver m_deliver;
    IcmpEchoEngine m_echo;
    // The distinct host names of a custom list, for each entry the index of
    // its name (none for numeric or skipped entries), and each name's address
    // once looked up.
    static constexpr size_t NoName = ~size_t(0);
    std::vector<QString> m_names;
    std::vector<size_t> m_nameOf;
    std::vector<std::optional<uint32_t>> m_nameAddresses;
    std::unique_ptr<ProbeLoop> m_nameLoop;
    std::unique_ptr<DnsResolver> m_resolver;
    BackgroundThread m_thread;
};
