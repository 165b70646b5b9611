// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/DnsMessage.h"
#include "net/ProbeLoop.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class ProbePacer;

// The multicast DNS name probe: probe n asks host n for the PTR record of
// its reverse name ("5.0.77.10.in-addr.arpa") with a one-shot query from an
// ephemeral port of a socket of its own (never 5353, so that no responder
// takes the asker for a full multicast DNS peer), sent to the host itself at
// port 5353 and to 224.0.0.251:5353 on the interface that reaches it
// (IP_MULTICAST_IF, TTL 255). A responder answers a query from a port other
// than 5353 by unicast to that port.
//
// Only a datagram from the asked address and port 5353, with the query's id,
// that is a response and answers the question asked (an answer whose name
// is the question's, of type PTR) ends the probe with a name. Anything else
// on the socket is read and dropped, so another host can neither forge the
// name nor cut the wait short. Loop thread only.
class MdnsProbe final : public ProbeKind {
public:
    static constexpr uint16_t MdnsPort = 5353;
    // The largest datagram read whole: a jumbo frame's worth.
    static constexpr size_t ReceiveBufferSize = 9216;
    // Datagrams read from one socket per wake-up.
    static constexpr int MaxReadsPerWake = 16;

    struct Target {
        uint32_t address = 0;          // network order
        uint32_t interfaceAddress = 0; // network order; 0: no multicast copy
    };
    // Probe n ended: the PTR target as it came (e.g. "webbox.local"), or
    // none (no answer before the pacer's deadline, or no query went out).
    // Dropped probes are not reported.
    using Ended = std::function<void(size_t n, std::optional<QString> name)>;

    MdnsProbe(ProbeLoop& loop, std::vector<Target> targets, Ended ended);
    // Closes the sockets still open (on the loop thread, or once the loop's
    // thread has ended).
    ~MdnsProbe() override;
    MdnsProbe(const MdnsProbe&) = delete;
    MdnsProbe& operator=(const MdnsProbe&) = delete;

    // The pacer that sends this kind's probes; set before it starts.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }

    void send(size_t n) override;
    void timedOut(size_t n) override;
    void dropped(size_t n) override { release(n); }

    size_t waitingCount() const { return m_waits.size(); }

    // The name a reply gives for the question asked, or none when it is no
    // answer to it: another id, not a response, no PTR for the question's
    // name among its answers.
    static std::optional<QString> answerFor(const DnsMessage& reply, uint16_t id,
                                            const QString& question);

private:
    struct Wait {
        int fd = -1;
        uint32_t address = 0;
        uint16_t id = 0;
        QString question;
    };
    void read(size_t n, int fd);
    bool release(size_t n);
    void finish(size_t n, std::optional<QString> name);

    ProbeLoop& m_loop;
    const std::vector<Target> m_targets;
    const Ended m_ended;
    ProbePacer* m_pacer = nullptr;
    std::unordered_map<size_t, Wait> m_waits;
};
