// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IpAddress.h"

#include <QtTest>

class TestIpAddress : public QObject {
    Q_OBJECT
private slots:
    void strToNum_data();
    void strToNum();
    void strToNumFails_data();
    void strToNumFails();
    void numToStr_data();
    void numToStr();
    void roundTrip();
    void sortKey_data();
    void sortKey();
    void keyOrderIsNumericOrder();
    void keyMatchesPlainReading();
    void orderStartEnd_data();
    void orderStartEnd();
    void orderStartEndInvalidText();
    void dottedQuad_data();
    void dottedQuad();
    void readers_data();
    void readers();
    void edges_data();
    void edges();
    void order();
    void rangeSizeBound_data();
    void rangeSizeBound();
    void localHostAddress_data();
    void localHostAddress();
    void eitherFamilyOrder();
    void eitherFamilyCanonical_data();
    void eitherFamilyCanonical();
};

void TestIpAddress::strToNum_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("number");
    QTest::newRow("typical") << "192.168.1.1" << quint32(3232235777u);
    QTest::newRow("zero") << "0.0.0.0" << quint32(0);
    QTest::newRow("all ones") << "255.255.255.255" << quint32(4294967295u);
    QTest::newRow("fourth field carries") << "10.0.0.256" << quint32(167772416u);
    QTest::newRow("same as 1.2.4.44")
        << "1.2.3.300" << Ipv4Address::fromTypedText("1.2.4.44").value().toHostOrder();
    // Bits shifted past the 32nd are lost.
    QTest::newRow("first field wraps") << "256.0.0.1" << quint32(1);
    QTest::newRow("leading zeros") << "010.001.000.009" << quint32(0x0A010009u);
}

void TestIpAddress::strToNum() {
    QFETCH(QString, text);
    QFETCH(quint32, number);
    QCOMPARE(Ipv4Address::fromTypedText(text).value().toHostOrder(), number);
}

void TestIpAddress::strToNumFails_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("too few dots: empty field") << "1.2.3"
                                               << "'' is not a valid integer value";
    QTest::newRow("no dot") << "12"
                            << "'' is not a valid integer value";
    QTest::newRow("too many dots: rest is the field") << "1.2.3.4.5"
                                                      << "'4.5' is not a valid integer value";
    QTest::newRow("letters") << "a.b.c.d"
                             << "'a' is not a valid integer value";
    QTest::newRow("empty inner field") << "1..3.4"
                                       << "'' is not a valid integer value";
    QTest::newRow("empty last field") << "1.2.3."
                                      << "'' is not a valid integer value";
    QTest::newRow("text in last field") << "1.2.3.x"
                                        << "'x' is not a valid integer value";
}

void TestIpAddress::strToNumFails() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    const Result<Ipv4Address> read = Ipv4Address::fromTypedText(text);
    QVERIFY2(!read, "no error raised");
    QCOMPARE(read.error().message, message);
    QCOMPARE(read.error().code, EINVAL);
}

void TestIpAddress::numToStr_data() {
    QTest::addColumn<quint32>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint32(0) << "0.0.0.0";
    QTest::newRow("max") << quint32(4294967295u) << "255.255.255.255";
    QTest::newRow("typical") << quint32(3232235777u) << "192.168.1.1";
    QTest::newRow("no leading zeros") << quint32(0x0A000105u) << "10.0.1.5";
}

void TestIpAddress::numToStr() {
    QFETCH(quint32, number);
    QFETCH(QString, text);
    QCOMPARE(Ipv4Address(number).toString(), text);
}

void TestIpAddress::roundTrip() {
    // Every field value, in every position, survives the round trip.
    for (uint32_t v = 0; v < 256; ++v) {
        for (int shift : {0, 8, 16, 24}) {
            const uint32_t n = (v << shift) | (shift ? 0x01u : 0x0100u);
            QCOMPARE(Ipv4Address::fromTypedText(Ipv4Address(n).toString()).value().toHostOrder(),
                     n);
        }
    }
}

