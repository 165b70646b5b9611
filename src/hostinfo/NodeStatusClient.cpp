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

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Errors an ICMP message for an earlier datagram leaves on a UDP socket.
bool isPendingIcmpError(int err) {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN ||
           err == EPROTO;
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
    // A random first id, so an id cannot be guessed from the run's start.
    m_nextId = uint16_t(QRandomGenerator::global()->generate());
    // Linux sockets need no start-up call, so "StartUp Error!" cannot arise here.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        show(QString::number(errno) + SocketCreateFailedText);

    m_localAddr.sin_family = AF_INET;
    m_localAddr.sin_port = 0;
    m_localAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&m_localAddr), sizeof m_localAddr) != 0)
        show(BindFailText);

    if (m_socket >= 0) {
        // Without this an unconnected UDP socket never learns of ICMP errors.
        const int on = 1;
        ::setsockopt(m_socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { readDatagrams(); });
    }

    m_peerAddr.sin_family = AF_INET;
    m_peerAddr.sin_port = htons(NbtPort);
}

NodeStatusClient::~NodeStatusClient() {
    shutdown();
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void NodeStatusClient::show(const QString& text) {
    if (m_showMessage)
        m_showMessage(text);
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

uint16_t NodeStatusClient::localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (m_socket < 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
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

bool NodeStatusClient::takeAnswer(uint32_t address, std::optional<uint16_t> id,
                                  const void** owner) {
    std::lock_guard lock(m_waitMutex);
    const auto it = std::find_if(m_waits.begin(), m_waits.end(), [&](const Wait& w) {
        return w.address == address && (!id || *id == w.id);
    });
    if (it == m_waits.end())
        return false;
    if (owner)
        *owner = it->owner;
    m_waits.erase(it);
    m_waitChanged.notify_all();
    return true;
}

void NodeStatusClient::openWait(const void* owner, uint32_t address, uint16_t id) {
    if (!owner) {
        // A new request replaces any wait still open: only the latest
        // request's answer is awaited.
        std::erase_if(m_waits, [](const Wait& w) { return w.owner == nullptr; });
    }
    m_waits.push_back(
        {owner, address, id, Clock::now() + std::chrono::milliseconds(m_waitTime.load())});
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
    const uint16_t id = m_nextId++;
    {
        // One step, so the sweep never sees the request neither expected nor awaited.
        std::lock_guard lock(m_waitMutex);
        openWait(owner, m_peerAddr.sin_addr.s_addr, id);
        if (expected)
            settleExpected(owner);
    }
    const QByteArray request = NodeStatusRequest(id);
    // An ICMP error for an earlier request (port or host unreachable) stays
    // pending on the socket and fails the next send instead, which then goes
    // nowhere; the failed call has taken the error, so the send is made
    // again. Bounded: a destination that fails by itself fails every time.
    ssize_t sent = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        sent = ::sendto(m_socket, request.constData(), size_t(request.size()), 0,
                        reinterpret_cast<const sockaddr*>(&m_peerAddr), sizeof m_peerAddr);
        if (sent >= 0 || !isPendingIcmpError(errno))
            break;
    }
    if (sent >= 0)
        return;
    {
        std::lock_guard lock(m_waitMutex);
        const uint32_t to = m_peerAddr.sin_addr.s_addr;
        std::erase_if(m_waits, [&](const Wait& w) {
            return w.owner == owner && w.address == to && w.id == id;
        });
        m_waitChanged.notify_all();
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

void NodeStatusClient::readDatagrams() {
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
    const ssize_t n = ::recvmsg(m_socket, &msg, MSG_DONTWAIT | MSG_TRUNC);
    bool answered = false;
    const void* owner = nullptr;
    // A reply must carry the request's id; a datagram too short for one is no answer.
    const std::optional<uint16_t> id =
        ByteReader(buffer, size_t(std::clamp<ssize_t>(n, 0, ReceiveBufferSize))).u16be(0);
    if (id && msg.msg_namelen >= sizeof from && takeAnswer(from.sin_addr.s_addr, id, &owner)) {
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
            const ssize_t e = ::recvmsg(m_socket, &err, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (e < 0)
                break;
            if (err.msg_namelen < sizeof dest)
                continue;
            const std::optional<uint16_t> quoted =
                ByteReader(buffer, size_t(std::min<ssize_t>(e, ReceiveBufferSize))).u16be(0);
            const void* errorOwner = nullptr;
            if (takeAnswer(dest.sin_addr.s_addr, quoted, &errorOwner) && errorOwner == nullptr)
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
