// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Ipv6Address.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

bool isAsciiAlnum(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isZoneCharacter(QChar c) {
    return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'-';
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

Unexpected refused(const QString& text, const QString& why) {
    return failure(Ipv6Address::tr("'%1' is not an IPv6 address: %2").arg(text, why), EINVAL);
}

// An address has eight groups; a dotted IPv4 address ending it counts as two.
constexpr int GroupCount = 8;

// Reads the groups of one side of "::" (an empty side has none) onto
// groups. endsAddress: whether the side's last group is the address's last,
// the one place a dotted IPv4 address may stand (never before "::").
Result<void> readGroups(const QString& text, QStringView side, bool endsAddress,
                        std::vector<uint16_t>& groups) {
    if (side.isEmpty())
        return {};
    const QList<QStringView> fields = side.split(u':');
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QStringView field = fields[i];
        if (field.isEmpty())
            return refused(text,
                           Ipv6Address::tr("it has an empty group (only '::' stands for zeros)"));
        // Nothing can follow once there are too many groups: stop before
        // reading a long text to its end.
        if (groups.size() > size_t(GroupCount))
            break;
        if (field.contains(u'.')) {
            if (!endsAddress || i != fields.size() - 1)
                return refused(text, Ipv6Address::tr("the IPv4 address '%1' has to end the address")
                                         .arg(field.toString()));
            // Strict: no leading zeros, which some would read as octal.
            const std::optional<Ipv4Address> v4 = Ipv4Address::fromCanonical(field);
            if (!v4)
                return refused(
                    text,
                    Ipv6Address::tr("'%1' is not a dotted IPv4 address").arg(field.toString()));
            groups.push_back(uint16_t(v4->toHostOrder() >> 16));
            groups.push_back(uint16_t(v4->toHostOrder() & 0xffff));
            continue;
        }
        uint32_t value = 0;
        for (QChar c : field) {
            const int digit = hexValue(c);
            if (digit < 0)
                return refused(text,
                               Ipv6Address::tr("the character '%1' does not belong in an address")
                                   .arg(QString(c)));
            value = (value << 4) | uint32_t(digit);
        }
        if (field.size() > 4)
            return refused(
                text,
                Ipv6Address::tr("the group '%1' has more than 4 hex digits").arg(field.toString()));
        groups.push_back(uint16_t(value));
    }
    return {};
}

Result<void> checkZone(const QString& text, const QString& zone) {
    if (zone.isEmpty())
        return refused(text, Ipv6Address::tr("the zone after '%' is empty"));
    if (!Ipv6Address::isValidZone(zone))
        return refused(text, Ipv6Address::tr("the zone '%1' is not 1 to %2 letters, digits, '.', "
                                             "'_' or '-'")
                                 .arg(zone, QString::number(Ipv6Address::MaxZoneLength)));
    return {};
}

// Bytes from..from+7 as one number, the first the highest.
uint64_t halfOf(const Ipv6Address::Bytes& bytes, size_t from) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = (v << 8) | bytes[from + i];
    return v;
}

void setHalf(Ipv6Address::Bytes& bytes, size_t from, uint64_t v) {
    for (size_t i = 8; i-- > 0;) {
        bytes[from + i] = uint8_t(v & 0xff);
        v >>= 8;
    }
}

} // namespace

bool Ipv6Address::isValidZone(const QString& zone) {
    if (zone.isEmpty() || zone.size() > MaxZoneLength)
        return false;
    return std::all_of(zone.begin(), zone.end(), isZoneCharacter);
}

Ipv6Address Ipv6Address::fromIpv4Mapped(Ipv4Address address) {
    Bytes b{};
    b[10] = b[11] = 0xff;
    const uint32_t v = address.toHostOrder();
    b[12] = uint8_t(v >> 24);
    b[13] = uint8_t(v >> 16);
    b[14] = uint8_t(v >> 8);
    b[15] = uint8_t(v);
    return Ipv6Address(b);
}

Result<Ipv6Address> Ipv6Address::parse(const QString& text) {
    if (text.isEmpty())
        return failure(tr("an empty text is not an IPv6 address"), EINVAL);
    QStringView address(text);
    QString zone;
    if (const qsizetype percent = text.indexOf(u'%'); percent >= 0) {
        zone = text.mid(percent + 1);
        if (Result<void> checked = checkZone(text, zone); !checked)
            return Unexpected(std::move(checked).error());
        address = address.left(percent);
        if (address.isEmpty())
            return refused(text, tr("there is no address before the zone"));
    }

    const qsizetype gap = address.indexOf(QStringLiteral("::"));
    if (gap >= 0 && address.indexOf(QStringLiteral("::"), gap + 2) >= 0)
        return refused(text, tr("'::' may stand only once in an address"));

    std::vector<uint16_t> head;
    std::vector<uint16_t> tail;
    if (gap < 0) {
        if (Result<void> read = readGroups(text, address, true, head); !read)
            return Unexpected(std::move(read).error());
    } else {
        const QStringView after = address.mid(gap + 2);
        if (Result<void> read = readGroups(text, address.left(gap), false, head); !read)
            return Unexpected(std::move(read).error());
        if (Result<void> read = readGroups(text, after, true, tail); !read)
            return Unexpected(std::move(read).error());
    }

    const size_t given = head.size() + tail.size();
    if (given > size_t(GroupCount))
        return refused(text, tr("it has more than 8 groups"));
    if (gap < 0 && given < size_t(GroupCount))
        return refused(text,
                       tr("it has only %1 of the 8 groups and no '::' for the rest").arg(given));
    if (gap >= 0 && given == size_t(GroupCount))
        return refused(text, tr("it has 8 groups besides the '::', which stands for at least one"));

    Bytes bytes{};
    const auto put = [&bytes](size_t index, uint16_t value) {
        bytes[2 * index] = uint8_t(value >> 8);
        bytes[2 * index + 1] = uint8_t(value);
    };
    for (size_t i = 0; i < head.size(); ++i)
        put(i, head[i]);
    for (size_t i = 0; i < tail.size(); ++i)
        put(size_t(GroupCount) - tail.size() + i, tail[i]);
    return Ipv6Address(bytes, zone);
}

