// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/DnsMessage.h"
#include "net/MdnsProbe.h"
#include "net/ProbeLoop.h"
#include "support/NetnsGuard.h"
#include "support/OnLoop.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The host asked, and another host on the same loopback that answers in
// its place.
const char* const AskedHost = "127.0.0.2";
const char* const OtherHost = "127.0.0.3";

enum class Script {
    Right,         // the host answers the question with its id
    OtherHost,     // the right answer, from another address
    OtherPort,     // the right answer, from the host but not from 5353
    WrongId,       // the host answers with another id
    OtherQuestion, // the host answers for another address's reverse name
    NotResponse,   // the host's datagram is a query, not a response
    Silent,        // no answer
    ForgedThenRight,
};

int udpSocket(const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ::inet_addr(address);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A response to the query: its question's name (or another) as the answer's
// owner, a PTR to webbox.local.
QByteArray replyTo(const QByteArray& query, uint16_t idOffset, uint16_t flags,
                   const QByteArray& ownerName) {
    QByteArray r;
    const uint16_t id = uint16_t(((uchar(query[0]) << 8) | uchar(query[1])) + idOffset);
    const uint16_t header[6] = {id, flags, 0, 1, 0, 0};
    for (uint16_t v : header)
        r.append(char(v >> 8)).append(char(v & 0xFF));
    r.append(ownerName);
    r.append(QByteArray::fromHex("000c800100000078000e"));
    r.append(QByteArray::fromHex("06776562626f78056c6f63616c00")); // webbox.local
    return r;
}

// The name field of the query's question.
QByteArray questionName(const QByteArray& query) {
    return query.mid(12, query.size() - 16);
}

struct Outcome {
    bool finished = false;
    std::optional<QString> name;
    int ends = 0;
    QByteArray request;
    uint16_t requestPort = 0;
};

Outcome runProbe(Script script) {
    Outcome out;
    const int hostFd = udpSocket(AskedHost, MdnsProbe::MdnsPort);
    const int otherFd = udpSocket(OtherHost, MdnsProbe::MdnsPort);
    const int otherPortFd = udpSocket(AskedHost, 5354);
    if (hostFd < 0 || otherFd < 0 || otherPortFd < 0)
        return out;
    // The responder: waits (boundedly) for the query, answers as scripted.
    std::thread responder([&] {
        pollfd p{hostFd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            return;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            ::recvfrom(hostFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 16)
            return;
        out.request = QByteArray(buf, int(got));
        out.requestPort = ntohs(from.sin_port);
        const QByteArray name = questionName(out.request);
        const QByteArray right = replyTo(out.request, 0, 0x8400, name);
        const auto sendFrom = [&](int fd, const QByteArray& d) {
            ::sendto(fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        };
        const QByteArray otherName =
            questionName(DnsMessage::query(0, "3.0.0.127.in-addr.arpa", DnsType::PTR, false));
        switch (script) {
        case Script::Right:
            sendFrom(hostFd, right);
            break;
        case Script::OtherHost:
            sendFrom(otherFd, right);
            break;
        case Script::OtherPort:
            sendFrom(otherPortFd, right);
            break;
        case Script::WrongId:
            sendFrom(hostFd, replyTo(out.request, 1, 0x8400, name));
            break;
        case Script::OtherQuestion:
            sendFrom(hostFd, replyTo(out.request, 0, 0x8400, otherName));
            break;
        case Script::NotResponse:
            sendFrom(hostFd, replyTo(out.request, 0, 0x0400, name));
            break;
        case Script::Silent:
            break;
        case Script::ForgedThenRight:
            sendFrom(otherFd, right);
            sendFrom(hostFd, replyTo(out.request, 1, 0x8400, name));
            sendFrom(hostFd, right);
            break;
        }
    });

    ProbeLoop loop;
    in_addr asked{};
    ::inet_aton(AskedHost, &asked);
    in_addr via{};
    ::inet_aton("127.0.0.1", &via);
    MdnsProbe probe(loop, {{asked.s_addr, via.s_addr}}, [&](size_t, std::optional<QString> name) {
        out.name = std::move(name);
        ++out.ends;
    });
    std::unique_ptr<ProbePacer> pacer;
    std::promise<void> done;
    if (loop.start()) {
        onLoop(loop, [&] {
            pacer = std::make_unique<ProbePacer>(loop, probe, 1, 1, std::chrono::milliseconds(1500),
                                                 [&] { done.set_value(); });
            probe.setPacer(*pacer);
            pacer->start();
        });
        out.finished =
            done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        onLoop(loop, [&] { out.finished = out.finished && probe.waitingCount() == 0; });
        loop.stop();
        loop.join();
    }
    responder.join();
    ::close(hostFd);
    ::close(otherFd);
    ::close(otherPortFd);
    return out;
}

} // namespace

class TestMdnsProbe : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void answerFor();
};

void TestMdnsProbe::answers_data() {
    QTest::addColumn<int>("script");
    QTest::addColumn<std::optional<QString>>("name");
    const std::optional<QString> webbox = QStringLiteral("webbox.local");
    QTest::newRow("right answer") << int(Script::Right) << webbox;
    QTest::newRow("another host's answer") << int(Script::OtherHost) << std::optional<QString>();
    QTest::newRow("from another port") << int(Script::OtherPort) << std::optional<QString>();
    QTest::newRow("wrong id") << int(Script::WrongId) << std::optional<QString>();
    QTest::newRow("another question") << int(Script::OtherQuestion) << std::optional<QString>();
    QTest::newRow("not a response") << int(Script::NotResponse) << std::optional<QString>();
    QTest::newRow("no answer") << int(Script::Silent) << std::optional<QString>();
    QTest::newRow("forgeries, then the right answer") << int(Script::ForgedThenRight) << webbox;
}

// One probe against a scripted responder on a namespace's loopback: only the
// asked host's answer to the question asked, with its id, names the host;
// anything else leaves the probe to its deadline.
void TestMdnsProbe::answers() {
    SKIP_WITHOUT_NETNS();
    QFETCH(int, script);
    QFETCH(std::optional<QString>, name);
    NetnsGuard ns;
    QVERIFY(ns.enter("mdnsprobe"));
    const Outcome out = runProbe(Script(script));
    QVERIFY(out.finished);
    QCOMPARE(out.ends, 1);
    QCOMPARE(out.name, name);
    // The query: a one-shot PTR question for the host's reverse name, from
    // an ephemeral port.
    QVERIFY(!out.request.isEmpty());
    QVERIFY(out.requestPort != MdnsProbe::MdnsPort);
    const auto* b = reinterpret_cast<const uint8_t*>(out.request.constData());
    const std::optional<DnsMessage> q = DnsMessage::parse(b, size_t(out.request.size()));
    QVERIFY(q);
    QVERIFY(!q->isResponse());
    QCOMPARE(q->questions.size(), size_t(1));
    QCOMPARE(q->questions[0].name, QStringLiteral("2.0.0.127.in-addr.arpa"));
    QCOMPARE(q->questions[0].type, DnsType::PTR);
    QCOMPARE(q->questions[0].klass, DnsClassIn);
}

// Which replies answer the question: the id, the response bit, the owner
// name (in any case of its ASCII letters) and the type all have to match.
void TestMdnsProbe::answerFor() {
    const QString question = QStringLiteral("5.0.77.10.in-addr.arpa");
    const auto reply = [&](uint16_t id, uint16_t flags, const QString& owner, uint16_t type) {
        DnsMessage m;
        m.id = id;
        m.flags = flags;
        DnsRecord other;
        other.name = QStringLiteral("webbox.local");
        other.type = DnsType::A;
        DnsRecord r;
        r.name = owner;
        r.type = type;
        r.target = QStringLiteral("webbox.local");
        m.answers = {other, r};
        return m;
    };
    const struct {
        DnsMessage m;
        bool answers;
    } cases[] = {
        {reply(7, 0x8400, question, DnsType::PTR), true},
        {reply(7, 0x8400, "5.0.77.10.IN-ADDR.ARPA", DnsType::PTR), true},
        {reply(8, 0x8400, question, DnsType::PTR), false},
        {reply(7, 0x0000, question, DnsType::PTR), false},
        {reply(7, 0x8400, "6.0.77.10.in-addr.arpa", DnsType::PTR), false},
        {reply(7, 0x8400, question, DnsType::TXT), false},
    };
    for (const auto& c : cases) {
        const std::optional<QString> name = MdnsProbe::answerFor(c.m, 7, question);
        QCOMPARE(name.has_value(), c.answers);
        if (name)
            QCOMPARE(*name, QStringLiteral("webbox.local"));
    }
}

QTEST_GUILESS_MAIN(TestMdnsProbe)
#include "tst_mdnsprobe.moc"
