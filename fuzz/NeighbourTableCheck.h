// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Properties the neighbour table reader keeps for any datagram, shared by
// the fuzz target and the test that replays its corpus. The first four bytes
// of an input are the sequence number the reader expects; the rest is the
// datagram.

#include "platform/NeighbourTable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Returns what went wrong, or nullptr when every property holds.
inline const char* checkNeighbourTable(const uint8_t* data, size_t size) {
    uint32_t seq = 0;
    if (size >= 4) {
        std::memcpy(&seq, data, 4);
        data += 4;
        size -= 4;
    }
    // A copy of exactly the datagram's size, so a read past it is caught by
    // AddressSanitizer.
    const std::vector<uint8_t> exact(data, data + size);
    std::vector<NeighbourTable::Entry> entries;
    const NeighbourTable::Step step =
        NeighbourTable::parse(exact.data(), exact.size(), seq, entries);
    // Every row takes at least a header, a ndmsg and two attributes.
    if (entries.size() > size / 40)
        return "more rows than the datagram can hold";
    if (step != NeighbourTable::Step::More && step != NeighbourTable::Step::Done &&
        step != NeighbourTable::Step::Failed)
        return "no defined end";
    // Parsing the same bytes again gives the same rows.
    std::vector<NeighbourTable::Entry> again;
    if (NeighbourTable::parse(exact.data(), exact.size(), seq, again) != step ||
        again.size() != entries.size())
        return "not deterministic";
    for (size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].address != again[k].address || entries[k].mac != again[k].mac)
            return "not deterministic";
    }
    return nullptr;
}
