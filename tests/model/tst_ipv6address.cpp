// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Ipv6Address.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// The system's reading of a text without a zone, to check ours against.
std::optional<Ipv6Address::Bytes> systemReading(const QString& text) {
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text.toUtf8().constData(), &parsed) != 1)
        return std::nullopt;
    Ipv6Address::Bytes bytes{};
    std::memcpy(bytes.data(), &parsed, bytes.size());
    return bytes;
}

} // namespace

// How QCOMPARE prints an address.
char* toString(const Ipv6Address& address) {
    return qstrdup(address.toString().toUtf8().constData());
}

namespace {

Ipv6Address parsed(const QString& text) {
    const Result<Ipv6Address> a = Ipv6Address::parse(text);
    if (!a)
        qFatal("'%s' does not parse: %s", qPrintable(text), qPrintable(a.error().message));
    return *a;
}

} // namespace

class TestIpv6Address : public QObject {
    Q_OBJECT
private slots:
    void textForms_data();
    void textForms();
    void refused_data();
    void refused();
    void zones_data();
    void zones();
    void agreesWithSystemReading();
    void kinds_data();
    void kinds();
    void order();
    void plus_data();
    void plus();
    void distance_data();
    void distance();
    void blocks_data();
    void blocks();
    void groups();
};

void TestIpv6Address::textForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    // Every way of writing one address, and how each is written back.
    const QString oneAddress = QStringLiteral("2001:db8::1:0:0:1");
    for (const char* form : {"2001:db8:0:0:1:0:0:1", "2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1",
                             "2001:db8::0:1:0:0:1", "2001:0db8::1:0:0:1", "2001:db8:0:0:1::1",
                             "2001:db8:0000:0:1::1", "2001:DB8:0:0:1::1"})
        QTest::newRow(form) << QString::fromLatin1(form) << oneAddress;
    // Leading zeros dropped.
    QTest::newRow("leading zeros") << "2001:0db8::0001"
                                   << "2001:db8::1";
    QTest::newRow("zero group of four digits") << "2001:db8:0000:1:1:1:1:1"
                                               << "2001:db8:0:1:1:1:1:1";
    // As much as possible shortened.
    QTest::newRow("longest run") << "2001:db8:0:0:0:0:2:1"
                                 << "2001:db8::2:1";
    QTest::newRow("no zero group left beside ::") << "2001:db8::0:1"
                                                  << "2001:db8::1";
    // One zero group is written as 0.
    QTest::newRow("single zero group") << "2001:db8:0:1:1:1:1:1"
                                       << "2001:db8:0:1:1:1:1:1";
    QTest::newRow("::  for a single group read") << "1:2:3:4:5:6::8"
                                                 << "1:2:3:4:5:6:0:8";
    // The longer run wins; of equal ones the first.
    QTest::newRow("longer run later") << "2001:0:0:1:0:0:0:1"
                                      << "2001:0:0:1::1";
    QTest::newRow("equal runs") << "2001:db8:0:0:1:0:0:1"
                                << "2001:db8::1:0:0:1";
    // Lower case.
    QTest::newRow("upper case") << "2001:DB8::ABCD:EF"
                                << "2001:db8::abcd:ef";
    QTest::newRow("mixed case") << "fE80::aBc"
                                << "fe80::abc";
    // Runs at the ends.
    QTest::newRow("any") << "::"
                         << "::";
    QTest::newRow("any in full") << "0:0:0:0:0:0:0:0"
                                 << "::";
    QTest::newRow("loopback") << "0:0:0:0:0:0:0:1"
                              << "::1";
    QTest::newRow("run at the end") << "2001:db8:0:0:0:0:0:0"
                                    << "2001:db8::";
    QTest::newRow("run at the start") << "0:0:1:2:3:4:5:6"
                                      << "::1:2:3:4:5:6";
    QTest::newRow("seven groups and ::") << "1:2:3:4:5:6:7::"
                                         << "1:2:3:4:5:6:7:0";
    QTest::newRow("all ones") << "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"
                              << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    // A dotted IPv4 address for the last two groups.
    QTest::newRow("IPv4-mapped") << "::ffff:10.0.0.1"
                                 << "::ffff:10.0.0.1";
    QTest::newRow("IPv4-mapped in hex") << "::FFFF:a00:1"
                                        << "::ffff:10.0.0.1";
    QTest::newRow("IPv4-mapped in full") << "0:0:0:0:0:ffff:192.168.1.1"
                                         << "::ffff:192.168.1.1";
    QTest::newRow("translation prefix") << "64:ff9b::10.0.0.1"
                                        << "64:ff9b::a00:1";
    QTest::newRow("IPv4 after six groups") << "1:2:3:4:5:6:1.2.3.4"
                                           << "1:2:3:4:5:6:102:304";
    QTest::newRow("IPv4 after ::") << "::1.2.3.4"
                                   << "::102:304";
}

