// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/TargetList.h"

#include "platform/HostAddress.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

QString notATarget(const QString& text) {
    return TargetList::tr("'%1' is not an IPv4 address, a range (such as 10.0.0.1-40), a block "
                          "(such as 10.0.0.0/24) or a host name")
        .arg(text);
}

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// One to `maxDigits` ASCII digits, nothing else.
std::optional<int> smallNumber(QStringView text, int maxDigits) {
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Labels of letters, digits and inner hyphens, 1 to 63 characters, joined
// by dots; 253 characters at most.
bool isHostName(const QString& text) {
    if (text.size() > 253)
        return false;
    for (QStringView label : QStringView(text).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label)
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
                return false;
    }
    return true;
}

// Numbers in 0..n whose last field is 0 or 255.
uint64_t skippedUpTo(uint64_t n) {
    return (n / 256 + 1) + (n + 1) / 256;
}

// An entry to keep, before duplicates are dropped: an IPv4 number, the
// index of a host name kept as written, or the index of an IPv6 address.
struct Slot {
    enum class Kind : uint8_t { Number, Name, Ipv6 };
    Ipv4Address address;
    int32_t index = -1;
    bool probeDespiteEnding = false;
    Kind kind = Kind::Number;
};

// The number of addresses of the targets, before duplicates are dropped.
// parseAll has bounded the list; targets built by hand are checked here,
// before anything is allocated.
Result<uint64_t> checkedTotal(const std::vector<Target>& targets) {
    uint64_t total = 0;
    for (const Target& t : targets)
        total += t.addressCount();
    if (total > TargetList::MaxAddresses)
        return failure(TargetList::tr("the targets come to %1 addresses; a scan takes at most "
                                      "%2 (a /8)")
                           .arg(total)
                           .arg(TargetList::MaxAddresses));
    return total;
}

// Every entry of the targets in order, duplicates included: address(number,
// probeDespiteEnding) for an address (a host name the resolver looked up
// too), name(text) for a host name kept as written (no resolver), ipv6(address)
// for an IPv6 address. Fails naming a host name the resolver has no address
// for.
template <typename Address, typename Name, typename Ipv6>
Result<void> forEachEntry(const std::vector<Target>& targets, const TargetList::Resolver& resolver,
                          const TargetList::Resolver6& resolver6, Address&& address, Name&& name,
                          Ipv6&& ipv6, QHash<IpAddress, QString>* givenNames) {
    auto given = [givenNames](const IpAddress& a, const QString& name) {
        if (givenNames && !givenNames->contains(a))
            givenNames->insert(a, name);
    };
    for (const Target& t : targets) {
        switch (t.kind) {
        case Target::Kind::Address:
            address(t.first, t.first.endsIn0Or255());
            break;
        case Target::Kind::HostName:
            if (resolver || resolver6) {
                const std::optional<Ipv4Address> a = resolver ? resolver(t.text) : std::nullopt;
                const std::optional<Ipv6Address> a6 = resolver6 ? resolver6(t.text) : std::nullopt;
                if (!a && !a6)
                    return failure(
                        !resolver6
                            ? TargetList::tr("the host name '%1' has no IPv4 address").arg(t.text)
                        : !resolver
                            ? TargetList::tr("the host name '%1' has no IPv6 address").arg(t.text)
                            : TargetList::tr("the host name '%1' has no IPv4 or IPv6 address")
                                  .arg(t.text));
                if (a) {
                    address(*a, a->endsIn0Or255());
                    given(*a, t.text);
                }
                if (a6) {
                    ipv6(*a6);
                    given(*a6, t.text);
                }
            } else {
                name(t.text);
            }
            break;
        case Target::Kind::Range:
            for (uint64_t a = t.first.toHostOrder(); a <= t.last.toHostOrder(); ++a)
                if (const Ipv4Address at{uint32_t(a)}; !at.endsIn0Or255())
                    address(at, false);
            break;
        case Target::Kind::Block: {
            const bool whole = t.prefix >= 31;
            const uint64_t first = t.first.toHostOrder();
            const uint64_t last = t.last.toHostOrder();
            const uint64_t from = whole ? first : first + 1;
            const uint64_t to = whole ? last : last - 1;
            for (uint64_t a = from; a <= to; ++a) {
                const Ipv4Address at{uint32_t(a)};
                address(at, at.endsIn0Or255());
            }
            break;
        }
        case Target::Kind::Ipv6Address:
        case Target::Kind::LinkAllNodes:
            ipv6(t.firstIpv6);
            break;
        case Target::Kind::Ipv6Range:
        case Target::Kind::Ipv6Block: {
            // Every address, none left out for its ending; counted by
            // addressCount(), which checkedTotal() has bounded.
            const uint64_t n = t.addressCount();
            Ipv6Address::Bytes at = t.firstIpv6.bytes();
            for (uint64_t i = 0; i < n; ++i) {
                ipv6(Ipv6Address(at, t.firstIpv6.zone()));
                // The next address: the carry runs up from the last byte.
                for (size_t b = at.size(); b-- > 0;)
                    if (++at[b] != 0)
                        break;
            }
            break;
        }
        }
    }
    return {};
}

