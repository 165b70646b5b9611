// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ScanPhases.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/MacFiller.h"
#include "hostinfo/ReverseLookupPool.h"
#include "platform/ManualResetEvent.h"

#include <QString>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;
class ResultsModel;
struct ScanContext;
class InfoSweep;

// The NetBIOS component: sends node status requests to UDP port 137 from
// the UI thread and writes each reply into the row whose address is the
// reply's source. Created on the first scan start and reused by every later
// scan; it also runs the host information sweep.
//
// Each request goes out from a UDP socket of its own, bound to a random
// port, and carries a random transaction id, both from the system's
// cryptographic source: a host that reads the request sent to itself learns
// nothing about the port or id of any other request, so it cannot forge
// another host's answer. The request opens the wait for its host; only a
// datagram on that request's socket, from that host's address, with that id,
// while the wait is open, counts as the answer: it fills the row, closes the
// wait and sets "WAIT_ACK". Anything else (another source, another id, an
// answer after the wait closed) is read and dropped, so it can neither forge
// a row nor cut another host's wait short. A request's socket stays open a
// little after its wait (Linger) so that late answers are read and dropped
// quietly; one epoll set, watched on the UI thread, holds every socket.
//
// ICMP errors (port unreachable) are taken from the socket's error queue
// (IP_RECVERR); one that quotes the awaited request ends its wait at once,
// like a reply does.
//
// A sweep with more than one request in flight opens one wait per request,
// each with its own deadline (WaitTime from its send), under the sweep as its
// owner; those waits are matched and closed one by one and never replace
// each other. The single-request calls (owner none) keep one wait at a time.
class NodeStatusClient : public InfoPhase {
public:
    static constexpr int ReceiveBufferSize = 500;
    static constexpr uint16_t NbtPort = 137;
    static constexpr int DefaultWaitTime = 100;
    // How long a request's socket stays open after its wait, and how many
    // such sockets are kept at most (the oldest go first).
    static constexpr std::chrono::milliseconds Linger{3000};
    static constexpr int MaxLingering = 256;

    static const QString StartUpErrorText;
    static const QString SocketCreateFailedText;
    static const QString BindFailText;
    static const QString SendFailureCaption;
    static const QString SendFailureText;

    // The list, the dispatcher and the hooks are taken from context.
    explicit NodeStatusClient(const ScanContext& context);
    ~NodeStatusClient() override;
    NodeStatusClient(const NodeStatusClient&) = delete;
    NodeStatusClient& operator=(const NodeStatusClient&) = delete;

    // InfoPhase
    void setWaitTime(int ms) override { m_waitTime = ms; }
    // A sweep for the scan of context; done gets its end.
    void start(std::shared_ptr<const ScanContext> context, PhaseDone done) override;
    void stop() override;
    void shutdown() override;

    int WaitTime() const { return m_waitTime; }

    // Sends the node status request to port 137 of a dotted address. When the
    // send fails the user is asked whether to abort; yes stops the sweep.
    // Without anyone to ask the failure goes to standard error and counts as yes.
    void sendNodeStatusRequest(const QString& address);
    // Writes the reply's texts into the first row whose caption is sender.
    void parseNodeStatus(const uint8_t* data, int count, const QString& sender);
    // Ends the wait opened by the last request: a later answer is dropped.
    // Called by the sweep (on its thread) when its wait for the host is over.
    void closeWait();
    // True while an answer is still awaited.
    bool waitOpen() const;

    // Requests of a sweep that runs several at once (owner: the sweep).
    using Clock = std::chrono::steady_clock;
    // The sweep is about to post n requests to the UI thread.
    void expectRequests(const void* owner, int n);
    // UI thread: sends one of them, opening its wait, unless skip (the row
    // is gone, the sweep stopped). A failed send asks the question above.
    void sendExpectedRequest(const void* owner, const QString& address, bool skip);
    // Requests of owner posted or awaited: closes the waits whose time is
    // over first. Sweep thread.
    int requestsInFlight(const void* owner);
    // Waits (at most until `until`) for a request of owner to settle: an
    // answer, an error, a send, the end of a wait. Sweep thread.
    void waitForChange(const void* owner, Clock::time_point until);
    // The sweep is gone: its waits close, and its requests still queued
    // are not counted.
    void forgetRequests(const void* owner);
    // Transaction id of the last request sent.
    uint16_t lastTransactionId() const;

