// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
// Written by the handler, so a plain int; -1 while nobody watches.
volatile sig_atomic_t g_writeFd = -1;
int g_readFd = -1;

extern "C" void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        // A full pipe already holds a wake-up; losing this byte loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (g_readFd >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_readFd = fds[0];
    g_writeFd = fds[1];
    m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    for (int sig : kSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = onTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    // Handlers first, so none writes into a descriptor that is closed or reused.
    for (int sig : kSignals) {
        struct sigaction cur {};
        if (::sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler == onTerminationSignal) {
            struct sigaction sa {};
            sa.sa_handler = SIG_DFL;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
    }
    delete m_notifier;
    m_notifier = nullptr;
    const int w = g_writeFd;
    g_writeFd = -1;
    ::close(w);
    ::close(g_readFd);
    g_readFd = -1;
}

void TerminationSignals::readPipe() {
    unsigned char buf[16];
    // Bounded: the pipe is non-blocking and each pass takes what is there.
    for (int pass = 0; pass < 64; ++pass) {
        const ssize_t n = ::read(g_readFd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit received(buf[i]);
    }
}
