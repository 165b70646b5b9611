// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>

// One ICMP echo endpoint: sends an echo request and waits for the matching
// reply. Prefers the unprivileged ICMP datagram socket (allowed by
// net.ipv4.ping_group_range) and falls back to a raw socket (root or
// cap_net_raw).
//
// Only an echo reply from the probed address carrying this endpoint's
// identifier, the sequence number of the request in flight and that request's
// data counts; ICMP errors, late replies of earlier requests and replies meant
// for other endpoints never do. On the raw socket, which sees every ICMP
// packet of the host, a kernel filter passes only echo replies with our
// identifier so that many endpoints side by side do not each wake for every
// reply.
//
// A host that sees some of our requests must not be able to forge replies to
// the others: each endpoint takes a random identifier and a random first
// sequence number when it opens, and every request carries random bytes after
// the payload text, which the reply has to echo.
//
// Not thread-safe: one endpoint is used by one thread at a time.
class IcmpEcho {
public:
    enum class Kind { None, Datagram, Raw };
    enum class Preference { Auto, DatagramOnly, RawOnly };

    // Largest data size an echo request can carry in one IPv4 datagram.
    static constexpr int MaxDataSize = 65535 - 20 - 8;
    // Fewest unpredictable bytes a request carries when its size allows.
    static constexpr int MinRandomBytes = 8;

    IcmpEcho() = default;
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Opens the socket; false when none of the allowed kinds opens. lastError()
    // then holds the reason: a missing right only when every kind allowed was
    // refused for that, else the error of the kind that was allowed but failed
    // (too many open files, for one).
    bool open(Preference preference = Preference::Auto);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    Kind kind() const { return m_kind; }
    // The open socket (non-blocking), for an engine that drives many probes
    // over it; -1 when closed. It stays owned by this endpoint.
    int socketDescriptor() const { return m_fd; }

    // Sends one echo request with `size` data bytes to `destination` (network
    // byte order) and waits up to timeoutMs for its reply. `flags` takes the
    // IP header flags (0x02: do not fragment). The wait ends early, with 0,
    // once *abort becomes true. The data is the payload (cut to size), then
    // random bytes up to the size; when that leaves fewer than MinRandomBytes
    // of them, the last min(size, MinRandomBytes) bytes are random. Returns 1
    // when the reply came, else 0.
    int echo(uint32_t destination, int size, int ttl, int flags, int timeoutMs,
             const QByteArray& payload, const std::atomic<bool>* abort = nullptr);

    // errno of the last failed operation, 0 after a reply, or the code of a
    // timeout (ETIMEDOUT) or an abort (ECANCELED).
    int lastError() const { return m_lastError; }
    // The data carried by the last matching reply.
    const QByteArray& lastReplyData() const { return m_replyData; }
    // The data of the request sent last.
    const QByteArray& lastRequestData() const { return m_requestData; }
    // Milliseconds from send to reply of the last matching reply.
    int lastRoundTripMs() const { return m_rttMs; }

    // The identifier our requests carry (on the datagram socket the one the
    // kernel bound it to), and the sequence number of the request sent last
    // (before the first request, the one before the random first number).
    uint16_t identifier() const { return m_ident; }
    uint16_t sequence() const { return m_seq; }

    // The Internet checksum (RFC 1071) of an ICMP message.
    static uint16_t checksum(const unsigned char* data, size_t len);

    // True for the errors of a socket refused for lack of the right to open it.
    static bool isMissingRight(int error);
    // One line telling the user how to allow ICMP echo for this program.
    static QString grantHint();

private:
    bool openDatagram();
    bool openRaw();
    // The identifier is set; the first request gets a random sequence number.
    void opened(int fd, Kind kind, uint16_t ident);
    bool applyTtl(int ttl);
    bool applyFlags(int flags);
    // Reads every queued packet; returns 1 when one is the awaited reply.
    int drain(uint32_t destination, uint16_t sequence, bool* failed);
    bool matches(const unsigned char* data, ssize_t len, uint32_t from, uint32_t destination,
                 uint16_t sequence);

    int m_fd = -1;
    Kind m_kind = Kind::None;
    uint16_t m_ident = 0;
    uint16_t m_seq = 0;
    bool m_identReserved = false;
    int m_ttl = -1;
    int m_flags = -1;
    int m_lastError = 0;
    int m_rttMs = 0;
    QByteArray m_replyData;
    QByteArray m_requestData;
    QByteArray m_recvBuffer;
};
