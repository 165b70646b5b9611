// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpPacket.h"
#include "net/Ipv6Endpoint.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One IPv6 address of a network interface, whatever its kind.
struct Ipv6InterfaceAddress {
    int ifindex = 0;
    QString name;
    std::array<uint8_t, 16> address{};
    int prefix = 0;
    unsigned flags = 0; // IFF_UP, IFF_LOOPBACK, IFF_NOARP...
    // The interface's hardware address when it has a 6-byte unicast one.
    std::optional<MacAddress> mac;
    // fe80::/10: valid on its own link only.
    bool linkLocal = false;

    // True when target lies in this address's prefix.
    bool holds(const std::array<uint8_t, 16>& target) const;
};

// Every IPv6 address of every interface, one entry per address (an
// interface has its link-local address beside any others). Empty when the
// adapter table cannot be read. Reads the table anew on every call.
std::vector<Ipv6InterfaceAddress> ipv6InterfaceAddresses();

// Of all, the addresses that neighbour discovery can be spoken from: of an
// interface that is up, not loopback, not point-to-point, with ARP (and so
// neighbour discovery) not turned off and a 6-byte unicast hardware address.
std::vector<Ipv6InterfaceAddress> ndCapable(const std::vector<Ipv6InterfaceAddress>& all);

// The address of all whose on-link prefix holds target, the most specific
// one when several do; for a link-local target, one of the interface its
// scope id names (nothing without a scope id). Nothing when none fits.
std::optional<Ipv6InterfaceAddress> ipv6InterfaceFor(const Ipv6Endpoint& target,
                                                     const std::vector<Ipv6InterfaceAddress>& all);
