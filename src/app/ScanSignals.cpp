// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ScanSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One pipe for the process: a signal handler has no object to write to.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ScanSignals::ScanSignals(QObject* parent) : QObject(parent) {}

bool ScanSignals::install() {
    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &sa, nullptr) != 0 || ::sigaction(SIGTERM, &sa, nullptr) != 0)
        return false;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ScanSignals::drain);
    return true;
}

bool ScanSignals::arrived() {
    if (!m_received && m_notifier)
        drain();
    return m_received;
}

void ScanSignals::drain() {
    char buf[16];
    bool any = false;
    while (::read(g_signalPipe[0], buf, sizeof buf) > 0)
        any = true;
    if (m_received || !any)
        return;
    m_received = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    emit received();
}
