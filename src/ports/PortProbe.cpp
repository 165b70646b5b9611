#include "ports/PortProbe.h"

#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "platform/HostAddress.h"
#include "ports/PortList.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Longest single poll, so that a shutdown never waits out a long PortTimeout.
constexpr int kAbortSliceMs = 50;

class SocketCloser {
public:
    explicit SocketCloser(int fd) : m_fd(fd) {}
    ~SocketCloser() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int m_fd;
};

} // namespace

PortProbe::PortProbe(UiDispatcher& dispatcher, ResultsModel& model, ScanDisplayState& display,
                     const QString& portText, int portTimeout)
    : m_dispatcher(dispatcher), m_model(model), m_display(display),
      m_ports(ParsePortList(portText)), m_portTimeout(std::max(portTimeout, 0)) {}

PortProbe::~PortProbe() = default;

void PortProbe::start() {
    if (!m_thread.started())
        m_thread.start([this](std::stop_token stop) { run(stop); });
}

bool PortProbe::handOff(const std::function<void()>& step) {
    if (m_thread.stopRequested())
        return false;
    bool current = true;
    const bool ran = m_dispatcher.runAndWait([&] {
        current = !IsCurrent || IsCurrent();
        if (current)
            step();
    });
    return ran && current && !m_thread.stopRequested();
}

bool PortProbe::probeTcpPort(uint32_t addr, uint16_t port, int timeoutMs,
                             const std::stop_token& stop) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    SocketCloser closer(fd);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return !connectedToItself(fd);
    if (errno != EINPROGRESS)
        return false; // refused, unreachable, ...: the attempt is over

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Round up, so a wait never ends a little before its time.
        const int slice = left <= 0 ? 0 : int(std::min<long long>(left + 1, kAbortSliceMs));
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return false;
            return err == 0 && (p.revents & POLLOUT) && !connectedToItself(fd);
        }
        if (rc < 0 && errno != EINTR)
            return false;
        if (stop.stop_requested())
            return false;
        if (Clock::now() >= deadline)
            return false; // still pending: abandoned
    }
}

bool PortProbe::connectedToItself(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void PortProbe::run(const std::stop_token& stop) {
    // The rows as they stand now; rows added later are not visited, rows
    // removed meanwhile are skipped, and sorting does not make a row be
    // visited twice.
    std::vector<uint64_t> ids;
    if (!handOff([&] {
            ids.reserve(size_t(m_model.count()));
            for (int i = 0; i < m_model.count(); ++i)
                ids.push_back(m_model.row(i).id);
        }))
        return;

    uint64_t rowsDone = 0;
    for (uint64_t id : ids) {
        if (m_portStop.load())
            break;
        bool exists = false;
        QString caption;
        int state = 0;
        ++rowsDone;
        if (!handOff([&] {
                m_display.setProgressOf(rowsDone, ids.size());
                const int at = m_model.indexOfId(id);
                if (at < 0)
                    return;
                exists = true;
                caption = m_model.row(at).caption;
                state = m_model.row(at).stateImage;
            }))
            return;
        if (!exists || state != 1 || m_ports.isEmpty())
            continue;

        // Address as the system's dotted-text parser reads it. Any other
        // text is a host name (a list file may hold one), looked up as the
        // echo probe looked it up; a name that does not resolve gives all
        // ones and no connection is tried.
        in_addr parsed{};
        QByteArray text = caption.toLatin1();
        bool isAddress = !caption.isEmpty() && ::inet_aton(text.constData(), &parsed) != 0;
        if (!isAddress && !caption.isEmpty()) {
            text = HostAddress::resolveFirstIPv4(caption).toLatin1();
            isAddress = !text.isEmpty() && ::inet_aton(text.constData(), &parsed) != 0;
        }
        const uint32_t addr = isAddress ? ntohl(parsed.s_addr) : INADDR_NONE;
        in_addr shown{};
        shown.s_addr = htonl(addr);
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &shown, dotted, sizeof dotted);
        const QString ip = QString::fromLatin1(dotted);

        for (const QString& entry : m_ports) {
            const PortProbeStatus status{ip, entry, id};
            bool rowGone = false;
            if (!handOff([&] {
                    // The user removed the row: its remaining ports are not tried.
                    if (m_model.indexOfId(id) < 0) {
                        rowGone = true;
                        return;
                    }
                    if (OnScanning)
                        OnScanning(status);
                }))
                return;
            if (rowGone)
                break;
            const int port = PortEntryValue(entry);
            const bool open =
                isAddress && port >= 0 && probeTcpPort(addr, uint16_t(port), m_portTimeout, stop);
            if (stop.stop_requested())
                return;
            if (open && !handOff([&] {
                    if (OnPortOpen)
                        OnPortOpen(status);
                }))
                return;
            if (m_portStop.load())
                break;
        }
    }
    handOff([&] {
        if (OnDone)
            OnDone();
    });
}
