// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsMessageCheck.h"
#include "net/DnsMessage.h"

#include <QtTest>

#include <arpa/inet.h>

namespace {

// Builds messages byte by byte, remembering where names sit so later ones
// can point back at them.
class Builder {
public:
    Builder& header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0,
                    uint16_t ar = 0) {
        return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    int here() const { return int(m_d.size()); }
    Builder& u8(uint8_t v) {
        m_d.append(char(v));
        return *this;
    }
    Builder& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Builder& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Builder& raw(const QByteArray& b) {
        m_d.append(b);
        return *this;
    }
    Builder& label(const QByteArray& l) { return u8(uint8_t(l.size())).raw(l); }
    Builder& root() { return u8(0); }
    Builder& pointer(int offset) { return u16(uint16_t(0xC000 | offset)); }
    // A record's fixed fields; its data length is filled in by endData.
    Builder& fields(uint16_t type, uint16_t klass = 1, uint32_t ttl = 120) {
        u16(type).u16(klass).u32(ttl);
        m_lengthAt = here();
        return u16(0);
    }
    Builder& endData() {
        const int length = here() - m_lengthAt - 2;
        m_d[m_lengthAt] = char(length >> 8);
        m_d[m_lengthAt + 1] = char(length);
        return *this;
    }
    const QByteArray& data() const { return m_d; }

private:
    QByteArray m_d;
    int m_lengthAt = 0;
};

std::optional<DnsMessage> parse(const QByteArray& b) {
    // A copy of exactly the message's size, so a read past it is caught.
    const std::vector<uint8_t> exact(b.begin(), b.end());
    return DnsMessage::parse(exact.data(), exact.size());
}

uint32_t ip(const char* dotted) {
    return inet_addr(dotted);
}

// A multicast DNS reply as a printer or a NAS sends it: the instance's PTR
// under its service type, and in the additionals its SRV, TXT and the
// host's address, all names compressed against the first.
QByteArray goodResponse(bool question = false) {
    Builder b;
    b.header(0, 0x8400, question ? 1 : 0, 1, 0, 3);
    if (question)
        b.label("webbox").label("local").root().u16(DnsType::A).u16(0x8001);
    const int service = b.here();
    b.label("_http").label("_tcp");
    const int local = b.here();
    b.label("local").root();
    b.fields(DnsType::PTR, 1, 4500);
    const int instance = b.here();
    b.label("Web Box").pointer(service).endData();

    b.pointer(instance).fields(DnsType::SRV, 0x8001);
    b.u16(0).u16(5).u16(8080);
    const int host = b.here();
    b.label("webbox").pointer(local).endData();

    b.pointer(instance).fields(DnsType::TXT, 0x8001, 4500);
    b.label("path=/admin").label("v=1").label("").endData();

    b.pointer(host).fields(DnsType::A, 0x8001);
    b.u32(0x0A4D0005).endData();
    return b.data();
}

// A message of one answer whose owner name is what make writes; the rest of
// the record is a PTR to "x.local".
QByteArray oneAnswer(const std::function<void(Builder&)>& name) {
    Builder b;
    b.header(7, 0x8400, 0, 1);
    name(b);
    b.fields(DnsType::PTR).label("x").label("local").root().endData();
    return b.data();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TestDnsMessage : public QObject {
    Q_OBJECT
private slots:
    void response();
    void ownerNames_data();
    void ownerNames();
    void recordData_data();
    void recordData();
    void counts_data();
    void counts();
    void txtBounds();
    void prefixes();
    void query_data();
    void query();
    void queryBytes();
    void reverseName_data();
    void reverseName();
    void reverseName6_data();
    void reverseName6();
    void names();
    void corpus();
};

void TestDnsMessage::response() {
    const std::optional<DnsMessage> m = parse(goodResponse());
    QVERIFY(m);
    QVERIFY(m->isResponse());
    QCOMPARE(m->opcode(), uint8_t(0));
    QCOMPARE(m->rcode(), uint8_t(0));
    QVERIFY(m->questions.empty());
    QCOMPARE(m->answers.size(), size_t(1));
    QVERIFY(m->authorities.empty());
    QCOMPARE(m->additionals.size(), size_t(3));
    QCOMPARE(m->droppedRecords, size_t(0));

    const DnsRecord& ptr = m->answers[0];
    QCOMPARE(ptr.name, QStringLiteral("_http._tcp.local"));
    QCOMPARE(ptr.type, DnsType::PTR);
    QCOMPARE(ptr.klass, DnsClassIn);
    QVERIFY(!ptr.cacheFlush);
    QCOMPARE(ptr.ttl, uint32_t(4500));
    QCOMPARE(ptr.target, QStringLiteral("Web Box._http._tcp.local"));

    const DnsRecord& srv = m->additionals[0];
    QCOMPARE(srv.name, QStringLiteral("Web Box._http._tcp.local"));
    QCOMPARE(srv.type, DnsType::SRV);
    QCOMPARE(srv.klass, DnsClassIn);
    QVERIFY(srv.cacheFlush);
    QCOMPARE(srv.priority, uint16_t(0));
    QCOMPARE(srv.weight, uint16_t(5));
    QCOMPARE(srv.port, uint16_t(8080));
    QCOMPARE(srv.target, QStringLiteral("webbox.local"));

    const DnsRecord& txt = m->additionals[1];
    QCOMPARE(txt.type, DnsType::TXT);
    QVERIFY(txt.cacheFlush);
    const std::vector<QByteArray> strings = {"path=/admin", "v=1", ""};
    QVERIFY(txt.strings == strings);

    const DnsRecord& a = m->additionals[2];
    QCOMPARE(a.name, QStringLiteral("webbox.local"));
    QCOMPARE(a.type, DnsType::A);
    QCOMPARE(a.address, ip("10.77.0.5"));
    QCOMPARE(a.ttl, uint32_t(120));
    QVERIFY(a.target.isEmpty());
}

// The owner name of a message's only answer: nothing when the name cannot
// be read, since the record's end then is not known either.
void TestDnsMessage::ownerNames_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<std::optional<QString>>("name");
    using B = Builder;
    const auto row = [](const char* tag, const std::function<void(B&)>& name,
                        std::optional<QString> expected) {
        QTest::newRow(tag) << oneAnswer(name) << expected;
    };
    row(
        "plain", [](B& b) { b.label("Host").label("local").root(); }, "Host.local");
    row(
        "root", [](B& b) { b.root(); }, ".");
    row(
        "pointer to itself", [](B& b) { b.pointer(b.here()); }, std::nullopt);
    row(
        "pointer into the header", [](B& b) { b.pointer(4); }, std::nullopt);
    row(
        "pointer to its own label", [](B& b) { b.label("a").pointer(12); }, std::nullopt);
    row(
        "loop through a later label", [](B& b) { b.label("a").label("b").pointer(14); },
        std::nullopt);
    // 12 points at 14, which points back at 12: the first jump is forward.
    row(
        "two-pointer cycle", [](B& b) { b.pointer(14).pointer(12); }, std::nullopt);
    row(
        "forward pointer", [](B& b) { b.pointer(14).label("a").root(); }, std::nullopt);
    row(
        "label length 64 (0x40 type)", [](B& b) { b.label(QByteArray(64, 'a')).root(); },
        std::nullopt);
    row(
        "label type 0x80", [](B& b) { b.u8(0x81).u8('a').root(); }, std::nullopt);
    row(
        "label 63 bytes", [](B& b) { b.label(QByteArray(63, 'a')).root(); }, QString(63, u'a'));
    // Three 63-byte labels and one of 61, with their length bytes and the
    // root: 255 bytes, the most a name may take; one more is too long.
    row(
        "name of 255 bytes",
        [](B& b) {
            b.label(QByteArray(63, 'a')).label(QByteArray(63, 'b')).label(QByteArray(63, 'c'));
            b.label(QByteArray(61, 'd')).root();
        },
        QString(63, u'a') + u'.' + QString(63, u'b') + u'.' + QString(63, u'c') + u'.' +
            QString(61, u'd'));
    row(
        "name of 256 bytes",
        [](B& b) {
            b.label(QByteArray(63, 'a')).label(QByteArray(63, 'b')).label(QByteArray(63, 'c'));
            b.label(QByteArray(62, 'd')).root();
        },
        std::nullopt);
    row(
        "name running past the message", [](B& b) { b.u8(63).raw("abc"); }, std::nullopt);
    // Control characters become blanks, one for each (a C1 control is two
    // bytes of UTF-8 but one character).
    row(
        "C0, DEL and C1 controls",
        [](B& b) { b.label("web\x1b[2Jbox\x7f\xc2\x9b!").label("local").root(); },
        "web [2Jbox  !.local");
    row(
        "NUL in a label", [](B& b) { b.label(QByteArray("a\0b", 3)).root(); }, "a b");
    row(
        "dot in a label is escaped", [](B& b) { b.label("v1.2").label("local").root(); },
        "v1\\.2.local");
    row(
        "backslash in a label is escaped", [](B& b) { b.label("a\\b").root(); }, "a\\\\b");
    row(
        "UTF-8",
        [](B& b) {
            b.label("K\xc3\xbc"
                    "che")
                .label("local")
                .root();
        },
        QStringLiteral("K\u00fcche.local"));
}

void TestDnsMessage::ownerNames() {
    QFETCH(QByteArray, message);
    QFETCH(std::optional<QString>, name);
    const std::optional<DnsMessage> m = parse(message);
    QCOMPARE(m.has_value(), name.has_value());
    if (!m)
        return;
    QCOMPARE(m->answers.size(), size_t(1));
    QCOMPARE(m->answers[0].name, *name);
    QCOMPARE(m->answers[0].target, QStringLiteral("x.local"));
    QVERIFY(!CheckDnsMessage(reinterpret_cast<const uint8_t*>(message.constData()),
                             size_t(message.size())));
}

// A record whose data does not read is dropped, the records around it kept.
void TestDnsMessage::recordData_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("kept");
    const auto row = [](const char* tag, const std::function<void(Builder&)>& record, bool kept) {
        Builder b;
        b.header(1, 0x8400, 0, 3);
        const int first = b.here();
        b.label("first").label("local").root().fields(DnsType::A).u32(0x7F000001).endData();
        b.pointer(first);
        record(b);
        b.pointer(first).fields(DnsType::A).u32(0x7F000002).endData();
        QTest::newRow(tag) << b.data() << kept;
    };
    row(
        "A of 4 bytes", [](Builder& b) { b.fields(DnsType::A).u32(1).endData(); }, true);
    row(
        "A of 5 bytes", [](Builder& b) { b.fields(DnsType::A).u32(1).u8(0).endData(); }, false);
    row(
        "A of 3 bytes", [](Builder& b) { b.fields(DnsType::A).u16(1).u8(0).endData(); }, false);
    row(
        "AAAA of 16 bytes",
        [](Builder& b) { b.fields(DnsType::AAAA).raw(QByteArray(16, '\1')).endData(); }, true);
    row(
        "AAAA of 4 bytes", [](Builder& b) { b.fields(DnsType::AAAA).u32(1).endData(); }, false);
    row(
        "PTR to a compressed name",
        [](Builder& b) { b.fields(DnsType::PTR).label("x").pointer(18).endData(); }, true);
    row(
        "PTR with a byte after its name",
        [](Builder& b) { b.fields(DnsType::PTR).label("x").root().u8(0).endData(); }, false);
    row(
        "PTR whose name runs past its data",
        [](Builder& b) { b.fields(DnsType::PTR).label("x").u8(5).raw("lo").endData(); }, false);
    row(
        "PTR pointing at itself",
        [](Builder& b) {
            b.fields(DnsType::PTR);
            b.pointer(b.here()).endData();
        },
        false);
    row(
        "PTR pointing forward",
        [](Builder& b) {
            b.fields(DnsType::PTR);
            b.pointer(b.here() + 2).root().endData();
        },
        false);
    row(
        "SRV", [](Builder& b) { b.fields(DnsType::SRV).u16(0).u16(0).u16(80).root().endData(); },
        true);
    row(
        "SRV of 6 bytes",
        [](Builder& b) { b.fields(DnsType::SRV).u16(0).u16(0).u16(80).endData(); }, false);
    row(
        "SRV of 5 bytes", [](Builder& b) { b.fields(DnsType::SRV).u16(0).u16(0).u8(80).endData(); },
        false);
    row(
        "TXT", [](Builder& b) { b.fields(DnsType::TXT).label("a=1").endData(); }, true);
    row(
        "TXT of no strings", [](Builder& b) { b.fields(DnsType::TXT).endData(); }, true);
    row(
        "TXT string running past its record",
        [](Builder& b) { b.fields(DnsType::TXT).u8(9).raw("abc").endData(); }, false);
    row(
        "other type kept as it is", [](Builder& b) { b.fields(99).raw("\x01\x02\x03").endData(); },
        true);
}

