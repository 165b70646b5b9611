// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IpAddress.h"

#include "platform/HostAddress.h"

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