void TestIpv6Address::textForms() {
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const Result<Ipv6Address> read = Ipv6Address::parse(text);
    QVERIFY2(read, read ? "" : qPrintable(read.error().message));
    QCOMPARE(read->toString(), canonical);
    QVERIFY(!read->hasZone());
    // The same bytes as the system reads, and the written text reads back
    // as the same address.
    QCOMPARE(systemReading(text), std::optional(read->bytes()));
    const Result<Ipv6Address> again = Ipv6Address::parse(canonical);
    QVERIFY(again);
    QCOMPARE(*again, *read);
    QCOMPARE(again->toString(), canonical);
}

void TestIpv6Address::refused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("two ::") << "1::2::3"
                            << "'::' may stand only once in an address";
    QTest::newRow(":: at both ends") << "::1::"
                                     << "'::' may stand only once in an address";
    QTest::newRow("nine groups") << "1:2:3:4:5:6:7:8:9"
                                 << "it has more than 8 groups";
    QTest::newRow("eight groups and IPv4") << "1:2:3:4:5:6:7:8:1.2.3.4"
                                           << "it has more than 8 groups";
    QTest::newRow("seven groups and IPv4") << "1:2:3:4:5:6:7:1.2.3.4"
                                           << "it has more than 8 groups";
    QTest::newRow("many groups and ::") << "1:2:3:4::5:6:7:8:9"
                                        << "it has more than 8 groups";
    QTest::newRow("eight groups and ::")
        << "1:2:3:4::5:6:7:8"
        << "it has 8 groups besides the '::', which stands for at least one";
    QTest::newRow("eight groups and trailing ::")
        << "1:2:3:4:5:6:7:8::"
        << "it has 8 groups besides the '::', which stands for at least one";
    QTest::newRow("seven groups") << "1:2:3:4:5:6:7"
                                  << "it has only 7 of the 8 groups and no '::' for the rest";
    QTest::newRow("one group") << "1"
                               << "it has only 1 of the 8 groups and no '::' for the rest";
    QTest::newRow("IPv4 alone") << "10.0.0.1"
                                << "it has only 2 of the 8 groups and no '::' for the rest";
    QTest::newRow("five digits") << "1:2:3:4:5:6:7:12345"
                                 << "the group '12345' has more than 4 hex digits";
    QTest::newRow("five digits, leading zero") << "2001:00db8::1"
                                               << "the group '00db8' has more than 4 hex digits";
    for (const char* text : {":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:", "1:2::3:", ":1::2", "1:::2",
                             ":::", ":", "1:2:3::4:5:6:7:"})
        QTest::newRow(text) << QString::fromLatin1(text)
                            << "it has an empty group (only '::' stands for zeros)";
    QTest::newRow("stray letter") << "2001:db8::g"
                                  << "the character 'g' does not belong in an address";
    QTest::newRow("blank") << "2001:db8:: 1"
                           << "the character ' ' does not belong in an address";
    QTest::newRow("trailing blank") << "2001:db8::1 "
                                    << "the character ' ' does not belong in an address";
    QTest::newRow("brackets") << "[2001:db8::1]"
                              << "the character '[' does not belong in an address";
    QTest::newRow("prefix length") << "2001:db8::/32"
                                   << "the character '/' does not belong in an address";
    QTest::newRow("non-ASCII digit")
        << QStringLiteral("2001:db8::\u0661")
        << QStringLiteral("the character '\u0661' does not belong in an address");
    QTest::newRow("full-width digit")
        << QStringLiteral("2001:db8::\uff11")
        << QStringLiteral("the character '\uff11' does not belong in an address");
    QTest::newRow("IPv4 field above 255") << "::ffff:10.0.0.256"
                                          << "'10.0.0.256' is not a dotted IPv4 address";
    QTest::newRow("IPv4 of three fields") << "::ffff:10.0.1"
                                          << "'10.0.1' is not a dotted IPv4 address";
    QTest::newRow("IPv4 of five fields") << "::1.2.3.4.5"
                                         << "'1.2.3.4.5' is not a dotted IPv4 address";
    QTest::newRow("IPv4 leading zero") << "::ffff:10.0.0.01"
                                       << "'10.0.0.01' is not a dotted IPv4 address";
    QTest::newRow("IPv4 empty field") << "::ffff:10..0.1"
                                      << "'10..0.1' is not a dotted IPv4 address";
    QTest::newRow("IPv4 hex field") << "::ffff:a.0.0.1"
                                    << "'a.0.0.1' is not a dotted IPv4 address";
    QTest::newRow("IPv4 in the middle") << "::1.2.3.4:5"
                                        << "the IPv4 address '1.2.3.4' has to end the address";
    QTest::newRow("IPv4 before ::") << "1.2.3.4::"
                                    << "the IPv4 address '1.2.3.4' has to end the address";
    QTest::newRow("empty zone") << "fe80::1%"
                                << "the zone after '%' is empty";
    QTest::newRow("zone alone") << "%eth0"
                                << "there is no address before the zone";
}

