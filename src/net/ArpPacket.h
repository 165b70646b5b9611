// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

using MacAddress = std::array<uint8_t, 6>;

// "02-4B-00-00-00-0A": how the program writes a MAC everywhere.
QString macAddressText(const MacAddress& mac);

// An Ethernet/IPv4 ARP message as an AF_PACKET datagram socket hands it
// over: the ARP header and its four addresses, without the Ethernet header.
// Addresses are kept as they travel: IPv4 addresses in network order.
struct ArpPacket {
    static constexpr uint16_t Request = 1;
    static constexpr uint16_t Reply = 2;
    // Hardware type Ethernet, protocol IPv4, their address lengths.
    static constexpr uint16_t EthernetType = 1;
    static constexpr uint16_t Ipv4Type = 0x0800;
    static constexpr size_t Size = 28;

    uint16_t op = 0;
    MacAddress senderMac{};
    uint32_t senderIp = 0;
    MacAddress targetMac{};
    uint32_t targetIp = 0;

    // The request "who has targetIp" from senderMac/senderIp; its target MAC
    // is left zero, as the asker does not know it.
    static QByteArray request(const MacAddress& senderMac, uint32_t senderIp, uint32_t targetIp);
    // Any message of this shape (tests forge replies with it).
    static QByteArray build(const ArpPacket& packet);
    // Nothing for a message that is short or not Ethernet/IPv4 (other
    // hardware or protocol type or address lengths). Bytes past the message
    // (the padding of a minimum-size frame) are ignored.
    static std::optional<ArpPacket> parse(const uint8_t* data, size_t size);

    // All zeros, or the group bit set (broadcast and multicast): never the
    // address of one host's interface.
    static bool isUnicast(const MacAddress& mac);
};
