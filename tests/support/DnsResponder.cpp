// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsResponder.h"

#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int TypeA = 1;
constexpr int TypePtr = 12;

void u16(QByteArray& b, int v) {
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

QByteArray encodeName(const QByteArray& name) {
    QByteArray out;
    for (const QByteArray& label : name.split('.')) {
        if (label.isEmpty())
            continue;
        out.append(char(label.size()));
        out.append(label);
    }
    out.append('\0');
    return out;
}

QByteArray ptrOwner(const QByteArray& address) {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, address.constData(), &a6) == 1) {
        // Every nibble a label, the last one first.
        const QByteArray hex = QByteArray(reinterpret_cast<const char*>(&a6), 16).toHex();
        QByteArray owner;
        for (qsizetype i = hex.size() - 1; i >= 0; --i)
            owner += hex.mid(i, 1) + '.';
        return owner + "ip6.arpa";
    }
    QList<QByteArray> parts = address.split('.');
    std::reverse(parts.begin(), parts.end());
    return parts.join('.') + ".in-addr.arpa";
}

} // namespace

DnsResponder::~DnsResponder() {
    stop();
}

bool DnsResponder::start(const QString& address, uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (m_fd < 0 || ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void DnsResponder::stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    m_fd = m_stopFd = -1;
}

void DnsResponder::addA(const QByteArray& name, const QList<QByteArray>& addresses) {
    std::lock_guard lock(m_mutex);
    m_a.insert(name.toLower(), addresses);
}

void DnsResponder::addPtr(const QByteArray& address, const QByteArray& name) {
    std::lock_guard lock(m_mutex);
    m_ptr.insert(ptrOwner(address).toLower(), name);
}

void DnsResponder::ignore(const QByteArray& name) {
    std::lock_guard lock(m_mutex);
    m_ignored.append(name.toLower());
}

void DnsResponder::run() {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        char buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            continue;
        m_questions.fetch_add(1);
        const QByteArray response = answer(QByteArray(buf, int(n)));
        if (!response.isEmpty())
            ::sendto(m_fd, response.constData(), size_t(response.size()), 0,
                     reinterpret_cast<const sockaddr*>(&from), len);
    }
}

// The response to one query; empty: none goes out.
QByteArray DnsResponder::answer(const QByteArray& query) {
    if (query.size() < 12)
        return {};
    QByteArray name;
    int pos = 12;
    while (pos < query.size() && query[pos] != 0) {
        const int label = uchar(query[pos]);
        if (label > 63 || pos + 1 + label > query.size())
            return {};
        if (!name.isEmpty())
            name.append('.');
        name.append(query.mid(pos + 1, label));
        pos += 1 + label;
    }
    if (pos + 5 > query.size())
        return {};
    name = name.toLower();
    const int qtype = (uchar(query[pos + 1]) << 8) | uchar(query[pos + 2]);

    std::lock_guard lock(m_mutex);
    if (m_ignored.contains(name) || m_ignored.contains("*"))
        return {};
    QByteArray response = query.left(pos + 5);
    response[2] = char(0x80 | (query[2] & 0x01)); // a response, recursion as asked
    response[3] = char(0x80);                     // recursion available, no error
    response.replace(4, 8,
                     QByteArray::fromHex("000100000000"
                                         "0000"));
    int answers = 0;
    if (qtype == TypeA && m_a.contains(name)) {
        for (const QByteArray& dotted : m_a.value(name)) {
            in_addr a{};
            if (::inet_pton(AF_INET, dotted.constData(), &a) != 1)
                continue;
            response.append(QByteArray::fromHex("c00c000100010000003c0004"));
            response.append(reinterpret_cast<const char*>(&a.s_addr), 4);
            ++answers;
        }
    } else if (qtype == TypePtr && m_ptr.contains(name)) {
        const QByteArray rdata = encodeName(m_ptr.value(name));
        response.append(QByteArray::fromHex("c00c000c00010000003c"));
        u16(response, int(rdata.size()));
        response.append(rdata);
        ++answers;
    } else if (!m_a.contains(name) && !m_ptr.contains(name)) {
        response[3] = char(0x83); // no such name
    }
    response[7] = char(answers);
    return response;
}
