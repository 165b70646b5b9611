// SPDX-License-Identifier: GPL-3.0-or-later
// Targets (addresses, ranges, blocks, host names) and the address lists
// they expand to.

#include "model/IpAddress.h"
#include "model/TargetList.h"
#include "support/NetnsGuard.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <new>
#include <sys/resource.h>

namespace {

// first..last as dotted texts, without the numbers in `without`.
QStringList span(const char* first, const char* last, const QStringList& without = {}) {
    QStringList out;
    const uint64_t to = Ipv4Address::fromTypedText(QString::fromLatin1(last)).value().toHostOrder();
    for (uint64_t a = Ipv4Address::fromTypedText(QString::fromLatin1(first)).value().toHostOrder();
         a <= to; ++a)
        if (const QString text = Ipv4Address(uint32_t(a)).toString(); !without.contains(text))
            out << text;
    return out;
}

// count IPv6 addresses from first on, as texts.
QStringList ipv6Span(const char* first, int count) {
    QStringList out;
    Ipv6Address a = Ipv6Address::parse(QString::fromLatin1(first)).value();
    for (int i = 0; i < count; ++i, a = a.plus(1).value())
        out << a.toString();
    return out;
}

// Names of a hosts file for the in-process rows.
std::optional<Ipv4Address> fakeResolver(const QString& name) {
    if (name.compare(QLatin1String("web.test"), Qt::CaseInsensitive) == 0)
        return Ipv4Address::fromTypedText(QStringLiteral("10.0.0.7")).value();
    if (name == QLatin1String("edge.test"))
        return Ipv4Address::fromTypedText(QStringLiteral("10.0.1.255")).value();
    return std::nullopt;
}

struct Expansion {
    QStringList captions;
    QStringList probedDespiteEnding;
    QString error;
};

Expansion expandTexts(const QStringList& texts, const TargetList::Resolver& resolver) {
    Expansion out;
    const auto targets = TargetList::parseAll(texts);
    const auto entries = targets ? TargetList::expand(*targets, resolver)
                                 : Result<std::vector<TargetEntry>>(Unexpected(targets.error()));
    if (!entries) {
        out.error = entries.error().message;
        return out;
    }
    for (const TargetEntry& e : *entries) {
        out.captions << e.caption;
        if (e.probeDespiteEnding)
            out.probedDespiteEnding << e.caption;
    }
    return out;
}

// The same list through expandAddresses, as texts.
Expansion expandNumbers(const QStringList& texts, const TargetList::Resolver& resolver) {
    Expansion out;
    const auto targets = TargetList::parseAll(texts);
    const auto expanded = targets ? TargetList::expandAddresses(*targets, resolver)
                                  : Result<TargetAddresses>(Unexpected(targets.error()));
    if (!expanded) {
        out.error = expanded.error().message;
        return out;
    }
    {
        const TargetAddresses& list = *expanded;
        if (list.probeDespiteEnding.size() != list.size())
            out.error = QStringLiteral("one flag per address expected");
        for (size_t i = 0; i < list.size(); ++i) {
            const IpAddress a = list.at(i);
            // The IPv4 ones first, then the IPv6 ones.
            if (a.isIpv4() != (i < list.addresses.size()))
                out.error = QStringLiteral("entry %1 of the wrong family").arg(i);
            out.captions << a.toString();
            if (list.probeDespiteEnding[i])
                out.probedDespiteEnding << out.captions.last();
        }
    }
    return out;
}

} // namespace

class TestTargetList : public QObject {
    Q_OBJECT
private slots:
    void expand_data();
    void expand();
    void namesKeptWithoutResolver();
    void bound_data();
    void bound();
    void boundBeforeAllocation();
    void readLines();
    void ipv6Targets_data();
    void ipv6Targets();
    void ipv6Expanded_data();
    void ipv6Expanded();
    void ipv6LinesRead();
    void ipv6Bound();
    void ipv6LargestBlock();
    void hostNamesInNamespace_data();
    void hostNamesInNamespace();
};

