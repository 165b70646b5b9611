// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/NetnsGuard.h"

#include <QString>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

// A non-blocking UDP socket bound to address:port inside another network
// namespace: a helper thread enters the namespace and creates it there; the
// socket stays in it. -1 when the namespace or the address cannot be had.
inline int udpSocketIn(const QString& nsName, const QString& address, uint16_t port) {
    int fd = -1;
    std::thread([&] {
        if (!NetnsGuard::enterNamed(nsName))
            return;
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }).join();
    return fd;
}

// A TCP socket listening on address:port inside another network namespace,
// made there by a helper thread as above. -1 when it cannot be had.
inline int tcpListenerIn(const QString& nsName, const QString& address, uint16_t port) {
    int fd = -1;
    std::thread([&] {
        if (!NetnsGuard::enterNamed(nsName))
            return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
        if (fd >= 0 &&
            (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }).join();
    return fd;
}

// A TCP socket listening on [address]:port inside another network namespace,
// made there by a helper thread as above; a link-local address is bound on
// the interface named scope. -1 when it cannot be had.
inline int tcp6ListenerIn(const QString& nsName, const QString& address, uint16_t port,
                          const QString& scope = QString()) {
    int fd = -1;
    std::thread([&] {
        if (!NetnsGuard::enterNamed(nsName))
            return;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.toLatin1().constData(), &a.sin6_addr) != 1)
            return;
        if (!scope.isEmpty() && (a.sin6_scope_id = ::if_nametoindex(qPrintable(scope))) == 0)
            return;
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 &&
            (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }).join();
    return fd;
}
