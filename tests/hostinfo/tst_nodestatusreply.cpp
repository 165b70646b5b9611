// SPDX-License-Identifier: GPL-3.0-or-later
#include "NbtReplies.h"
#include "hostinfo/LocalSubnet.h"
#include "hostinfo/NodeStatusReply.h"
#include "hostinfo/NodeStatusRequest.h"

#include <QtTest>

#include <optional>

using NbtReplies::Entry;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const uint8_t* bytes(const QByteArray& b) {
    return reinterpret_cast<const uint8_t*>(b.constData());
}
// A name as a field gets it: without the blanks that pad it to 15 bytes.
std::optional<QString> P(const char* s) {
    return QString::fromLatin1(s);
}
} // namespace

class TestNodeStatusReply : public QObject {
    Q_OBJECT
private slots:
    void request();
    void example();
    void replies_data();
    void replies();
    void nameBytes_data();
    void nameBytes();
    void subnet_data();
    void subnet();
    void corpus();
};

void TestNodeStatusReply::request() {
    const QByteArray expected =
        QByteArray::fromHex("0000000000010000000000002043" // header, len, 'C'
                            "4b"
                            "41414141414141414141414141414141"
                            "4141414141414141414141414141"
                            "0000210001");
    QCOMPARE(nodeStatusRequest().size(), 50);
    QCOMPARE(nodeStatusRequest().toHex(), expected.toHex());
    QCOMPARE(nodeStatusRequest().mid(13, 32), QByteArray("CK") + QByteArray(30, 'A'));
    // The transaction id is the only field that varies, big-endian in front.
    const QByteArray withId = nodeStatusRequest(0xA51C);
    QCOMPARE(withId.left(2), QByteArray::fromHex("a51c"));
    QCOMPARE(withId.mid(2), nodeStatusRequest().mid(2));
}

void TestNodeStatusReply::example() {
    const QByteArray r = NbtReplies::example();
    QCOMPARE(r.indexOf(QByteArray::fromHex("210001"), 1), 47);
    const NodeStatusReply p = NodeStatusReply::parse(bytes(r), size_t(r.size()));
    QCOMPARE(p.workGroup, std::optional<QString>(QStringLiteral("WORKGRP")));
    QCOMPARE(p.hostName, std::optional<QString>(QStringLiteral("HOST1")));
    QCOMPARE(p.user, std::optional<QString>(QStringLiteral("USER1")));
    QCOMPARE(p.mac, std::optional<QString>(QStringLiteral("00-0C-29-3A-5B-7F")));
}

