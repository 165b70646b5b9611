// SPDX-License-Identifier: GPL-3.0-or-later
// The loop-driven resolver against a name server of the test's own: a
// network namespace with only its loopback up, and a mount namespace whose
// hosts file and resolv.conf are the test's (the server on 127.0.0.53). Every
// answer is checked against the system resolver's in the same setting.

#include "net/DnsResolver.h"
#include "net/ProbeLoop.h"
#include "platform/HostAddress.h"
#include "support/DnsResponder.h"
#include "support/NetnsGuard.h"
#include "support/ResolverFilesGuard.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace {

const QByteArray Hosts = "127.0.0.1\tlocalhost\n"
                         "127.0.0.41 filed.kv alias.kv\n"
                         "127.0.0.42 ctl\x01name.kv\n"
                         "127.0.0.43 both.kv\n"
                         "fd00::41 filed6.kv\n";
// A short time-out, so a lookup that is not cancelled ends within the test.
const QByteArray ResolvConf = "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n";

uint32_t addressOf(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::array<uint8_t, 16> address6Of(const char* text) {
    std::array<uint8_t, 16> bytes{};
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

// The ip6.arpa name of fd00::23, written out.
const QByteArray Silent6 = "3.2." + QByteArray("0.").repeated(28) + "d.f.ip6.arpa";

QString dottedOf(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

// What one lookup's done callback got, written on the loop thread.
struct Outcome {
    std::atomic<int> calls{0};
    std::optional<uint32_t> address;
    QString name;
};

} // namespace

class TestDnsResolver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void names_data();
    void names();
    void addresses_data();
    void addresses();
    void addresses6_data();
    void addresses6();
    void doneNeverRunsInsideTheCall();
    void unansweredLookup_data();
    void unansweredLookup();

private:
    // Runs task on the loop thread and waits for it.
    void onLoop(const std::function<void()>& task);
    uint64_t lookUpName(DnsResolver& resolver, const QString& name,
                        const std::shared_ptr<Outcome>& outcome);
    uint64_t lookUpAddress(DnsResolver& resolver, uint32_t address,
                           const std::shared_ptr<Outcome>& outcome);
    uint64_t lookUpAddress6(DnsResolver& resolver, const std::array<uint8_t, 16>& address,
                            const std::shared_ptr<Outcome>& outcome);

    NetnsGuard m_ns;
    ResolverFilesGuard m_files;
    DnsResponder m_server;
    ProbeLoop m_loop;
    std::unique_ptr<DnsResolver> m_resolver;
};

void TestDnsResolver::initTestCase() {
    SKIP_WITHOUT_NETNS();
    QVERIFY(m_ns.enter(QStringLiteral("dns")));
    QVERIFY2(m_files.enter(Hosts, ResolvConf), qPrintable(m_files.error()));
    m_server.addA("one.kv", {"127.0.0.21"});
    m_server.addA("two.kv", {"127.0.0.31", "127.0.0.32"});
    m_server.addA("both.kv", {"127.0.0.99"});
    m_server.addPtr("127.0.0.21", "one.kv");
    m_server.addPtr("127.0.0.22", "evil\x1b]0;owned\x07.kv");
    m_server.addPtr("127.0.0.41", "dns-name.kv");
    m_server.addPtr("4321:0:1:2:3:4:567:89ab", "six.kv");
    m_server.addPtr("fd00::21", "one6.kv");
    m_server.addPtr("fd00::22", "evil\x1b]0;owned\x07.kv");
    m_server.addPtr("fd00::41", "dns-name6.kv");
    m_server.ignore(Silent6);
    m_server.ignore("silent.kv");
    m_server.ignore("23.0.0.127.in-addr.arpa");
    QVERIFY(m_server.start(QStringLiteral("127.0.0.53")));
    // Started inside both namespaces: the loop thread is in them too.
    QVERIFY(m_loop.start());
    QString error;
    bool opened = false;
    onLoop([&] {
        m_resolver = std::make_unique<DnsResolver>(m_loop);
        const Result<void> open = m_resolver->open();
        opened = bool(open);
        if (!open)
            error = open.error().message;
    });
    QVERIFY2(opened, qPrintable(error));
}

void TestDnsResolver::cleanupTestCase() {
    if (m_loop.running())
        onLoop([&] { m_resolver.reset(); });
    m_loop.stop();
    m_loop.join();
    m_server.stop();
}

void TestDnsResolver::onLoop(const std::function<void()>& task) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    QVERIFY(m_loop.post([&] {
        task();
        ran.set_value();
    }));
    QCOMPARE(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

uint64_t TestDnsResolver::lookUpName(DnsResolver& resolver, const QString& name,
                                     const std::shared_ptr<Outcome>& outcome) {
    return resolver.lookUpName(name, [outcome](std::optional<uint32_t> address) {
        outcome->address = address;
        outcome->calls.fetch_add(1);
    });
}

uint64_t TestDnsResolver::lookUpAddress(DnsResolver& resolver, uint32_t address,
                                        const std::shared_ptr<Outcome>& outcome) {
    return resolver.lookUpAddress(address, [outcome](const QString& name) {
        outcome->name = name;
        outcome->calls.fetch_add(1);
    });
}

uint64_t TestDnsResolver::lookUpAddress6(DnsResolver& resolver,
                                         const std::array<uint8_t, 16>& address,
                                         const std::shared_ptr<Outcome>& outcome) {
    return resolver.lookUpAddress6(address, [outcome](const QString& name) {
        outcome->name = name;
        outcome->calls.fetch_add(1);
    });
}

void TestDnsResolver::names_data() {
    QTest::addColumn<QString>("name");
    // Dotted, or empty for no address.
    QTest::addColumn<QString>("address");
    QTest::newRow("hosts file") << "filed.kv"
                                << "127.0.0.41";
    QTest::newRow("hosts file, alias") << "alias.kv"
                                       << "127.0.0.41";
    QTest::newRow("hosts file before the server") << "both.kv"
                                                  << "127.0.0.43";
    QTest::newRow("name server") << "one.kv"
                                 << "127.0.0.21";
    QTest::newRow("name server, other case") << "ONE.Kv"
                                             << "127.0.0.21";
    QTest::newRow("first of two answers") << "two.kv"
                                          << "127.0.0.31";
    QTest::newRow("no such name") << "nosuch.kv"
                                  << "";
    QTest::newRow("numeric") << "127.0.0.7"
                             << "127.0.0.7";
    QTest::newRow("numeric, short form") << "127.1"
                                         << "127.0.0.1";
    QTest::newRow("numeric, hexadecimal") << "0x7f.0.0.9"
                                          << "127.0.0.9";
    QTest::newRow("five fields") << "127.0.0.1.5"
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

// The first IPv4 address of a name, as the system resolver gives it.
void TestDnsResolver::names() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QCOMPARE(HostAddress::resolveFirstIPv4(name), address);
    auto outcome = std::make_shared<Outcome>();
    onLoop([&] { lookUpName(*m_resolver, name, outcome); });
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls.load(), 1, 10000);
    QCOMPARE(outcome->address ? dottedOf(*outcome->address) : QString(), address);
    size_t pending = 1;
    onLoop([&] { pending = m_resolver->pending(); });
    QCOMPARE(pending, size_t(0));
}

void TestDnsResolver::addresses_data() {
    QTest::addColumn<QString>("address");
    // Empty for no name.
    QTest::addColumn<QString>("name");
    QTest::newRow("hosts file, before the server") << "127.0.0.41"
                                                   << "filed.kv";
    QTest::newRow("hosts file, control character blanked") << "127.0.0.42"
                                                           << "ctl name.kv";
    QTest::newRow("name server") << "127.0.0.21"
                                 << "one.kv";
    QTest::newRow("name server, hostile name") << "127.0.0.22"
                                               << "";
    QTest::newRow("no such name") << "127.0.0.24"
                                  << "";
}

// The registered name of an address, as the resolver gives it.
void TestDnsResolver::addresses() {
    QFETCH(QString, address);
    QFETCH(QString, name);
    auto outcome = std::make_shared<Outcome>();
    onLoop([&] { lookUpAddress(*m_resolver, addressOf(qPrintable(address)), outcome); });
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls.load(), 1, 10000);
    QCOMPARE(outcome->name, name);
}

