// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusClient.h"

#include "core/ResultsModel.h"
#include "core/ScanContext.h"
#include "hostinfo/ByteReader.h"
#include "hostinfo/InfoSweep.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/NodeStatusReply.h"
#include "hostinfo/NodeStatusRequest.h"

#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The system's range for ports it hands out itself; request ports are drawn
// from it, so they never take a port a server may want.
bool readEphemeralPortRange(uint16_t* first, uint16_t* last) {
    std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re");
    if (!f)
        return false;
    unsigned a = 0;
    unsigned b = 0;
    const bool ok = std::fscanf(f, "%u %u", &a, &b) == 2 && a >= 1024 && a <= b && b <= 65535;
    std::fclose(f);
    if (ok) {
        *first = uint16_t(a);
        *last = uint16_t(b);
    }
    return ok;
}

} // namespace

const QString NodeStatusClient::StartUpErrorText = QStringLiteral("StartUp Error!");
const QString NodeStatusClient::SocketCreateFailedText = QStringLiteral("  Socket Create Failed!");
const QString NodeStatusClient::BindFailText = QStringLiteral("bind fail");
const QString NodeStatusClient::SendFailureCaption = QStringLiteral("SOCKET ERROR");
const QString NodeStatusClient::SendFailureText =
    QStringLiteral(u"SOCKET错误，可能是你网线没接好或网络设置有问题，是否中断扫描？");

NodeStatusClient::NodeStatusClient(const ScanContext& context)
    : localSubnets(&GetLocalSubnets), m_model(context.model), m_showMessage(context.showMessage),
      m_askAbortOnSendFailure(context.askAbortOnSendFailure), m_lookups(context.dispatcher) {
    m_localAddr.sin_family = AF_INET;
    m_localAddr.sin_port = 0;
    m_localAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Each request opens a socket of its own. One opened now tells the user
    // at once when none can be (no descriptor left, say); a send that then
    // fails asks as any failed send does. Linux sockets need no start-up
    // call, so "StartUp Error!" cannot arise here.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        show(QString::number(errno) + SocketCreateFailedText);
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&m_localAddr), sizeof m_localAddr) != 0)
        show(BindFailText);
    if (probe >= 0)
        ::close(probe);
    readEphemeralPortRange(&m_portFirst, &m_portLast);

    // Closes the sockets of requests whose wait the sweep thread has ended.
    m_reapTimer = std::make_unique<QTimer>();
    m_reapTimer->setInterval(250);
    QObject::connect(m_reapTimer.get(), &QTimer::timeout, m_reapTimer.get(),
                     [this] { reapEndpoints(); });

    m_peerAddr.sin_family = AF_INET;
    m_peerAddr.sin_port = htons(NbtPort);
}

NodeStatusClient::~NodeStatusClient() {
    shutdown();
    m_notifier.reset();
    m_reapTimer.reset();
    closeEndpoints();
    if (m_poll >= 0)
        ::close(m_poll);
}

