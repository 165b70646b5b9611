// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/CanonicalTargets.h"

#include "model/IpAddress.h"
#include "model/TargetList.h"

#include <algorithm>
#include <optional>

namespace {

// A range given backwards: the window orders the two ends of its range, so
// the other order means the same addresses.
std::optional<QString> backwardsRange(const QString& text) {
    const qsizetype dash = text.indexOf(u'-');
    if (dash <= 0)
        return std::nullopt;
    const std::optional<Ipv4Address> a = Ipv4Address::fromDottedQuad(text.left(dash));
    const std::optional<Ipv4Address> b = Ipv4Address::fromDottedQuad(text.mid(dash + 1));
    if (!a || !b)
        return std::nullopt;
    return Ipv4Range{std::min(*a, *b), std::max(*a, *b)}.toString();
}

QString canonical(const QString& given) {
    const QString text = given.trimmed();
    if (const Result<Target> parsed = TargetList::parse(text)) {
        const Target& t = *parsed;
        switch (t.kind) {
        case Target::Kind::Address:
            return t.first.toString();
        case Target::Kind::Range:
            return Ipv4Range{t.first, t.last}.toString();
        case Target::Kind::Block:
            return t.first.toString() + u'/' + QString::number(t.prefix);
        case Target::Kind::HostName:
            return text.toLower();
        // IPv6 addresses as the program writes them, zones kept.
        case Target::Kind::Ipv6Address:
        case Target::Kind::LinkAllNodes:
            return t.firstIpv6.toString();
        case Target::Kind::Ipv6Range:
            return t.firstIpv6.toString() + u'-' + t.lastIpv6.toString();
        case Target::Kind::Ipv6Block:
            return t.firstIpv6.toString() + u'/' + QString::number(t.prefix);
        }
    } else if (std::optional<QString> r = backwardsRange(text)) {
        return *r;
    }
    return text;
}

} // namespace

QStringList canonicalTargets(const QStringList& targets) {
    QStringList out;
    out.reserve(targets.size());
    for (const QString& t : targets)
        out << canonical(t);
    return out;
}

QString targetKey(const QStringList& targets) {
    return canonicalTargets(targets).join(u'\n');
}