void TestDnsMessage::recordData() {
    QFETCH(QByteArray, message);
    QFETCH(bool, kept);
    const std::optional<DnsMessage> m = parse(message);
    QVERIFY(m);
    QCOMPARE(m->answers.size(), size_t(kept ? 3 : 2));
    QCOMPARE(m->droppedRecords, size_t(kept ? 0 : 1));
    QCOMPARE(m->answers.front().address, htonl(0x7F000001));
    QCOMPARE(m->answers.back().address, htonl(0x7F000002));
    for (const DnsRecord& r : m->answers)
        QCOMPARE(r.name, QStringLiteral("first.local"));
    if (kept) {
        const DnsRecord& r = m->answers[1];
        if (r.type == DnsType::PTR)
            QCOMPARE(r.target, QStringLiteral("x.local"));
        if (r.type == DnsType::SRV) {
            QCOMPARE(r.port, uint16_t(80));
            QCOMPARE(r.target, QStringLiteral("."));
        }
        if (r.type == 99)
            QCOMPARE(r.rdata, QByteArray("\x01\x02\x03"));
        if (r.type == DnsType::AAAA)
            QCOMPARE(r.address6[15], uint8_t(1));
    }
}

// Header counts: never trusted past what the data holds, never over the cap.
void TestDnsMessage::counts_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("answers");
    const auto records = [](uint16_t claimed, int present) {
        Builder b;
        b.header(1, 0x8400, 0, claimed);
        for (int i = 0; i < present; ++i)
            b.root().fields(DnsType::A).u32(uint32_t(i)).endData();
        return b.data();
    };
    QTest::newRow("as many as present") << records(3, 3) << 3;
    QTest::newRow("one more than present") << records(4, 3) << -1;
    QTest::newRow("65535 claimed, one present") << records(65535, 1) << -1;
    QTest::newRow("256 present") << records(256, 256) << 256;
    QTest::newRow("257 present") << records(257, 257) << -1;
    QTest::newRow("fewer claimed than present") << records(2, 3) << 2;
    Builder questions;
    questions.header(1, 0, 40000, 0).root().u16(1).u16(1);
    QTest::newRow("40000 questions claimed") << questions.data() << -1;
    Builder authorities;
    authorities.header(1, 0x8400, 0, 0, 65535, 65535).root().fields(DnsType::A).u32(0).endData();
    QTest::newRow("authorities and additionals claimed") << authorities.data() << -1;
    QTest::newRow("header only") << Builder().header(1, 0, 0, 0).data() << 0;
    QTest::newRow("short header") << QByteArray::fromHex("0001840000") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestDnsMessage::counts() {
    QFETCH(QByteArray, message);
    QFETCH(int, answers);
    const std::optional<DnsMessage> m = parse(message);
    QCOMPARE(m.has_value(), answers >= 0);
    if (m)
        QCOMPARE(int(m->answers.size()), answers);
}

