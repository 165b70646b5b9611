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
    m_waitOpen = false;
}

bool NodeStatusClient::waitOpen() const {
    std::lock_guard lock(m_waitMutex);
    return m_waitOpen;
}

uint16_t NodeStatusClient::lastTransactionId() const {
    std::lock_guard lock(m_waitMutex);
    return m_waitId;
}

bool NodeStatusClient::takeAnswer(uint32_t address, std::optional<uint16_t> id) {
    std::lock_guard lock(m_waitMutex);
    if (!m_waitOpen || address != m_waitAddress || (id && *id != m_waitId))
        return false;
    m_waitOpen = false;
    return true;
}

void NodeStatusClient::sendNodeStatusRequest(const QString& address) {
    m_peerAddr.sin_family = AF_INET;
    m_peerAddr.sin_port = htons(NbtPort);
    m_peerAddr.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
    const uint16_t id = m_nextId++;
    {
        // A new request replaces any wait still open: only the latest
        // request's answer is awaited.
        std::lock_guard lock(m_waitMutex);
        m_waitOpen = true;
        m_waitAddress = m_peerAddr.sin_addr.s_addr;
        m_waitId = id;
    }
    const QByteArray request = NodeStatusRequest(id);
    const ssize_t sent =
        ::sendto(m_socket, request.constData(), size_t(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&m_peerAddr), sizeof m_peerAddr);
    if (sent >= 0)
        return;
    closeWait();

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
    // A reply must carry the request's id; a datagram too short for one is no answer.
    const std::optional<uint16_t> id =
        ByteReader(buffer, size_t(std::clamp<ssize_t>(n, 0, ReceiveBufferSize))).u16be(0);
    if (id && msg.msg_namelen >= sizeof from && takeAnswer(from.sin_addr.s_addr, id)) {
        answered = true;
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
            if (takeAnswer(dest.sin_addr.s_addr, quoted))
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
