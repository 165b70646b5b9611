#pragma once

#include "discovery/ScanPhases.h"
#include "hostinfo/LookupPool.h"
#include "platform/ManualResetEvent.h"

#include <QString>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

class QSocketNotifier;
class ScanController;
class TSendDataThread;

// The NetBIOS component: one UDP socket on the UI thread that sends node
// status requests to port 137 and writes each reply into the row whose
// address is the reply's source. Created on the first scan start and reused
// by every later scan; it also runs the host information sweep.
//
// ICMP errors (port unreachable) are taken from the socket's error queue
// (IP_RECVERR), so a host that refuses the request ends its wait at once,
// like a reply does.
class TNbt : public InfoPhase {
public:
    static constexpr int ReceiveBufferSize = 500;
    static constexpr uint16_t NbtPort = 137;
    static constexpr int DefaultWaitTime = 100;

    static const QString StartUpErrorText;
    static const QString SocketCreateFailedText;
    static const QString BindFailText;
    static const QString SendFailureCaption;
    static const QString SendFailureText;

    explicit TNbt(ScanController& controller);
    ~TNbt() override;
    TNbt(const TNbt&) = delete;
    TNbt& operator=(const TNbt&) = delete;

    // InfoPhase
    void setWaitTime(int ms) override { m_waitTime = ms; }
    void setOnDone(std::function<void()> onDone) override { m_onDone = std::move(onDone); }
    void Start() override;
    void stop() override;
    void shutdown() override;

    int WaitTime() const { return m_waitTime; }
    const std::function<void()>& OnDone() const { return m_onDone; }

    // Sends the node status request to port 137 of a dotted address. When the
    // send fails the user is asked whether to abort; yes stops the sweep.
    // Without anyone to ask the failure goes to standard error and counts as yes.
    void SendData(const QString& address);
    // Writes the reply's texts into the first row whose caption is sender.
    void ParseNodeStatus(const uint8_t* data, int count, const QString& sender);

    // "WAIT_ACK": set on every read notification.
    ManualResetEvent& waitAck() { return m_waitAck; }
    LookupPool& lookups() { return m_lookups; }
    // Local UDP port of the socket, 0 when it has none.
    uint16_t localPort() const;
    // True while the sweep of the current scan has not yet ended.
    bool sweepRunning() const;
    // Read notifications handled so far (for tests and measurements).
    int readNotifications() const { return m_reads; }

    // Where the sweep takes the local subnet mask from (the adapter table);
    // called on the sweep thread. Replaceable so a failing table can be tested.
    std::function<QString()> subnetMask;

private:
    void WndProc();
    void show(const QString& text);
    void reapSweeps();

    ScanController& m_controller;
    int m_socket = -1;
    sockaddr_in m_localAddr{};
    sockaddr_in m_peerAddr{};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::atomic<int> m_waitTime{DefaultWaitTime};
    std::function<void()> m_onDone;
    ManualResetEvent m_waitAck;
    LookupPool m_lookups;
    std::list<std::unique_ptr<TSendDataThread>> m_sweeps;
    bool m_shutDown = false;
    int m_reads = 0;
};
