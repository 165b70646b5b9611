// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/LocalSubnet.h"

#include "net/ArpInterfaces.h"

#include <net/if.h>

std::vector<Ipv4Subnet> localSubnets() {
    std::vector<Ipv4Subnet> out;
    for (const InterfaceAddress& a : interfaceAddresses()) {
        if ((a.flags & IFF_LOOPBACK) || !(a.flags & IFF_UP))
            continue;
        const uint32_t mask = a.prefix <= 0 ? 0 : a.prefix >= 32 ? ~0u : ~(~0u >> a.prefix);
        out.push_back({Ipv4Address::fromNetworkOrder(a.address), Ipv4Address(mask)});
    }
    return out;
}

const Ipv4Subnet* localSubnetOf(Ipv4Address candidate, const std::vector<Ipv4Subnet>& subnets) {
    const uint32_t c = candidate.toHostOrder();
    for (const Ipv4Subnet& s : subnets) {
        const uint32_t mask = s.mask.toHostOrder();
        if ((c & mask) == (s.address.toHostOrder() & mask))
            return &s;
    }
    return nullptr;
}

bool isInLocalSubnets(Ipv4Address candidate, const std::vector<Ipv4Subnet>& subnets) {
    return localSubnetOf(candidate, subnets) != nullptr;
}