// Whether an IPv6 address's text (as toString() writes it) ends in ".0" or
// "255", the endings a sweep's text rule skips; without writing the text
// where the address tells: an address without zone that is not IPv4-mapped
// ends in its last group's hex digits, as no text ends in "::" then.
bool ipv6EndsLikeSkipped(const Ipv6Address& a) {
    if (a.hasZone() && a.zone().size() >= 3)
        return TargetList::endsLikeSkipped(a.zone());
    if (a.hasZone() || a.isIpv4Mapped())
        return TargetList::endsLikeSkipped(a.toString());
    return (a.group(7) & 0xfff) == 0x255;
}

// For each value, whether it is its first occurrence.
std::vector<bool> firstOccurrences(const std::vector<Ipv4Address>& values) {
    std::vector<Ipv4Address> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<bool> seen(sorted.size(), false);
    std::vector<bool> first(values.size(), false);
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t at =
            size_t(std::lower_bound(sorted.begin(), sorted.end(), values[i]) - sorted.begin());
        first[i] = !seen[at];
        seen[at] = true;
    }
    return first;
}

// The same for IPv6 addresses, sorting their places rather than copies of
// them: a place costs 4 bytes, an address ten times that.
std::vector<bool> firstOccurrences(const std::vector<Ipv6Address>& values) {
    std::vector<uint32_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = uint32_t(i);
    // By address, equal ones in list order: the first of each run is its
    // first occurrence.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
    std::vector<bool> first(values.size(), false);
    for (size_t i = 0; i < order.size(); ++i)
        first[order[i]] = i == 0 || !(values[order[i - 1]] == values[order[i]]);
    return first;
}

} // namespace

uint64_t Target::addressCount() const {
    switch (kind) {
    case Kind::Address:
    case Kind::HostName:
        return 1;
    case Kind::Range: {
        if (first > last)
            return 0;
        const uint32_t from = first.toHostOrder();
        const uint32_t to = last.toHostOrder();
        const uint64_t all = uint64_t(to) - from + 1;
        const uint64_t skipped = skippedUpTo(to) - (from == 0 ? 0 : skippedUpTo(from - 1));
        return all - skipped;
    }
    case Kind::Block: {
        const uint64_t all = uint64_t(1) << (32 - prefix);
        return prefix >= 31 ? all : all - 2;
    }
    case Kind::Ipv6Address:
    case Kind::LinkAllNodes:
        return 1;
    // parse() keeps these far below 2^64; one built by hand past it counts
    // as the most there can be.
    case Kind::Ipv6Range: {
        if (lastIpv6.bytes() < firstIpv6.bytes())
            return 0;
        const std::optional<uint64_t> d = Ipv6Address::distance(firstIpv6, lastIpv6);
        return d && *d < UINT64_MAX ? *d + 1 : UINT64_MAX;
    }
    case Kind::Ipv6Block:
        return prefix > 64 && prefix <= 128 ? uint64_t(1) << (128 - prefix) : UINT64_MAX;
    }
    return 0;
}

bool TargetList::endsLikeSkipped(const QString& caption) {
    return caption.endsWith(QLatin1String(".0")) || caption.endsWith(QLatin1String("255"));
}

