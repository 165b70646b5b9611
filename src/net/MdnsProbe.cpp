// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MdnsProbe.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr const char* MdnsGroup = "224.0.0.251";

sockaddr_in mdnsPeer(uint32_t address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(MdnsProbe::MdnsPort);
    peer.sin_addr.s_addr = address;
    return peer;
}

} // namespace

MdnsProbe::MdnsProbe(ProbeLoop& loop, std::vector<Target> targets, Ended ended)
    : m_loop(loop), m_targets(std::move(targets)), m_ended(std::move(ended)) {}

MdnsProbe::~MdnsProbe() {
    for (const auto& [n, wait] : m_waits) {
        if (m_loop.isLoopThread())
            m_loop.unwatch(wait.fd);
        ::close(wait.fd);
    }
}

std::optional<QString> MdnsProbe::answerFor(const DnsMessage& reply, uint16_t id,
                                            const QString& question) {
    if (reply.id != id || !reply.isResponse())
        return std::nullopt;
    for (const DnsRecord& r : reply.answers) {
        if (r.type == DnsType::PTR && DnsMessage::sameName(r.name, question) && !r.target.isEmpty())
            return r.target;
    }
    return std::nullopt;
}

void MdnsProbe::send(size_t n) {
    const Target& target = m_targets[n];
    const QString question = DnsMessage::reverseName(target.address);
    // A fresh id (and, from a new socket, a fresh port) for every query.
    const uint16_t id = uint16_t(QRandomGenerator::system()->generate());
    const QByteArray query = DnsMessage::query(id, question, DnsType::PTR, false);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        finish(n, std::nullopt);
        return;
    }
    if (!m_loop.watch(fd, EPOLLIN, [this, n, fd](uint32_t) { read(n, fd); })) {
        ::close(fd);
        finish(n, std::nullopt);
        return;
    }
    const sockaddr_in host = mdnsPeer(target.address);
    if (::sendto(fd, query.constData(), size_t(query.size()), 0,
                 reinterpret_cast<const sockaddr*>(&host), sizeof host) < 0) {
        // Nothing went out from it, so nothing can come back to it.
        m_loop.unwatch(fd);
        ::close(fd);
        finish(n, std::nullopt);
        return;
    }
    m_waits[n] = Wait{fd, target.address, id, question};
    if (target.interfaceAddress != 0) {
        // The group copy is a second chance only: a link without multicast
        // refuses it, and the unicast query stands.
        in_addr via{};
        via.s_addr = target.interfaceAddress;
        const int ttl = 255;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        const sockaddr_in group = mdnsPeer(::inet_addr(MdnsGroup));
        ::sendto(fd, query.constData(), size_t(query.size()), 0,
                 reinterpret_cast<const sockaddr*>(&group), sizeof group);
    }
}

void MdnsProbe::read(size_t n, int fd) {
    const auto it = m_waits.find(n);
    if (it == m_waits.end() || it->second.fd != fd)
        return;
    const Wait wait = it->second;
    std::vector<uint8_t> buffer(ReceiveBufferSize);
    for (int k = 0; k < MaxReadsPerWake; ++k) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
            return;
        // Too big to have been read whole, or not from the asked host's
        // responder: dropped.
        if (size_t(got) > buffer.size() || fromLength < sizeof from ||
            from.sin_addr.s_addr != wait.address || from.sin_port != htons(MdnsPort))
            continue;
        const std::optional<DnsMessage> reply = DnsMessage::parse(buffer.data(), size_t(got));
        if (!reply)
            continue;
        if (std::optional<QString> name = answerFor(*reply, wait.id, wait.question)) {
            finish(n, std::move(name));
            return;
        }
    }
}

bool MdnsProbe::release(size_t n) {
    const auto it = m_waits.find(n);
    if (it == m_waits.end())
        return false;
    m_loop.unwatch(it->second.fd);
    ::close(it->second.fd);
    m_waits.erase(it);
    return true;
}

void MdnsProbe::finish(size_t n, std::optional<QString> name) {
    release(n);
    if (m_ended)
        m_ended(n, std::move(name));
    if (m_pacer)
        m_pacer->ended(n);
}

void MdnsProbe::timedOut(size_t n) {
    if (release(n) && m_ended)
        m_ended(n, std::nullopt);
}
