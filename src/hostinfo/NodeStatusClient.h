// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostinfo/LocalSubnet.h"
#include "hostinfo/MacFiller.h"
#include "hostinfo/NodeStatusProbe.h"
#include "hostinfo/RequestSockets.h"
#include "hostinfo/ReverseLookupPool.h"
#include "net/ProbeLoop.h"
#include "scan/ScanPhases.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

struct ScanContext;
class InfoSweep;

// The NetBIOS component, the host information phase: created on the first
// scan start and reused by every later scan. Its sweeps (InfoSweep) run on
// a probe loop of its own, whose thread owns every request socket and its
// epoll watch (NodeStatusProbe, RequestSockets); the UI thread only takes
// the rows at a sweep's start and writes the results that the loop hands
// over in batches.
class NodeStatusClient : public InfoPhase {
public:
    static constexpr int ReceiveBufferSize = NodeStatusProbe::ReceiveBufferSize;
    static constexpr uint16_t NbtPort = NodeStatusProbe::NbtPort;
    static constexpr int DefaultWaitTime = 100;
    static constexpr std::chrono::milliseconds Linger = RequestSockets::Linger;
    static constexpr int MaxLingering = RequestSockets::MaxLingering;

    static const QString SocketCreateFailedText;
    static const QString BindFailText;
    static const QString SendFailureCaption;
    static const QString SendFailureText;

    // The dispatcher and the message hook are taken from context.
    explicit NodeStatusClient(const ScanContext& context);
    ~NodeStatusClient() override;
    NodeStatusClient(const NodeStatusClient&) = delete;
    NodeStatusClient& operator=(const NodeStatusClient&) = delete;

    // InfoPhase
    void setWaitTime(int ms) override { m_waitTime = ms; }
    // A sweep for the scan of context; done gets its end.
    void start(std::shared_ptr<const ScanContext> context, PhaseDone done) override;
    void stop() override;
    // Stops the loop and joins its thread, which never waits for anything
    // but its sockets: bounded, and never waits on the UI thread.
    void shutdown() override;

    int waitTime() const { return m_waitTime; }

    ReverseLookupPool& lookups() { return m_lookups; }
    // MAC and vendor cells from the neighbour table; run first by each sweep.
    MacFiller& macs() { return m_macs; }
    // True while the sweep of the current scan has not yet ended. UI thread.
    bool sweepRunning() const;

    // Any thread (for tests and measurements): datagram reads so far, one
    // per ready socket, matching or not; request sockets open now, in their
    // wait or lingering after it; the newest request's id and local port.
    int readNotifications() const { return m_counters.reads.load(); }
    int openSockets() const { return m_counters.open.load(); }
    uint16_t lastTransactionId() const { return m_lastId.load(); }
    uint16_t localPort() const { return m_counters.lastPort.load(); }

    // Where the sweep takes the local subnets from (the adapter table);
    // called on the loop thread. Replaceable so a failing table can be tested.
    std::function<std::vector<Ipv4Subnet>()> localSubnets;

    // For the sweeps: the loop, and on its thread the request sockets.
    ProbeLoop& loop() { return m_loop; }
    RequestSockets& sockets() { return *m_sockets; }
    std::atomic<uint16_t>& lastIdCounter() { return m_lastId; }

private:
    void show(const QString& text);

    std::function<void(const QString&)> m_showMessage;
    std::atomic<int> m_waitTime{DefaultWaitTime};
    RequestSockets::Counters m_counters;
    std::atomic<uint16_t> m_lastId{0};
    ReverseLookupPool m_lookups;
    MacFiller m_macs;
    ProbeLoop m_loop;
    bool m_loopTried = false;
    std::unique_ptr<RequestSockets> m_sockets;
    std::list<std::shared_ptr<InfoSweep>> m_sweeps;
    bool m_shutDown = false;
};
