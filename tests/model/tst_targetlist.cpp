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
            out.captions << list.addresses[i].toString();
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