void TestIpAddress::sortKey_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("typical") << "192.168.1.5"
                             << "192.168.  1.  5";
    QTest::newRow("surrounding blanks") << " 10.0.0.1 "
                                        << " 10.  0.  0.  1";
    QTest::newRow("control characters") << "\t10.0.0.1\r\n"
                                        << " 10.  0.  0.  1";
    QTest::newRow("blanks inside fields") << "10. 0 .0. 1"
                                          << " 10.  0.  0.  1";
    QTest::newRow("two fields") << "10.1"
                                << " 10.  1.  0.  0";
    QTest::newRow("empty text") << ""
                                << "  0.  0.  0.  0";
    QTest::newRow("trailing dot") << "1.2.3."
                                  << "  1.  2.  3.  0";
    QTest::newRow("fifth field ignored") << "1.2.3.4.5"
                                         << "  1.  2.  3.  4";
    QTest::newRow("fifth field garbage ignored") << "1.2.3.4.x"
                                                 << "  1.  2.  3.  4";
    QTest::newRow("max") << "255.255.255.255"
                         << "255.255.255.255";
    QTest::newRow("empty inner field") << "1..3.4"
                                       << "";
    QTest::newRow("letters") << "a.b.c.d"
                             << "";
    QTest::newRow("field above 255") << "10.0.0.300"
                                     << "";
    QTest::newRow("field 256") << "256.0.0.0"
                               << "";
    QTest::newRow("negative field") << "10.-1.0.0"
                                    << "";
    QTest::newRow("host name") << "fileserver"
                               << "";
    QTest::newRow("huge number") << "99999999999999999999.0.0.0"
                                 << "";
}

void TestIpAddress::sortKey() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    const QString got = Ipv4Address::sortKey(text);
    QCOMPARE(got, key);
    QVERIFY(got.isEmpty() || got.size() == 15);
}

void TestIpAddress::keyOrderIsNumericOrder() {
    // A text that is no address first; then pairs whose text order is the
    // opposite of their numeric order.
    const QStringList ascending = {"not an address", "0.0.0.0",  "1.2.3.4",   "9.0.0.0",
                                   "10.0.0.3",       "10.0.0.9", "10.0.0.10", "10.0.0.20",
                                   "10.0.0.100",     "10.0.1.0", "100.0.0.0", "255.255.255.255"};
    for (int i = 0; i < ascending.size(); ++i) {
        for (int j = 0; j < ascending.size(); ++j) {
            const int r = QString::compare(Ipv4Address::sortKey(ascending[i]),
                                           Ipv4Address::sortKey(ascending[j]));
            QVERIFY2((r < 0) == (i < j) && (r == 0) == (i == j),
                     qPrintable(ascending[i] + QStringLiteral(" vs ") + ascending[j]));
        }
    }
}

namespace {

// The key computed the plain way, with Qt's own number conversion: the
// allocation-free reading must agree with it on every text.
QString referenceKey(const QString& text) {
    int b = 0;
    int e = text.size();
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    QString s = text.mid(b, e - b);
    int octet[4] = {0, 0, 0, 0};
    int count = 0;
    while (!s.isEmpty() && count < 4) {
        const int dot = s.indexOf(u'.');
        const QString field = (dot < 0 ? s : s.left(dot)).trimmed();
        bool ok = false;
        const qlonglong v = field.toLongLong(&ok, 10);
        if (!ok || v > 255 || v < 0)
            return QString();
        octet[count++] = int(v);
        s = dot < 0 ? QString() : s.mid(dot + 1);
    }
    QStringList parts;
    for (int o : octet)
        parts << QStringLiteral("%1").arg(o, 3);
    return parts.join(u'.');
}

} // namespace

void TestIpAddress::keyMatchesPlainReading() {
    const QStringList fields = {"",
                                "0",
                                "00",
                                "-0",
                                "+0",
                                "+5",
                                "-5",
                                "255",
                                "256",
                                "0255",
                                " 7 ",
                                "\t7",
                                "a",
                                "1a",
                                "-",
                                "+",
                                "+-1",
                                "1 2",
                                "0x1",
                                "1e2",
                                "\u00a07",
                                "\u0663",
                                "\uff17",
                                "99999999999999999999",
                                "-99999999999"};
    const QStringList around = {"", " ", "\t", "\r\n", "\u00a0"};
    QStringList texts;
    for (const QString& f : fields) {
        texts << f;
        for (const QString& g : fields) {
            texts << f + u'.' + g + QStringLiteral(".3.4") << QStringLiteral("1.2.") + f + u'.' + g
                  << QStringLiteral("10.") + f + QStringLiteral(".0.") + g + QStringLiteral(".9");
        }
    }
    for (const QString& a : around)
        texts << a + QStringLiteral("10.0.0.1") + a << a + QStringLiteral("1.2.3.") + a;
    for (const QString& t : texts)
        QCOMPARE(Ipv4Address::sortKey(t), referenceKey(t));
    // The numeric value orders exactly as the keys do.
    for (int i = 0; i + 1 < texts.size(); i += 7) {
        for (int j = 0; j < texts.size(); j += 13) {
            const int byKey =
                QString::compare(Ipv4Address::sortKey(texts[i]), Ipv4Address::sortKey(texts[j]));
            const int64_t a = Ipv4Address::sortValue(texts[i]);
            const int64_t b = Ipv4Address::sortValue(texts[j]);
            QCOMPARE(byKey < 0, a < b);
            QCOMPARE(byKey == 0, a == b);
        }
    }
}