void TestDnsResolver::addresses6_data() {
    QTest::addColumn<QString>("address");
    // Empty for no name.
    QTest::addColumn<QString>("name");
    QTest::newRow("hosts file, before the server") << "fd00::41"
                                                   << "filed6.kv";
    QTest::newRow("name server") << "4321:0:1:2:3:4:567:89ab"
                                 << "six.kv";
    QTest::newRow("name server, short form") << "fd00::21"
                                             << "one6.kv";
    QTest::newRow("name server, hostile name") << "fd00::22"
                                               << "";
    QTest::newRow("no such name") << "fd00::24"
                                  << "";
    // The same last bytes as a name the server knows for IPv4.
    QTest::newRow("no such name, IPv4 look-alike") << "::7f00:15"
                                                   << "";
}

// The registered name of an IPv6 address: its ip6.arpa name asked for.
void TestDnsResolver::addresses6() {
    QFETCH(QString, address);
    QFETCH(QString, name);
    auto outcome = std::make_shared<Outcome>();
    const int asked = m_server.questions();
    onLoop([&] { lookUpAddress6(*m_resolver, address6Of(qPrintable(address)), outcome); });
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls.load(), 1, 10000);
    QCOMPARE(outcome->name, name);
    // Only the hosts file's entry is answered without the server.
    QCOMPARE(m_server.questions() > asked, address != QLatin1String("fd00::41"));
}