// Each case: the reply bytes and what each field must end up as (nullopt:
// the reply says nothing, so the cell stays as it was).
void TestNodeStatusReply::replies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<QString>>("workGroup");
    QTest::addColumn<std::optional<QString>>("hostName");
    QTest::addColumn<std::optional<QString>>("user");
    QTest::addColumn<std::optional<QString>>("mac");
    const std::optional<QString> none;
    const std::optional<QString> M = QStringLiteral("00-0C-29-3A-5B-7F");
    const QByteArray ex = NbtReplies::example();
    const std::vector<Entry> two = {{"PC", 0x20, false}, {"GRP", 0x00, true}};

    QTest::newRow("empty") << QByteArray() << none << none << none << none;
    QTest::newRow("one byte") << QByteArray(1, 0x21) << none << none << none << none;
    QTest::newRow("key only at 0")
        << QByteArray::fromHex("2100010000000000000101") << none << none << none << none;
    QTest::newRow("no key") << QByteArray(ex).replace(47, 1, "\x22") << none << none << none
                            << none;
    QTest::newRow("cut before count") << ex.left(56) << none << none << none << none;
    QTest::newRow("count zero") << NbtReplies::reply({}, NbtReplies::exampleMac()) << none << none
                                << none << none;
    QTest::newRow("cut in first entry") << ex.left(57 + 17) << none << none << none << none;
    // Two entries fit whole; the rest of the table and the MAC were not received.
    QTest::newRow("cut in third entry")
        << ex.left(57 + 18 * 2 + 5) << P("WORKGRP") << none << none << none;
    QTest::newRow("cut in mac") << ex.left(57 + 18 * 6 + 5) << P("WORKGRP") << P("HOST1")
                                << P("USER1") << none;
    QTest::newRow("mac exactly at end")
        << ex.left(57 + 18 * 6 + 6) << P("WORKGRP") << P("HOST1") << P("USER1") << M;
    QTest::newRow("count past end")
        << NbtReplies::reply(two, NbtReplies::exampleMac(), 200).left(57 + 36 + 6) << P("GRP")
        << P("PC") << none << none;
    QTest::newRow("count 255 over a short table")
        << NbtReplies::reply(two, {}, 255).left(57 + 36) << P("GRP") << P("PC") << none << none;
    QTest::newRow("oversized, trailing junk")
        << (ex + QByteArray(300, '\xEE')) << P("WORKGRP") << P("HOST1") << P("USER1") << M;
    // The MAC follows the declared count, whatever the entries hold.
    QTest::newRow("no matching entry")
        << NbtReplies::reply({{"X", 0x1B, false}}, QByteArray::fromHex("0a0b0c0d0e0f")) << none
        << none << none << std::optional<QString>(QStringLiteral("0A-0B-0C-0D-0E-0F"));
    QTest::newRow("user is the host name")
        << NbtReplies::reply({{"HOST1", 0x20, false}, {"HOST1", 0x03, false}},
                             NbtReplies::exampleMac())
        << none << P("HOST1") << P("HOST1") << M;
    QTest::newRow("later entry wins")
        << NbtReplies::reply({{"A", 0x03, false}, {"B", 0x03, false}}, NbtReplies::exampleMac())
        << none << none << P("B") << M;
    QTest::newRow("group 0x20 and unique 0x00 are ignored")
        << NbtReplies::reply({{"G", 0x20, true}, {"U", 0x00, false}, {"U3", 0x03, true}},
                             NbtReplies::exampleMac())
        << none << none << none << M;
    // A header whose counts lie does not matter: only the record key is searched.
    QByteArray shifted = QByteArray(5, '\x01') + ex;
    QTest::newRow("record found by search")
        << shifted << P("WORKGRP") << P("HOST1") << P("USER1") << M;
    // Of two records the first found wins.
    const auto record = [](const char* name) {
        return QByteArray::fromHex("210001000000000000") + QByteArray(1, 1) +
               NbtReplies::nameField(name) + QByteArray::fromHex("200400") +
               QByteArray::fromHex("020406080a0c");
    };
    QTest::newRow("first key wins")
        << (QByteArray(1, 0) + record("EARLY") + record("LATE")) << none << P("EARLY") << none
        << std::optional<QString>(QStringLiteral("02-04-06-08-0A-0C"));
}

void TestNodeStatusReply::replies() {
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<QString>, workGroup);
    QFETCH(std::optional<QString>, hostName);
    QFETCH(std::optional<QString>, user);
    QFETCH(std::optional<QString>, mac);
    // A copy of exactly the received bytes, so a read past them is caught by ASan.
    std::vector<uint8_t> exact(reply.begin(), reply.end());
    const NodeStatusReply p = NodeStatusReply::parse(exact.data(), exact.size());
    QCOMPARE(p.workGroup, workGroup);
    QCOMPARE(p.hostName, hostName);
    QCOMPARE(p.user, user);
    QCOMPARE(p.mac, mac);
}

void TestNodeStatusReply::nameBytes_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("HOST1") << QStringLiteral("HOST1");
    QTest::newRow("nul and newline blank") << QByteArray("A\0B\nC", 5) << QStringLiteral("A B C");
    QTest::newRow("0x21 kept") << QByteArray("!X") << QStringLiteral("!X");
    QTest::newRow("control bytes") << QByteArray("\x01\x1f\x20Z") << QStringLiteral("   Z");
    QTest::newRow("high bytes as Latin-1")
        << QByteArray("\xC4\xE9\xFF") << u"\u00C4\u00E9\u00FF"_qs;
    QTest::newRow("escape and bell blank")
        << QByteArray("\x1b[2J\x07!") << QStringLiteral(" [2J !");
    // The padding goes, whatever bytes make it; blanks inside stay.
    QTest::newRow("padded with NULs")
        << QByteArray("KVFILESRV\0\0\0\0\0\0", 15) << QStringLiteral("KVFILESRV");
    QTest::newRow("blanks inside kept") << QByteArray("TEST LAB  ") << QStringLiteral("TEST LAB");
    QTest::newRow("trailing controls dropped")
        << QByteArray("AB\x01\x7f\x9b") << QStringLiteral("AB");
    QTest::newRow("all blank") << QByteArray(15, ' ') << QString();
    // Read as ISO 8859-1 these would be DEL and the C1 controls (CSI is 0x9B).
    QTest::newRow("DEL and C1 blank") << QByteArray("A\x7f"
                                                    "B\x80"
                                                    "C\x9b"
                                                    "D\x9f"
                                                    "E\xa0",
                                                    10)
                                      << u"A B C D E\u00A0"_qs;
    QTest::newRow("all fifteen") << QByteArray("ABCDEFGHIJKLMNO")
                                 << QStringLiteral("ABCDEFGHIJKLMNO");
}