void TestIpAddress::orderStartEnd_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<quint64>("size");
    QTest::newRow("in order") << "10.0.0.1"
                              << "10.0.0.254"
                              << "10.0.0.1"
                              << "10.0.0.254" << quint64(254);
    // Text order would keep these as typed; the keys swap them.
    QTest::newRow("swapped by key") << "10.0.0.20"
                                    << "10.0.0.3"
                                    << "10.0.0.3"
                                    << "10.0.0.20" << quint64(18);
    QTest::newRow("equal") << "192.168.0.7"
                           << "192.168.0.7"
                           << "192.168.0.7"
                           << "192.168.0.7" << quint64(1);
    QTest::newRow("across fields") << "10.0.1.0"
                                   << "10.0.0.255"
                                   << "10.0.0.255"
                                   << "10.0.1.0" << quint64(2);
    QTest::newRow("whole space") << "255.255.255.255"
                                 << "0.0.0.0"
                                 << "0.0.0.0"
                                 << "255.255.255.255" << (quint64(1) << 32);
}

void TestIpAddress::orderStartEnd() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(quint64, size);
    const Ipv4Range r = Ipv4Range::fromTypedEnds(start, end).value();
    QCOMPARE(r.first.toString(), first);
    QCOMPARE(r.last.toString(), last);
    QCOMPARE(r.size(), size);
}

void TestIpAddress::orderStartEndInvalidText() {
    // 10.0.0.300 has the empty key, which orders first, so it becomes the
    // start; its number (10.0.1.44) lies after the end: an empty range.
    const Ipv4Range r =
        Ipv4Range::fromTypedEnds(QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.300")).value();
    QCOMPARE(r.first.toString(), QStringLiteral("10.0.1.44"));
    QCOMPARE(r.last.toString(), QStringLiteral("10.0.0.5"));
    QCOMPARE(r.size(), quint64(0));
    const Result<Ipv4Range> unread =
        Ipv4Range::fromTypedEnds(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0"));
    QVERIFY(!unread);
    QCOMPARE(unread.error().message, QStringLiteral("'' is not a valid integer value"));
}

void TestIpAddress::dottedQuad_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("number");
    QTest::newRow("loopback") << "127.0.0.1" << true << quint32(0x7F000001u);
    QTest::newRow("zero") << "0.0.0.0" << true << quint32(0);
    QTest::newRow("all ones") << "255.255.255.255" << true << quint32(4294967295u);
    QTest::newRow("leading zeros, decimal") << "010.001.000.009" << true << quint32(0x0A010009u);
    // Each of these has a number by fromTypedText, or a carry that hides a slip.
    QTest::newRow("first field above 255") << "383.0.0.1" << false << quint32(0);
    QTest::newRow("last field above 255") << "10.0.0.256" << false << quint32(0);
    QTest::newRow("four digits") << "0001.2.3.4" << false << quint32(0);
    QTest::newRow("three fields") << "127.0.1" << false << quint32(0);
    QTest::newRow("five fields") << "1.2.3.4.5" << false << quint32(0);
    QTest::newRow("trailing dot") << "1.2.3.4." << false << quint32(0);
    QTest::newRow("leading dot") << ".1.2.3" << false << quint32(0);
    QTest::newRow("empty field") << "1..2.3" << false << quint32(0);
    QTest::newRow("empty") << "" << false << quint32(0);
    QTest::newRow("host name") << "localhost" << false << quint32(0);
    QTest::newRow("negative") << "-1" << false << quint32(0);
    QTest::newRow("sign") << "+1.2.3.4" << false << quint32(0);
    QTest::newRow("blank") << " 1.2.3.4" << false << quint32(0);
    QTest::newRow("blank inside") << "1.2. 3.4" << false << quint32(0);
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.2.3.\u0664") << false << quint32(0);
}

void TestIpAddress::dottedQuad() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, number);
    const std::optional<Ipv4Address> n = Ipv4Address::fromDottedQuad(text);
    QCOMPARE(n.has_value(), valid);
    if (valid) {
        QCOMPARE(n->toHostOrder(), number);
        QCOMPARE(*n, Ipv4Address::fromTypedText(text).value());
    }
}

