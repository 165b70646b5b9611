// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/IpAddress.h"
#include "model/Ipv6Address.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One thing to scan as the user wrote it: an address (10.0.0.1), a range
// (10.0.0.1-10.0.0.40 or 10.0.0.1-40), a block (10.0.0.0/24) or a host name;
// or their IPv6 kin: an address (2001:db8::1, fe80::1%eth0), a range
// (2001:db8::10-2001:db8::40 or 2001:db8::10-40), a block (2001:db8::/120)
// or every node of one link (ff02::1%eth0).
struct Target {
    enum class Kind {
        Address,
        Range,
        Block,
        HostName,
        Ipv6Address,
        Ipv6Range,
        Ipv6Block,
        LinkAllNodes
    };
    Kind kind = Kind::Address;
    // As given, blanks around it removed.
    QString text;
    // Address: first == last. Range: its two ends. Block: the whole block,
    // its network and broadcast addresses included.
    Ipv4Address first;
    Ipv4Address last;
    // Block and Ipv6Block.
    int prefix = 32;
    // The IPv6 kinds, as first and last are for IPv4 (an Ipv6Block has no
    // address left out), both with the target's zone if it has one.
    // LinkAllNodes: ff02::1 with the zone of the link to ask, always given.
    Ipv6Address firstIpv6;
    Ipv6Address lastIpv6;

    bool isIpv6() const {
        return kind == Kind::Ipv6Address || kind == Kind::Ipv6Range || kind == Kind::Ipv6Block ||
               kind == Kind::LinkAllNodes;
    }

    // How many addresses the target adds to a list, before duplicates are
    // dropped: a range without the addresses whose last field is 0 or 255,
    // a block without its network and broadcast addresses (all of a /31 or
    // /32), a host name one. IPv6 ranges and blocks count every address; the
    // all-nodes group counts one, as who answers it is not known before.
    uint64_t addressCount() const;
};

// One address of an expanded list.
struct TargetEntry {
    // The row's caption: the dotted address, the IPv6 address as
    // Ipv6Address::toString() writes it (with its zone), or a host name kept
    // as written.
    QString caption;
    // The caption ends in ".0" or "255" and is still a host to probe: a host
    // of a block wider than a /24 (10.0.1.0 in 10.0.0.0/20), an address
    // given alone, where a host name led, or any IPv6 address (none is left
    // out for its ending, 2001:db8::255 included). A sweep that skips such
    // endings by their text has to make an exception for these.
    bool probeDespiteEnding = false;
};

// An expanded list whose every entry is an address, as numbers: a few bytes
// per address, so a sweep over a large block costs no text per host.
// Entry n is the IPv4 address n while n < addresses.size(), else the IPv6
// address n - addresses.size(): the IPv4 ones first, then the IPv6 ones,
// each family in list order.
struct TargetAddresses {
    // In list order.
    std::vector<Ipv4Address> addresses;
    // In list order, each once (addresses differing only in their zone are
    // different ones); an all-nodes target is its ff02::1%zone.
    std::vector<Ipv6Address> ipv6;
    // Per entry (size() of them): as TargetEntry::probeDespiteEnding.
    std::vector<bool> probeDespiteEnding;
    size_t size() const { return addresses.size() + ipv6.size(); }
    // Entry n (n < size()).
    IpAddress at(size_t n) const {
        return n < addresses.size() ? IpAddress(addresses[n])
                                    : IpAddress(ipv6[n - addresses.size()]);
    }
};

// One line of an address list file that holds something: its number in
// the file (from 1) and its text, comment and surrounding blanks removed.
struct TargetLine {
    int number = 0;
    QString text;
};

// The targets of an address list file line by line: those read, and the
// lines that hold none, each with the reason (which quotes the line's text).
struct TargetLines {
    struct Rejected {
        int number = 0;
        QString text;
        QString reason;
    };
    std::vector<Target> targets;
    std::vector<Rejected> rejected;
};

// Turns targets into the list of addresses to scan.
class TargetList {
    Q_DECLARE_TR_FUNCTIONS(TargetList)

public:
    // The most addresses one call may expand to: the bound of a range scan.
    static constexpr uint64_t MaxAddresses = MaxScanRangeSize;

    // Looks a host name up; nothing when it has no IPv4 address.
    using Resolver = std::function<std::optional<Ipv4Address>(const QString& name)>;
    // The same for IPv6: its first IPv6 address.
    using Resolver6 = std::function<std::optional<Ipv6Address>(const QString& name)>;

    // Reads one target. Fails naming the text for anything
    // else: a text starting with a digit is always an address form, so a
    // slip in an address is never sent to the resolver as a name; a host
    // name starts with a letter. A text with two colons or more is an IPv6
    // form (one colon is too few for any, as in 10.0.0.1:80); IPv6 ranges
    // and blocks of more than MaxAddresses (wider than a /104) are refused
    // here, as they could not be counted.
    static Result<Target> parse(const QString& text);
    // Reads every target and checks the bound (by addressCount(), counted
    // before anything is allocated). Fails naming the target at which the
    // list passes MaxAddresses.
    static Result<std::vector<Target>> parseAll(const QStringList& texts);

    // The addresses of the targets in the order given, each target's in
    // ascending order, every address once (where it first occurs). With a
    // resolver, a host name gives its first IPv4 address; with resolver6
    // its first IPv6 address too (with resolver6 alone, that one only); it
    // fails naming the name when it has none of them. Without either, the
    // name is kept as the caption, for the sweep to resolve when it probes.
    // An IPv6 address keeps its zone, and an all-nodes target gives its
    // group (ff02::1%eth0) as one entry.
    // givenNames (may be null) gets the name of every address a host name
    // led to (the first name given for an address).
    static Result<std::vector<TargetEntry>> expand(const std::vector<Target>& targets,
                                                   const Resolver& resolver,
                                                   QHash<IpAddress, QString>* givenNames = nullptr,
                                                   const Resolver6& resolver6 = {});
    // The same list as numbers; every host name is looked up with the
    // resolver, which must be given. Fails as expand() does.
    static Result<TargetAddresses> expandAddresses(const std::vector<Target>& targets,
                                                   const Resolver& resolver,
                                                   QHash<IpAddress, QString>* givenNames = nullptr,
                                                   const Resolver6& resolver6 = {});

    // The system resolver (getaddrinfo, IPv4 only).
    static Resolver systemResolver();
    // The system resolver for IPv6 addresses.
    static Resolver6 systemResolver6();

    // Reads every line as parseAll() does, but a line that holds no target
    // is set aside with its reason instead of ending the reading. Fails as
    // parseAll() does when the targets read pass the bound.
    static Result<TargetLines> parseLines(const std::vector<TargetLine>& lines);

    // The targets of an address list text file: one a line; blanks around a
    // target, blank lines and lines starting with "#" are ignored, as is
    // the rest of a line after a "#". UTF-8.
    static std::vector<TargetLine> readNumberedLines(const QByteArray& text);
    static QStringList readLines(const QByteArray& text);
    // Reads an address list text file, refusing one larger than
    // MaxFileSize. Fails naming the file.
    static Result<std::vector<TargetLine>> readNumberedFile(const QString& path);
    static Result<QStringList> readFile(const QString& path);
    static constexpr qint64 MaxFileSize = qint64(64) << 20;

    // True when the sweep's text rule would skip the caption (it ends in
    // ".0" or "255"): Ipv4Address::endsIn0Or255() for a caption that is no
    // number, so a host name ending in "255" is skipped too.
    static bool endsLikeSkipped(const QString& caption);
};