void TestTargetList::expand_data() {
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("captions");
    // Captions that end in ".0" or "255" and are still to be probed.
    QTest::addColumn<QStringList>("despiteEnding");
    // A part of the message; empty when the targets are taken.
    QTest::addColumn<QString>("error");
    const QString junk = QStringLiteral(
        "is not an IPv4 address, a range (such as 10.0.0.1-40), a block (such as 10.0.0.0/24) "
        "or a host name");

    QTest::newRow("address") << QStringList{"10.0.0.1"} << QStringList{"10.0.0.1"} << QStringList{}
                             << "";
    QTest::newRow("blanks around")
        << QStringList{" 10.0.0.1\t"} << QStringList{"10.0.0.1"} << QStringList{} << "";
    QTest::newRow("address ending in 255 alone")
        << QStringList{"10.0.0.255"} << QStringList{"10.0.0.255"} << QStringList{"10.0.0.255"}
        << "";
    QTest::newRow("range") << QStringList{"10.0.0.1-10.0.0.4"} << span("10.0.0.1", "10.0.0.4")
                           << QStringList{} << "";
    QTest::newRow("range by its last field")
        << QStringList{"10.0.0.38-40"} << span("10.0.0.38", "10.0.0.40") << QStringList{} << "";
    QTest::newRow("range of one") << QStringList{"10.0.0.9-9"} << QStringList{"10.0.0.9"}
                                  << QStringList{} << "";
    QTest::newRow("range skips .0 and .255")
        << QStringList{"10.0.0.253-10.0.1.2"}
        << QStringList{"10.0.0.253", "10.0.0.254", "10.0.1.1", "10.0.1.2"} << QStringList{} << "";
    QTest::newRow("range of one skipped address")
        << QStringList{"10.0.0.0-10.0.0.0"} << QStringList{} << QStringList{} << "";
    QTest::newRow("block /24 without network and broadcast")
        << QStringList{"10.0.0.0/24"} << span("10.0.0.1", "10.0.0.254") << QStringList{} << "";
    QTest::newRow("block /23 probes its inner .255 and .0")
        << QStringList{"10.0.0.0/23"} << span("10.0.0.1", "10.0.1.254")
        << QStringList{"10.0.0.255", "10.0.1.0"} << "";
    QTest::newRow("block /20") << QStringList{"10.0.16.0/20"} << span("10.0.16.1", "10.0.31.254") <<
        [] {
            QStringList out;
            for (int third = 16; third <= 31; ++third) {
                if (third != 16)
                    out << QStringLiteral("10.0.%1.0").arg(third);
                if (third != 31)
                    out << QStringLiteral("10.0.%1.255").arg(third);
            }
            std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
                return Ipv4Address::fromTypedText(a).value() <
                       Ipv4Address::fromTypedText(b).value();
            });
            return out;
        }() << "";
    QTest::newRow("block /30") << QStringList{"10.0.0.0/30"} << QStringList{"10.0.0.1", "10.0.0.2"}
                               << QStringList{} << "";
    QTest::newRow("block /31 has no network or broadcast")
        << QStringList{"10.0.0.254/31"} << QStringList{"10.0.0.254", "10.0.0.255"}
        << QStringList{"10.0.0.255"} << "";
    QTest::newRow("block /32") << QStringList{"10.0.0.0/32"} << QStringList{"10.0.0.0"}
                               << QStringList{"10.0.0.0"} << "";
    QTest::newRow("block of an address with host bits")
        << QStringList{"192.168.1.10/30"} << QStringList{"192.168.1.9", "192.168.1.10"}
        << QStringList{} << "";
    QTest::newRow("several in the order given")
        << QStringList{"10.0.0.9", "10.0.0.1-2", "10.0.0.4/31"}
        << QStringList{"10.0.0.9", "10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5"} << QStringList{}
        << "";
    QTest::newRow("duplicates once, where they first occur")
        << QStringList{"10.0.0.2", "10.0.0.1-3", "10.0.0.2", "10.0.0.0/30", "web.test", "10.0.0.7"}
        << QStringList{"10.0.0.2", "10.0.0.1", "10.0.0.3", "10.0.0.7"} << QStringList{} << "";
    // A range leaves 10.0.0.255 out, so the block after it still adds it.
    QTest::newRow("an address a range skipped comes from a later block")
        << QStringList{"10.0.0.254-10.0.1.1", "10.0.0.255/32"}
        << QStringList{"10.0.0.254", "10.0.1.1", "10.0.0.255"} << QStringList{"10.0.0.255"} << "";
    QTest::newRow("host name") << QStringList{"WEB.test"} << QStringList{"10.0.0.7"}
                               << QStringList{} << "";
    QTest::newRow("host name at an address ending in 255")
        << QStringList{"edge.test"} << QStringList{"10.0.1.255"} << QStringList{"10.0.1.255"} << "";
    QTest::newRow("unknown host name")
        << QStringList{"10.0.0.1", "nosuch.test"} << QStringList{} << QStringList{}
        << "the host name 'nosuch.test' has no IPv4 address";

    QTest::newRow("reversed range")
        << QStringList{"10.0.0.40-10.0.0.1"} << QStringList{} << QStringList{}
        << "the range '10.0.0.40-10.0.0.1' runs backwards";
    QTest::newRow("reversed short range")
        << QStringList{"10.0.0.40-1"} << QStringList{} << QStringList{}
        << "the range '10.0.0.40-1' runs backwards";
    QTest::newRow("prefix above 32")
        << QStringList{"10.0.0.0/33"} << QStringList{} << QStringList{}
        << "the block '10.0.0.0/33' needs a prefix length from 0 to 32";
    QTest::newRow("prefix missing")
        << QStringList{"10.0.0.0/"} << QStringList{} << QStringList{} << "needs a prefix length";
    QTest::newRow("prefix negative")
        << QStringList{"10.0.0.0/-1"} << QStringList{} << QStringList{} << "needs a prefix length";
    QTest::newRow("field above 255")
        << QStringList{"10.0.0.256"} << QStringList{} << QStringList{} << "'10.0.0.256' " + junk;
    QTest::newRow("three fields") << QStringList{"10.0.1"} << QStringList{} << QStringList{}
                                  << "'10.0.1' " + junk;
    QTest::newRow("five fields") << QStringList{"1.2.3.4.5"} << QStringList{} << QStringList{}
                                 << "'1.2.3.4.5' " + junk;
    // Numeric forms the system resolver would read as addresses.
    QTest::newRow("hexadecimal") << QStringList{"0x0a.0.0.1"} << QStringList{} << QStringList{}
                                 << "'0x0a.0.0.1' " + junk;
    QTest::newRow("letter in an address")
        << QStringList{"10.0.0.x"} << QStringList{} << QStringList{} << "'10.0.0.x' " + junk;
    QTest::newRow("range without its end")
        << QStringList{"10.0.0.1-"} << QStringList{} << QStringList{} << "'10.0.0.1-' " + junk;
    QTest::newRow("range end above 255") << QStringList{"10.0.0.1-256"} << QStringList{}
                                         << QStringList{} << "'10.0.0.1-256' " + junk;
    QTest::newRow("range of two dashes") << QStringList{"10.0.0.1-2-3"} << QStringList{}
                                         << QStringList{} << "'10.0.0.1-2-3' " + junk;
    QTest::newRow("two targets in one") << QStringList{"10.0.0.1 10.0.0.2"} << QStringList{}
                                        << QStringList{} << "'10.0.0.1 10.0.0.2' " + junk;
    QTest::newRow("underscore in a name")
        << QStringList{"web_1.test"} << QStringList{} << QStringList{} << "'web_1.test' " + junk;
    QTest::newRow("empty label in a name")
        << QStringList{"web..test"} << QStringList{} << QStringList{} << "'web..test' " + junk;
    QTest::newRow("label ending in a hyphen")
        << QStringList{"web-.test"} << QStringList{} << QStringList{} << "'web-.test' " + junk;
    QTest::newRow("empty") << QStringList{"10.0.0.1", "  "} << QStringList{} << QStringList{}
                           << "an empty target";
    // One colon is no IPv6 form: these stay refused as IPv4 slips.
    QTest::newRow("address and port")
        << QStringList{"10.0.0.1:80"} << QStringList{} << QStringList{} << "'10.0.0.1:80' " + junk;
    QTest::newRow("name and port")
        << QStringList{"web.test:80"} << QStringList{} << QStringList{} << "'web.test:80' " + junk;
}

