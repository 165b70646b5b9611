// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The kernel's IPv4 neighbour table (ARP cache), read through rtnetlink.
// Every reply is taken apart through the bounds-checked reader: a message or
// attribute whose declared length runs past what was received ends the read
// of that datagram, and nothing past it is ever touched.
class NeighbourTable {
public:
    // One row of the table that names an IPv4 address and a 6-byte
    // link-layer address.
    struct Entry {
        uint32_t address = 0; // network byte order
        std::array<uint8_t, 6> mac{};
        uint16_t state = 0; // NUD_* bits
        int32_t ifindex = 0;
    };

    // The same for the IPv6 table (neighbour discovery's).
    struct Entry6 {
        std::array<uint8_t, 16> address{};
        std::array<uint8_t, 6> mac{};
        uint16_t state = 0;
        int32_t ifindex = 0;
    };

    // What one datagram of a dump reply says about the dump.
    enum class Step {
        More,   // the dump goes on in the next datagram
        Done,   // NLMSG_DONE: the table is complete
        Failed, // an error from the kernel or a message that cannot be read
    };

    // Appends the usable rows of one received datagram to out. Messages of
    // other sequence numbers are skipped; rows of another family, without an
    // address of exactly 4 bytes or a link-layer address of exactly 6 bytes
    // are left out.
    static Step parse(const uint8_t* data, size_t size, uint32_t seq, std::vector<Entry>& out);
    // The same for the IPv6 table's rows (an address of exactly 16 bytes).
    static Step parse6(const uint8_t* data, size_t size, uint32_t seq, std::vector<Entry6>& out);

    // True for the states in which the link-layer address was confirmed
    // (reachable, stale, delay, probe, permanent); incomplete and failed rows
    // carry no address worth showing.
    static bool confirmed(uint16_t state);

    // Dumps the table; nullopt when no netlink socket can be had or the
    // kernel's reply cannot be read. Blocks for a short, bounded time: call
    // it off the UI thread.
    static std::optional<std::vector<Entry>> read();
    static std::optional<std::vector<Entry6>> read6();

    // The dump request for a sequence number (exposed for the tests).
    static std::vector<uint8_t> dumpRequest(uint32_t seq, uint8_t family = AF_INET);
};