void NodeStatusClient::show(const QString& text) {
    if (m_showMessage)
        m_showMessage(text);
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

uint16_t NodeStatusClient::localPort() const {
    return m_endpoints.empty() ? 0 : m_endpoints.back().port;
}

NodeStatusClient::Endpoint* NodeStatusClient::openEndpoint() {
    if (m_poll < 0) {
        m_poll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_poll < 0)
            return nullptr;
        m_notifier = std::make_unique<QSocketNotifier>(m_poll, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { readReady(); });
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // Without this an unconnected UDP socket never learns of ICMP errors.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    sockaddr_in local = m_localAddr;
    const auto bindTo = [&](uint16_t port) {
        local.sin_port = htons(port);
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    };
    const quint32 span = quint32(m_portLast - m_portFirst) + 1;
    bool bound = false;
    for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
        bound = bindTo(uint16_t(m_portFirst + QRandomGenerator::system()->bounded(span)));
        if (!bound && errno != EADDRINUSE)
            break;
    }
    // A crowded range: the kernel's own pick is random as well.
    if (!bound)
        bound = bindTo(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = m_nextSerial;
    socklen_t len = sizeof local;
    if (!bound || ::epoll_ctl(m_poll, EPOLL_CTL_ADD, fd, &ev) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    m_endpoints.push_back({m_nextSerial++, fd, ntohs(local.sin_port), false, {}});
    if (!m_reapTimer->isActive())
        m_reapTimer->start();
    return &m_endpoints.back();
}

void NodeStatusClient::reapEndpoints() {
    if (m_endpoints.empty()) {
        m_reapTimer->stop();
        return;
    }
    std::vector<uint64_t> awaited;
    {
        std::lock_guard lock(m_waitMutex);
        awaited.reserve(m_waits.size());
        for (const Wait& w : m_waits)
            awaited.push_back(w.serial);
    }
    std::sort(awaited.begin(), awaited.end());
    const auto now = Clock::now();
    int lingering = 0;
    for (Endpoint& e : m_endpoints) {
        if (!e.retired && !std::binary_search(awaited.begin(), awaited.end(), e.serial)) {
            e.retired = true;
            e.retiredAt = now;
        }
        lingering += e.retired ? 1 : 0;
    }
    // In place and oldest first, so when too many linger the oldest go.
    size_t kept = 0;
    for (size_t k = 0; k < m_endpoints.size(); ++k) {
        const Endpoint& e = m_endpoints[k];
        if (e.retired && (lingering > MaxLingering || now - e.retiredAt >= Linger)) {
            ::close(e.fd);
            --lingering;
        } else {
            m_endpoints[kept++] = e;
        }
    }
    m_endpoints.resize(kept);
}

void NodeStatusClient::closeEndpoints() {
    for (const Endpoint& e : m_endpoints)
        ::close(e.fd);
    m_endpoints.clear();
}

void NodeStatusClient::start(std::shared_ptr<const ScanContext> context, PhaseDone done) {
    if (m_shutDown)
        return;
    reapFinished(m_sweeps);
    m_askAbortOnSendFailure = context->askAbortOnSendFailure;
    // A stopped sweep still in its last wait keeps its own stop flag set and
    // ends by itself; its late steps are dropped because its scan is over.
    auto sweep = std::make_unique<InfoSweep>(*this, std::move(context), std::move(done));
    sweep->start();
    m_sweeps.push_back(std::move(sweep));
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
    m_shutDown = true;
    m_lookups.shutdown();
    // Ends a sweep's wait too; the dispatcher is closed, so no sweep can
    // block on the UI thread any more.
    for (auto& s : m_sweeps) {
        s->stop();
        s->requestStop();
    }
    m_sweeps.clear();
}

void NodeStatusClient::closeWait() {
    std::lock_guard lock(m_waitMutex);
    std::erase_if(m_waits, [](const Wait& w) { return w.owner == nullptr; });
}

bool NodeStatusClient::waitOpen() const {
    std::lock_guard lock(m_waitMutex);
    return !m_waits.empty();
}

uint16_t NodeStatusClient::lastTransactionId() const {
    std::lock_guard lock(m_waitMutex);
    return m_waitId;
}

bool NodeStatusClient::takeAnswer(uint64_t serial, uint32_t address, std::optional<uint16_t> id,
                                  const void** owner) {
    std::lock_guard lock(m_waitMutex);
    const auto it = std::find_if(m_waits.begin(), m_waits.end(), [&](const Wait& w) {
        return w.serial == serial && w.address == address && (!id || *id == w.id);
    });
    if (it == m_waits.end())
        return false;
    if (owner)
        *owner = it->owner;
    m_waits.erase(it);
    m_waitChanged.notify_all();
    return true;
}

void NodeStatusClient::openWait(const void* owner, uint32_t address, uint16_t id, uint64_t serial) {
    if (!owner) {
        // A new request replaces any wait still open: only the latest
        // request's answer is awaited.
        std::erase_if(m_waits, [](const Wait& w) { return w.owner == nullptr; });
    }
    m_waits.push_back(
        {owner, address, id, serial, Clock::now() + std::chrono::milliseconds(m_waitTime.load())});
    m_waitId = id;
}

void NodeStatusClient::closeExpired(const void* owner, Clock::time_point now) {
    const auto before = m_waits.size();
    std::erase_if(m_waits, [&](const Wait& w) { return w.owner == owner && w.deadline <= now; });
    if (m_waits.size() != before)
        m_waitChanged.notify_all();
}

void NodeStatusClient::expectRequests(const void* owner, int n) {
    std::lock_guard lock(m_waitMutex);
    m_expected[owner] += n;
}

int NodeStatusClient::requestsInFlight(const void* owner) {
    std::lock_guard lock(m_waitMutex);
    closeExpired(owner, Clock::now());
    const auto e = m_expected.find(owner);
    int n = e == m_expected.end() ? 0 : e->second;
    for (const Wait& w : m_waits)
        n += w.owner == owner ? 1 : 0;
    return n;
}

void NodeStatusClient::waitForChange(const void* owner, Clock::time_point until) {
    std::unique_lock lock(m_waitMutex);
    for (const Wait& w : m_waits) {
        if (w.owner == owner)
            until = std::min(until, w.deadline);
    }
    m_waitChanged.wait_until(lock, until);
}

void NodeStatusClient::forgetRequests(const void* owner) {
    std::lock_guard lock(m_waitMutex);
    m_expected.erase(owner);
    std::erase_if(m_waits, [&](const Wait& w) { return w.owner == owner; });
}

void NodeStatusClient::sendExpectedRequest(const void* owner, const QString& address, bool skip) {
    if (!skip) {
        send(owner, address, true);
        return;
    }
    std::lock_guard lock(m_waitMutex);
    settleExpected(owner);
}

void NodeStatusClient::settleExpected(const void* owner) {
    const auto e = m_expected.find(owner);
    if (e != m_expected.end() && --e->second <= 0)
        m_expected.erase(e);
    m_waitChanged.notify_all();
}

void NodeStatusClient::sendNodeStatusRequest(const QString& address) {
    send(nullptr, address, false);
}

void NodeStatusClient::send(const void* owner, const QString& address, bool expected) {
    m_peerAddr.sin_family = AF_INET;
    m_peerAddr.sin_port = htons(NbtPort);
    m_peerAddr.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
    // Id and port are each drawn afresh for every request, so neither tells
    // anything about another request.
    const uint16_t id = uint16_t(QRandomGenerator::system()->generate());
    const Endpoint* endpoint = openEndpoint();
    const bool opened = endpoint != nullptr;
    const uint64_t serial = opened ? endpoint->serial : 0;
    const int fd = opened ? endpoint->fd : -1;
    {
        // One step, so the sweep never sees the request neither expected nor awaited.
        std::lock_guard lock(m_waitMutex);
        if (opened)
            openWait(owner, m_peerAddr.sin_addr.s_addr, id, serial);
        m_waitId = id;
        if (expected)
            settleExpected(owner);
    }
    // Keeps the sockets of ended waits (the one this request replaced among
    // them) within bounds however fast requests go.
    if (m_endpoints.size() > size_t(MaxLingering))
        reapEndpoints();
    ssize_t sent = -1;
    if (opened) {
        const QByteArray request = NodeStatusRequest(id);
        sent = ::sendto(fd, request.constData(), size_t(request.size()), 0,
                        reinterpret_cast<const sockaddr*>(&m_peerAddr), sizeof m_peerAddr);
    }
    if (sent >= 0)
        return;
    if (opened) {
        {
            std::lock_guard lock(m_waitMutex);
            std::erase_if(m_waits, [&](const Wait& w) { return w.serial == serial; });
            m_waitChanged.notify_all();
        }
        // Nothing went out from it, so nothing can come back to it: it goes
        // at once. Still the newest, as its wait kept it from the reaping.
        if (!m_endpoints.empty() && m_endpoints.back().serial == serial) {
            ::close(fd);
            m_endpoints.pop_back();
        }
    }

    bool abort = true;
    if (m_askAbortOnSendFailure) {
        abort = m_askAbortOnSendFailure();
    } else {
        // Nobody to ask (command-line scanner): report it and stop the sweep
        // rather than leave a question unanswered.
        std::fprintf(stderr, "%s: %s\n", SendFailureCaption.toUtf8().constData(),
                     SendFailureText.toUtf8().constData());
    }
    if (abort)
        stop();
}

void NodeStatusClient::readReady() {
    epoll_event events[64];
    const int n = ::epoll_wait(m_poll, events, 64, 0);
    for (int k = 0; k < n; ++k) {
        const uint64_t serial = events[k].data.u64;
        const auto it =
            std::lower_bound(m_endpoints.begin(), m_endpoints.end(), serial,
                             [](const Endpoint& e, uint64_t s) { return e.serial < s; });
        // A copy: writing a row may run code that opens or closes sockets.
        if (it != m_endpoints.end() && it->serial == serial)
            readDatagram(Endpoint(*it));
    }
}

void NodeStatusClient::readDatagram(const Endpoint& endpoint) {
    const int socket = endpoint.fd;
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
    const ssize_t n = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_TRUNC);
    bool answered = false;
    const void* owner = nullptr;
    // A reply must carry the request's id; a datagram too short for one is no answer.
    const std::optional<uint16_t> id =
        ByteReader(buffer, size_t(std::clamp<ssize_t>(n, 0, ReceiveBufferSize))).u16be(0);
    if (id && msg.msg_namelen >= sizeof from &&
        takeAnswer(endpoint.serial, from.sin_addr.s_addr, id, &owner)) {
        // Only the single request's answer sets "WAIT_ACK"; a sweep with
        // several in flight learns of its answers from the wait table.
        answered = owner == nullptr;
        // An oversized answer still ends the wait, but nothing of it is used.
        if (n <= ReceiveBufferSize) {
            m_peerAddr = from;
            const auto* a = reinterpret_cast<const uint8_t*>(&from.sin_addr.s_addr);
            const QString sender =
                QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
            parseNodeStatus(buffer, int(n), sender);
        }
    }
    if (n < 0) {
        // A failed read: take the queued ICMP errors so the notifier does not
        // fire again for them. Bounded; the queue is short. Each error names
        // the destination of the request it refers to and quotes its
        // payload; only one for the awaited request ends the wait. A quote
        // too short to hold the id is taken by its destination alone.
        uint8_t control[512];
        for (int k = 0; k < 64; ++k) {
            sockaddr_in dest{};
            msghdr err{};
            iovec eiov{buffer, sizeof buffer};
            err.msg_name = &dest;
            err.msg_namelen = sizeof dest;
            err.msg_iov = &eiov;
            err.msg_iovlen = 1;
            err.msg_control = control;
            err.msg_controllen = sizeof control;
            const ssize_t e = ::recvmsg(socket, &err, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (e < 0)
                break;
            if (err.msg_namelen < sizeof dest)
                continue;
            const std::optional<uint16_t> quoted =
                ByteReader(buffer, size_t(std::min<ssize_t>(e, ReceiveBufferSize))).u16be(0);
            const void* errorOwner = nullptr;
            if (takeAnswer(endpoint.serial, dest.sin_addr.s_addr, quoted, &errorOwner) &&
                errorOwner == nullptr)
                answered = true;
        }
    }
    ++m_reads;
    if (answered)
        m_waitAck.set();
}

void NodeStatusClient::parseNodeStatus(const uint8_t* data, int count, const QString& sender) {
    ResultsModel& model = m_model;
    // Every row listing the sender (a custom list may hold it twice) gets the reply.
    const QVector<int> rows = model.indexesOfCaption(sender);
    if (rows.isEmpty() || count <= 0)
        return;
    const NodeStatusReply reply = NodeStatusReply::parse(data, size_t(count));
    for (int row : rows) {
        if (reply.workGroup)
            model.setCell(row, ResultsModel::CellWorkGroup, *reply.workGroup);
        if (reply.hostName)
            model.setCell(row, ResultsModel::CellHostName, *reply.hostName);
        if (reply.user)
            model.setCell(row, ResultsModel::CellUser, *reply.user);
        if (reply.mac)
            m_macs.applyNetBiosMac(model, row, *reply.mac);
    }
}