void TestTargetList::expand() {
    QFETCH(QStringList, targets);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, despiteEnding);
    QFETCH(QString, error);
    const Expansion got = expandTexts(targets, fakeResolver);
    // As numbers (the command-line scanner with dead hosts hidden) the list
    // is the same.
    const Expansion numbers = expandNumbers(targets, fakeResolver);
    if (!error.isEmpty()) {
        QVERIFY2(got.error.contains(error), qPrintable(got.error));
        QVERIFY2(numbers.error.contains(error), qPrintable(numbers.error));
        return;
    }
    QVERIFY2(got.error.isEmpty(), qPrintable(got.error));
    QCOMPARE(got.captions, captions);
    QCOMPARE(got.probedDespiteEnding, despiteEnding);
    QVERIFY2(numbers.error.isEmpty(), qPrintable(numbers.error));
    QCOMPARE(numbers.captions, captions);
    QCOMPARE(numbers.probedDespiteEnding, despiteEnding);
    // The count the bound is checked by is the count expanded.
    if (targets.size() == 1)
        QCOMPARE(TargetList::parse(targets.first()).value().addressCount(),
                 uint64_t(captions.size()));
}

// The window keeps host names as rows for the sweep to resolve.
void TestTargetList::namesKeptWithoutResolver() {
    const Expansion got =
        expandTexts({"web.test", "10.0.0.1", "Web.Test", "host255", "web.test.example"}, {});
    QVERIFY2(got.error.isEmpty(), qPrintable(got.error));
    QCOMPARE(got.captions, (QStringList{"web.test", "10.0.0.1", "host255", "web.test.example"}));
    QCOMPARE(got.probedDespiteEnding, QStringList{"host255"});
    // As numbers a name has to be looked up: without a resolver it is refused.
    QVERIFY(expandNumbers({"10.0.0.1", "web.test"}, {}).error.contains("web.test"));
}

void TestTargetList::bound_data() {
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QString>("error");
    QTest::newRow("a /8") << QStringList{"10.0.0.0/8"} << "";
    QTest::newRow("a /8 as a range, its .0 and .255 left out")
        << QStringList{"10.0.0.0-10.255.255.255", "11.0.0.0-11.1.255.255"} << "";
    QTest::newRow("a /8 and two names") << QStringList{"10.0.0.0/8", "a.test", "b.test"} << "";
    QTest::newRow("a /8, two names and one more")
        << QStringList{"10.0.0.0/8", "a.test", "b.test", "11.0.0.1"}
        << "With the target '11.0.0.1' the targets come to 16777217 addresses; a scan takes at "
           "most 16777216 (a /8)";
    QTest::newRow("a /7") << QStringList{"10.0.0.1", "10.0.0.0/7"}
                          << "The target '10.0.0.0/7' holds 33554430 addresses; a scan takes at "
                             "most 16777216 (a /8)";
    QTest::newRow("everything") << QStringList{"0.0.0.0/0"}
                                << "The target '0.0.0.0/0' holds 4294967294 addresses";
    QTest::newRow("the whole space as a range")
        << QStringList{"0.0.0.0-255.255.255.255"}
        << "The target '0.0.0.0-255.255.255.255' holds 4261412864 addresses";
    // Duplicates count as given: the bound is checked before the list exists.
    QTest::newRow("one /8 twice") << QStringList{"10.0.0.0/8", "10.0.0.0/8"}
                                  << "With the target '10.0.0.0/8' the targets come to 33554428";
}

