// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NeighbourTable.h"

#include "platform/ByteReader.h"
#include "platform/NetlinkReading.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using netlink::align4;
using netlink::HeaderSize;
using netlink::nativeAt;
using netlink::NdmsgSize;

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The family's table rows of one datagram: Entry for AF_INET, Entry6 for
// AF_INET6.
template <typename E> constexpr uint8_t familyOf();
template <> constexpr uint8_t familyOf<NeighbourTable::Entry>() {
    return AF_INET;
}
template <> constexpr uint8_t familyOf<NeighbourTable::Entry6>() {
    return AF_INET6;
}

template <typename E>
NeighbourTable::Step parseAs(const uint8_t* data, size_t size, uint32_t seq, std::vector<E>& out) {
    using Step = NeighbourTable::Step;
    const ByteReader r(data, size);
    size_t pos = 0;
    while (r.fits(pos, HeaderSize)) {
        const auto len = nativeAt<uint32_t>(r, pos);
        const auto type = nativeAt<uint16_t>(r, pos + 4);
        const auto msgSeq = nativeAt<uint32_t>(r, pos + 8);
        if (!len || !type || !msgSeq || *len < HeaderSize || !r.fits(pos, *len))
            return Step::Failed;
        const size_t end = pos + *len;
        if (*msgSeq == seq) {
            switch (*type) {
            case NLMSG_DONE:
                return Step::Done;
            case NLMSG_ERROR: {
                // An acknowledgement (error 0) ends the exchange too; a
                // message too short to hold the error code is an error.
                const auto error = nativeAt<int32_t>(r, pos + HeaderSize);
                return error && *len >= HeaderSize + 4 && *error == 0 ? Step::Done : Step::Failed;
            }
            case NLMSG_OVERRUN:
                return Step::Failed;
            case RTM_NEWNEIGH: {
                if (*len < HeaderSize + NdmsgSize)
                    break;
                const auto family = r.u8(pos + HeaderSize);
                const auto ifindex = nativeAt<int32_t>(r, pos + HeaderSize + 4);
                const auto state = nativeAt<uint16_t>(r, pos + HeaderSize + 8);
                if (!family || !ifindex || !state || *family != familyOf<E>())
                    break;
                std::optional<uint32_t> address;
                std::optional<std::array<uint8_t, 16>> address6;
                std::optional<std::array<uint8_t, 6>> mac;
                if (!netlink::readNeighbourAttributes(r, pos + HeaderSize + align4(NdmsgSize), end,
                                                      address, address6, mac))
                    return Step::Failed;
                E e;
                if constexpr (familyOf<E>() == AF_INET) {
                    if (!address)
                        break;
                    e.address = *address;
                } else {
                    if (!address6)
                        break;
                    e.address = *address6;
                }
                if (mac) {
                    e.mac = *mac;
                    e.state = *state;
                    e.ifindex = *ifindex;
                    out.push_back(e);
                }
                break;
            }
            default:
                break;
            }
        }
        // The last message of a datagram need not be padded.
        pos += std::min(align4(*len), size - pos);
    }
    // Bytes too few for a header: the datagram was cut.
    return pos == size ? Step::More : Step::Failed;
}

template <typename E> std::optional<std::vector<E>> readAs();

} // namespace

NeighbourTable::Step NeighbourTable::parse(const uint8_t* data, size_t size, uint32_t seq,
                                           std::vector<Entry>& out) {
    return parseAs(data, size, seq, out);
}

NeighbourTable::Step NeighbourTable::parse6(const uint8_t* data, size_t size, uint32_t seq,
                                            std::vector<Entry6>& out) {
    return parseAs(data, size, seq, out);
}

bool NeighbourTable::confirmed(uint16_t state) {
    return (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT)) != 0;
}

std::vector<uint8_t> NeighbourTable::dumpRequest(uint32_t seq, uint8_t family) {
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.body.ndm_family = family;
    const auto* p = reinterpret_cast<const uint8_t*>(&request);
    return std::vector<uint8_t>(p, p + sizeof request);
}

std::optional<std::vector<NeighbourTable::Entry>> NeighbourTable::read() {
    return readAs<Entry>();
}

std::optional<std::vector<NeighbourTable::Entry6>> NeighbourTable::read6() {
    return readAs<Entry6>();
}

namespace {

template <typename E> std::optional<std::vector<E>> readAs() {
    const Socket sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.fd() < 0)
        return std::nullopt;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return std::nullopt;

    const uint32_t seq =
        uint32_t(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF) | 1;
    const std::vector<uint8_t> request = NeighbourTable::dumpRequest(seq, familyOf<E>());
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd(), request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    std::vector<E> entries;
    // The kernel fills datagrams of about a page; a large buffer takes the
    // biggest it sends. Bounded in datagrams and in time: a table of a few
    // thousand rows takes a few dozen datagrams.
    std::vector<uint8_t> buffer(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int k = 0; k < 100000; ++k) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{sock.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        sockaddr_nl from{};
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(sock.fd(), &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        // A cut datagram would lose rows in the middle of the table.
        if (size_t(n) > buffer.size() || (msg.msg_flags & MSG_TRUNC))
            return std::nullopt;
        // Only the kernel speaks for the table.
        if (msg.msg_namelen < sizeof from || from.nl_pid != 0)
            continue;
        switch (parseAs(buffer.data(), size_t(n), seq, entries)) {
        case NeighbourTable::Step::Done:
            return entries;
        case NeighbourTable::Step::Failed:
            return std::nullopt;
        case NeighbourTable::Step::More:
            break;
        }
    }
    return std::nullopt;
}

} // namespace