void TestIpv6Address::refused() {
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const Result<Ipv6Address> read = Ipv6Address::parse(text);
    QVERIFY2(!read, qPrintable(read ? read->toString() : QString()));
    QCOMPARE(read.error().message,
             QStringLiteral("'%1' is not an IPv6 address: %2").arg(text, reason));
    QCOMPARE(read.error().code, EINVAL);
    // Nothing refused here is an address to the system either.
    if (!text.contains(u'%'))
        QVERIFY(!systemReading(text));
}

void TestIpv6Address::zones_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("interface") << "fe80::1%eth0"
                               << "eth0"
                               << "fe80::1%eth0"
                               << "";
    QTest::newRow("written long") << "FE80:0:0:0:0200:5EFF:FE00:5301%enp0s31f6"
                                  << "enp0s31f6"
                                  << "fe80::200:5eff:fe00:5301%enp0s31f6"
                                  << "";
    QTest::newRow("all nodes") << "ff02::1%br-lan"
                               << "br-lan"
                               << "ff02::1%br-lan"
                               << "";
    QTest::newRow("one character") << "fe80::1%1"
                                   << "1"
                                   << "fe80::1%1"
                                   << "";
    QTest::newRow("fifteen characters") << "fe80::1%abcdefghi.k_l-1"
                                        << "abcdefghi.k_l-1"
                                        << "fe80::1%abcdefghi.k_l-1"
                                        << "";
    QTest::newRow("case kept") << "fe80::1%WLAN0"
                               << "WLAN0"
                               << "fe80::1%WLAN0"
                               << "";
    // A zone is kept as written, also where it tells nothing.
    QTest::newRow("global address") << "2001:db8::1%eth0"
                                    << "eth0"
                                    << "2001:db8::1%eth0"
                                    << "";
    QTest::newRow("IPv4-mapped") << "::ffff:10.0.0.1%eth0"
                                 << "eth0"
                                 << "::ffff:10.0.0.1%eth0"
                                 << "";
    const QString badZone =
        QStringLiteral("the zone '%1' is not 1 to 15 letters, digits, '.', '_' or '-'");
    QTest::newRow("sixteen characters") << "fe80::1%abcdefghij.k_l-1"
                                        << ""
                                        << "" << badZone.arg("abcdefghij.k_l-1");
    QTest::newRow("blank in zone") << "fe80::1%eth 0"
                                   << ""
                                   << "" << badZone.arg("eth 0");
    QTest::newRow("slash in zone") << "fe80::1%eth0/64"
                                   << ""
                                   << "" << badZone.arg("eth0/64");
    QTest::newRow("second percent") << "fe80::1%eth0%1"
                                    << ""
                                    << "" << badZone.arg("eth0%1");
    QTest::newRow("colon in zone") << "fe80::1%eth0:1"
                                   << ""
                                   << "" << badZone.arg("eth0:1");
    QTest::newRow("non-ASCII zone") << QStringLiteral("fe80::1%\u00e9th0") << ""
                                    << "" << badZone.arg(QStringLiteral("\u00e9th0"));
    QTest::newRow("empty zone") << "fe80::1%"
                                << ""
                                << ""
                                << "the zone after '%' is empty";
    // The zone is checked first; the address after it.
    QTest::newRow("bad address with zone") << "fe80:::1%eth0"
                                           << ""
                                           << ""
                                           << "it has an empty group (only '::' stands for zeros)";
}

