// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ArpPacket.h"

#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t MacLength = 6;
constexpr uint8_t Ipv4Length = 4;

void writeMac(ByteWriter& w, const MacAddress& mac) {
    for (uint8_t b : mac)
        w.u8(b);
}

// The address's bytes in the order they sit in memory, which is network order.
void writeIp(ByteWriter& w, uint32_t ip) {
    uint8_t bytes[4];
    std::memcpy(bytes, &ip, 4);
    for (uint8_t b : bytes)
        w.u8(b);
}

} // namespace

QByteArray ArpPacket::build(const ArpPacket& p) {
    ByteWriter w;
    w.u16be(EthernetType).u16be(Ipv4Type).u8(MacLength).u8(Ipv4Length).u16be(p.op);
    writeMac(w, p.senderMac);
    writeIp(w, p.senderIp);
    writeMac(w, p.targetMac);
    writeIp(w, p.targetIp);
    return w.data();
}

QByteArray ArpPacket::request(const MacAddress& senderMac, uint32_t senderIp, uint32_t targetIp) {
    ArpPacket p;
    p.op = Request;
    p.senderMac = senderMac;
    p.senderIp = senderIp;
    p.targetIp = targetIp;
    return build(p);
}

std::optional<ArpPacket> ArpPacket::parse(const uint8_t* data, size_t size) {
    const ByteReader r(data, size);
    if (!r.fits(0, Size) || r.u16be(0) != EthernetType || r.u16be(2) != Ipv4Type ||
        r.u8(4) != MacLength || r.u8(5) != Ipv4Length)
        return std::nullopt;
    ArpPacket p;
    p.op = *r.u16be(6);
    std::memcpy(p.senderMac.data(), r.bytes(8, 6), 6);
    std::memcpy(&p.senderIp, r.bytes(14, 4), 4);
    std::memcpy(p.targetMac.data(), r.bytes(18, 6), 6);
    std::memcpy(&p.targetIp, r.bytes(24, 4), 4);
    return p;
}

QString macAddressText(const MacAddress& mac) {
    QString text;
    text.reserve(17);
    for (size_t k = 0; k < mac.size(); ++k) {
        if (k > 0)
            text += u'-';
        text += QStringLiteral("%1").arg(mac[k], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

bool ArpPacket::isUnicast(const MacAddress& mac) {
    const bool zero = std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
    return !zero && (mac[0] & 0x01) == 0;
}
