// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/LocalSubnet.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<Ipv4Subnet> localSubnets() {
    std::vector<Ipv4Subnet> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask)
            continue;
        if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP))
            continue;
        auto networkOrder = [](const sockaddr* s) {
            return reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr;
        };
        out.push_back({Ipv4Address::fromNetworkOrder(networkOrder(a->ifa_addr)),
                       Ipv4Address::fromNetworkOrder(networkOrder(a->ifa_netmask))});
    }
    ::freeifaddrs(list);
    return out;
}

bool isInLocalSubnets(Ipv4Address candidate, const std::vector<Ipv4Subnet>& subnets) {
    const uint32_t c = candidate.toHostOrder();
    for (const Ipv4Subnet& s : subnets) {
        const uint32_t mask = s.mask.toHostOrder();
        if ((c & mask) == (s.address.toHostOrder() & mask))
            return true;
    }
    return false;
}