// Checked on the targets alone: nothing is expanded here.
void TestTargetList::bound() {
    QFETCH(QStringList, targets);
    QFETCH(QString, error);
    QString got;
    if (const auto parsed = TargetList::parseAll(targets); !parsed)
        got = parsed.error().message;
    if (error.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.startsWith(error), qPrintable(got));
}

// Targets put together by hand, past the bound: expand refuses them before it
// asks for memory. With the address space capped, a list built first would
// end in bad_alloc instead.
void TestTargetList::boundBeforeAllocation() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory needs the address space uncapped");
#endif
    Target all;
    all.kind = Target::Kind::Block;
    all.text = QStringLiteral("0.0.0.0/0");
    all.prefix = 0;
    all.first = Ipv4Address(0);
    all.last = Ipv4Address(0xFFFFFFFFu);
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
    rlimit capped = old;
    capped.rlim_cur = rlim_t(4) << 30; // 4 GB: far below what 2^32 entries take
    QCOMPARE(setrlimit(RLIMIT_AS, &capped), 0);
    QString message;
    bool outOfMemory = false;
    try {
        if (const auto entries = TargetList::expand({all}, {}); !entries)
            message = entries.error().message;
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    setrlimit(RLIMIT_AS, &old);
    QVERIFY(!outOfMemory);
    QVERIFY2(message.contains(QLatin1String("4294967294 addresses; a scan takes at most 16777216")),
             qPrintable(message));
}

void TestTargetList::readLines() {
    const QByteArray file = "# office\r\n"
                            "10.0.0.1\r\n"
                            "\r\n"
                            "   10.0.1.0/30   # the printers\r\n"
                            "\t\r\n"
                            "web.test\n"
                            "#10.9.9.9\n"
                            "10.0.2.1-4";
    QCOMPARE(TargetList::readLines(file),
             (QStringList{"10.0.0.1", "10.0.1.0/30", "web.test", "10.0.2.1-4"}));
    QCOMPARE(TargetList::readLines(QByteArray()), QStringList{});
}

namespace {

QString kindName(Target::Kind kind) {
    switch (kind) {
    case Target::Kind::Ipv6Address:
        return QStringLiteral("address");
    case Target::Kind::Ipv6Range:
        return QStringLiteral("range");
    case Target::Kind::Ipv6Block:
        return QStringLiteral("block");
    case Target::Kind::LinkAllNodes:
        return QStringLiteral("all nodes");
    default:
        return QStringLiteral("IPv4 or name");
    }
}

} // namespace