// A TXT record of 9,000 bytes (a jumbo frame's worth) is read whole; past
// 64 KiB of kept data in one message, further records are dropped.
void TestDnsMessage::txtBounds() {
    const auto txtRecords = [](int count) {
        Builder b;
        b.header(1, 0x8400, 0, uint16_t(count));
        for (int i = 0; i < count; ++i) {
            b.root().fields(DnsType::TXT);
            for (int s = 0; s < 36; ++s)
                b.label(QByteArray(249, char('a' + s % 26)));
            b.endData();
        }
        return b.data();
    };
    const std::optional<DnsMessage> one = parse(txtRecords(1));
    QVERIFY(one);
    QCOMPARE(one->answers.size(), size_t(1));
    QCOMPARE(one->answers[0].strings.size(), size_t(36));
    QCOMPARE(one->answers[0].strings[35], QByteArray(249, 'j'));

    // 9,000 bytes each: seven fit in 64 KiB, the eighth and ninth do not.
    const std::optional<DnsMessage> nine = parse(txtRecords(9));
    QVERIFY(nine);
    QCOMPARE(nine->answers.size(), size_t(7));
    QCOMPARE(nine->droppedRecords, size_t(2));
    const QByteArray all = txtRecords(9);
    QVERIFY(
        !CheckDnsMessage(reinterpret_cast<const uint8_t*>(all.constData()), size_t(all.size())));
}

