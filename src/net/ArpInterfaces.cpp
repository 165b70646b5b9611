// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ArpInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>

namespace {

uint32_t maskOf(int prefix) {
    return prefix <= 0 ? 0 : htonl(prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
}

int prefixOf(uint32_t mask) {
    return __builtin_popcount(mask);
}

} // namespace

bool ArpInterface::holds(uint32_t target) const {
    const uint32_t mask = maskOf(prefix);
    return (target & mask) == (address & mask);
}

std::map<std::string, InterfaceLink> interfaceLinks(const ifaddrs* all) {
    std::map<std::string, InterfaceLink> links;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        InterfaceLink link;
        link.ifindex = ll->sll_ifindex;
        if (ll->sll_halen == 6) {
            MacAddress mac{};
            std::memcpy(mac.data(), ll->sll_addr, 6);
            if (ArpPacket::isUnicast(mac))
                link.mac = mac;
        }
        links[a->ifa_name] = link;
    }
    return links;
}

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return out;
    // The hardware address and index come in an AF_PACKET entry of their own.
    const std::map<std::string, InterfaceLink> links = interfaceLinks(all);
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || !a->ifa_name)
            continue;
        // An address with a label ("eth0:1") belongs to the interface before the colon.
        std::string name = a->ifa_name;
        name = name.substr(0, name.find(':'));
        InterfaceAddress e;
        const auto it = links.find(name);
        if (it != links.end()) {
            e.ifindex = it->second.ifindex;
            e.mac = it->second.mac;
        } else {
            e.ifindex = int(::if_nametoindex(name.c_str()));
        }
        e.name = QString::fromStdString(name);
        e.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        e.prefix = prefixOf(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        e.flags = a->ifa_flags;
        out.push_back(e);
    }
    ::freeifaddrs(all);
    return out;
}

std::vector<ArpInterface> arpInterfaces() {
    std::vector<ArpInterface> out;
    constexpr unsigned Unwanted = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP;
    for (const InterfaceAddress& a : interfaceAddresses()) {
        if (!(a.flags & IFF_UP) || !(a.flags & IFF_BROADCAST) || (a.flags & Unwanted) || !a.mac)
            continue;
        ArpInterface e;
        e.ifindex = a.ifindex;
        e.name = a.name;
        e.address = a.address;
        e.prefix = a.prefix;
        e.mac = *a.mac;
        out.push_back(e);
    }
    return out;
}

std::optional<ArpInterface> interfaceFor(uint32_t target, const std::vector<ArpInterface>& all) {
    std::optional<ArpInterface> best;
    for (const ArpInterface& i : all) {
        if (i.holds(target) && (!best || i.prefix > best->prefix))
            best = i;
    }
    return best;
}
