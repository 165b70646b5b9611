// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

// An IPv6 address as the probe kinds take it: its 16 bytes in network order
// and the interface index a link-local (or link-scope multicast) address is
// reached through (0: none, for every other address). Names of interfaces
// are turned into indexes before a sweep begins, never per probe.
struct Ipv6Endpoint {
    std::array<uint8_t, 16> bytes{};
    uint32_t scopeId = 0;

    sockaddr_in6 toSockaddr(uint16_t port = 0) const {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        std::memcpy(&sa.sin6_addr, bytes.data(), bytes.size());
        sa.sin6_scope_id = scopeId;
        return sa;
    }
    static Ipv6Endpoint fromSockaddr(const sockaddr_in6& sa) {
        Ipv6Endpoint e;
        std::memcpy(e.bytes.data(), &sa.sin6_addr, e.bytes.size());
        e.scopeId = sa.sin6_scope_id;
        return e;
    }

    friend bool operator==(const Ipv6Endpoint&, const Ipv6Endpoint&) = default;
};