// Every prefix of a good message (a reply cut short anywhere) reads as
// nothing or as records the whole message also has, and never crashes.
void TestDnsMessage::prefixes() {
    const std::vector<QByteArray> messages = {goodResponse(), goodResponse(true)};
    for (const QByteArray& full : messages) {
        const std::optional<DnsMessage> whole = parse(full);
        QVERIFY(whole);
        for (qsizetype n = 0; n < full.size(); ++n) {
            const QByteArray cut = full.left(n);
            QVERIFY2(!CheckDnsMessage(reinterpret_cast<const uint8_t*>(cut.constData()),
                                      size_t(cut.size())),
                     qPrintable(QString::number(n)));
            const std::optional<DnsMessage> part = parse(cut);
            if (!part)
                continue;
            QVERIFY(part->answers.size() <= whole->answers.size());
            QVERIFY(part->additionals.size() <= whole->additionals.size());
            for (size_t i = 0; i < part->answers.size(); ++i)
                QCOMPARE(part->answers[i].target, whole->answers[i].target);
        }
    }
}

// What the writer writes reads back as the same question.
void TestDnsMessage::query_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint16_t>("type");
    QTest::addColumn<bool>("unicast");
    QTest::addColumn<QString>("readBack"); // empty: the writer refuses the name
    QTest::newRow("reverse name, QU")
        << "5.0.77.10.in-addr.arpa" << DnsType::PTR << true << "5.0.77.10.in-addr.arpa";
    QTest::newRow("service types") << "_services._dns-sd._udp.local" << DnsType::PTR << false
                                   << "_services._dns-sd._udp.local";
    QTest::newRow("escaped dot") << "Web\\.Box._http._tcp.local" << DnsType::SRV << false
                                 << "Web\\.Box._http._tcp.local";
    QTest::newRow("escaped backslash") << "a\\\\b.local" << DnsType::TXT << true << "a\\\\b.local";
    QTest::newRow("trailing dot") << "webbox.local." << DnsType::A << false << "webbox.local";
    QTest::newRow("root") << "." << DnsType::ANY << false << ".";
    QTest::newRow("UTF-8") << QStringLiteral("K\u00fcche.local") << DnsType::AAAA << false
                           << QStringLiteral("K\u00fcche.local");
    QTest::newRow("empty label") << "a..local" << DnsType::A << false << "";
    QTest::newRow("leading dot") << ".local" << DnsType::A << false << "";
    QTest::newRow("label of 64 bytes") << QString(64, u'a') + ".local" << DnsType::A << false << "";
    QTest::newRow("label of 63 bytes")
        << QString(63, u'a') + ".local" << DnsType::A << false << QString(63, u'a') + ".local";
    QTest::newRow("name over 255 bytes")
        << (QString(63, u'a') + u'.').repeated(4) + "b" << DnsType::A << false << "";
}

