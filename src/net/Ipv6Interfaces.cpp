// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Ipv6Interfaces.h"

#include "net/ArpInterfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

int prefixOf(const sockaddr_in6& mask) {
    int bits = 0;
    for (int i = 0; i < 16; ++i)
        bits += __builtin_popcount(mask.sin6_addr.s6_addr[i]);
    return bits;
}

bool isLinkLocal(const std::array<uint8_t, 16>& a) {
    return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
}

} // namespace

bool Ipv6InterfaceAddress::holds(const std::array<uint8_t, 16>& target) const {
    const int bits = std::clamp(prefix, 0, 128);
    const int whole = bits / 8;
    if (std::memcmp(target.data(), address.data(), size_t(whole)) != 0)
        return false;
    if (bits % 8 == 0)
        return true;
    const auto mask = uint8_t(0xFF << (8 - bits % 8));
    return (target[size_t(whole)] & mask) == (address[size_t(whole)] & mask);
}

std::vector<Ipv6InterfaceAddress> ipv6InterfaceAddresses() {
    std::vector<Ipv6InterfaceAddress> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return out;
    // The hardware address and index come in an AF_PACKET entry of their own.
    const std::map<std::string, InterfaceLink> links = interfaceLinks(all);
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || !a->ifa_name)
            continue;
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        Ipv6InterfaceAddress e;
        const std::string name = a->ifa_name;
        const auto it = links.find(name);
        if (it != links.end()) {
            e.ifindex = it->second.ifindex;
            e.mac = it->second.mac;
        } else {
            e.ifindex = int(::if_nametoindex(name.c_str()));
        }
        e.name = QString::fromStdString(name);
        std::memcpy(e.address.data(), &sa->sin6_addr, 16);
        e.prefix = a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET6
                       ? prefixOf(*reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask))
                       : 128;
        e.flags = a->ifa_flags;
        e.linkLocal = isLinkLocal(e.address);
        out.push_back(e);
    }
    ::freeifaddrs(all);
    return out;
}

std::vector<Ipv6InterfaceAddress> ndCapable(const std::vector<Ipv6InterfaceAddress>& all) {
    std::vector<Ipv6InterfaceAddress> out;
    constexpr unsigned Unwanted = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP;
    for (const Ipv6InterfaceAddress& a : all) {
        if ((a.flags & IFF_UP) && !(a.flags & Unwanted) && a.mac && a.ifindex > 0)
            out.push_back(a);
    }
    return out;
}

std::optional<Ipv6InterfaceAddress> ipv6InterfaceFor(const Ipv6Endpoint& target,
                                                     const std::vector<Ipv6InterfaceAddress>& all) {
    std::optional<Ipv6InterfaceAddress> best;
    if (isLinkLocal(target.bytes)) {
        // Every interface has fe80::/64: only the scope says which link is meant.
        if (target.scopeId == 0)
            return best;
        for (const Ipv6InterfaceAddress& i : all) {
            if (i.ifindex != int(target.scopeId))
                continue;
            // Its own link-local address first: the one neighbour discovery speaks from.
            if (!best || (i.linkLocal && !best->linkLocal))
                best = i;
        }
        return best;
    }
    for (const Ipv6InterfaceAddress& i : all) {
        if (i.linkLocal || !i.holds(target.bytes))
            continue;
        if (target.scopeId != 0 && i.ifindex != int(target.scopeId))
            continue;
        if (!best || i.prefix > best->prefix)
            best = i;
    }
    return best;
}