namespace {

// The smallest IPv6 block a scan takes whole.
constexpr int SmallestIpv6Prefix = 104;
static_assert(uint64_t(1) << (128 - SmallestIpv6Prefix) == TargetList::MaxAddresses);

Unexpected ipv6TooLarge(const QString& text) {
    return failure(
        TargetList::tr(
            "The target '%1' holds more than %2 addresses, the most a scan takes (a /%3)")
            .arg(text, QString::number(TargetList::MaxAddresses),
                 QString::number(SmallestIpv6Prefix)));
}

bool isAllNodes(const Ipv6Address& a) {
    return a.withoutZone() == Ipv6Address::parse(QStringLiteral("ff02::1")).value();
}

// One to four hex digits: the last group of a range's end.
std::optional<uint16_t> hexGroup(QStringView text) {
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    for (QChar c : text)
        if (!isAsciiDigit(c) && !((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    return ok ? std::optional<uint16_t>(uint16_t(value)) : std::nullopt;
}

// t's text as an IPv6 range split at dash. `read` tells whether both ends
// read (then a failure is about the range itself).
Result<Target> ipv6Range(Target t, qsizetype dash, bool& read) {
    read = false;
    const QString& text = t.text;
    const QString rest = text.mid(dash + 1);
    const Result<Ipv6Address> first = Ipv6Address::parse(text.left(dash));
    const auto notARange = [&](const QString& why) {
        return failure(TargetList::tr("'%1' is not an IPv6 range (such as 2001:db8::10-40): %2")
                           .arg(text, why),
                       EINVAL);
    };
    if (!first)
        return notARange(first.error().message);
    std::optional<Ipv6Address> last;
    // The last group, maybe with the zone of both ends: 2001:db8::10-40,
    // fe80::10-40%eth0.
    const qsizetype percent = rest.indexOf(u'%');
    const QString zoneAfterGroup = percent < 0 ? QString() : rest.mid(percent + 1);
    const std::optional<uint16_t> group = hexGroup(QStringView(rest).left(percent));
    if (group && (percent < 0 || Ipv6Address::isValidZone(zoneAfterGroup)))
        last = first->withoutZone().withGroup(7, *group).withZone(zoneAfterGroup);
    else if (!rest.contains(u':'))
        return notARange(TargetList::tr("'%1' is neither an IPv6 address nor a last group of 1 "
                                        "to 4 hex digits")
                             .arg(rest));
    else if (const Result<Ipv6Address> whole = Ipv6Address::parse(rest))
        last = *whole;
    else
        return notARange(whole.error().message);
    read = true;

    if (first->hasZone() && last->hasZone() && first->zone() != last->zone())
        return failure(TargetList::tr("the range '%1' has two different zones").arg(text));
    const QString zone = first->hasZone() ? first->zone() : last->zone();
    t.kind = Target::Kind::Ipv6Range;
    t.firstIpv6 = first->withZone(zone);
    t.lastIpv6 = last->withZone(zone);
    if (t.lastIpv6.bytes() < t.firstIpv6.bytes())
        return failure(
            TargetList::tr("the range '%1' runs backwards: its last address is below its first")
                .arg(text));
    const std::optional<uint64_t> d = Ipv6Address::distance(t.firstIpv6, t.lastIpv6);
    if (!d || *d >= TargetList::MaxAddresses)
        return ipv6TooLarge(text);
    return t;
}

Result<Target> parseIpv6(Target t) {
    const QString& text = t.text;
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0) {
        const Result<Ipv6Address> address = Ipv6Address::parse(text.left(slash));
        if (!address)
            return Unexpected(address.error());
        const std::optional<int> prefix = smallNumber(QStringView(text).mid(slash + 1), 3);
        if (!prefix || *prefix > 128)
            return failure(
                TargetList::tr("the block '%1' needs a prefix length from 0 to 128").arg(text));
        if (*prefix < SmallestIpv6Prefix)
            return ipv6TooLarge(text);
        t.kind = Target::Kind::Ipv6Block;
        t.prefix = *prefix;
        // 2001:db8::10/120 means the block that address is in.
        t.firstIpv6 = address->blockFirst(t.prefix);
        t.lastIpv6 = address->blockLast(t.prefix);
        return t;
    }
    const Result<Ipv6Address> address = Ipv6Address::parse(text);
    if (address) {
        t.firstIpv6 = t.lastIpv6 = *address;
        if (!isAllNodes(*address)) {
            t.kind = Target::Kind::Ipv6Address;
            return t;
        }
        if (!address->hasZone())
            return failure(
                TargetList::tr("'%1' needs the interface of its link, as in ff02::1%eth0")
                    .arg(text));
        t.kind = Target::Kind::LinkAllNodes;
        return t;
    }
    // A zone may hold "-" too (br-lan): a text that reads as an address
    // with its zone is that address (fe80::10%eth0-40 too), and a range's
    // dash is the first at which both sides read; else the first failure
    // there tells why. A range gives its zone at its end (fe80::10-40%eth0)
    // or at its first end when the last is a whole address.
    std::optional<Error> unread;
    for (qsizetype dash = text.indexOf(u'-'); dash > 0; dash = text.indexOf(u'-', dash + 1)) {
        bool read = false;
        Result<Target> range = ipv6Range(t, dash, read);
        if (range || read)
            return range;
        if (!unread)
            unread = std::move(range).error();
    }
    if (unread)
        return Unexpected(std::move(*unread));
    return Unexpected(address.error());
}

} // namespace

Result<Target> TargetList::parse(const QString& given) {
    Target t;
    t.text = given.trimmed();
    const QString& text = t.text;
    if (text.isEmpty())
        return failure(tr("an empty target is not an address"));
    if (Ipv6Address::hasIpv6Form(text))
        return parseIpv6(std::move(t));
    if (isAsciiLetter(text.front())) {
        if (!isHostName(text))
            return failure(notATarget(text));
        t.kind = Target::Kind::HostName;
        return t;
    }
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0) {
        const std::optional<Ipv4Address> address = Ipv4Address::fromDottedQuad(text.left(slash));
        const std::optional<int> prefix = smallNumber(QStringView(text).mid(slash + 1), 2);
        if (!address)
            return failure(notATarget(text));
        if (!prefix || *prefix > 32)
            return failure(tr("the block '%1' needs a prefix length from 0 to 32").arg(text));
        t.kind = Target::Kind::Block;
        t.prefix = *prefix;
        const uint32_t hostBits =
            t.prefix == 0 ? 0xFFFFFFFFu : (uint32_t(1) << (32 - t.prefix)) - 1;
        // 192.168.1.10/24 means the block that address is in.
        t.first = Ipv4Address(address->toHostOrder() & ~hostBits);
        t.last = Ipv4Address(t.first.toHostOrder() | hostBits);
        return t;
    }
    if (const qsizetype dash = text.indexOf(u'-'); dash > 0) {
        const std::optional<Ipv4Address> first = Ipv4Address::fromDottedQuad(text.left(dash));
        const QString rest = text.mid(dash + 1);
        std::optional<Ipv4Address> last = Ipv4Address::fromDottedQuad(rest);
        // 10.0.0.1-40: the last field alone.
        if (first && !last)
            if (const std::optional<int> field = smallNumber(rest, 3); field && *field <= 255)
                last = Ipv4Address((first->toHostOrder() & 0xFFFFFF00u) | uint32_t(*field));
        if (!first || !last)
            return failure(notATarget(text));
        if (*last < *first)
            return failure(
                tr("the range '%1' runs backwards: its last address is below its first").arg(text));
        t.kind = Target::Kind::Range;
        t.first = *first;
        t.last = *last;
        return t;
    }
    const std::optional<Ipv4Address> address = Ipv4Address::fromDottedQuad(text);
    if (!address)
        return failure(notATarget(text));
    t.kind = Target::Kind::Address;
    t.first = t.last = *address;
    return t;
}

namespace {

// Adds t's addresses to total; fails naming t once they pass the bound.
Result<void> countWithin(const Target& t, uint64_t& total) {
    const uint64_t n = t.addressCount();
    total += n;
    if (total <= TargetList::MaxAddresses)
        return {};
    // In one arg() call: the text of an IPv6 target can hold "%2" (a zone).
    if (n > TargetList::MaxAddresses)
        return failure(
            TargetList::tr("The target '%1' holds %2 addresses; a scan takes "
                           "at most %3 (a /8)")
                .arg(t.text, QString::number(n), QString::number(TargetList::MaxAddresses)));
    return failure(
        TargetList::tr("With the target '%1' the targets come to %2 "
                       "addresses; a scan takes at most %3 (a /8)")
            .arg(t.text, QString::number(total), QString::number(TargetList::MaxAddresses)));
}

} // namespace

Result<std::vector<Target>> TargetList::parseAll(const QStringList& texts) {
    std::vector<Target> targets;
    targets.reserve(size_t(texts.size()));
    uint64_t total = 0;
    for (const QString& text : texts) {
        Result<Target> t = parse(text);
        if (!t)
            return Unexpected(std::move(t).error());
        if (Result<void> within = countWithin(*t, total); !within)
            return Unexpected(std::move(within).error());
        targets.push_back(std::move(t).value());
    }
    return targets;
}

Result<TargetLines> TargetList::parseLines(const std::vector<TargetLine>& lines) {
    TargetLines out;
    out.targets.reserve(lines.size());
    uint64_t total = 0;
    for (const TargetLine& line : lines) {
        Result<Target> t = parse(line.text);
        if (!t) {
            out.rejected.push_back({line.number, line.text, t.error().message});
            continue;
        }
        if (Result<void> within = countWithin(*t, total); !within)
            return Unexpected(std::move(within).error());
        out.targets.push_back(std::move(t).value());
    }
    return out;
}

Result<std::vector<TargetEntry>> TargetList::expand(const std::vector<Target>& targets,
                                                    const Resolver& resolver,
                                                    QHash<IpAddress, QString>* givenNames,
                                                    const Resolver6& resolver6) {
    const Result<uint64_t> total = checkedTotal(targets);
    if (!total)
        return Unexpected(total.error());
    std::vector<Slot> pending;
    pending.reserve(size_t(*total));
    QStringList names;
    std::vector<Ipv6Address> ipv6;
    const Result<void> entered = forEachEntry(
        targets, resolver, resolver6,
        [&](Ipv4Address a, bool probeDespiteEnding) {
            pending.push_back(Slot{a, -1, probeDespiteEnding, Slot::Kind::Number});
        },
        [&](const QString& name) {
            pending.push_back(Slot{Ipv4Address(), int32_t(names.size()), endsLikeSkipped(name),
                                   Slot::Kind::Name});
            names << name;
        },
        [&](const Ipv6Address& a) {
            pending.push_back(Slot{Ipv4Address(), int32_t(ipv6.size()), ipv6EndsLikeSkipped(a),
                                   Slot::Kind::Ipv6});
            ipv6.push_back(a);
        },
        givenNames);
    if (!entered)
        return Unexpected(entered.error());

    // Every address once, where it first occurs. One target alone never
    // repeats an address.
    std::vector<bool> keep(pending.size(), true);
    if (targets.size() > 1) {
        std::vector<Ipv4Address> numbers;
        numbers.reserve(pending.size() - names.size() - ipv6.size());
        for (const Slot& s : pending)
            if (s.kind == Slot::Kind::Number)
                numbers.push_back(s.address);
        const std::vector<bool> firstNumber = firstOccurrences(numbers);
        const std::vector<bool> firstIpv6 = firstOccurrences(ipv6);
        QSet<QString> seenNames;
        size_t number = 0;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Slot& s = pending[i];
            switch (s.kind) {
            case Slot::Kind::Name: {
                // Names are matched as the resolver does: without regard to case.
                const QString key = names[s.index].toLower();
                keep[i] = !seenNames.contains(key);
                seenNames.insert(key);
                break;
            }
            case Slot::Kind::Ipv6:
                keep[i] = firstIpv6[size_t(s.index)];
                break;
            case Slot::Kind::Number:
                keep[i] = firstNumber[number++];
                break;
            }
        }
    }

