// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostinfo/NodeStatusReply.h"
#include "hostinfo/RequestSockets.h"
#include "net/ProbeLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// The NetBIOS node status probe: probe n sends the node status request to
// UDP port 137 of address n, each from a socket of its own (RequestSockets)
// and with a transaction id of its own drawn from the system's cryptographic
// source: a host that reads the request sent to itself learns nothing about
// the port or id of any other request, so it cannot forge another host's
// answer.
//
// Sending opens the probe's wait. Only a datagram on that probe's socket,
// from its address, with its id, while its wait is open, is its answer; an
// ICMP error taken from the socket's error queue that quotes the request
// (port unreachable) ends the wait as well. Anything else (another source,
// another id, an answer after the wait) is read and dropped, so it can
// neither forge a row nor cut another host's wait short.
//
// The kind reports answers, refusals and failed sends through `ended`; its
// owner tells the pacer. Loop thread only.
class NodeStatusProbe : public ProbeKind {
public:
    static constexpr int ReceiveBufferSize = 500;
    static constexpr uint16_t NbtPort = 137;

    enum class Outcome {
        Answered, // reply: what it says; none when it was too big to use
        Refused,  // an ICMP error for the request
        SendFailed,
    };
    struct End {
        size_t n = 0;
        Outcome outcome = Outcome::Answered;
        std::optional<NodeStatusReply> reply;
        int error = 0; // errno of a failed send
    };
    using Ended = std::function<void(const End&)>;

    // addresses in network order; lastId (may be null) gets each request's id.
    NodeStatusProbe(RequestSockets& sockets, std::vector<uint32_t> addresses, Ended ended,
                    std::atomic<uint16_t>* lastId = nullptr);
    // The waits still open close; their sockets linger.
    ~NodeStatusProbe() override;
    NodeStatusProbe(const NodeStatusProbe&) = delete;
    NodeStatusProbe& operator=(const NodeStatusProbe&) = delete;

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override { closeWait(n); }
    // Called when probe n's wait ran out with no answer (the pacer has
    // ended it already); not for dropped probes.
    void setTimedOut(std::function<void(size_t n)> timedOut) { m_timedOut = std::move(timedOut); }

    bool waiting(size_t n) const { return m_waits.count(n) != 0; }
    size_t waitingCount() const { return m_waits.size(); }

private:
    struct Wait {
        int fd = -1;
        uint32_t address = 0;
        uint16_t id = 0;
    };
    void read(size_t n, int fd);
    // Takes the socket's queued ICMP errors; true when one is for the request.
    static bool takeErrors(int fd, const Wait& wait);
    // True when probe n had a wait open.
    bool closeWait(size_t n);

    RequestSockets& m_sockets;
    const std::vector<uint32_t> m_addresses;
    const Ended m_ended;
    std::function<void(size_t)> m_timedOut;
    std::atomic<uint16_t>* m_lastId;
    std::unordered_map<size_t, Wait> m_waits;
};
