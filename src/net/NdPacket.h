// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ArpPacket.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The two neighbour discovery messages (RFC 4861) the ND probe speaks, as a
// raw ICMPv6 socket hands them over: the ICMPv6 message without the IPv6
// header. The kernel writes and checks the ICMPv6 checksum of such a
// socket, so a solicitation leaves it zero and a received message has had
// it verified.
struct NdPacket {
    static constexpr uint8_t SolicitationType = 135;
    static constexpr uint8_t AdvertisementType = 136;
    // ICMPv6 header, reserved or flags word, target address.
    static constexpr size_t HeaderSize = 24;
    // Options: source and target link-layer address.
    static constexpr uint8_t SourceLinkLayerOption = 1;
    static constexpr uint8_t TargetLinkLayerOption = 2;
    // The flags of an advertisement, in its first byte after the checksum.
    static constexpr uint8_t RouterFlag = 0x80;
    static constexpr uint8_t SolicitedFlag = 0x40;
    static constexpr uint8_t OverrideFlag = 0x20;

    // A Neighbor Advertisement as read.
    struct Advertisement {
        uint8_t code = 0;
        uint8_t flags = 0;
        std::array<uint8_t, 16> target{};
        // The target link-layer address option, when it is there and holds
        // 6 bytes.
        std::optional<MacAddress> mac;
    };

    // The solicitation for target, carrying source as its source
    // link-layer address option.
    static QByteArray solicitation(const std::array<uint8_t, 16>& target, const MacAddress& source);
    // Any advertisement of this shape (tests forge them with it); mac, when
    // set, goes into a target link-layer address option.
    static QByteArray advertisement(const Advertisement& a);
    // Nothing for a message that is not an advertisement, is short, or
    // whose options do not fit it or have a length of 0.
    static std::optional<Advertisement> parseAdvertisement(const uint8_t* data, size_t size);

    // ff02::1:ffXX:XXXX, the group a host of target listens on for its
    // solicitations.
    static std::array<uint8_t, 16> solicitedNode(const std::array<uint8_t, 16>& target);
    static bool isMulticast(const std::array<uint8_t, 16>& address) { return address[0] == 0xFF; }
};