void TestTargetList::ipv6Targets_data() {
    QTest::addColumn<QString>("text");
    // Empty when refused.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<quint64>("count");
    // The whole message of a refusal.
    QTest::addColumn<QString>("error");
    const auto good = [](const char* name, const char* text, const char* kind, const char* first,
                         const char* last, quint64 count) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(kind)
                            << QString::fromUtf8(first) << QString::fromUtf8(last) << count
                            << QString();
    };
    const auto bad = [](const char* name, const char* text, const QString& error) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString() << QString() << QString()
                            << quint64(0) << error;
    };
    good("address", "2001:db8::1", "address", "2001:db8::1", "2001:db8::1", 1);
    good("address written long", " 2001:0DB8:0:0:0:0:0:1\t", "address", "2001:db8::1",
         "2001:db8::1", 1);
    good("address with zone", "fe80::1%eth0", "address", "fe80::1%eth0", "fe80::1%eth0", 1);
    good("link-local without zone", "fe80::1", "address", "fe80::1", "fe80::1", 1);
    good("zone with a dash", "fe80::1%br-lan", "address", "fe80::1%br-lan", "fe80::1%br-lan", 1);
    good("IPv4-mapped", "::ffff:10.0.0.1", "address", "::ffff:10.0.0.1", "::ffff:10.0.0.1", 1);
    good("loopback", "::1", "address", "::1", "::1", 1);
    good("all nodes", "ff02::1%eth0", "all nodes", "ff02::1%eth0", "ff02::1%eth0", 1);
    good("all nodes written long", "FF02:0:0:0:0:0:0:1%wlan0", "all nodes", "ff02::1%wlan0",
         "ff02::1%wlan0", 1);
    good("all routers is an address", "ff02::2%eth0", "address", "ff02::2%eth0", "ff02::2%eth0", 1);
    good("range", "2001:db8::10-2001:db8::40", "range", "2001:db8::10", "2001:db8::40", 0x31);
    good("range by its last group", "2001:db8::10-40", "range", "2001:db8::10", "2001:db8::40",
         0x31);
    good("range by its last group in capitals", "2001:db8::a-FF", "range", "2001:db8::a",
         "2001:db8::ff", 0xf6);
    good("range of one", "2001:db8::10-10", "range", "2001:db8::10", "2001:db8::10", 1);
    good("range over a group's end", "2001:db8::fffe-2001:db8::1:1", "range", "2001:db8::fffe",
         "2001:db8::1:1", 4);
    good("range keeps 0 and ffff", "2001:db8::-ffff", "range", "2001:db8::", "2001:db8::ffff",
         0x10000);
    good("range with zone", "fe80::10-40%eth0", "range", "fe80::10%eth0", "fe80::40%eth0", 0x31);
    good("range with zone on its first end", "fe80::10%eth0-fe80::40", "range", "fe80::10%eth0",
         "fe80::40%eth0", 0x31);
    good("zone on both ends of a range by its last group", "fe80::10%eth0-40%eth0", "range",
         "fe80::10%eth0", "fe80::40%eth0", 0x31);
    // Read as the address it also is: the zone takes the rest.
    good("zone with a dash, not a range", "fe80::10%eth0-40", "address", "fe80::10%eth0-40",
         "fe80::10%eth0-40", 1);
    good("range, zone with a dash", "fe80::10-40%br-lan", "range", "fe80::10%br-lan",
         "fe80::40%br-lan", 0x31);
    good("range, zone on both ends", "fe80::10%eth0-fe80::40%eth0", "range", "fe80::10%eth0",
         "fe80::40%eth0", 0x31);
    good("range, zone on the last end", "fe80::10-fe80::40%eth0", "range", "fe80::10%eth0",
         "fe80::40%eth0", 0x31);
    good("range of the most addresses", "2001:db8::-2001:db8::ff:ffff", "range",
         "2001:db8::", "2001:db8::ff:ffff", 1u << 24);
    good("block", "2001:db8::/120", "block", "2001:db8::", "2001:db8::ff", 256);
    good("block from an inner address", "2001:db8::1:2345/116", "block", "2001:db8::1:2000",
         "2001:db8::1:2fff", 4096);
    good("block of one", "2001:db8::7/128", "block", "2001:db8::7", "2001:db8::7", 1);
    good("block of two", "2001:db8::7/127", "block", "2001:db8::6", "2001:db8::7", 2);
    good("block of the most addresses", "2001:db8::/104", "block",
         "2001:db8::", "2001:db8::ff:ffff", 1u << 24);
    good("block with zone", "fe80::%eth0/120", "block", "fe80::%eth0", "fe80::ff%eth0", 256);

    const QString tooLarge =
        QStringLiteral("The target '%1' holds more than 16777216 addresses, the most a scan "
                       "takes (a /104)");
    bad("block of a /103", "2001:db8::/103", tooLarge.arg("2001:db8::/103"));
    bad("block of a /64", "2001:db8::/64", tooLarge.arg("2001:db8::/64"));
    bad("block of everything", "::/0", tooLarge.arg("::/0"));
    bad("range of one more than the most", "2001:db8::-2001:db8::100:0",
        tooLarge.arg("2001:db8::-2001:db8::100:0"));
    bad("range past 64 bits", "::-ffff::", tooLarge.arg("::-ffff::"));
    bad("block without prefix", "2001:db8::/",
        "the block '2001:db8::/' needs a prefix length from 0 to 128");
    bad("block prefix above 128", "2001:db8::/129",
        "the block '2001:db8::/129' needs a prefix length from 0 to 128");
    bad("block prefix of four digits", "2001:db8::/0120",
        "the block '2001:db8::/0120' needs a prefix length from 0 to 128");
    bad("block with a zone after its prefix", "fe80::/120%eth0",
        "the block 'fe80::/120%eth0' needs a prefix length from 0 to 128");
    bad("block of a bad address", "2001:db8:::/120",
        "'2001:db8:::' is not an IPv6 address: it has an empty group (only '::' stands for zeros)");
    bad("all nodes without zone", "ff02::1",
        "'ff02::1' needs the interface of its link, as in ff02::1%eth0");
    bad("bad address", "2001:db8::12345",
        "'2001:db8::12345' is not an IPv6 address: the group '12345' has more than 4 hex digits");
    bad("two ::", "1::2::3",
        "'1::2::3' is not an IPv6 address: '::' may stand only once in an "
        "address");
    bad("host name with colons", "web::test",
        "'web::test' is not an IPv6 address: the character 'w' does not belong in an address");
    bad("empty zone", "fe80::1%", "'fe80::1%' is not an IPv6 address: the zone after '%' is empty");
    bad("range backwards", "2001:db8::40-10",
        "the range '2001:db8::40-10' runs backwards: its last address is below its first");
    bad("range backwards in full", "2001:db8::1:0-2001:db8::ffff",
        "the range '2001:db8::1:0-2001:db8::ffff' runs backwards: its last address is below its "
        "first");
    bad("range backwards, zone with a dash", "fe80::40-10%br-lan",
        "the range 'fe80::40-10%br-lan' runs backwards: its last address is below its first");
    bad("range of two zones", "fe80::10%eth0-fe80::40%eth1",
        "the range 'fe80::10%eth0-fe80::40%eth1' has two different zones");
    bad("range of two zones by its last group", "fe80::10%eth0-40%eth1",
        "the range 'fe80::10%eth0-40%eth1' has two different zones");
    bad("range last group of five digits", "2001:db8::10-10000",
        "'2001:db8::10-10000' is not an IPv6 range (such as 2001:db8::10-40): '10000' is neither "
        "an IPv6 address nor a last group of 1 to 4 hex digits");
    bad("range without its end", "2001:db8::10-",
        "'2001:db8::10-' is not an IPv6 range (such as 2001:db8::10-40): '' is neither an IPv6 "
        "address nor a last group of 1 to 4 hex digits");
    bad("range of a bad first end", "2001:db8::g-40",
        "'2001:db8::g-40' is not an IPv6 range (such as 2001:db8::10-40): '2001:db8::g' is not "
        "an IPv6 address: the character 'g' does not belong in an address");
    bad("range of a bad last end", "2001:db8::1-2001:db8::1::2",
        "'2001:db8::1-2001:db8::1::2' is not an IPv6 range (such as 2001:db8::10-40): "
        "'2001:db8::1::2' is not an IPv6 address: '::' may stand only once in an address");
    bad("range of three ends", "2001:db8::1-5-9",
        "'2001:db8::1-5-9' is not an IPv6 range (such as 2001:db8::10-40): '5-9' is neither an "
        "IPv6 address nor a last group of 1 to 4 hex digits");
    bad("range with a bad zone after its last group", "fe80::10-40%eth 0",
        "'fe80::10-40%eth 0' is not an IPv6 range (such as 2001:db8::10-40): '40%eth 0' is neither "
        "an IPv6 address nor a last group of 1 to 4 hex digits");
}

