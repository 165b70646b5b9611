// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP socket bound to a loopback address. Listening, connections to it
// complete (the kernel accepts them into the backlog); not listening, the port
// is held so nobody else takes it and connections to it are refused.
class TestPort {
public:
    TestPort(const char* addr, bool listening, int port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (listening && ::listen(m_fd, 128) != 0)) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~TestPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

    bool ok() const { return m_fd >= 0; }
    int port() const { return m_port; }
    QString text() const { return QString::number(m_port); }
    // Listening: accepts the connections made so far and says how many.
    int acceptPending() {
        int n = 0;
        for (;;) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1)
                return n;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return n;
            ::close(fd);
            ++n;
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};