// The readers side by side on one text: "-" where a reader refuses it.
void TestIpAddress::readers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dottedQuad");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("numericName");
    QTest::newRow("plain") << "10.0.0.1"
                           << "10.0.0.1"
                           << "10.0.0.1"
                           << "10.0.0.1";
    QTest::newRow("zero field") << "10.0.0.0"
                                << "10.0.0.0"
                                << "10.0.0.0"
                                << "10.0.0.0";
    // A target reads 010 as ten; a caption so written stays a text; the
    // system resolver reads it as octal.
    QTest::newRow("leading zero") << "10.0.0.010"
                                  << "10.0.0.10"
                                  << "-"
                                  << "10.0.0.8";
    QTest::newRow("short form") << "127.1"
                                << "-"
                                << "-"
                                << "127.0.0.1";
    QTest::newRow("hexadecimal") << "0x7f.0.0.1"
                                 << "-"
                                 << "-"
                                 << "127.0.0.1";
    QTest::newRow("field above 255") << "10.0.0.256"
                                     << "-"
                                     << "-"
                                     << "-";
    QTest::newRow("host name") << "fileserver"
                               << "-"
                               << "-"
                               << "-";
    QTest::newRow("empty") << ""
                           << "-"
                           << "-"
                           << "-";
}

void TestIpAddress::readers() {
    QFETCH(QString, text);
    QFETCH(QString, dottedQuad);
    QFETCH(QString, canonical);
    QFETCH(QString, numericName);
    auto shown = [](std::optional<Ipv4Address> a) {
        return a ? a->toString() : QStringLiteral("-");
    };
    QCOMPARE(shown(Ipv4Address::fromDottedQuad(text)), dottedQuad);
    QCOMPARE(shown(Ipv4Address::fromCanonical(text)), canonical);
    const QByteArray utf8 = text.toUtf8();
    QCOMPARE(shown(Ipv4Address::fromCanonicalUtf8(utf8.constData(), utf8.size())), canonical);
    QCOMPARE(shown(Ipv4Address::fromNumericName(text)), numericName);
}

void TestIpAddress::edges_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("endsIn0Or255");
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("9.0.0.1") << "9.0.0.1" << false;
    QTest::newRow("10.0.0.0") << "10.0.0.0" << true;
    QTest::newRow("10.0.0.9") << "10.0.0.9" << false;
    QTest::newRow("10.0.0.10") << "10.0.0.10" << false;
    QTest::newRow("10.0.0.254") << "10.0.0.254" << false;
    QTest::newRow("10.0.0.255") << "10.0.0.255" << true;
    QTest::newRow("10.0.1.0") << "10.0.1.0" << true;
    QTest::newRow("10.0.255.1") << "10.0.255.1" << false;
    QTest::newRow("100.0.0.0") << "100.0.0.0" << true;
    QTest::newRow("255.255.255.255") << "255.255.255.255" << true;
}

void TestIpAddress::edges() {
    QFETCH(QString, text);
    QFETCH(bool, endsIn0Or255);
    const Ipv4Address a = *Ipv4Address::fromDottedQuad(text);
    QCOMPARE(a.endsIn0Or255(), endsIn0Or255);
    // Sockets get the first field in the first byte.
    const uint32_t network = a.toNetworkOrder();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&network);
    QCOMPARE(QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]),
             text);
    QCOMPARE(Ipv4Address::fromNetworkOrder(network), a);
}

void TestIpAddress::order() {
    // Pairs whose text order is the opposite of their numeric order.
    const QStringList ascending = {"0.0.0.0",   "9.0.0.0",    "10.0.0.9",
                                   "10.0.0.10", "10.0.0.100", "10.0.1.0",
                                   "100.0.0.0", "128.0.0.1",  "255.255.255.255"};
    for (int i = 0; i < ascending.size(); ++i) {
        for (int j = 0; j < ascending.size(); ++j) {
            const Ipv4Address a = *Ipv4Address::fromDottedQuad(ascending[i]);
            const Ipv4Address b = *Ipv4Address::fromDottedQuad(ascending[j]);
            QVERIFY2((a < b) == (i < j) && (a == b) == (i == j),
                     qPrintable(ascending[i] + QStringLiteral(" vs ") + ascending[j]));
        }
    }
}