void TestTargetList::ipv6Targets() {
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(quint64, count);
    QFETCH(QString, error);
    const Result<Target> t = TargetList::parse(text);
    if (!error.isEmpty()) {
        QVERIFY2(!t, qPrintable(t ? t->firstIpv6.toString() : QString()));
        QCOMPARE(t.error().message, error);
        // A file's line says the same.
        const Result<TargetLines> lines = TargetList::parseLines({{1, text}});
        QVERIFY(lines);
        QCOMPARE(lines->rejected.size(), size_t(1));
        QCOMPARE(lines->rejected.front().reason, error);
        return;
    }
    QVERIFY2(t, t ? "" : qPrintable(t.error().message));
    QVERIFY(t->isIpv6());
    QCOMPARE(kindName(t->kind), kind);
    QCOMPARE(t->text, text.trimmed());
    QCOMPARE(t->firstIpv6.toString(), first);
    QCOMPARE(t->lastIpv6.toString(), last);
    QCOMPARE(t->addressCount(), uint64_t(count));
    // Every address of it counted: the count is the distance of its ends.
    QCOMPARE(Ipv6Address::distance(t->firstIpv6, t->lastIpv6), std::optional<uint64_t>(count - 1));
}

void TestTargetList::ipv6Expanded_data() {
    QTest::addColumn<QStringList>("targets");
    // As expand() gives them: in list order.
    QTest::addColumn<QStringList>("captions");
    // As expandAddresses() gives them: the IPv4 ones, then the IPv6 ones.
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QStringList>("despiteEnding");
    const auto same = [](const char* name, const QStringList& targets, const QStringList& captions,
                         const QStringList& despiteEnding = {}) {
        QTest::newRow(name) << targets << captions << captions << despiteEnding;
    };
    same("address", {"2001:db8::1"}, {"2001:db8::1"});
    same("address written long, given as written by the program", {"2001:0DB8:0:0:0:0:0:1"},
         {"2001:db8::1"});
    same("block of a /120", {"2001:db8::/120"}, ipv6Span("2001:db8::", 256));
    same("block from an inner address", {"2001:db8::1:23/126"},
         {"2001:db8::1:20", "2001:db8::1:21", "2001:db8::1:22", "2001:db8::1:23"});
    same("range by its last group", {"2001:db8::10-40"}, ipv6Span("2001:db8::10", 0x31));
    same("range over a group's end", {"2001:db8::fffe-2001:db8::1:1"},
         {"2001:db8::fffe", "2001:db8::ffff", "2001:db8::1:0", "2001:db8::1:1"});
    same("range keeps its zone", {"fe80::10-12%eth0"},
         {"fe80::10%eth0", "fe80::11%eth0", "fe80::12%eth0"});
    same("block keeps its zone", {"fe80::%eth0/127"}, {"fe80::%eth0", "fe80::1%eth0"});
    same("all nodes of a link is one entry", {"ff02::1%eth0"}, {"ff02::1%eth0"});
    same("duplicates once, where first given", {"2001:db8::2", "2001:db8::/126", "2001:db8::2-3"},
         {"2001:db8::2", "2001:db8::", "2001:db8::1", "2001:db8::3"});
    same("zones tell addresses apart",
         {"fe80::1%eth0", "fe80::1", "fe80::1%eth1", "fe80::1%eth0", "FE80::1"},
         {"fe80::1%eth0", "fe80::1", "fe80::1%eth1"});
    same("all nodes of two links", {"ff02::1%eth0", "ff02::1%eth1", "ff02::1%eth0"},
         {"ff02::1%eth0", "ff02::1%eth1"});
    QTest::newRow("mixed with IPv4 and names")
        << QStringList{"10.0.0.1", "2001:db8::1", "web.test", "10.0.0.1-2", "2001:db8::1-2"}
        << QStringList{"10.0.0.1", "2001:db8::1", "10.0.0.7", "10.0.0.2", "2001:db8::2"}
        << QStringList{"10.0.0.1", "10.0.0.7", "10.0.0.2", "2001:db8::1", "2001:db8::2"}
        << QStringList{};
    QTest::newRow("IPv4-mapped is an IPv6 address of its own")
        << QStringList{"::ffff:10.0.0.1", "10.0.0.1", "::ffff:10.0.0.1"}
        << QStringList{"::ffff:10.0.0.1", "10.0.0.1"} << QStringList{"10.0.0.1", "::ffff:10.0.0.1"}
        << QStringList{};
    // No IPv6 address is left out for its ending; those whose text ends as
    // a skipped IPv4 one's does say so.
    same("endings that IPv4 skips are probed",
         {"2001:db8::254-256", "2001:db8::1255", "::ffff:10.0.0.0", "fe80::1%v255", "fe80::1%.0",
          "fe80::255%eth0"},
         {"2001:db8::254", "2001:db8::255", "2001:db8::256", "2001:db8::1255", "::ffff:10.0.0.0",
          "fe80::1%v255", "fe80::1%.0", "fe80::255%eth0"},
         {"2001:db8::255", "2001:db8::1255", "::ffff:10.0.0.0", "fe80::1%v255", "fe80::1%.0"});
}

