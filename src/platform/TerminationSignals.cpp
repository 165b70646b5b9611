// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
// Read by the handler, so a plain int; -1 while nobody watches.
volatile sig_atomic_t g_writeFd = -1;
int g_readFd = -1;

extern "C" void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    // Every watched signal goes back to its default first: the next one ends
    // the process however busy its threads are. sigaction is safe here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : kSignals) {
        struct sigaction cur {};
        if (::sigaction(s, nullptr, &cur) == 0 && cur.sa_handler == onTerminationSignal)
            ::sigaction(s, &dfl, nullptr);
    }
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
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    // The handler runs with the other two blocked, so two signals at once
    // cannot both find it installed.
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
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

bool TerminationSignals::arrived() {
    if (!m_arrived && m_notifier)
        readPipe();
    return m_arrived;
}

void TerminationSignals::readPipe() {
    unsigned char buf[16];
    int first = 0;
    // Bounded: the pipe is non-blocking and each pass takes what is there.
    for (int pass = 0; pass < 64; ++pass) {
        const ssize_t n = ::read(g_readFd, buf, sizeof buf);
        if (n <= 0)
            break;
        if (first == 0)
            first = buf[0];
    }
    if (first == 0 || m_arrived)
        return;
    m_arrived = true;
    emit quitRequested(first);
}