void TestIpAddress::rangeSizeBound_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("message");
    QTest::newRow("one address") << "10.0.0.1"
                                 << "10.0.0.1"
                                 << "";
    QTest::newRow("exactly a /8") << "10.0.0.0"
                                  << "10.255.255.255"
                                  << "";
    QTest::newRow("inverted, empty") << "10.0.1.44"
                                     << "10.0.0.5"
                                     << "";
    QTest::newRow("one above a /8")
        << "10.0.0.0"
        << "11.0.0.0"
        << "The range 10.0.0.0 - 11.0.0.0 holds 16777217 addresses; a scan takes at most "
           "16777216 (a /8)";
    QTest::newRow("whole space")
        << "0.0.0.0"
        << "255.255.255.255"
        << "The range 0.0.0.0 - 255.255.255.255 holds 4294967296 addresses; a scan takes at "
           "most 16777216 (a /8)";
}

void TestIpAddress::rangeSizeBound() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, message);
    QCOMPARE(MaxScanRangeSize, quint64(16777216));
    const Ipv4Range range{Ipv4Address::fromTypedText(first).value(),
                          Ipv4Address::fromTypedText(last).value()};
    const Result<void> fits = checkScanRangeSize(range);
    QCOMPARE(fits ? QString() : fits.error().message, message);
}

void TestIpAddress::localHostAddress_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("adapterAsked");
    QTest::newRow("resolves to a real address") << "box"
                                                << "192.168.1.20"
                                                << "10.9.9.9"
                                                << "192.168.1.20" << false;
    QTest::newRow("loopback: adapter used") << "box"
                                            << "127.0.1.1"
                                            << "192.168.1.20"
                                            << "192.168.1.20" << true;
    QTest::newRow("loopback, no adapter: kept") << "box"
                                                << "127.0.0.1"
                                                << ""
                                                << "127.0.0.1" << true;
    QTest::newRow("no host name") << ""
                                  << "192.168.1.20"
                                  << "10.9.9.9"
                                  << "10.9.9.9" << true;
    QTest::newRow("name does not resolve") << "box"
                                           << ""
                                           << "10.9.9.9"
                                           << "10.9.9.9" << true;
    QTest::newRow("no name, no adapter") << "box"
                                         << ""
                                         << ""
                                         << "" << true;
}

void TestIpAddress::localHostAddress() {
    QFETCH(QString, name);
    QFETCH(QString, resolved);
    QFETCH(QString, adapter);
    QFETCH(QString, expected);
    QFETCH(bool, adapterAsked);
    QString askedFor;
    bool asked = false;
    const LocalHostLookups lookups{[&] { return name; },
                                   [&](const QString& n) {
                                       askedFor = n;
                                       return resolved;
                                   },
                                   [&] {
                                       asked = true;
                                       return adapter;
                                   }};
    QCOMPARE(::localHostAddress(lookups), expected);
    QCOMPARE(asked, adapterAsked);
    if (!name.isEmpty())
        QCOMPARE(askedFor, name);
}

namespace {

IpAddress either(const QString& text) {
    if (const std::optional<Ipv4Address> v4 = Ipv4Address::fromDottedQuad(text))
        return *v4;
    return Ipv6Address::parse(text).value();
}

} // namespace