// IPv6 targets expand to their addresses, as entries (the window's rows)
// and as numbers (the command-line scanner), the same addresses both ways.
void TestTargetList::ipv6Expanded() {
    QFETCH(QStringList, targets);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, despiteEnding);
    const Expansion got = expandTexts(targets, fakeResolver);
    QVERIFY2(got.error.isEmpty(), qPrintable(got.error));
    QCOMPARE(got.captions, captions);
    QCOMPARE(got.probedDespiteEnding, despiteEnding);
    const Expansion asNumbers = expandNumbers(targets, fakeResolver);
    QVERIFY2(asNumbers.error.isEmpty(), qPrintable(asNumbers.error));
    QCOMPARE(asNumbers.captions, numbers);
    QStringList numbersDespiteEnding = despiteEnding;
    std::stable_partition(numbersDespiteEnding.begin(), numbersDespiteEnding.end(),
                          [](const QString& c) { return !c.contains(u':'); });
    QCOMPARE(asNumbers.probedDespiteEnding, numbersDespiteEnding);
    const Result<TargetAddresses> list =
        TargetList::expandAddresses(TargetList::parseAll(targets).value(), fakeResolver);
    QVERIFY(list);
    QCOMPARE(list->size(), size_t(numbers.size()));
    qsizetype ipv4 = 0;
    for (const QString& n : numbers)
        ipv4 += n.contains(u':') ? 0 : 1;
    QCOMPARE(list->addresses.size(), size_t(ipv4));
    QCOMPARE(list->ipv6.size(), size_t(numbers.size() - ipv4));
    // Without names, no resolver is needed for the entries.
    if (std::none_of(targets.begin(), targets.end(),
                     [](const QString& t) { return t.startsWith(QLatin1String("web")); })) {
        const Expansion unresolved = expandTexts(targets, {});
        QCOMPARE(unresolved.captions, captions);
    }
    // The count the bound is checked by is the count expanded.
    if (targets.size() == 1)
        QCOMPARE(TargetList::parse(targets.first()).value().addressCount(),
                 uint64_t(captions.size()));
}

// A list file keeps its IPv6 lines as targets; only those that are no
// target are set aside, each with its reason.
void TestTargetList::ipv6LinesRead() {
    const Result<TargetLines> lines = TargetList::parseLines({{1, "10.0.0.1"},
                                                              {2, "2001:db8::1"},
                                                              {4, "10.0.1.0/30"},
                                                              {5, "ff02::1%eth0"},
                                                              {6, "2001:db8::/103"},
                                                              {7, "fe80::1%2"}});
    QVERIFY(lines);
    QCOMPARE(lines->targets.size(), size_t(5));
    QCOMPARE(lines->targets[1].text, "2001:db8::1");
    QCOMPARE(lines->targets[3].text, "ff02::1%eth0");
    QCOMPARE(lines->rejected.size(), size_t(1));
    QCOMPARE(lines->rejected[0].number, 6);
    QCOMPARE(lines->rejected[0].reason,
             QStringLiteral("The target '2001:db8::/103' holds more than 16777216 addresses, the "
                            "most a scan takes (a /104)"));
    const Result<std::vector<TargetEntry>> entries = TargetList::expand(lines->targets, {});
    QVERIFY(entries);
    QStringList captions;
    for (const TargetEntry& e : *entries)
        captions << e.caption;
    QCOMPARE(captions, (QStringList{"10.0.0.1", "2001:db8::1", "10.0.1.1", "10.0.1.2",
                                    "ff02::1%eth0", "fe80::1%2"}));
}

