// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IpAddress.h"

#include "platform/HostAddress.h"

#include <QHashFunctions>

#include <cstring>

Ipv4Address IpAddress::ipv4() const {
    if (const Ipv4Address* a = std::get_if<Ipv4Address>(&m_address))
        return *a;
    return Ipv4Address();
}

const Ipv6Address& IpAddress::ipv6() const {
    static const Ipv6Address any;
    if (const Ipv6Address* a = std::get_if<Ipv6Address>(&m_address))
        return *a;
    return any;
}

QString IpAddress::toString() const {
    return isIpv4() ? ipv4().toString() : ipv6().toString();
}

namespace {

// Whether text can be an IPv6 address's canonical form at all, before it is
// read: lower-case hex digits, ":" and "." up to a zone, two colons at
// least. Host names and most other captions fail here without a parse.
bool maybeCanonicalIpv6(QStringView text) {
    int colons = 0;
    for (QChar c : text) {
        if (c == u'%')
            break;
        if (c == u':')
            ++colons;
        else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'.'))
            return false;
    }
    return colons >= 2;
}

} // namespace

std::optional<IpAddress> IpAddress::fromCanonical(QStringView text) {
    if (const std::optional<Ipv4Address> v4 = Ipv4Address::fromCanonical(text))
        return IpAddress(*v4);
    if (!maybeCanonicalIpv6(text))
        return std::nullopt;
    const QString whole = text.toString();
    Result<Ipv6Address> v6 = Ipv6Address::parse(whole);
    if (!v6 || v6->toString() != whole)
        return std::nullopt;
    return IpAddress(std::move(v6).value());
}

std::optional<IpAddress> IpAddress::fromCanonicalUtf8(const char* data, qsizetype size) {
    if (const std::optional<Ipv4Address> v4 = Ipv4Address::fromCanonicalUtf8(data, size))
        return IpAddress(*v4);
    // Canonical IPv6 texts are ASCII up to the zone; the rest is read as text.
    if (!data || !std::memchr(data, ':', size_t(size)))
        return std::nullopt;
    return fromCanonical(QString::fromUtf8(data, size));
}

std::strong_ordering operator<=>(const IpAddress& a, const IpAddress& b) {
    if (a.isIpv4() != b.isIpv4())
        return a.isIpv4() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.isIpv4())
        return a.ipv4() <=> b.ipv4();
    return a.ipv6() <=> b.ipv6();
}

size_t qHash(const IpAddress& address, size_t seed) {
    if (address.isIpv4())
        return qHash(address.ipv4().toHostOrder(), seed);
    const Ipv6Address& a = address.ipv6();
    return qHash(a.zone(), qHashBits(a.bytes().data(), a.bytes().size(), seed));
}

Result<Ipv4Range> Ipv4Range::fromTypedEnds(const QString& startText, const QString& endText) {
    // Keys hold only blanks, digits and dots at fixed places, so their plain
    // character order is the numeric order; a text that is no address has
    // the empty key and comes first.
    const bool inOrder = QString::compare(Ipv4Address::sortKey(startText),
                                          Ipv4Address::sortKey(endText), Qt::CaseSensitive) < 0;
    // The first end is read first, so a failure names it.
    const QString& firstText = inOrder ? startText : endText;
    const QString& lastText = inOrder ? endText : startText;
    const Result<Ipv4Address> first = Ipv4Address::fromTypedText(firstText);
    if (!first)
        return Unexpected(first.error());
    const Result<Ipv4Address> last = Ipv4Address::fromTypedText(lastText);
    if (!last)
        return Unexpected(last.error());
    return Ipv4Range{*first, *last};
}

QString Ipv4Range::toString() const {
    return first.toString() + u'-' + last.toString();
}

Result<void> checkScanRangeSize(const Ipv4Range& range) {
    if (range.size() <= MaxScanRangeSize)
        return {};
    return failure(QStringLiteral("The range %1 - %2 holds %3 addresses; a scan takes at "
                                  "most %4 (a /8)")
                       .arg(range.first.toString(), range.last.toString())
                       .arg(range.size())
                       .arg(MaxScanRangeSize));
}

QString localHostAddress(const LocalHostLookups& lookups) {
    const QString name = lookups.hostName();
    const QString addr = name.isEmpty() ? QString() : lookups.resolveFirstIPv4(name);
    // Linux often maps its own name to a loopback address, and containers and
    // fresh installs often do not know their own name at all; the adapter's
    // address is then what the user means by "this host".
    if (addr.isEmpty() || addr.startsWith(QLatin1String("127."))) {
        const QString adapter = lookups.firstNonLoopbackIPv4();
        if (!adapter.isEmpty())
            return adapter;
    }
    return addr;
}

QString localHostAddress() {
    return localHostAddress(LocalHostLookups{&HostAddress::localHostName,
                                             &HostAddress::resolveFirstIPv4,
                                             &HostAddress::firstNonLoopbackIPv4});
}