// Every IPv4 address before every IPv6 one, IPv4-mapped and :: included;
// IPv6 by number, then by zone with none first. Equal addresses hash alike.
void TestIpAddress::eitherFamilyOrder() {
    const QStringList ascending = {"0.0.0.0",
                                   "9.0.0.0",
                                   "10.0.0.10",
                                   "255.255.255.255",
                                   "::",
                                   "::1",
                                   "::ffff:0.0.0.0",
                                   "::ffff:10.0.0.1",
                                   "2001:db8::9",
                                   "2001:db8::10",
                                   "2001:db8::1:0",
                                   "2001:db8:0:1::",
                                   "fe80::1",
                                   "fe80::1%eth0",
                                   "fe80::1%eth1",
                                   "fe80::2",
                                   "ff02::1%eth0",
                                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
    for (int i = 0; i < ascending.size(); ++i) {
        const IpAddress a = either(ascending[i]);
        QCOMPARE(a.isIpv4(), i < 4);
        QCOMPARE(a.isIpv6(), i >= 4);
        QCOMPARE(a.toString(), ascending[i]);
        for (int j = 0; j < ascending.size(); ++j) {
            const IpAddress b = either(ascending[j]);
            const QByteArray which =
                (ascending[i] + QStringLiteral(" vs ") + ascending[j]).toUtf8();
            QVERIFY2((a < b) == (i < j), which.constData());
            QVERIFY2((a == b) == (i == j), which.constData());
            QVERIFY2(((a <=> b) == 0) == (i == j), which.constData());
        }
        QCOMPARE(qHash(a, 7), qHash(either(ascending[i]), 7));
    }
    // An IPv4 address and its IPv4-mapped form are two addresses.
    const IpAddress v4 = either(QStringLiteral("10.0.0.1"));
    const IpAddress mapped = Ipv6Address::fromIpv4Mapped(v4.ipv4());
    QVERIFY(v4 != mapped);
    QVERIFY(v4 < mapped);
    // Each family's accessor gives the other's empty address.
    QCOMPARE(v4.ipv6().toString(), QStringLiteral("::"));
    QCOMPARE(mapped.ipv4().toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(mapped.ipv6().toIpv4(), v4.ipv4());
    QVERIFY(IpAddress().isIpv4());
    QCOMPARE(IpAddress().toString(), QStringLiteral("0.0.0.0"));
    // A set finds each address once, zones apart.
    QSet<IpAddress> set;
    for (const char* text : {"10.0.0.1", "fe80::1", "fe80::1%eth0", "10.0.0.1", "fe80::1%eth0"})
        set.insert(either(QString::fromLatin1(text)));
    QCOMPARE(set.size(), 3);
}

void TestIpAddress::eitherFamilyCanonical_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("canonical");
    QTest::addColumn<bool>("ipv6");
    const auto row = [](const char* name, const char* text, bool canonical, bool ipv6) {
        QTest::newRow(name) << QString::fromUtf8(text) << canonical << ipv6;
    };
    row("IPv4", "10.0.0.1", true, false);
    row("IPv4 lowest", "0.0.0.0", true, false);
    row("IPv4 leading zero", "10.0.0.010", false, false);
    row("IPv4 three fields", "10.0.1", false, false);
    row("IPv6", "2001:db8::1", true, true);
    row("IPv6 any", "::", true, true);
    row("IPv6 loopback", "::1", true, true);
    row("IPv6 every group", "2001:db8:1:2:3:4:5:6", true, true);
    row("IPv6 with zone", "fe80::1%eth0", true, true);
    row("IPv6 zone in capitals", "fe80::1%ETH0", true, true);
    row("IPv6 zone with a dash", "fe80::1%br-lan", true, true);
    row("IPv4-mapped", "::ffff:10.0.0.1", true, true);
    row("IPv6 all nodes", "ff02::1%eth0", true, true);
    row("IPv6 in capitals", "2001:DB8::1", false, true);
    row("IPv6 zeros written out", "2001:db8:0:0::1", false, true);
    row("IPv6 in full", "2001:db8:0:0:0:0:0:1", false, true);
    row("IPv6 leading zero", "2001:0db8::1", false, true);
    row("IPv6 single zero group as ::", "2001:db8::1:1:1:1:1", false, true);
    row("IPv6 shorter zero run taken", "2001::1:0:0:0:1", false, true);
    row("IPv4-mapped in hex", "::ffff:a00:1", false, true);
    row("IPv6 blank after", "2001:db8::1 ", false, true);
    row("IPv6 empty zone", "fe80::1%", false, true);
    row("IPv6 with prefix", "2001:db8::/120", false, true);
    row("IPv6 range", "2001:db8::1-5", false, true);
    row("host name", "fileserver", false, false);
    row("host name with hex letters", "cafe", false, false);
    row("one colon", "10.0.0.1:80", false, false);
    row("empty", "", false, false);
}

// Exactly the texts toString() writes read back, to the same text; any other
// writing of an address is no canonical text.
void TestIpAddress::eitherFamilyCanonical() {
    QFETCH(QString, text);
    QFETCH(bool, canonical);
    QFETCH(bool, ipv6);
    const std::optional<IpAddress> a = IpAddress::fromCanonical(text);
    const QByteArray utf8 = text.toUtf8();
    const std::optional<IpAddress> b = IpAddress::fromCanonicalUtf8(utf8.constData(), utf8.size());
    QCOMPARE(a.has_value(), canonical);
    QCOMPARE(b.has_value(), canonical);
    if (!canonical)
        return;
    QCOMPARE(a->isIpv6(), ipv6);
    QCOMPARE(a->toString(), text);
    QVERIFY(*a == *b);
}

QTEST_GUILESS_MAIN(TestIpAddress)
#include "tst_ipaddress.moc"