    // "WAIT_ACK": set when the awaited answer (or an ICMP error for it) comes.
    ManualResetEvent& waitAck() { return m_waitAck; }
    ReverseLookupPool& lookups() { return m_lookups; }
    // MAC and vendor cells from the neighbour table; run first by each sweep.
    MacFiller& macs() { return m_macs; }
    // Local UDP port of the newest request's socket, 0 when there is none.
    // UI thread.
    uint16_t localPort() const;
    // Request sockets open now, in their wait or lingering after it. UI thread.
    int openSockets() const { return int(m_endpoints.size()); }
    // True while the sweep of the current scan has not yet ended.
    bool sweepRunning() const;
    // Datagram reads made so far, one per ready socket, matching or not (for
    // tests and measurements).
    int readNotifications() const { return m_reads; }

    // Where the sweep takes the local subnets from (the adapter table);
    // called on the sweep thread. Replaceable so a failing table can be tested.
    std::function<std::vector<Ipv4Subnet>()> localSubnets;

private:
    // One request's socket; UI thread only.
    struct Endpoint {
        uint64_t serial = 0;
        int fd = -1;
        uint16_t port = 0;
        bool retired = false; // its wait is over
        Clock::time_point retiredAt;
    };
    // True (and the wait closed) when a datagram on the socket of request
    // serial, from address (network order) with transaction id, answers its
    // open wait; without an id the address decides. The owner of a matched
    // wait goes to *owner.
    bool takeAnswer(uint64_t serial, uint32_t address, std::optional<uint16_t> id,
                    const void** owner = nullptr);
    // Opens a wait for a request about to be sent; m_waitMutex held.
    void openWait(const void* owner, uint32_t address, uint16_t id, uint64_t serial);
    void closeExpired(const void* owner, Clock::time_point now);
    // A socket for one request, bound to a random port and watched by the
    // epoll set; nullptr (errno set) when none opens.
    Endpoint* openEndpoint();
    // Closes the sockets whose wait is over once they have lingered long
    // enough (or too many linger). UI thread.
    void reapEndpoints();
    void closeEndpoints();
    void readReady();
    void readDatagram(const Endpoint& endpoint);
    // expected: one of owner's expected requests (expectRequests).
    void send(const void* owner, const QString& address, bool expected);
    // One expected request of owner is sent or skipped; m_waitMutex held.
    void settleExpected(const void* owner);
    void show(const QString& text);

    ResultsModel& m_model;
    std::function<void(const QString&)> m_showMessage;
    // The hook of the scan whose sweep ran last.
    std::function<bool()> m_askAbortOnSendFailure;
    // The epoll set of the request sockets, watched by m_notifier.
    int m_poll = -1;
    sockaddr_in m_localAddr{};
    sockaddr_in m_peerAddr{};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_reapTimer;
    std::deque<Endpoint> m_endpoints; // in the order they were opened
    uint64_t m_nextSerial = 1;
    uint16_t m_portFirst = 32768;
    uint16_t m_portLast = 60999;
    // The awaited answer: written on the UI thread, closed by the sweep thread too.
    struct Wait {
        const void* owner = nullptr;
        uint32_t address = 0; // network order
        uint16_t id = 0;
        uint64_t serial = 0; // the request's socket
        Clock::time_point deadline;
    };
    mutable std::mutex m_waitMutex;
    std::condition_variable m_waitChanged;
    std::vector<Wait> m_waits;
    // Requests posted by a parallel sweep and not yet sent.
    std::map<const void*, int> m_expected;
    uint16_t m_waitId = 0;
    std::atomic<int> m_waitTime{DefaultWaitTime};
    ManualResetEvent m_waitAck;
    ReverseLookupPool m_lookups;
    MacFiller m_macs;
    std::list<std::unique_ptr<InfoSweep>> m_sweeps;
    bool m_shutDown = false;
    int m_reads = 0;
};