void TestIpv6Address::zones() {
    QFETCH(QString, text);
    QFETCH(QString, zone);
    QFETCH(QString, canonical);
    QFETCH(QString, refusal);
    const Result<Ipv6Address> read = Ipv6Address::parse(text);
    if (!refusal.isEmpty()) {
        QVERIFY(!read);
        QCOMPARE(read.error().message,
                 QStringLiteral("'%1' is not an IPv6 address: %2").arg(text, refusal));
        return;
    }
    QVERIFY2(read, read ? "" : qPrintable(read.error().message));
    QCOMPARE(read->zone(), zone);
    QVERIFY(read->hasZone());
    QCOMPARE(read->toString(), canonical);
    QCOMPARE(Ipv6Address::parse(canonical).value(), *read);
    // The address itself is what the text before the zone says.
    const QString address = text.left(text.indexOf(u'%'));
    QCOMPARE(read->bytes(), systemReading(address).value());
    QCOMPARE(read->withoutZone(), parsed(address));
    QCOMPARE(parsed(address).withZone(zone), *read);
}

void TestIpv6Address::agreesWithSystemReading() {
    // Texts put together from pieces that make many good and many nearly
    // good addresses: the parser accepts exactly what the system does, as
    // the same bytes, and writes each address back as a text that reads as
    // it (and as the system writes it, but for the old IPv4-compatible
    // ::a.b.c.d form the system still uses).
    const QStringList pieces = {"0",    "1",     "ab", "fFfF",    "0db8",    "12345",
                                ":",    "::",    ":",  ":",       "1.2.3.4", "255.0.0.01",
                                "1.2.", "ffff:", ".",  "::ffff:", "g",       "10.0.0.1"};
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> pieceCount(1, 12);
    std::uniform_int_distribution<qsizetype> piece(0, pieces.size() - 1);
    int accepted = 0;
    for (int round = 0; round < 50000; ++round) {
        QString text;
        for (int n = pieceCount(random); n > 0; --n)
            text += pieces[piece(random)];
        const Result<Ipv6Address> ours = Ipv6Address::parse(text);
        const std::optional<Ipv6Address::Bytes> system = systemReading(text);
        QVERIFY2(bool(ours) == bool(system), qPrintable(text));
        if (!ours)
            continue;
        ++accepted;
        QVERIFY2(ours->bytes() == *system, qPrintable(text));
        const QString written = ours->toString();
        QCOMPARE(Ipv6Address::parse(written).value(), *ours);
        const bool compatibleForm = std::all_of(ours->bytes().begin(), ours->bytes().begin() + 12,
                                                [](uint8_t b) { return b == 0; });
        if (!compatibleForm) {
            char systemText[INET6_ADDRSTRLEN] = {};
            QVERIFY(::inet_ntop(AF_INET6, ours->bytes().data(), systemText, sizeof systemText));
            QCOMPARE(written, QString::fromLatin1(systemText));
        }
    }
    // The pieces have to make good addresses too, or this tells nothing.
    QVERIFY(accepted > 500);
}

void TestIpv6Address::kinds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("linkLocal");
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<bool>("linkMulticast");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<bool>("any");
    QTest::newRow("link-local") << "fe80::1" << true << false << false << false << false << false;
    QTest::newRow("link-local, last of /10")
        << "febf:ffff::1" << true << false << false << false << false << false;
    QTest::newRow("above /10") << "fec0::1" << false << false << false << false << false << false;
    QTest::newRow("below /10") << "fe7f::1" << false << false << false << false << false << false;
    QTest::newRow("all nodes") << "ff02::1" << false << true << true << false << false << false;
    QTest::newRow("site multicast")
        << "ff05::2" << false << true << false << false << false << false;
    QTest::newRow("global multicast")
        << "ff0e::1" << false << true << false << false << false << false;
    QTest::newRow("loopback") << "::1" << false << false << false << true << false << false;
    QTest::newRow("any") << "::" << false << false << false << false << false << true;
    QTest::newRow("not quite loopback")
        << "::1:1" << false << false << false << false << false << false;
    QTest::newRow("loopback with high bit")
        << "1::1" << false << false << false << false << false << false;
    QTest::newRow("mapped") << "::ffff:10.0.0.1" << false << false << false << false << true
                            << false;
    QTest::newRow("mapped any") << "::ffff:0.0.0.0" << false << false << false << false << true
                                << false;
    QTest::newRow("not mapped: ffff elsewhere")
        << "::ffff:0:10.0.0.1" << false << false << false << false << false << false;
    QTest::newRow("not mapped: high bits")
        << "1::ffff:10.0.0.1" << false << false << false << false << false << false;
    QTest::newRow("global") << "2001:db8::1" << false << false << false << false << false << false;
}