    std::vector<TargetEntry> out;
    out.reserve(size_t(std::count(keep.begin(), keep.end(), true)));
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!keep[i])
            continue;
        const Slot& s = pending[i];
        QString caption;
        switch (s.kind) {
        case Slot::Kind::Name:
            caption = names[s.index];
            break;
        case Slot::Kind::Ipv6:
            caption = ipv6[size_t(s.index)].toString();
            break;
        case Slot::Kind::Number:
            caption = s.address.toString();
            break;
        }
        out.push_back(TargetEntry{std::move(caption), s.probeDespiteEnding});
    }
    return out;
}

Result<TargetAddresses> TargetList::expandAddresses(const std::vector<Target>& targets,
                                                    const Resolver& resolver,
                                                    QHash<IpAddress, QString>* givenNames,
                                                    const Resolver6& resolver6) {
    const Result<uint64_t> total = checkedTotal(targets);
    if (!total)
        return Unexpected(total.error());
    // Without a resolver a host name has no number to give.
    if (!resolver && !resolver6) {
        for (const Target& t : targets)
            if (t.kind == Target::Kind::HostName)
                return failure(
                    TargetList::tr("the host name '%1' cannot be looked up here").arg(t.text));
    }
    // Each family counted first, so that neither list grows past its need.
    uint64_t ipv6Total = 0;
    for (const Target& t : targets)
        if (t.isIpv6())
            ipv6Total += t.addressCount();
    TargetAddresses out;
    out.addresses.reserve(size_t(*total - ipv6Total));
    out.ipv6.reserve(size_t(ipv6Total));
    std::vector<bool> ipv4Flags;
    ipv4Flags.reserve(size_t(*total - ipv6Total));
    const Result<void> entered = forEachEntry(
        targets, resolver, resolver6,
        [&](Ipv4Address a, bool probeDespiteEnding) {
            out.addresses.push_back(a);
            ipv4Flags.push_back(probeDespiteEnding);
        },
        [](const QString&) {}, [&](const Ipv6Address& a) { out.ipv6.push_back(a); }, givenNames);
    if (!entered)
        return Unexpected(entered.error());
    if (targets.size() > 1) {
        const std::vector<bool> first = firstOccurrences(out.addresses);
        size_t kept = 0;
        for (size_t i = 0; i < out.addresses.size(); ++i) {
            if (!first[i])
                continue;
            out.addresses[kept] = out.addresses[i];
            ipv4Flags[kept] = ipv4Flags[i];
            ++kept;
        }
        out.addresses.resize(kept);
        ipv4Flags.resize(kept);
        out.addresses.shrink_to_fit();
        const std::vector<bool> firstIpv6 = firstOccurrences(out.ipv6);
        kept = 0;
        for (size_t i = 0; i < out.ipv6.size(); ++i) {
            if (!firstIpv6[i])
                continue;
            if (kept != i)
                out.ipv6[kept] = std::move(out.ipv6[i]);
            ++kept;
        }
        out.ipv6.resize(kept);
        out.ipv6.shrink_to_fit();
    }
    out.probeDespiteEnding = std::move(ipv4Flags);
    out.probeDespiteEnding.reserve(out.size());
    for (const Ipv6Address& a : out.ipv6)
        out.probeDespiteEnding.push_back(ipv6EndsLikeSkipped(a));
    return out;
}

