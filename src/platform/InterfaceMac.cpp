// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/InterfaceMac.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

std::vector<InterfaceMac::Entry> InterfaceMac::list() {
    std::vector<Entry> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return out;
    // The link-layer address comes as an AF_PACKET entry of its own.
    std::map<std::string, std::array<uint8_t, 6>> macs;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        std::array<uint8_t, 6> mac;
        std::memcpy(mac.data(), ll->sll_addr, 6);
        if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; }))
            continue;
        macs[a->ifa_name] = mac;
    }
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name)
            continue;
        // An address with a label ("eth0:1") belongs to the interface before the colon.
        std::string name = a->ifa_name;
        name = name.substr(0, name.find(':'));
        const auto it = macs.find(name);
        if (it == macs.end())
            continue;
        Entry e;
        e.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        e.mac = it->second;
        out.push_back(e);
    }
    ::freeifaddrs(all);
    return out;
}