void TestIpv6Address::kinds() {
    QFETCH(QString, text);
    QFETCH(bool, linkLocal);
    QFETCH(bool, multicast);
    QFETCH(bool, linkMulticast);
    QFETCH(bool, loopback);
    QFETCH(bool, mapped);
    QFETCH(bool, any);
    const Ipv6Address a = parsed(text);
    QCOMPARE(a.isLinkLocal(), linkLocal);
    QCOMPARE(a.isMulticast(), multicast);
    QCOMPARE(a.isLinkLocalMulticast(), linkMulticast);
    QCOMPARE(a.needsZone(), linkLocal || linkMulticast);
    QCOMPARE(a.isLoopback(), loopback);
    QCOMPARE(a.isIpv4Mapped(), mapped);
    QCOMPARE(a.isAny(), any);
    QCOMPARE(a.toIpv4().has_value(), mapped);
    if (mapped) {
        const Ipv4Address v4 = *a.toIpv4();
        QCOMPARE(Ipv6Address::fromIpv4Mapped(v4), a);
        QCOMPARE(QStringLiteral("::ffff:") + v4.toString(), text);
    }
}

void TestIpv6Address::order() {
    // Ascending: by the number, then the zone, none first.
    const QStringList ascending = {"::",
                                   "::1",
                                   "::ffff:10.0.0.1",
                                   "::ffff:10.0.0.2",
                                   "::1:0:0:0",
                                   "0:0:0:1::",
                                   "2001:db8::ff",
                                   "2001:db8::100",
                                   "2001:db8:0:1::",
                                   "fe80::1",
                                   "fe80::1%eth0",
                                   "fe80::1%eth1",
                                   "fe80::1%wlan0",
                                   "fe80::2",
                                   "fe80::2%eth0",
                                   "ff02::1",
                                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
                                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
    for (qsizetype i = 0; i < ascending.size(); ++i) {
        for (qsizetype j = 0; j < ascending.size(); ++j) {
            const Ipv6Address a = parsed(ascending[i]);
            const Ipv6Address b = parsed(ascending[j]);
            const QByteArray pair = (ascending[i] + QStringLiteral(" vs ") + ascending[j]).toUtf8();
            QVERIFY2((a < b) == (i < j), pair.constData());
            QVERIFY2((a == b) == (i == j), pair.constData());
            QVERIFY2((a > b) == (i > j), pair.constData());
        }
    }
    // The same address with another zone is another address.
    QVERIFY(parsed("fe80::1%eth0") != parsed("fe80::1"));
    QVERIFY(parsed("fe80::1%eth0") == parsed("FE80:0::1%eth0"));
    QVERIFY(Ipv6Address() == parsed("::"));
}

void TestIpv6Address::plus_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<quint64>("n");
    // Empty: past the last address.
    QTest::addColumn<QString>("result");
    QTest::newRow("zero") << "2001:db8::1" << quint64(0) << "2001:db8::1";
    QTest::newRow("one") << "2001:db8::1" << quint64(1) << "2001:db8::2";
    QTest::newRow("carry into the next group") << "2001:db8::ffff" << quint64(1) << "2001:db8::1:0";
    QTest::newRow("carry across the halves")
        << "2001:db8:0:0:ffff:ffff:ffff:ffff" << quint64(1) << "2001:db8:0:1::";
    QTest::newRow("carry up the whole upper half")
        << "0:ffff:ffff:ffff:ffff:ffff:ffff:ffff" << quint64(1) << "1::";
    QTest::newRow("most") << "::" << quint64(UINT64_MAX) << "::ffff:ffff:ffff:ffff";
    QTest::newRow("most, carrying") << "::1" << quint64(UINT64_MAX) << "0:0:0:1::";
    QTest::newRow("to the last") << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe" << quint64(1)
                                 << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    QTest::newRow("past the last") << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" << quint64(1) << "";
    QTest::newRow("far past the last")
        << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:0" << quint64(UINT64_MAX) << "";
    QTest::newRow("zone kept") << "fe80::1%eth0" << quint64(0x10) << "fe80::11%eth0";
}