QString Ipv6Address::toString() const {
    QString out;
    if (isIpv4Mapped()) {
        out = QStringLiteral("::ffff:") + toIpv4()->toString();
    } else {
        // The longest run of zero groups, the first of equal ones; a single
        // zero group is written as 0.
        int runStart = -1;
        int runLength = 0;
        for (int i = 0; i < GroupCount;) {
            if (group(i) != 0) {
                ++i;
                continue;
            }
            int j = i;
            while (j < GroupCount && group(j) == 0)
                ++j;
            if (j - i > runLength) {
                runStart = i;
                runLength = j - i;
            }
            i = j;
        }
        if (runLength < 2)
            runStart = -1;
        for (int i = 0; i < GroupCount; ++i) {
            if (i == runStart) {
                out += QStringLiteral("::");
                i += runLength - 1;
                continue;
            }
            if (!out.isEmpty() && !out.endsWith(u':'))
                out += u':';
            out += QString::number(group(i), 16);
        }
    }
    if (hasZone())
        out += u'%' + m_zone;
    return out;
}

Ipv6Address Ipv6Address::withGroup(int index, uint16_t value) const {
    Bytes b = m_bytes;
    b[size_t(2 * index)] = uint8_t(value >> 8);
    b[size_t(2 * index + 1)] = uint8_t(value);
    return Ipv6Address(b, m_zone);
}

bool Ipv6Address::isLoopback() const {
    for (size_t i = 0; i < 15; ++i)
        if (m_bytes[i] != 0)
            return false;
    return m_bytes[15] == 1;
}

bool Ipv6Address::isAny() const {
    return m_bytes == Bytes{};
}

bool Ipv6Address::isIpv4Mapped() const {
    for (size_t i = 0; i < 10; ++i)
        if (m_bytes[i] != 0)
            return false;
    return m_bytes[10] == 0xff && m_bytes[11] == 0xff;
}

std::optional<Ipv4Address> Ipv6Address::toIpv4() const {
    if (!isIpv4Mapped())
        return std::nullopt;
    return Ipv4Address((uint32_t(m_bytes[12]) << 24) | (uint32_t(m_bytes[13]) << 16) |
                       (uint32_t(m_bytes[14]) << 8) | uint32_t(m_bytes[15]));
}

Ipv6Address Ipv6Address::blockFirst(int prefix) const {
    Bytes b = m_bytes;
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(prefix - 8 * i, 0, 8);
        b[size_t(i)] &= uint8_t(0xff00 >> keep);
    }
    return Ipv6Address(b, m_zone);
}

Ipv6Address Ipv6Address::blockLast(int prefix) const {
    Bytes b = m_bytes;
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(prefix - 8 * i, 0, 8);
        b[size_t(i)] |= uint8_t(0xff >> keep);
    }
    return Ipv6Address(b, m_zone);
}

std::optional<Ipv6Address> Ipv6Address::plus(uint64_t n) const {
    uint64_t high = halfOf(m_bytes, 0);
    const uint64_t low = halfOf(m_bytes, 8) + n;
    if (low < n) {
        if (high == UINT64_MAX)
            return std::nullopt;
        ++high;
    }
    Bytes b{};
    setHalf(b, 0, high);
    setHalf(b, 8, low);
    return Ipv6Address(b, m_zone);
}

std::optional<uint64_t> Ipv6Address::distance(const Ipv6Address& from, const Ipv6Address& to) {
    if (to.m_bytes < from.m_bytes)
        return std::nullopt;
    const uint64_t fromLow = halfOf(from.m_bytes, 8);
    const uint64_t toLow = halfOf(to.m_bytes, 8);
    const uint64_t borrow = toLow < fromLow ? 1 : 0;
    if (halfOf(to.m_bytes, 0) - halfOf(from.m_bytes, 0) - borrow != 0)
        return std::nullopt;
    return toLow - fromLow;
}

std::strong_ordering operator<=>(const Ipv6Address& a, const Ipv6Address& b) {
    if (const auto byBytes = a.m_bytes <=> b.m_bytes; byBytes != 0)
        return byBytes;
    return QString::compare(a.m_zone, b.m_zone) <=> 0;
}
