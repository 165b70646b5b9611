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
#include <sys/eventfd.h>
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
    MdnsProbe probe(loop, {{asked.s_addr, via.s_addr}}, MdnsProbe::Asks{},
                    [&](size_t, MdnsAnswer answer) {
                        out.name = std::move(answer.name);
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

// A record as the scripted multicast DNS responder sends it.
struct Rr {
    QString name;
    uint16_t type = 0;
    QByteArray data;
};

QByteArray wireName(const QString& name) {
    return questionName(DnsMessage::query(0, name, DnsType::A, false));
}

Rr ptr(const QString& owner, const QString& target) {
    return {owner, DnsType::PTR, wireName(target)};
}

Rr srv(const QString& owner, uint16_t port) {
    QByteArray d;
    for (uint16_t v : {uint16_t(0), uint16_t(0), port})
        d.append(char(v >> 8)).append(char(v & 0xFF));
    return {owner, DnsType::SRV, d + wireName(QStringLiteral("webbox.local"))};
}

Rr txt(const QString& owner, const QList<QByteArray>& strings) {
    QByteArray d;
    for (const QByteArray& s : strings)
        d.append(char(s.size())).append(s);
    return {owner, DnsType::TXT, d};
}

void appendU16(QByteArray& b, uint16_t v) {
    b.append(char(v >> 8)).append(char(v & 0xFF));
}

// A response with the question echoed, as a responder answers a one-shot
// query.
QByteArray response(uint16_t id, const QString& question, uint16_t type,
                    const std::vector<Rr>& answers, const std::vector<Rr>& additionals) {
    QByteArray r;
    for (uint16_t v : {id, uint16_t(0x8400), uint16_t(1), uint16_t(answers.size()), uint16_t(0),
                       uint16_t(additionals.size())})
        appendU16(r, v);
    r.append(wireName(question));
    appendU16(r, type);
    appendU16(r, DnsClassIn);
    for (const auto* section : {&answers, &additionals}) {
        for (const Rr& rr : *section) {
            r.append(wireName(rr.name));
            appendU16(r, rr.type);
            appendU16(r, rr.type == DnsType::PTR ? DnsClassIn : 0x8001);
            appendU16(r, 0);
            appendU16(r, 120);
            appendU16(r, uint16_t(rr.data.size()));
            r.append(rr.data);
        }
    }
    return r;
}

enum class Tamper {
    None,
    WrongId,   // the reply carries another id
    OtherHost, // the reply comes from another address
};

// What the responder answers to a question of that name and type (or to an
// ANY question of that name). raw, when set, goes out instead, with the
// query's id in its first two bytes.
struct Entry {
    QString name;
    uint16_t type = DnsType::PTR;
    std::vector<Rr> answers;
    std::vector<Rr> additionals;
    Tamper tamper = Tamper::None;
    QByteArray raw;
};
using Zone = std::vector<Entry>;

struct Asked {
    QString name;
    uint16_t type = 0;
    uint16_t port = 0;
};

struct ServicesOutcome {
    bool finished = false;
    int ends = 0;
    // Deadlines that passed before the probe ended on its own.
    int timeouts = 0;
    // What the loop still watches and has timers for once the probe ended.
    size_t watchesLeft = 0;
    size_t timersLeft = 0;
    MdnsAnswer answer;
    std::vector<Asked> asked;
};

const QString Reverse = QStringLiteral("2.0.0.127.in-addr.arpa");
const QString Services = QStringLiteral("_services._dns-sd._udp.local");
const QString Ipp = QStringLiteral("_ipp._tcp.local");
const QString Http = QStringLiteral("_http._tcp.local");
const QString Printer = QStringLiteral("Office Printer._ipp._tcp.local");

// Answers every query of the probe from the zone until told to stop, on the
// asked host's port 5353 of a namespace's loopback.
void serve(const Zone& zone, int hostFd, int otherFd, int stopFd, std::vector<Asked>& asked) {
    // Far more than any probe sends: a bound, not an expectation.
    for (int k = 0; k < 2000; ++k) {
        pollfd p[2] = {{hostFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, 30000) <= 0 || (p[1].revents & POLLIN) != 0)
            return;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            ::recvfrom(hostFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 12)
            continue;
        const std::optional<DnsMessage> q =
            DnsMessage::parse(reinterpret_cast<const uint8_t*>(buf), size_t(got));
        if (!q || q->questions.size() != 1)
            continue;
        const DnsQuestion& question = q->questions[0];
        asked.push_back({question.name, question.type, ntohs(from.sin_port)});
        for (const Entry& e : zone) {
            if (!DnsMessage::sameName(e.name, question.name) ||
                (e.type != question.type && question.type != DnsType::ANY))
                continue;
            const uint16_t id = uint16_t(q->id + (e.tamper == Tamper::WrongId ? 1 : 0));
            QByteArray r = e.raw;
            if (r.isEmpty()) {
                r = response(id, question.name, question.type, e.answers, e.additionals);
            } else {
                r[0] = char(id >> 8);
                r[1] = char(id & 0xFF);
            }
            const int fd = e.tamper == Tamper::OtherHost ? otherFd : hostFd;
            ::sendto(fd, r.constData(), size_t(r.size()), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        }
    }
}

// Passes the pacer's calls on to the probe, counting the deadlines that
// passed.
class CountingKind final : public ProbeKind {
public:
    explicit CountingKind(MdnsProbe& probe) : m_probe(probe) {}
    void send(size_t n) override { m_probe.send(n); }
    void timedOut(size_t n) override {
        ++timeouts;
        m_probe.timedOut(n);
    }
    void dropped(size_t n) override { m_probe.dropped(n); }
    int timeouts = 0;

private:
    MdnsProbe& m_probe;
};

// One probe of the asked host against the zone, with the pacer's deadline
// given.
ServicesOutcome runServices(const Zone& zone, MdnsProbe::Asks asks,
                            std::chrono::milliseconds deadline) {
    ServicesOutcome out;
    const int hostFd = udpSocket(AskedHost, MdnsProbe::MdnsPort);
    const int otherFd = udpSocket(OtherHost, MdnsProbe::MdnsPort);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (hostFd >= 0 && otherFd >= 0 && stopFd >= 0) {
        std::thread responder([&] { serve(zone, hostFd, otherFd, stopFd, out.asked); });
        ProbeLoop loop;
        in_addr asked{};
        ::inet_aton(AskedHost, &asked);
        in_addr via{};
        ::inet_aton("127.0.0.1", &via);
        MdnsProbe probe(loop, {{asked.s_addr, via.s_addr}}, asks, [&](size_t, MdnsAnswer answer) {
            out.answer = std::move(answer);
            ++out.ends;
        });
        // Long enough for the responder to answer every follow-up even on a
        // loaded machine, so that what a row expects has time to come.
        probe.setQuietAfter(std::chrono::seconds(1));
        CountingKind kind(probe);
        std::unique_ptr<ProbePacer> pacer;
        std::promise<void> done;
        if (loop.start()) {
            onLoop(loop, [&] {
                pacer = std::make_unique<ProbePacer>(loop, kind, 1, 1, deadline,
                                                     [&] { done.set_value(); });
                probe.setPacer(*pacer);
                pacer->start();
            });
            out.finished =
                done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            onLoop(loop, [&] {
                out.finished = out.finished && probe.waitingCount() == 0;
                out.watchesLeft = loop.watchedCount();
                out.timersLeft = loop.pendingTimers();
            });
            loop.stop();
            loop.join();
            out.timeouts = kind.timeouts;
        }
        const uint64_t one = 1;
        if (::write(stopFd, &one, sizeof one) != sizeof one)
            qWarning("could not stop the responder");
        responder.join();
    }
    for (int fd : {hostFd, otherFd, stopFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    return out;
}

// The zone of a host with a name, a printer and a web server whose replies
// carry each instance's SRV and TXT along.
Zone fullZone() {
    return {
        {Reverse, DnsType::PTR, {ptr(Reverse, "webbox.local")}, {}, Tamper::None, {}},
        {Services, DnsType::PTR, {ptr(Services, Ipp), ptr(Services, Http)}, {}, Tamper::None, {}},
        {Ipp,
         DnsType::PTR,
         {ptr(Ipp, Printer)},
         {srv(Printer, 631), txt(Printer, {"txtvers=1", "product=(OJ 9000)", "note=x",
                                           "TY= Office Jet 9000 ", "md=MJ", "ty=second"})},
         Tamper::None,
         {}},
        {Http,
         DnsType::PTR,
         {ptr(Http, "Web\\.Box._http._tcp.local")},
         {srv("Web\\.Box._http._tcp.local", 80), txt("Web\\.Box._http._tcp.local", {""})},
         Tamper::None,
         {}},
    };
}

MdnsService service(const QString& type, const QString& name, uint16_t port,
                    const QStringList& details = {}) {
    return MdnsService{type, name, port, details};
}

} // namespace

char* toString(const MdnsAnswer& a) {
    QStringList parts;
    parts << (a.name ? *a.name : QStringLiteral("(no name)"));
    for (const MdnsService& s : a.services)
        parts << QStringLiteral("%1/%2/%3/[%4]")
                     .arg(s.type, s.name)
                     .arg(s.port)
                     .arg(s.details.join(u','));
    return qstrdup(parts.join(QStringLiteral("; ")).toUtf8().constData());
}

class TestMdnsProbe : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void answerFor();
    void services_data();
    void services();
    void floods_data();
    void floods();
    void cancelled();
    void serviceTypesFor();
    void instancesFor();
    void instanceRecords();
    void modelDetails();
    void shownNames();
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

Q_DECLARE_METATYPE(Zone)
Q_DECLARE_METATYPE(MdnsAnswer)

void TestMdnsProbe::services_data() {
    QTest::addColumn<Zone>("zone");
    QTest::addColumn<bool>("askName");
    QTest::addColumn<bool>("askServices");
    QTest::addColumn<MdnsAnswer>("expected");
    // Questions the probe must not have asked.
    QTest::addColumn<QStringList>("unasked");
    // Whether the probe ends before the pacer's deadline: it does once the
    // host has answered something.
    QTest::addColumn<bool>("onItsOwn");

    const MdnsService printer = service("_ipp._tcp", "Office Printer", 631,
                                        {"ty=Office Jet 9000", "md=MJ", "product=(OJ 9000)"});
    const MdnsService web = service("_http._tcp", "Web.Box", 80);
    const MdnsAnswer nameOnly{QStringLiteral("webbox.local"), {}};
    const Zone full = fullZone();
    const Zone nameZone = {full[0]};

    QTest::newRow("name and services, SRV and TXT along")
        << full << true << true << MdnsAnswer{QStringLiteral("webbox.local"), {web, printer}}
        << QStringList{Printer} << true;

    // The type's reply names the instance only: its SRV and TXT are asked for.
    Zone followUp = nameZone;
    followUp.push_back({Services, DnsType::PTR, {ptr(Services, Ipp)}, {}, Tamper::None, {}});
    followUp.push_back({Ipp, DnsType::PTR, {ptr(Ipp, Printer)}, {}, Tamper::None, {}});
    followUp.push_back({Printer, DnsType::SRV, {srv(Printer, 8631)}, {}, Tamper::None, {}});
    followUp.push_back(
        {Printer, DnsType::TXT, {txt(Printer, {"ty=Laser", "model=LX 2"})}, {}, Tamper::None, {}});
    QTest::newRow("SRV and TXT asked for after the instance")
        << followUp << true << true
        << MdnsAnswer{QStringLiteral("webbox.local"),
                      {service("_ipp._tcp", "Office Printer", 8631, {"ty=Laser", "model=LX 2"})}}
        << QStringList() << true;

    // A type or an instance listed again in another case is the same one.
    Zone again = full;
    again[1].answers.push_back(ptr(Services, "_IPP._TCP.local"));
    again[2].answers.push_back(ptr(Ipp, "OFFICE PRINTER._ipp._tcp.local"));
    QTest::newRow("type and instance listed twice")
        << again << true << true << MdnsAnswer{QStringLiteral("webbox.local"), {web, printer}}
        << QStringList{Printer} << true;

    QTest::newRow("a name and no services")
        << nameZone << true << true << nameOnly << QStringList() << true;
    QTest::newRow("services not asked")
        << full << true << false << nameOnly << QStringList{Services, Ipp, Http} << true;
    QTest::newRow("name not asked")
        << full << false << true << MdnsAnswer{std::nullopt, {web, printer}} << QStringList{Reverse}
        << true;

    // Replies the probe must not take: nothing of theirs reaches the answer,
    // and no type they name is asked for.
    const auto tampered = [&](Tamper tamper) {
        Zone z = full;
        z[1].tamper = tamper;
        return z;
    };
    QTest::newRow("services reply with another id")
        << tampered(Tamper::WrongId) << true << true << nameOnly << QStringList{Ipp, Http} << true;
    QTest::newRow("services reply from another host") << tampered(Tamper::OtherHost) << true << true
                                                      << nameOnly << QStringList{Ipp, Http} << true;
    Zone otherQuestion = full;
    otherQuestion[1].answers = {ptr("_services._dns-sd._udp.example", Ipp),
                                ptr("_printers._dns-sd._udp.local", Http)};
    QTest::newRow("services reply for another question")
        << otherQuestion << true << true << nameOnly << QStringList{Ipp, Http} << true;
    Zone loop = full;
    // An answer whose owner name points at itself.
    loop[1].raw = QByteArray::fromHex("000084000000000100000000"
                                      "c00c000c000100000078"
                                      "0002c00c");
    QTest::newRow("compression loop in the services reply")
        << loop << true << true << nameOnly << QStringList{Ipp, Http} << true;
    Zone typeFromOther = full;
    typeFromOther[3].tamper = Tamper::OtherHost;
    typeFromOther[2].tamper = Tamper::WrongId;
    QTest::newRow("instances from another host or with another id")
        << typeFromOther << true << true << nameOnly << QStringList() << true;

    // Records of another instance in the type's reply do not count for its
    // own, and the follow-ups get no answer.
    Zone otherRecords = full;
    const QString other = QStringLiteral("Other Printer._ipp._tcp.local");
    otherRecords[2].additionals = {srv(other, 9), txt(other, {"ty=Other"})};
    otherRecords.pop_back();
    otherRecords[1].answers = {ptr(Services, Ipp)};
    QTest::newRow("another instance's records")
        << otherRecords << true << true
        << MdnsAnswer{QStringLiteral("webbox.local"), {service("_ipp._tcp", "Office Printer", 0)}}
        << QStringList() << true;

    // 36 strings of 249 bytes and their length bytes: 9,000 bytes of TXT.
    QList<QByteArray> big = {"md=" + QByteArray(246, 'M')};
    while (big.size() < 36)
        big << "pad=" + QByteArray(245, 'p');
    const QString bigName = QStringLiteral("Big._ipp._tcp.local");
    Zone bigTxt = nameZone;
    bigTxt.push_back({Services, DnsType::PTR, {ptr(Services, Ipp)}, {}, Tamper::None, {}});
    bigTxt.push_back({Ipp,
                      DnsType::PTR,
                      {ptr(Ipp, bigName)},
                      {srv(bigName, 631), txt(bigName, big)},
                      Tamper::None,
                      {}});
    QTest::newRow("9,000 bytes of TXT")
        << bigTxt << true << true
        << MdnsAnswer{QStringLiteral("webbox.local"),
                      {service("_ipp._tcp", "Big", 631, {"md=" + QString(100, u'M')})}}
        << QStringList{bigName} << true;

    const QString evil = QStringLiteral("Evil\x1b[2JPrinter._ipp._tcp.local");
    Zone control = nameZone;
    control.push_back({Services, DnsType::PTR, {ptr(Services, Ipp)}, {}, Tamper::None, {}});
    control.push_back(
        {Ipp,
         DnsType::PTR,
         {ptr(Ipp, evil)},
         {srv(evil, 631), txt(evil, {"ty=Bad\aName\xc2\x9bX", "product=\x1b", "md=\x1b]0;t\a"})},
         Tamper::None,
         {}});
    QTest::newRow("control characters in the instance and its TXT")
        << control << true << true
        << MdnsAnswer{QStringLiteral("webbox.local"),
                      {service("_ipp._tcp", "Evil [2JPrinter", 631, {"ty=Bad Name X", "md=]0;t"})}}
        << QStringList() << true;

    // Nothing the host sends counts: the probe waits for the deadline.
    const MdnsAnswer nothing;
    QTest::newRow("only services asked, another id")
        << tampered(Tamper::WrongId) << false << true << nothing << QStringList{Ipp} << false;
    QTest::newRow("only services asked, another question")
        << otherQuestion << false << true << nothing << QStringList{Ipp} << false;
    QTest::newRow("only services asked, none offered")
        << nameZone << false << true << nothing << QStringList() << false;
}

// One probe against a scripted responder: the name, the types, their
// instances and the instances' ports and model keys, each from the asked
// host's own replies to the questions asked. A host that answered something
// ends the probe on its own, long before the pacer's deadline.
void TestMdnsProbe::services() {
    SKIP_WITHOUT_NETNS();
    QFETCH(Zone, zone);
    QFETCH(bool, askName);
    QFETCH(bool, askServices);
    QFETCH(MdnsAnswer, expected);
    QFETCH(QStringList, unasked);
    QFETCH(bool, onItsOwn);
    NetnsGuard ns;
    QVERIFY(ns.enter("mdnsservices"));
    const std::chrono::milliseconds deadline =
        onItsOwn ? std::chrono::seconds(30) : std::chrono::milliseconds(1500);
    const ServicesOutcome out = runServices(zone, MdnsProbe::Asks{askName, askServices}, deadline);
    QVERIFY(out.finished);
    QCOMPARE(out.ends, 1);
    QCOMPARE(out.timeouts, onItsOwn ? 0 : 1);
    // The socket closed and no wait for the host's last answers left behind.
    QCOMPARE(out.watchesLeft, size_t(0));
    QCOMPARE(out.timersLeft, size_t(0));
    QCOMPARE(out.answer, expected);
    for (size_t i = 0; i < out.asked.size(); ++i) {
        const Asked& a = out.asked[i];
        QVERIFY(a.port != MdnsProbe::MdnsPort);
        QVERIFY2(!unasked.contains(a.name, Qt::CaseInsensitive), qPrintable(a.name));
        // No question twice.
        for (size_t j = 0; j < i; ++j)
            QVERIFY(
                !(DnsMessage::sameName(out.asked[j].name, a.name) && out.asked[j].type == a.type));
    }
    const auto wasAsked = [&](const QString& name) {
        return std::any_of(out.asked.begin(), out.asked.end(),
                           [&](const Asked& a) { return DnsMessage::sameName(a.name, name); });
    };
    QCOMPARE(wasAsked(Reverse), askName);
    QCOMPARE(wasAsked(Services), askServices);
}

void TestMdnsProbe::floods_data() {
    QTest::addColumn<int>("types");
    QTest::addColumn<int>("instances");
    QTest::newRow("100 types") << 100 << 1;
    QTest::newRow("100 instances of a type") << 1 << 100;
}

// A host that lists more than a host may: the probe keeps and asks for no
// more than its bounds, the first ones listed, and still ends on its own.
void TestMdnsProbe::floods() {
    SKIP_WITHOUT_NETNS();
    QFETCH(int, types);
    QFETCH(int, instances);
    Zone zone = {{Reverse, DnsType::PTR, {ptr(Reverse, "webbox.local")}, {}, Tamper::None, {}},
                 {Services, DnsType::PTR, {}, {}, Tamper::None, {}}};
    for (int t = 0; t < types; ++t) {
        const QString type = QStringLiteral("_t%1._tcp.local").arg(t);
        zone[1].answers.push_back(ptr(Services, type));
        Entry e{type, DnsType::PTR, {}, {}, Tamper::None, {}};
        for (int i = 0; i < instances; ++i)
            e.answers.push_back(ptr(type, QStringLiteral("P%1.").arg(i) + type));
        // One instance's SRV along; the others' are asked for, and never come.
        e.additionals.push_back(srv(QStringLiteral("P0.") + type, uint16_t(t + 1)));
        zone.push_back(e);
    }
    NetnsGuard ns;
    QVERIFY(ns.enter("mdnsfloods"));
    const ServicesOutcome out = runServices(zone, MdnsProbe::Asks{}, std::chrono::seconds(30));
    QVERIFY(out.finished);
    QCOMPARE(out.ends, 1);
    QCOMPARE(out.timeouts, 0);
    QCOMPARE(out.answer.name, std::optional<QString>(QStringLiteral("webbox.local")));
    const size_t keptTypes = std::min(size_t(types), MdnsProbe::MaxTypesPerHost);
    const size_t kept = std::min(keptTypes * size_t(instances), MdnsProbe::MaxInstancesPerHost);
    QCOMPARE(out.answer.services.size(), kept);
    for (const MdnsService& s : out.answer.services) {
        const int t = s.type.mid(2).section(u'.', 0, 0).toInt();
        const int i = s.name.mid(1).toInt();
        QVERIFY2(size_t(t) < keptTypes && size_t(i) < MdnsProbe::MaxInstancesPerHost,
                 qPrintable(s.type + u' ' + s.name));
        QCOMPARE(s.port, uint16_t(i == 0 ? t + 1 : 0));
    }
    size_t typeQueries = 0;
    size_t followUps = 0;
    for (const Asked& a : out.asked) {
        if (a.name.startsWith(QStringLiteral("_t")))
            ++typeQueries;
        else if (a.name.startsWith(u'P'))
            ++followUps;
    }
    QCOMPARE(typeQueries, keptTypes);
    QVERIFY(followUps <= 2 * MdnsProbe::MaxInstancesPerHost);
}

// A run cancelled while the probe waits: it goes unreported, and nothing of
// it stays on the loop.
void TestMdnsProbe::cancelled() {
    SKIP_WITHOUT_NETNS();
    NetnsGuard ns;
    QVERIFY(ns.enter("mdnscancel"));
    ProbeLoop loop;
    QVERIFY(bool(loop.start()));
    in_addr asked{};
    ::inet_aton(AskedHost, &asked);
    in_addr via{};
    ::inet_aton("127.0.0.1", &via);
    int ends = 0;
    MdnsProbe probe(loop, {{asked.s_addr, via.s_addr}, {asked.s_addr, 0}}, MdnsProbe::Asks{},
                    [&](size_t, MdnsAnswer) { ++ends; });
    std::unique_ptr<ProbePacer> pacer;
    const size_t waiting = onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, probe, 2, 2, std::chrono::seconds(30), [] {});
        probe.setPacer(*pacer);
        pacer->start();
        return probe.waitingCount();
    });
    QCOMPARE(waiting, size_t(2));
    const auto left = onLoop(loop, [&] {
        pacer->cancel();
        return std::array<size_t, 3>{probe.waitingCount(), loop.watchedCount(),
                                     loop.pendingTimers()};
    });
    QCOMPARE(left, (std::array<size_t, 3>{0, 0, 0}));
    loop.stop();
    loop.join();
    QCOMPARE(ends, 0);
}

namespace {

DnsRecord record(const QString& name, uint16_t type, const QString& target = {}) {
    DnsRecord r;
    r.name = name;
    r.type = type;
    r.target = target;
    return r;
}

DnsMessage message(uint16_t id, uint16_t flags, std::vector<DnsRecord> answers,
                   std::vector<DnsRecord> additionals = {}) {
    DnsMessage m;
    m.id = id;
    m.flags = flags;
    m.answers = std::move(answers);
    m.additionals = std::move(additionals);
    return m;
}

} // namespace

// The types a services reply lists: PTR answers for the question, in the
// domain asked, each once, from a response with the query's id.
void TestMdnsProbe::serviceTypesFor() {
    const std::vector<DnsRecord> mixed = {
        record(Services, DnsType::PTR, Ipp),
        record("_SERVICES._dns-sd._udp.local", DnsType::PTR, "_http._tcp.LOCAL"),
        record(Services, DnsType::PTR, "_IPP._tcp.local"), // again, in another case
        record(Services, DnsType::TXT, "_txt._tcp.local"), // not a PTR
        record("_services._dns-sd._udp.example", DnsType::PTR, "_a._tcp.local"), // other question
        record(Services, DnsType::PTR, "_b._tcp.example"),                       // another domain
        record(Services, DnsType::PTR, "_c\\._tcp\\.local"), // one label, escaped dots
        record(Services, DnsType::PTR, "local"),             // the domain alone
    };
    const struct {
        DnsMessage m;
        std::vector<QString> types;
    } cases[] = {
        {message(7, 0x8400, mixed), {Ipp, "_http._tcp.LOCAL"}},
        {message(8, 0x8400, mixed), {}},
        {message(7, 0x0000, mixed), {}},
        {message(7, 0x8400, {}), {}},
    };
    for (const auto& c : cases)
        QCOMPARE(MdnsProbe::serviceTypesFor(c.m, 7, Services), c.types);
}

// The instances a type's reply lists: one label under the type, each once.
void TestMdnsProbe::instancesFor() {
    const std::vector<DnsRecord> mixed = {
        record(Ipp, DnsType::PTR, Printer),
        record(Ipp, DnsType::PTR, "office printer._IPP._tcp.local"), // the same, folded
        record(Ipp, DnsType::PTR, "A\\.B._ipp._tcp.local"),
        record(Ipp, DnsType::PTR, "Deep.Er._ipp._tcp.local"), // two labels under it
        record(Ipp, DnsType::PTR, "Other._http._tcp.local"),  // another type's
        record(Ipp, DnsType::PTR, Ipp),                       // the type itself
        record(Http, DnsType::PTR, "Web._http._tcp.local"),   // another owner
        record(Ipp, DnsType::SRV, "Srv._ipp._tcp.local"),     // not a PTR
    };
    const struct {
        DnsMessage m;
        std::vector<QString> instances;
    } cases[] = {
        {message(3, 0x8400, mixed), {Printer, "A\\.B._ipp._tcp.local"}},
        {message(4, 0x8400, mixed), {}},
        {message(3, 0x0400, mixed), {}},
    };
    for (const auto& c : cases)
        QCOMPARE(MdnsProbe::instancesFor(c.m, 3, Ipp), c.instances);
}

// An instance's SRV and TXT from the answers or the additionals, under its
// own name only.
void TestMdnsProbe::instanceRecords() {
    DnsRecord port = record("office PRINTER._ipp._tcp.local", DnsType::SRV, "webbox.local");
    port.port = 631;
    DnsRecord otherPort = record("Other._ipp._tcp.local", DnsType::SRV, "webbox.local");
    otherPort.port = 9;
    DnsRecord text = record(Printer, DnsType::TXT);
    text.strings = {"ty=Laser"};
    DnsRecord otherText = record("Other._ipp._tcp.local", DnsType::TXT);
    otherText.strings = {"ty=Other"};
    const struct {
        DnsMessage m;
        std::optional<uint16_t> port;
        std::optional<QStringList> details;
    } cases[] = {
        {message(1, 0x8400, {port, text}), 631, QStringList{"ty=Laser"}},
        {message(1, 0x8400, {record(Ipp, DnsType::PTR, Printer)}, {text, port}), 631,
         QStringList{"ty=Laser"}},
        {message(1, 0x8400, {otherPort}, {otherText}), std::nullopt, std::nullopt},
        {message(1, 0x8400, {}, {port}), 631, std::nullopt},
    };
    for (const auto& c : cases) {
        QCOMPARE(MdnsProbe::portFor(c.m, Printer), c.port);
        QCOMPARE(MdnsProbe::detailsFor(c.m, Printer), c.details);
    }
}

// The model keys of a TXT record, in their own order, each value cleaned.
void TestMdnsProbe::modelDetails() {
    const QByteArray longValue = "  " + QByteArray(150, 'x') + "  ";
    // 99 letters and then a character outside the basic plane: its pair is
    // not cut in half.
    const QByteArray wide = QByteArray(99, 'w') + "\xf0\x9f\x96\xa8" + "tail";
    const struct {
        QList<QByteArray> strings;
        QStringList details;
    } cases[] = {
        {{"product=(P)", "model=M", "md=D", "ty=T"}, {"ty=T", "md=D", "model=M", "product=(P)"}},
        {{"Ty=First", "ty=Second", "MODEL=Upper"}, {"ty=First", "model=Upper"}},
        {{"ty", "md=", "model=   ", "product=ok"}, {"product=ok"}},
        {{"txtvers=1", "note=ty=no", "rp=ipp/print"}, {}},
        {{"ty=" + longValue}, {"ty=" + QString(100, u'x')}},
        {{"md=" + wide}, {"md=" + QString(99, u'w')}},
        {{"ty=a\x1b[31mb\x7f"}, {"ty=a [31mb"}},
        {{"ty=caf\xc3\xa9"}, {QStringLiteral("ty=caf\u00e9")}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<QByteArray> strings(c.strings.begin(), c.strings.end());
        QCOMPARE(MdnsProbe::modelDetails(strings), c.details);
    }
}

// How types and instance names are shown.
void TestMdnsProbe::shownNames() {
    const struct {
        QString type;
        QString shown;
    } types[] = {
        {Ipp, "_ipp._tcp"},        {"_ipp._tcp.LOCAL.", "_ipp._tcp"},
        {"_ipp._tcp.example", ""}, {"local", ""},
        {"_x\\.local", ""},
    };
    for (const auto& t : types)
        QCOMPARE(MdnsProbe::typeWithoutDomain(t.type), t.shown);
    const struct {
        QString instance;
        QString label;
    } labels[] = {
        {Printer, "Office Printer"},
        {"Web\\.Box._http._tcp.local", "Web.Box"},
        {"Back\\\\slash._http._tcp.local", "Back\\slash"},
        {"Evil [2J._ipp._tcp.local", "Evil [2J"},
    };
    for (const auto& l : labels)
        QCOMPARE(MdnsProbe::instanceLabel(l.instance), l.label);
}

QTEST_GUILESS_MAIN(TestMdnsProbe)
#include "tst_mdnsprobe.moc"