void TestNodeStatusReply::nameBytes() {
    QFETCH(QByteArray, name);
    QFETCH(QString, text);
    const QByteArray field = NbtReplies::nameField(name);
    const QString got = NodeStatusReply::nameText(bytes(field));
    QCOMPARE(got, text);
    QVERIFY(!got.endsWith(QLatin1Char(' ')));
}

void TestNodeStatusReply::subnet_data() {
    QTest::addColumn<QStringList>("subnets"); // address/mask of each interface
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("inside");
    const QStringList lan24{QStringLiteral("10.1.2.3/255.255.255.0")};
    QTest::newRow("same /24") << lan24 << "10.1.2.200" << true;
    QTest::newRow("own address") << lan24 << "10.1.2.3" << true;
    QTest::newRow("other /24") << lan24 << "10.1.3.3" << false;
    QTest::newRow("/16") << QStringList{"10.1.2.3/255.255.0.0"} << "10.1.99.1" << true;
    QTest::newRow("mask 0.0.0.0: all local")
        << QStringList{"10.1.2.3/0.0.0.0"} << "192.0.2.9" << true;
    QTest::newRow("second interface")
        << QStringList{"10.1.2.3/255.255.255.0", "192.168.7.1/255.255.255.0"} << "192.168.7.40"
        << true;
    QTest::newRow("no interface") << QStringList() << "10.1.2.3" << false;
}

void TestNodeStatusReply::subnet() {
    QFETCH(QStringList, subnets);
    QFETCH(QString, candidate);
    QFETCH(bool, inside);
    std::vector<Ipv4Subnet> interfaces;
    for (const QString& s : subnets) {
        const QStringList parts = s.split(u'/');
        interfaces.push_back(
            {*Ipv4Address::fromDottedQuad(parts[0]), *Ipv4Address::fromDottedQuad(parts[1])});
    }
    QCOMPARE(isInLocalSubnets(*Ipv4Address::fromDottedQuad(candidate), interfaces), inside);
}

// The fuzzer's kept inputs, replayed: among them a real reply of Samba's nmbd.
void TestNodeStatusReply::corpus() {
    const QString dir = qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/node_status";
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QVERIFY2(files.contains("nmbd-kvhost5.bin"), qPrintable(dir));
    QVERIFY(files.contains("c1-controls.bin"));
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll().left(500);
        const std::vector<uint8_t> exact(data.begin(), data.end());
        const NodeStatusReply r = NodeStatusReply::parse(exact.data(), exact.size());
        for (const auto* text : {&r.workGroup, &r.hostName, &r.user}) {
            // At most the 15 name bytes, never their padding.
            QVERIFY(!*text || ((*text)->size() <= 15 && !(*text)->endsWith(u' ')));
            // No control character reaches a cell, whatever the bytes were.
            if (*text) {
                for (const QChar c : **text)
                    QVERIFY2(c.category() != QChar::Other_Control, qPrintable(name));
            }
        }
        if (name == "nmbd-kvhost5.bin") {
            QCOMPARE(r.workGroup, P("KVGROUP"));
            QCOMPARE(r.hostName, P("KVHOST5"));
            QCOMPARE(r.user, P("KVHOST5"));
            QCOMPARE(r.mac, std::optional<QString>(QStringLiteral("00-00-00-00-00-00")));
        }
        if (name == "c1-controls.bin") {
            QCOMPARE(r.hostName, P(" 2J HEVIL"));
            QCOMPARE(r.workGroup, P(" 0;pwn GRP"));
            QCOMPARE(r.user, P(" [31mU  x"));
        }
    }
}

QTEST_GUILESS_MAIN(TestNodeStatusReply)
#include "tst_nodestatusreply.moc"