void TestDnsMessage::query() {
    QFETCH(QString, name);
    QFETCH(uint16_t, type);
    QFETCH(bool, unicast);
    QFETCH(QString, readBack);
    const QByteArray q = DnsMessage::query(0xBEEF, name, type, unicast);
    if (readBack.isEmpty()) {
        QVERIFY(q.isEmpty());
        return;
    }
    const std::optional<DnsMessage> m = parse(q);
    QVERIFY(m);
    QCOMPARE(m->id, uint16_t(0xBEEF));
    QVERIFY(!m->isResponse());
    QCOMPARE(m->flags, uint16_t(0));
    QCOMPARE(m->questions.size(), size_t(1));
    QVERIFY(m->answers.empty() && m->authorities.empty() && m->additionals.empty());
    QCOMPARE(m->questions[0].name, readBack);
    QCOMPARE(m->questions[0].type, type);
    QCOMPARE(m->questions[0].klass, DnsClassIn);
    QCOMPARE(m->questions[0].unicastResponse, unicast);
}

void TestDnsMessage::queryBytes() {
    const QByteArray expected = QByteArray::fromHex("12340000000100000000000001350130023737023130"
                                                    "07696e2d61646472046172706100000c8001");
    QCOMPARE(DnsMessage::query(0x1234, "5.0.77.10.in-addr.arpa", DnsType::PTR, true).toHex(),
             expected.toHex());
    // Without QU the class is plain IN.
    QCOMPARE(DnsMessage::query(0x1234, "5.0.77.10.in-addr.arpa", DnsType::PTR, false).right(2),
             QByteArray::fromHex("0001"));
}

