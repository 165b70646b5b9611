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

} // namespace

NeighbourTable::Step NeighbourTable::parse(const uint8_t* data, size_t size, uint32_t seq,
                                           std::vector<Entry>& out) {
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
                if (!family || !ifindex || !state || *family != AF_INET)
                    break;
                std::optional<uint32_t> address;
                std::optional<std::array<uint8_t, 6>> mac;
                if (!netlink::readNeighbourAttributes(r, pos + HeaderSize + align4(NdmsgSize), end,
                                                      address, mac))
                    return Step::Failed;
                if (address && mac) {
                    Entry e;
                    e.address = *address;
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

bool NeighbourTable::confirmed(uint16_t state) {
    return (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT)) != 0;
}

std::vector<uint8_t> NeighbourTable::dumpRequest(uint32_t seq) {
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.body.ndm_family = AF_INET;
    const auto* p = reinterpret_cast<const uint8_t*>(&request);
    return std::vector<uint8_t>(p, p + sizeof request);
}

std::optional<std::vector<NeighbourTable::Entry>> NeighbourTable::read() {
    const Socket sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.fd() < 0)
        return std::nullopt;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return std::nullopt;

    const uint32_t seq =
        uint32_t(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF) | 1;
    const std::vector<uint8_t> request = dumpRequest(seq);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd(), request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    std::vector<Entry> entries;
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
        switch (parse(buffer.data(), size_t(n), seq, entries)) {
        case Step::Done:
            return entries;
        case Step::Failed:
            return std::nullopt;
        case Step::More:
            break;
        }
    }
    return std::nullopt;
}
