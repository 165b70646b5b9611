// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/LocalSubnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {
in_addr_t parseDotted(const QString& text) {
    return ::inet_addr(text.toLatin1().constData());
}
} // namespace

QString GetLocalSubnetMask() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString mask;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask)
            continue;
        if (a->ifa_flags & IFF_LOOPBACK)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* m = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
        if (::inet_ntop(AF_INET, &m->sin_addr, text, sizeof text))
            mask = QString::fromLatin1(text) + QLatin1Char('\r');
        break;
    }
    ::freeifaddrs(list);
    return mask;
}

bool IsInLocalSubnet(const QString& local, const QString& candidate, const QString& mask) {
    if (mask.isNull())
        return false;
    const in_addr_t m = parseDotted(mask);
    return (parseDotted(candidate) & m) == (parseDotted(local) & m);
}

bool IsInLocalSubnet(const QString& local, const QString& candidate) {
    return IsInLocalSubnet(local, candidate, GetLocalSubnetMask());
}

std::vector<Ipv4Subnet> GetLocalSubnets() {
    std::vector<Ipv4Subnet> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask)
            continue;
        if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP))
            continue;
        Ipv4Subnet s;
        s.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        s.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        out.push_back(s);
    }
    ::freeifaddrs(list);
    return out;
}

bool IsInLocalSubnets(const QString& candidate, const std::vector<Ipv4Subnet>& subnets) {
    return IsInLocalSubnets(uint32_t(parseDotted(candidate)), subnets);
}

bool IsInLocalSubnets(uint32_t c, const std::vector<Ipv4Subnet>& subnets) {
    for (const Ipv4Subnet& s : subnets) {
        if ((c & s.mask) == (s.address & s.mask))
            return true;
    }
    return false;
}