void TestDnsMessage::reverseName_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("10.77.0.5") << "10.77.0.5"
                               << "5.0.77.10.in-addr.arpa";
    QTest::newRow("192.168.1.254") << "192.168.1.254"
                                   << "254.1.168.192.in-addr.arpa";
    QTest::newRow("0.0.0.0") << "0.0.0.0"
                             << "0.0.0.0.in-addr.arpa";
    QTest::newRow("255.255.255.255") << "255.255.255.255"
                                     << "255.255.255.255.in-addr.arpa";
}

void TestDnsMessage::reverseName() {
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(DnsMessage::reverseName(ip(address.toLatin1().constData())), name);
}

void TestDnsMessage::reverseName6_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("RFC 3596 example")
        << "4321:0:1:2:3:4:567:89ab"
        << "b.a.9.8.7.6.5.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.0.0.0.0.1.2.3.4.ip6.arpa";
    QTest::newRow("::")
        << "::"
        << "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa";
    QTest::newRow("::1")
        << "::1"
        << "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa";
    QTest::newRow("link-local, upper-case digits")
        << "FE80::ABCD:EF01"
        << "1.0.f.e.d.c.b.a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.e.f.ip6.arpa";
    QTest::newRow("all ones")
        << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
        << "f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.f.ip6.arpa";
    QTest::newRow("IPv4-mapped")
        << "::ffff:10.77.0.5"
        << "5.0.0.0.d.4.a.0.f.f.f.f.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa";
}

void TestDnsMessage::reverseName6() {
    QFETCH(QString, address);
    QFETCH(QString, name);
    std::array<uint8_t, 16> bytes{};
    QCOMPARE(::inet_pton(AF_INET6, address.toLatin1().constData(), bytes.data()), 1);
    QCOMPARE(DnsMessage::reverseName6(bytes), name);
    // Each nibble a label, so it is a name the query writer takes.
    QVERIFY(!DnsMessage::query(1, name, DnsType::PTR, false).isEmpty());
}

// Comparison ignores the case of ASCII letters only and a final dot; the
// text kept for display is as it came.
void TestDnsMessage::names() {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"WebBox.LOCAL", "webbox.local", true},
        {"webbox.local.", "webbox.local", true},
        {"webbox.local", "webbox.local.", true},
        {"webbox.local", "webbox.loca", false},
        {"webbox\\.local", "webbox.local", false},
        {"a\\.", "a", false},
        {"a\\\\.", "a\\\\", true},
        {"K\xc3\x9c"
         "CHE",
         "k\xc3\xbc"
         "che",
         false},
        {".", ".", true},
    };
    for (const auto& c : cases) {
        QVERIFY2(DnsMessage::sameName(QString::fromUtf8(c.a), QString::fromUtf8(c.b)) == c.same,
                 qPrintable(QStringLiteral("%1 / %2").arg(c.a, c.b)));
    }
    const std::optional<DnsMessage> m =
        parse(oneAnswer([](Builder& b) { b.label("WebBox").label("Local").root(); }));
    QVERIFY(m);
    QCOMPARE(m->answers[0].name, QStringLiteral("WebBox.Local"));
    QVERIFY(DnsMessage::sameName(m->answers[0].name, "webbox.local"));
}

// The fuzzer's kept inputs, replayed with its checks.
void TestDnsMessage::corpus() {
    const QString dir = qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/dns";
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QVERIFY2(files.contains("response.bin") && files.contains("loop.bin"), qPrintable(dir));
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        const char* failure = CheckDnsMessage(bytes, size_t(data.size()));
        QVERIFY2(!failure, qPrintable(name + ": " + failure));
        const std::optional<DnsMessage> m = parse(data);
        if (name == "response.bin") {
            QVERIFY(m);
            QCOMPARE(m->additionals.size(), size_t(3));
        }
        if (name == "loop.bin" || name == "truncated.bin")
            QVERIFY2(!m, qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestDnsMessage)
#include "tst_dnsmessage.moc"
