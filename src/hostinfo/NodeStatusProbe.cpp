// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusProbe.h"

#include "hostinfo/NodeStatusRequest.h"
#include "platform/ByteReader.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

NodeStatusProbe::NodeStatusProbe(RequestSockets& sockets, std::vector<uint32_t> addresses,
                                 Ended ended, std::atomic<uint16_t>* lastId)
    : m_sockets(sockets), m_addresses(std::move(addresses)), m_ended(std::move(ended)),
      m_lastId(lastId) {}

NodeStatusProbe::~NodeStatusProbe() {
    for (const auto& [n, wait] : m_waits)
        m_sockets.retire(wait.fd);
}

void NodeStatusProbe::send(size_t n) {
    // Id and port are each drawn afresh for every request, so neither tells
    // anything about another request.
    const uint16_t id = uint16_t(QRandomGenerator::system()->generate());
    if (m_lastId)
        m_lastId->store(id);
    const int fd = m_sockets.open([this, n](int ready) { read(n, ready); });
    int error = errno;
    if (fd >= 0) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(NbtPort);
        peer.sin_addr.s_addr = m_addresses[n];
        const QByteArray request = nodeStatusRequest(id);
        if (::sendto(fd, request.constData(), size_t(request.size()), 0,
                     reinterpret_cast<const sockaddr*>(&peer), sizeof peer) >= 0) {
            m_waits[n] = Wait{fd, m_addresses[n], id};
            return;
        }
        error = errno;
        // Nothing went out from it, so nothing can come back to it.
        m_sockets.close(fd);
    }
    End end;
    end.n = n;
    end.outcome = Outcome::SendFailed;
    end.error = error;
    m_ended(end);
}

bool NodeStatusProbe::closeWait(size_t n) {
    const auto it = m_waits.find(n);
    if (it == m_waits.end())
        return false;
    m_sockets.retire(it->second.fd);
    m_waits.erase(it);
    return true;
}

void NodeStatusProbe::timedOut(size_t n) {
    if (closeWait(n) && m_timedOut)
        m_timedOut(n);
}

void NodeStatusProbe::read(size_t n, int fd) {
    const auto it = m_waits.find(n);
    if (it == m_waits.end() || it->second.fd != fd) {
        RequestSockets::drain(fd);
        return;
    }
    const Wait wait = it->second;
    uint8_t buffer[ReceiveBufferSize];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_TRUNC makes the call return the datagram's real length, so an
    // oversized one is recognised and dropped whole.
    const ssize_t got = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    End end;
    end.n = n;
    bool over = false;
    if (got >= 0) {
        // A reply must carry the request's id; a datagram too short for one is no answer.
        const std::optional<uint16_t> id =
            ByteReader(buffer, size_t(std::min<ssize_t>(got, ReceiveBufferSize))).u16be(0);
        if (id && *id == wait.id && msg.msg_namelen >= sizeof from &&
            from.sin_addr.s_addr == wait.address) {
            over = true;
            end.outcome = Outcome::Answered;
            // An oversized answer still ends the wait, but nothing of it is used.
            if (got <= ReceiveBufferSize)
                end.reply = NodeStatusReply::parse(buffer, size_t(got));
        }
    } else if (takeErrors(fd, wait)) {
        over = true;
        end.outcome = Outcome::Refused;
    }
    if (!over)
        return;
    // The wait closes before anyone hears of it: the report may send the next request.
    m_waits.erase(n);
    m_sockets.retire(fd);
    m_ended(end);
}

bool NodeStatusProbe::takeErrors(int fd, const Wait& wait) {
    // Each error names the destination of the request it refers to and
    // quotes its payload; only one for this request ends the wait. A quote
    // too short to hold the id is taken by its destination alone. Bounded;
    // the queue is short.
    uint8_t buffer[ReceiveBufferSize];
    uint8_t control[512];
    bool refused = false;
    for (int k = 0; k < 64; ++k) {
        sockaddr_in dest{};
        iovec iov{buffer, sizeof buffer};
        msghdr err{};
        err.msg_name = &dest;
        err.msg_namelen = sizeof dest;
        err.msg_iov = &iov;
        err.msg_iovlen = 1;
        err.msg_control = control;
        err.msg_controllen = sizeof control;
        const ssize_t e = ::recvmsg(fd, &err, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (e < 0)
            break;
        if (err.msg_namelen < sizeof dest || dest.sin_addr.s_addr != wait.address)
            continue;
        const std::optional<uint16_t> quoted =
            ByteReader(buffer, size_t(std::min<ssize_t>(e, ReceiveBufferSize))).u16be(0);
        if (!quoted || *quoted == wait.id)
            refused = true;
    }
    return refused;
}