// IPv6 targets count toward the bound of a list as IPv4 ones do.
void TestTargetList::ipv6Bound() {
    QVERIFY(TargetList::parseAll({"2001:db8::/104"}));
    QVERIFY(TargetList::parseAll({"2001:db8::/105", "10.0.0.0/9", "10.128.0.1"}));
    const Result<std::vector<Target>> over = TargetList::parseAll({"2001:db8::/104", "fe80::1%2"});
    QVERIFY(!over);
    QCOMPARE(over.error().message,
             QStringLiteral("With the target 'fe80::1%2' the targets come to 16777217 addresses; a "
                            "scan takes at most 16777216 (a /8)"));
    const Result<std::vector<Target>> overByIpv4 =
        TargetList::parseAll({"2001:db8::-2001:db8::ff:ffff", "10.0.0.1"});
    QVERIFY(!overByIpv4);
    QVERIFY2(overByIpv4.error().message.startsWith(
                 QStringLiteral("With the target '10.0.0.1' the targets come to 16777217")),
             qPrintable(overByIpv4.error().message));

    // Targets built by hand past what parse() takes count as the most.
    Target wide;
    wide.kind = Target::Kind::Ipv6Block;
    wide.prefix = 64;
    QCOMPARE(wide.addressCount(), UINT64_MAX);
    wide.prefix = 65;
    QCOMPARE(wide.addressCount(), uint64_t(1) << 63);
    Target range;
    range.kind = Target::Kind::Ipv6Range;
    range.firstIpv6 = Ipv6Address::parse(QStringLiteral("2001:db8::5")).value();
    range.lastIpv6 = Ipv6Address::parse(QStringLiteral("2001:db8::4")).value();
    QCOMPARE(range.addressCount(), uint64_t(0));
    range.lastIpv6 = Ipv6Address::parse(QStringLiteral("2001:db9::")).value();
    QCOMPARE(range.addressCount(), UINT64_MAX);

    // Built by hand past the bound, a list is refused when expanded, before
    // anything is allocated.
    Target wider;
    wider.kind = Target::Kind::Ipv6Block;
    wider.text = QStringLiteral("2001:db8::/103");
    wider.prefix = 103;
    wider.firstIpv6 = Ipv6Address::parse(QStringLiteral("2001:db8::")).value();
    wider.lastIpv6 = wider.firstIpv6.blockLast(103);
    const QString over103 = QStringLiteral(
        "the targets come to 33554432 addresses; a scan takes at most 16777216 (a /8)");
    QCOMPARE(TargetList::expand({wider}, {}).error().message, over103);
    QCOMPARE(TargetList::expandAddresses({wider}, fakeResolver).error().message, over103);
}

// The widest block a scan takes expands whole, as numbers: every address
// in order, the IPv6 list alone.
void TestTargetList::ipv6LargestBlock() {
    const Result<std::vector<Target>> targets = TargetList::parseAll({"2001:db8::/104"});
    QVERIFY(targets);
    const Result<TargetAddresses> list = TargetList::expandAddresses(*targets, fakeResolver);
    QVERIFY2(list, list ? "" : qPrintable(list.error().message));
    QCOMPARE(list->size(), size_t(1) << 24);
    QVERIFY(list->addresses.empty());
    QCOMPARE(list->probeDespiteEnding.size(), list->size());
    QCOMPARE(list->at(0).toString(), QStringLiteral("2001:db8::"));
    QCOMPARE(list->at(1).toString(), QStringLiteral("2001:db8::1"));
    QCOMPARE(list->at(0x10000).toString(), QStringLiteral("2001:db8::1:0"));
    QCOMPARE(list->at(list->size() - 1).toString(), QStringLiteral("2001:db8::ff:ffff"));
    for (size_t i = 1; i < list->size(); i += 4099)
        QVERIFY(list->ipv6[i - 1] < list->ipv6[i]);
}

void TestTargetList::hostNamesInNamespace_data() {
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<int>("rc");
    // The lines printed, or a part of the message.
    QTest::addColumn<QStringList>("out");
    QTest::newRow("name") << QStringList{"web.test"} << 0 << QStringList{"127.0.0.3"};
    QTest::newRow("name in capitals") << QStringList{"WEB.TEST"} << 0 << QStringList{"127.0.0.3"};
    QTest::newRow("alias") << QStringList{"db"} << 0 << QStringList{"127.0.0.7"};
    QTest::newRow("first of two addresses")
        << QStringList{"twice.test"} << 0 << QStringList{"127.0.0.8"};
    QTest::newRow("name at an address ending in 255")
        << QStringList{"edge.test"} << 0 << QStringList{"127.0.1.255*"};
    QTest::newRow("names and addresses, duplicates once")
        << QStringList{"127.0.0.3", "web.test", "db", "127.0.0.6-8", "localhost"} << 0
        << QStringList{"127.0.0.3", "127.0.0.7", "127.0.0.6", "127.0.0.8", "127.0.0.1"};
    QTest::newRow("unknown name") << QStringList{"web.test", "nosuch.test"} << 2
                                  << QStringList{"the host name 'nosuch.test' has no IPv4 address"};
}

// The system resolver in a namespace whose hosts file names a few addresses
// and whose resolver is nowhere: no lookup leaves it.
void TestTargetList::hostNamesInNamespace() {
    QFETCH(QStringList, targets);
    QFETCH(int, rc);
    QFETCH(QStringList, out);
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter(QStringLiteral("tgt")));
    QVERIFY(ns.isolateNameLookups());
    {
        QFile hosts(QStringLiteral("/etc/netns/%1/hosts").arg(ns.name()));
        QVERIFY(hosts.open(QIODevice::Append));
        hosts.write("127.0.0.3 web.test\n"
                    "127.0.0.7 db.test db\n"
                    "127.0.0.8 twice.test\n"
                    "127.0.0.9 twice.test\n"
                    "127.0.1.255 edge.test\n");
    }
    QProcess p;
    p.start(QStringLiteral("ip"),
            QStringList{"netns", "exec", ns.name(), QStringLiteral(KORVANE_TARGET_EXPAND_PATH)} +
                targets);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), rc);
    if (rc == 0) {
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                 out);
    } else {
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(out.first()), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(TestTargetList)
#include "tst_targetlist.moc"