// An answer from the hosts file (or a numeric name) is known at once; it
// still reaches done only after the call has handed out the lookup's id,
// so a caller may cancel it there.
void TestDnsResolver::doneNeverRunsInsideTheCall() {
    auto filed = std::make_shared<Outcome>();
    auto numeric = std::make_shared<Outcome>();
    auto cancelled = std::make_shared<Outcome>();
    int callsInside = -1;
    onLoop([&] {
        lookUpName(*m_resolver, QStringLiteral("filed.kv"), filed);
        lookUpName(*m_resolver, QStringLiteral("127.0.0.8"), numeric);
        m_resolver->cancel(lookUpName(*m_resolver, QStringLiteral("filed.kv"), cancelled));
        callsInside = filed->calls + numeric->calls + cancelled->calls;
    });
    QCOMPARE(callsInside, 0);
    QTRY_COMPARE_WITH_TIMEOUT(filed->calls.load() + numeric->calls.load(), 2, 10000);
    // A later turn of the loop: the cancelled one would have had its answer by now.
    onLoop([] {});
    QCOMPARE(cancelled->calls.load(), 0);
    QCOMPARE(dottedOf(*numeric->address), QStringLiteral("127.0.0.8"));
}

void TestDnsResolver::unansweredLookup_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("left to time out") << "none";
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("all cancelled") << "cancelAll";
    QTest::newRow("resolver destroyed") << "destroy";
}

// A server that never answers: left alone, the lookups end after the
// resolver's time-out with nothing found; cancelled, or with the resolver
// destroyed, they end at once and their done callbacks never run.
void TestDnsResolver::unansweredLookup() {
    QFETCH(QString, ending);
    std::unique_ptr<DnsResolver> resolver;
    auto name = std::make_shared<Outcome>();
    auto address = std::make_shared<Outcome>();
    auto address6 = std::make_shared<Outcome>();
    uint64_t nameId = 0;
    uint64_t addressId = 0;
    uint64_t address6Id = 0;
    const int asked = m_server.questions();
    bool opened = false;
    onLoop([&] {
        resolver = std::make_unique<DnsResolver>(m_loop);
        opened = bool(resolver->open());
        nameId = lookUpName(*resolver, QStringLiteral("silent.kv"), name);
        addressId = lookUpAddress(*resolver, addressOf("127.0.0.23"), address);
        address6Id = lookUpAddress6(*resolver, address6Of("fd00::23"), address6);
    });
    QVERIFY(opened);
    const auto calls = [&] {
        return name->calls.load() + address->calls.load() + address6->calls.load();
    };
    // All three questions are with the server.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.questions() >= asked + 3, 10000);
    QCOMPARE(calls(), 0);
    size_t pending = 0;
    size_t watched = 0;
    onLoop([&] {
        if (ending == QLatin1String("cancel")) {
            resolver->cancel(nameId);
            resolver->cancel(addressId);
            resolver->cancel(address6Id);
            // Unknown and repeated ids are ignored.
            resolver->cancel(nameId);
            resolver->cancel(0);
        } else if (ending == QLatin1String("cancelAll")) {
            resolver->cancelAll();
        } else if (ending == QLatin1String("destroy")) {
            resolver.reset();
        }
        pending = resolver ? resolver->pending() : 0;
        watched = m_loop.watchedCount();
    });
    if (ending == QLatin1String("none")) {
        QCOMPARE(pending, size_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 3, 10000);
        QVERIFY(!name->address);
        QCOMPARE(address->name, QString());
        QCOMPARE(address6->name, QString());
    } else {
        QCOMPARE(pending, size_t(0));
        // The library's queries went with their socket.
        QCOMPARE(watched, size_t(0));
        // Well past the time-out: a lookup that was still running would have ended.
        QTest::qWait(2500);
        QCOMPARE(calls(), 0);
    }
    onLoop([&] {
        resolver.reset();
        watched = m_loop.watchedCount();
    });
    QCOMPARE(watched, size_t(0));
}

QTEST_GUILESS_MAIN(TestDnsResolver)
#include "tst_dnsresolver.moc"
