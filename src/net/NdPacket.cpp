// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/NdPacket.h"

#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"

#include <algorithm>

namespace {

QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// An option of 8 bytes that carries a 6-byte link-layer address.
void linkLayerOption(ByteWriter& w, uint8_t type, const MacAddress& mac) {
    w.u8(type).u8(1).bytes(bytesOf(mac.data(), mac.size()));
}

} // namespace

QByteArray NdPacket::solicitation(const std::array<uint8_t, 16>& target, const MacAddress& source) {
    ByteWriter w;
    w.u8(SolicitationType).u8(0).u16be(0).u16be(0).u16be(0);
    w.bytes(bytesOf(target.data(), target.size()));
    linkLayerOption(w, SourceLinkLayerOption, source);
    return w.data();
}

QByteArray NdPacket::advertisement(const Advertisement& a) {
    ByteWriter w;
    w.u8(AdvertisementType).u8(a.code).u16be(0).u8(a.flags).u8(0).u16be(0);
    w.bytes(bytesOf(a.target.data(), a.target.size()));
    if (a.mac)
        linkLayerOption(w, TargetLinkLayerOption, *a.mac);
    return w.data();
}

std::optional<NdPacket::Advertisement> NdPacket::parseAdvertisement(const uint8_t* data,
                                                                    size_t size) {
    const ByteReader r(data, size);
    const auto type = r.u8(0);
    const auto code = r.u8(1);
    const auto flags = r.u8(4);
    const uint8_t* target = r.bytes(8, 16);
    if (!type || !code || !flags || !target || *type != AdvertisementType)
        return std::nullopt;
    Advertisement a;
    a.code = *code;
    a.flags = *flags;
    std::copy(target, target + 16, a.target.begin());
    // Options run to the end of the message, each a multiple of 8 bytes.
    size_t pos = HeaderSize;
    while (pos < size) {
        const auto optionType = r.u8(pos);
        const auto units = r.u8(pos + 1);
        if (!optionType || !units || *units == 0 || !r.fits(pos, size_t(*units) * 8))
            return std::nullopt;
        if (*optionType == TargetLinkLayerOption && *units == 1) {
            MacAddress mac{};
            const uint8_t* value = r.bytes(pos + 2, 6);
            std::copy(value, value + 6, mac.begin());
            a.mac = mac;
        }
        pos += size_t(*units) * 8;
    }
    return a;
}

std::array<uint8_t, 16> NdPacket::solicitedNode(const std::array<uint8_t, 16>& target) {
    std::array<uint8_t, 16> group{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF};
    group[13] = target[13];
    group[14] = target[14];
    group[15] = target[15];
    return group;
}