void TestIpv6Address::plus() {
    QFETCH(QString, from);
    QFETCH(quint64, n);
    QFETCH(QString, result);
    const std::optional<Ipv6Address> got = parsed(from).plus(n);
    if (result.isEmpty()) {
        QVERIFY2(!got, qPrintable(got ? got->toString() : QString()));
        return;
    }
    QVERIFY(got);
    QCOMPARE(got->toString(), result);
    // And back.
    QCOMPARE(Ipv6Address::distance(parsed(from), *got), std::optional<uint64_t>(n));
}

void TestIpv6Address::distance_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("same") << "2001:db8::1"
                          << "2001:db8::1" << true << quint64(0);
    QTest::newRow("a /120") << "2001:db8::"
                            << "2001:db8::ff" << true << quint64(255);
    QTest::newRow("borrow across the halves") << "0:0:0:1:ffff:ffff:ffff:ffff"
                                              << "0:0:0:2::" << true << quint64(1);
    QTest::newRow("a whole /64") << "2001:db8::"
                                 << "2001:db8::ffff:ffff:ffff:ffff" << true << quint64(UINT64_MAX);
    QTest::newRow("one more than 64 bits") << "2001:db8::"
                                           << "2001:db8:0:1::" << false << quint64(0);
    QTest::newRow("far") << "::"
                         << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" << false << quint64(0);
    QTest::newRow("backwards") << "2001:db8::2"
                               << "2001:db8::1" << false << quint64(0);
    QTest::newRow("backwards in the upper half") << "2001:db8:0:1::"
                                                 << "2001:db8::ffff" << false << quint64(0);
    QTest::newRow("zones do not count") << "fe80::1%eth0"
                                        << "fe80::5%eth1" << true << quint64(4);
}

void TestIpv6Address::distance() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, fits);
    QFETCH(quint64, expected);
    const std::optional<uint64_t> got = Ipv6Address::distance(parsed(from), parsed(to));
    QCOMPARE(got, fits ? std::optional<uint64_t>(expected) : std::nullopt);
}

void TestIpv6Address::blocks_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("/128") << "2001:db8::1" << 128 << "2001:db8::1"
                          << "2001:db8::1";
    QTest::newRow("/127") << "2001:db8::1" << 127 << "2001:db8::"
                          << "2001:db8::1";
    QTest::newRow("/120") << "2001:db8::1:2345" << 120 << "2001:db8::1:2300"
                          << "2001:db8::1:23ff";
    QTest::newRow("/116, inside a byte") << "2001:db8::1:2345" << 116 << "2001:db8::1:2000"
                                         << "2001:db8::1:2fff";
    QTest::newRow("/104") << "2001:db8::1:2:3" << 104 << "2001:db8::1:0:0"
                          << "2001:db8::1:ff:ffff";
    QTest::newRow("/64") << "2001:db8:1:2:3:4:5:6" << 64 << "2001:db8:1:2::"
                         << "2001:db8:1:2:ffff:ffff:ffff:ffff";
    QTest::newRow("/10") << "febf::1" << 10 << "fe80::"
                         << "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    QTest::newRow("/0") << "2001:db8::1" << 0 << "::"
                        << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    QTest::newRow("zone kept") << "fe80::1%eth0" << 64 << "fe80::%eth0"
                               << "fe80::ffff:ffff:ffff:ffff%eth0";
}

void TestIpv6Address::blocks() {
    QFETCH(QString, address);
    QFETCH(int, prefix);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QCOMPARE(parsed(address).blockFirst(prefix).toString(), first);
    QCOMPARE(parsed(address).blockLast(prefix).toString(), last);
}

void TestIpv6Address::groups() {
    const Ipv6Address a = parsed("2001:db8:1:2:3:4:5:abcd%eth0");
    const uint16_t expected[] = {0x2001, 0xdb8, 1, 2, 3, 4, 5, 0xabcd};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(a.group(i), expected[i]);
    QCOMPARE(a.withGroup(7, 0x40).toString(), "2001:db8:1:2:3:4:5:40%eth0");
    QCOMPARE(a.withGroup(0, 0).toString(), "0:db8:1:2:3:4:5:abcd%eth0");
    QCOMPARE(a.withGroup(3, 0).withGroup(4, 0).toString(), "2001:db8:1::4:5:abcd%eth0");
}

QTEST_GUILESS_MAIN(TestIpv6Address)
#include "tst_ipv6address.moc"
