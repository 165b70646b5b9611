// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusClient.h"

#include "hostinfo/InfoSweep.h"
#include "hostinfo/LocalSubnet.h"
#include "scan/ScanContext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const QString NodeStatusClient::SocketCreateFailedText = QStringLiteral("  Socket Create Failed!");
const QString NodeStatusClient::BindFailText = QStringLiteral("bind fail");
const QString NodeStatusClient::SendFailureCaption = QStringLiteral("SOCKET ERROR");
const QString NodeStatusClient::SendFailureText =
    QStringLiteral(u"SOCKET错误，可能是你网线没接好或网络设置有问题，是否中断扫描？");

NodeStatusClient::NodeStatusClient(const ScanContext& context)
    : localSubnets(&::localSubnets), m_showMessage(context.showMessage),
      m_lookups(context.dispatcher, m_loop) {
    // Each request opens a socket of its own. One opened now tells the user
    // at once when none can be (no descriptor left, say); a send that then
    // fails asks as any failed send does.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        show(QString::number(errno) + SocketCreateFailedText);
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        show(BindFailText);
    if (probe >= 0)
        ::close(probe);
    m_sockets = std::make_unique<RequestSockets>(m_loop, m_counters);
}

NodeStatusClient::~NodeStatusClient() {
    shutdown();
}

void NodeStatusClient::show(const QString& text) {
    if (m_showMessage)
        m_showMessage(text);
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void NodeStatusClient::start(std::shared_ptr<const ScanContext> context, PhaseDone done) {
    if (m_shutDown)
        return;
    reapFinished(m_sweeps);
    if (!m_loopTried) {
        m_loopTried = true;
        if (const Result<void> started = m_loop.start(); !started)
            show(started.error().message);
    }
    // A sweep still on the loop after its stop ends by itself; its last
    // batch is dropped because its scan is over.
    auto sweep = std::make_shared<InfoSweep>(*this, std::move(context), std::move(done));
    m_sweeps.push_back(sweep);
    sweep->start();
}

void NodeStatusClient::stop() {
    for (auto& s : m_sweeps)
        s->stop();
}

bool NodeStatusClient::sweepRunning() const {
    for (const auto& s : m_sweeps) {
        if (!s->finished() && s->isCurrent())
            return true;
    }
    return false;
}

void NodeStatusClient::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_lookups.shutdown();
    // The loop thread never waits on the UI thread, so this join is bounded.
    m_loop.stop();
    m_loop.join();
    m_lookups.releaseResolver();
    // The loop's thread is gone: what it held is let go of here.
    for (auto& s : m_sweeps)
        s->release();
    m_sweeps.clear();
    m_sockets.reset();
}
