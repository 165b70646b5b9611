// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpPacket.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ifaddrs;

// One IPv4 address of an interface that ARP can be spoken on.
struct ArpInterface {
    int ifindex = 0;
    QString name;
    uint32_t address = 0; // network order
    int prefix = 0;
    MacAddress mac{};

    // True when target (network order) lies in this address's subnet.
    bool holds(uint32_t target) const;
};

// One IPv4 address of a network interface, whatever its kind.
struct InterfaceAddress {
    int ifindex = 0;
    QString name;
    uint32_t address = 0; // network order
    int prefix = 0;
    unsigned flags = 0; // IFF_UP, IFF_LOOPBACK, IFF_NOARP...
    // The interface's hardware address when it has a 6-byte unicast one.
    std::optional<MacAddress> mac;
};

// The index and unicast hardware address of each interface, by name, from
// the AF_PACKET entries of a getifaddrs() list.
struct InterfaceLink {
    int ifindex = 0;
    std::optional<MacAddress> mac;
};
std::map<std::string, InterfaceLink> interfaceLinks(const ifaddrs* all);

// Every IPv4 address of every interface, one entry per address (an
// interface with two addresses is listed twice). Empty when the adapter
// table cannot be read. Reads the table anew on every call.
std::vector<InterfaceAddress> interfaceAddresses();

// Every IPv4 address of every interface that is up, broadcast-capable, not
// loopback, not point-to-point, does not have ARP turned off and has a
// 6-byte unicast hardware address; one entry per address, so an interface
// with two addresses is listed twice. Empty when the adapter table cannot
// be read. Reads the table anew on every call.
std::vector<ArpInterface> arpInterfaces();

// The interface whose subnet holds target (network order), the most
// specific one when several do; nothing when none does.
std::optional<ArpInterface> interfaceFor(uint32_t target, const std::vector<ArpInterface>& all);