TargetList::Resolver TargetList::systemResolver() {
    return [](const QString& name) -> std::optional<Ipv4Address> {
        return Ipv4Address::fromDottedQuad(HostAddress::resolveFirstIPv4(name));
    };
}

TargetList::Resolver6 TargetList::systemResolver6() {
    return [](const QString& name) -> std::optional<Ipv6Address> {
        const QString text = HostAddress::resolveFirstIPv6(name);
        if (text.isEmpty())
            return std::nullopt;
        Result<Ipv6Address> a = Ipv6Address::parse(text);
        return a ? std::optional<Ipv6Address>(std::move(a).value()) : std::nullopt;
    };
}

std::vector<TargetLine> TargetList::readNumberedLines(const QByteArray& text) {
    std::vector<TargetLine> out;
    int number = 0;
    for (const QString& raw : QString::fromUtf8(text).split(u'\n')) {
        ++number;
        QString line = raw;
        if (const qsizetype hash = line.indexOf(u'#'); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (!line.isEmpty())
            out.push_back({number, std::move(line)});
    }
    return out;
}

QStringList TargetList::readLines(const QByteArray& text) {
    QStringList out;
    for (TargetLine& line : readNumberedLines(text))
        out << std::move(line.text);
    return out;
}

Result<std::vector<TargetLine>> TargetList::readNumberedFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return failure(tr("Cannot read the address list %1").arg(path));
    if (info.size() > MaxFileSize)
        return failure(
            tr("The address list %1 is larger than %2 MB").arg(path).arg(MaxFileSize >> 20));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return failure(tr("Cannot read the address list %1").arg(path));
    // Read at most the bound, should the file have grown since.
    return readNumberedLines(f.read(MaxFileSize + 1).left(MaxFileSize));
}

Result<QStringList> TargetList::readFile(const QString& path) {
    Result<std::vector<TargetLine>> lines = readNumberedFile(path);
    if (!lines)
        return Unexpected(std::move(lines).error());
    QStringList out;
    for (TargetLine& line : *lines)
        out << std::move(line.text);
    return out;
}
