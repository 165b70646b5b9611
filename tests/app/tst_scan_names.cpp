// SPDX-License-Identifier: GPL-3.0-or-later
// Host names by source (NetBIOS, multicast DNS, reverse DNS, the target's
// own name) and DNS-SD services in korvane-scan's reports, end to end, on a
// namespace LAN that this test builds (tests/testbed/lan-up.sh):
//   <prefix>-scan  10.98.0.1, the scanner; its resolver is a DNS server of
//                  this test on 127.0.0.1 (reverse names, and the forward
//                  names of the targets given by name); its hosts file
//                  names nobody on the LAN
//   <prefix>-h2    10.98.0.2  avahi-daemon as webbox.local, with an IPP
//                  printer and SSH; DNS also names it (dns-webbox.lan)
//   <prefix>-h3    10.98.0.3  avahi-daemon as filesrv.local with SMB, and
//                  nmbd as KVFILESRV
//   <prefix>-h4    10.98.0.4  no responder of its own, but a forger that
//                  answers the group's questions about h5's name; DNS names
//                  it plainbox.lan
//   <prefix>-h5    10.98.0.5  a hostile responder of this test: every
//                  answer it gives comes after a run of bad ones
//   <prefix>-h6/h7 10.98.0.6/7 answer echo only; DNS knows quiet.lan as h7
//                  (forward only)
// Every bad answer carries "evil" somewhere; no report may ever show it.
// The scans run inside <prefix>-scan; nothing leaves the namespaces, which
// are removed at the end, also after a failure.

#include "net/DnsMessage.h"
#include "support/DnsResponder.h"
#include "support/NamespaceSocket.h"
#include "support/NetnsGuard.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

const QString Net = QStringLiteral("10.98.0");
const QString WebBox = QStringLiteral("10.98.0.2");
const QString FileServer = QStringLiteral("10.98.0.3");
const QString PlainBox = QStringLiteral("10.98.0.4");
const QString Hostile = QStringLiteral("10.98.0.5");
const QString Bare = QStringLiteral("10.98.0.6");
const QString Quiet = QStringLiteral("10.98.0.7");
const QString Range = QStringLiteral("10.98.0.2-7");
const QStringList Lan{WebBox, FileServer, PlainBox, Hostile, Bare, Quiet};

// The name the hostile responder gives at last, and how reports show it.
const QByteArray HostileName("good\x01name.local");
const QString HostileShown = QStringLiteral("good name.local");

uint32_t ipv4(const QString& dotted) {
    return ::inet_addr(dotted.toLatin1().constData());
}

// ---- DNS messages written by hand (the bad ones cannot be had otherwise) ----

QByteArray u16(int v) {
    QByteArray b;
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
    return b;
}

// A name in wire form; the labels may hold any byte but '.'.
QByteArray wireName(const QByteArray& name) {
    QByteArray out;
    for (const QByteArray& label : name.split('.')) {
        out.append(char(label.size()));
        out.append(label);
    }
    out.append('\0');
    return out;
}

QByteArray header(int id, int flags, int questions, int answers) {
    return u16(id) + u16(flags) + u16(questions) + u16(answers) + u16(0) + u16(0);
}

QByteArray question(const QByteArray& name, int type) {
    return wireName(name) + u16(type) + u16(DnsClassIn);
}

// A record whose owner is already in wire form (a name or a pointer).
QByteArray record(const QByteArray& owner, int type, const QByteArray& rdata) {
    return owner + u16(type) + u16(DnsClassIn) + QByteArray::fromHex("00000078") +
           u16(int(rdata.size())) + rdata;
}

// A response from a multicast DNS responder: authoritative, the question
// repeated, one PTR answer.
QByteArray ptrResponse(int id, const QByteArray& asked, const QByteArray& owner,
                       const QByteArray& target, int flags = 0x8400) {
    return header(id, flags, 1, 1) + question(asked, DnsType::PTR) +
           record(wireName(owner), DnsType::PTR, wireName(target));
}

// The question of a query: its id, name (wire labels joined by '.') and type.
struct Asked {
    int id = 0;
    QByteArray name;
    int type = 0;
};

std::optional<Asked> readQuery(const QByteArray& q) {
    if (q.size() < 17 || (uchar(q[2]) & 0x80) != 0)
        return std::nullopt;
    Asked a;
    a.id = (uchar(q[0]) << 8) | uchar(q[1]);
    qsizetype pos = 12;
    while (pos < q.size() && q[pos] != 0) {
        const int len = uchar(q[pos]);
        if (len > 63 || pos + 1 + len >= q.size())
            return std::nullopt;
        if (!a.name.isEmpty())
            a.name.append('.');
        a.name.append(q.mid(pos + 1, len));
        pos += 1 + len;
    }
    if (pos + 5 > q.size())
        return std::nullopt;
    a.type = (uchar(q[pos + 1]) << 8) | uchar(q[pos + 2]);
    return a;
}

QByteArray reverseOf(const QString& address) {
    return DnsMessage::reverseName(ipv4(address)).toLatin1();
}

// Everything h5 sends for a question about its own reverse name, in order:
// only the last one is an answer.
QList<QByteArray> hostileAnswers(const Asked& q) {
    const QByteArray other = reverseOf(Bare);
    QList<QByteArray> out;
    // Another id.
    out << ptrResponse(q.id ^ 0x5A5A, q.name, q.name, "evil-wrongid.local");
    // Not a response at all, with a bell in its name.
    out << ptrResponse(q.id, q.name, q.name, "evil\x07query.local", 0x0000);
    // Another question, answered.
    out << ptrResponse(q.id, other, other, "evil-otherquestion.local");
    // The question asked, but the answer is about another name.
    out << ptrResponse(q.id, q.name, other, "evil-otherowner.local");
    // The answer's owner name points at itself.
    {
        QByteArray m = header(q.id, 0x8400, 1, 1) + question(q.name, DnsType::PTR);
        const int at = int(m.size());
        m += record(u16(0xC000 | at), DnsType::PTR, wireName("evil-ownerloop.local"));
        out << m;
    }
    // The PTR target points at itself: the record does not read, the rest
    // of the message does.
    {
        QByteArray m = header(q.id, 0x8400, 1, 1) + question(q.name, DnsType::PTR);
        m += wireName(q.name) + u16(DnsType::PTR) + u16(DnsClassIn) +
             QByteArray::fromHex("00000078") + u16(2);
        m += u16(0xC000 | int(m.size()));
        out << m;
    }
    // 9,000 bytes of TXT for the name asked, and no PTR.
    {
        QByteArray rdata;
        for (int k = 0; rdata.size() < 9000; ++k) {
            const QByteArray s =
                QByteArray("evil-bigtxt-%1=").replace("%1", QByteArray::number(k)) +
                QByteArray(200, 'x');
            rdata.append(char(s.size()));
            rdata.append(s);
        }
        out << header(q.id, 0x8400, 1, 1) + question(q.name, DnsType::PTR) +
                   record(wireName(q.name), DnsType::TXT, rdata);
    }
    out << ptrResponse(q.id, q.name, q.name, HostileName);
    return out;
}

// What h5 sends for any other question (the service enumeration): nothing
// that answers it.
QList<QByteArray> hostileNonAnswers(const Asked& q) {
    return {ptrResponse(q.id ^ 0x0101, q.name, q.name, "_evilservice._tcp.local"),
            ptrResponse(q.id, q.name, "_other._dns-sd._udp.local", "_evilowner._tcp.local")};
}

// What the forger in h4 sends to a question about h5's name: the right id
// and question, from the wrong host.
QList<QByteArray> forgedAnswers(const Asked& q) {
    return {ptrResponse(q.id, q.name, q.name, "evil-foreign.local"),
            ptrResponse(q.id, q.name, q.name, "\x1b[31mevil-escape.local")};
}

// A scripted multicast DNS responder on UDP 5353 of a namespace, on a thread
// of its own; script() gives the datagrams to send back for a query (none:
// the query goes unanswered).
class ScriptedMdns {
public:
    using Script = std::function<QList<QByteArray>(const Asked&)>;
    ScriptedMdns() = default;
    ~ScriptedMdns() { stop(); }
    ScriptedMdns(const ScriptedMdns&) = delete;
    ScriptedMdns& operator=(const ScriptedMdns&) = delete;

    // joinGroupOn: the namespace's address whose interface joins
    // 224.0.0.251, or empty for unicast questions only.
    // beforeLast runs before the last datagram for a query goes out.
    bool start(const QString& ns, const QString& joinGroupOn, Script script,
               std::function<void(const Asked&)> beforeLast = {}) {
        m_fd = udpSocketIn(ns, QStringLiteral("0.0.0.0"), 5353);
        if (m_fd < 0)
            return false;
        if (!joinGroupOn.isEmpty()) {
            ip_mreq m{};
            m.imr_multiaddr.s_addr = ipv4(QStringLiteral("224.0.0.251"));
            m.imr_interface.s_addr = ipv4(joinGroupOn);
            if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
                return false;
        }
        m_stopFd = ::eventfd(0, EFD_CLOEXEC);
        if (m_stopFd < 0)
            return false;
        m_script = std::move(script);
        m_beforeLast = std::move(beforeLast);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
            m_thread.join();
        }
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_stopFd >= 0)
            ::close(m_stopFd);
        m_fd = m_stopFd = -1;
    }
    // Queries answered so far.
    int answered() const { return m_answered.load(); }

private:
    void run() {
        QByteArray buffer(2048, Qt::Uninitialized);
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), size_t(buffer.size()), 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const std::optional<Asked> q = readQuery(buffer.left(int(n)));
            if (!q)
                continue;
            const QList<QByteArray> replies = m_script(*q);
            if (!replies.isEmpty())
                ++m_answered;
            for (qsizetype k = 0; k < replies.size(); ++k) {
                if (k + 1 == replies.size() && m_beforeLast)
                    m_beforeLast(*q);
                ::sendto(m_fd, replies[k].constData(), size_t(replies[k].size()), 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from);
            }
        }
    }

    int m_fd = -1;
    int m_stopFd = -1;
    Script m_script;
    std::function<void(const Asked&)> m_beforeLast;
    std::thread m_thread;
    std::atomic<int> m_answered{0};
};

// ---- reading the reports ----

// What a report says of one host: null strings stand for JSON's null (and
// a CSV's empty field); services as "type|name|port" (JSON) or short names
// (CSV), sorted.
struct HostNames {
    QString hostname;
    QString netbios;
    QString mdns;
    QString dns;
    QStringList services;
    bool hasNames = false; // the JSON row has its "names" object
};

QString nullable(const QJsonValue& v) {
    return v.isString() ? v.toString() : QString();
}

QHash<QString, HostNames> jsonHosts(const QByteArray& bytes) {
    QHash<QString, HostNames> out;
    for (const QJsonValue& h : QJsonDocument::fromJson(bytes).object()["hosts"].toArray()) {
        const QJsonObject o = h.toObject();
        HostNames n;
        n.hostname = nullable(o["hostname"]);
        const QJsonObject names = o["names"].toObject();
        n.hasNames = o["names"].isObject();
        n.netbios = nullable(names["netbios"]);
        n.mdns = nullable(names["mdns"]);
        n.dns = nullable(names["dns"]);
        for (const QJsonValue& s : o["services"].toArray()) {
            const QJsonObject so = s.toObject();
            n.services << QStringLiteral("%1|%2|%3")
                              .arg(so["type"].toString(), so["name"].toString())
                              .arg(so["port"].toInt());
        }
        n.services.sort();
        out.insert(o["address"].toString(), n);
    }
    return out;
}

QHash<QString, HostNames> csvHosts(const QByteArray& bytes) {
    QHash<QString, HostNames> out;
    const QList<QStringList> records = readCsv(bytes);
    if (records.isEmpty())
        return out;
    const QStringList header = records.first();
    const qsizetype address = header.indexOf(QStringLiteral("address"));
    const qsizetype hostname = header.indexOf(QStringLiteral("hostname"));
    const qsizetype services = header.indexOf(QStringLiteral("services"));
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& r = records[i];
        HostNames n;
        if (hostname >= 0 && hostname < r.size() && !r[hostname].isEmpty())
            n.hostname = r[hostname];
        if (services >= 0 && services < r.size())
            n.services = r[services].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        n.services.sort();
        out.insert(address >= 0 && address < r.size() ? r[address] : QString(), n);
    }
    return out;
}

// "_ipp._tcp|Office Printer|631" -> "ipp".
QString shortService(const QString& service) {
    QString type = service.section(QLatin1Char('|'), 0, 0);
    if (type.startsWith(QLatin1Char('_')))
        type.remove(0, 1);
    return type.section(QLatin1Char('.'), 0, 0);
}

// What a host should show. dnsEither: the DNS name may be there or not (a
// name from a higher source may spare the lookup).
struct Expected {
    QString hostname;
    QString netbios;
    QString mdns;
    QString dns;
    QStringList services; // "type|name|port"
    bool dnsEither = false;
};
using Expectations = QHash<QString, Expected>;

const QStringList WebBoxServices{QStringLiteral("_ipp._tcp|Office Printer|631"),
                                 QStringLiteral("_ssh._tcp|webbox ssh|22")};
const QStringList FileServerServices{QStringLiteral("_smb._tcp|File Server|445")};

// Every name source and services: the defaults.
Expectations allSources() {
    return {
        {WebBox, {"webbox.local", {}, "webbox.local", "dns-webbox.lan", WebBoxServices, true}},
        {FileServer, {"KVFILESRV", "KVFILESRV", "filesrv.local", {}, FileServerServices}},
        {PlainBox, {"plainbox.lan", {}, {}, "plainbox.lan", {}}},
        {Hostile, {HostileShown, {}, HostileShown, {}, {}}},
        {Bare, {}},
        {Quiet, {}},
    };
}

QString differences(const QHash<QString, HostNames>& got, const Expectations& want, bool json) {
    QStringList faults;
    for (auto it = want.begin(); it != want.end(); ++it) {
        const QString& a = it.key();
        if (!got.contains(a)) {
            faults << a + ": no row";
            continue;
        }
        const HostNames& g = got[a];
        const Expected& e = it.value();
        const auto check = [&](const char* what, const QString& have, const QString& wanted) {
            if (have != wanted)
                faults << QStringLiteral("%1: %2 is '%3', wanted '%4'")
                              .arg(a, QLatin1String(what), have, wanted);
        };
        check("hostname", g.hostname, e.hostname);
        QStringList services = e.services;
        if (json) {
            if (!g.hasNames)
                faults << a + ": no names object";
            check("names.netbios", g.netbios, e.netbios);
            check("names.mdns", g.mdns, e.mdns);
            if (!e.dnsEither || !g.dns.isNull())
                check("names.dns", g.dns, e.dns);
        } else {
            for (QString& s : services)
                s = shortService(s);
        }
        services.sort();
        check("services", g.services.join(QLatin1Char(',')), services.join(QLatin1Char(',')));
    }
    return faults.join(QStringLiteral("; "));
}

// No bad answer's text and no control character reaches the report.
QString leaks(const QByteArray& report) {
    QStringList faults;
    if (report.contains("evil"))
        faults << QStringLiteral("a bad answer's text is in the report");
    for (const QChar c : QString::fromUtf8(report)) {
        if (c == u'\n' || c == u'\r')
            continue;
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            faults << QStringLiteral("control character U+%1").arg(c.unicode(), 4, 16);
    }
    // JSON would write a control character as an escape.
    if (report.contains("\\u00"))
        faults << QStringLiteral("an escaped control character");
    return faults.join(QStringLiteral("; "));
}

// An avahi service file.
QByteArray serviceFile(const QByteArray& name, const QByteArray& type, int port,
                       const QByteArray& txt = {}) {
    QByteArray xml = "<?xml version=\"1.0\" standalone='no'?>\n"
                     "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
                     "<service-group>\n  <name>" +
                     name + "</name>\n  <service>\n    <type>" + type + "</type>\n    <port>" +
                     QByteArray::number(port) + "</port>\n";
    if (!txt.isEmpty())
        xml += "    <txt-record>" + txt + "</txt-record>\n";
    return xml + "  </service>\n</service-group>\n";
}

bool processGone(qint64 pid) {
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    // A child of nobody that has ended but is not reaped yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) == "Z";
}

void stopProcess(qint64 pid) {
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    for (int k = 0; k < 100 && !processGone(pid); ++k)
        QThread::msleep(50);
    if (!processGone(pid))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

Q_DECLARE_METATYPE(Expectations)

// In a test function: skips it where no namespace can be made, fails it
// when the LAN could not be built.
#define NEED_LAN()                                                                                 \
    do {                                                                                           \
        SKIP_WITHOUT_NETNS();                                                                      \
        if (!m_missing.isEmpty())                                                                  \
            QSKIP(qPrintable(m_missing));                                                          \
        QVERIFY2(m_ready, "the namespace LAN was not built");                                      \
    } while (false)

class TestScanNames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void testBedAnswers_data();
    void testBedAnswers();
    void reports_data();
    void reports();
    void tenScansInARow();
    void targetsGivenByName_data();
    void targetsGivenByName();

private:
    QString ns(const QString& host) const { return m_prefix + QLatin1Char('-') + host; }
    bool sh(const QStringList& command) const;
    bool buildLan();
    qint64 startAvahi(const QString& host, const QString& name,
                      const QList<QPair<QByteArray, QByteArray>>& services);
    Result scan(const QStringList& args) const;
    QList<DnsMessage> ask(const QString& address, const QString& name, uint16_t type,
                          const std::function<bool(const DnsMessage&)>& enough) const;

    QTemporaryDir m_dir;
    QString m_options;
    QString m_prefix;
    bool m_ready = false;
    // A peer of the test bed that is not installed here.
    QString m_missing;
    QList<qint64> m_daemons;
    DnsResponder m_dns;
    ScriptedMdns m_hostile;
    ScriptedMdns m_forger;
    // The id of the last query the forger answered.
    std::atomic<int> m_forgedId{-1};
};

bool TestScanNames::sh(const QStringList& command) const {
    const Result r = run(command, 60000);
    if (r.rc != 0)
        qWarning("failed (%d): %s\n%s", r.rc, qPrintable(command.join(' ')), r.err.constData());
    return r.rc == 0;
}

qint64 TestScanNames::startAvahi(const QString& host, const QString& name,
                                 const QList<QPair<QByteArray, QByteArray>>& services) {
    const QString dir = m_dir.filePath(QStringLiteral("avahi-") + host);
    QStringList args{ns(host), name, dir};
    QDir().mkpath(m_dir.filePath(QStringLiteral("services-") + host));
    for (const auto& [file, xml] : services) {
        const QString path =
            m_dir.filePath(QStringLiteral("services-%1/%2").arg(host, QString::fromLatin1(file)));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
            return -1;
        args << path;
    }
    const Result r = runProgram(QStringLiteral("bash"),
                                QStringList{TestbedDir + QStringLiteral("/mdns-avahi.sh")} + args);
    if (r.rc != 0) {
        qWarning("mdns-avahi.sh %s: %d %s", qPrintable(host), r.rc, r.err.constData());
        return -1;
    }
    const qint64 pid = r.out.trimmed().toLongLong();
    if (pid > 0)
        m_daemons << pid;
    return pid;
}

bool TestScanNames::buildLan() {
    if (!runScript(QStringLiteral("lan-up.sh"), {m_prefix, QStringLiteral("6"), Net}))
        return false;
    // Names on the LAN come from the sources under test, not a hosts file.
    QFile hosts(QStringLiteral("/etc/netns/%1/hosts").arg(ns(QStringLiteral("scan"))));
    if (!hosts.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hosts.write("127.0.0.1\tlocalhost\n10.98.0.1\tscan\n") < 0)
        return false;
    hosts.close();

    m_dns.addPtr(WebBox.toLatin1(), "dns-webbox.lan");
    m_dns.addPtr(PlainBox.toLatin1(), "plainbox.lan");
    m_dns.addA("webhost.lan", {WebBox.toLatin1()});
    m_dns.addA("plainhost.lan", {PlainBox.toLatin1()});
    m_dns.addA("quiet.lan", {Quiet.toLatin1()});
    bool dnsUp = false;
    std::thread([&] {
        if (NetnsGuard::enterNamed(ns(QStringLiteral("scan"))))
            dnsUp = m_dns.start(QStringLiteral("127.0.0.1"));
    }).join();
    if (!dnsUp)
        return false;

    // h5's right answer waits (a little, bounded) for the forger's, so that
    // the forged one is the first to arrive.
    if (!m_forger.start(ns(QStringLiteral("h4")), PlainBox, [this](const Asked& q) {
            if (q.type != DnsType::PTR || q.name != reverseOf(Hostile))
                return QList<QByteArray>();
            m_forgedId = q.id;
            return forgedAnswers(q);
        }))
        return false;
    if (!m_hostile.start(
            ns(QStringLiteral("h5")), QString(),
            [](const Asked& q) {
                return q.type == DnsType::PTR && q.name == reverseOf(Hostile)
                           ? hostileAnswers(q)
                           : hostileNonAnswers(q);
            },
            [this](const Asked& q) {
                if (q.type != DnsType::PTR || q.name != reverseOf(Hostile))
                    return;
                for (int k = 0; k < 30 && m_forgedId.load() != q.id; ++k)
                    QThread::msleep(10);
            }))
        return false;

    const QString nmbdDir = m_dir.filePath(QStringLiteral("nmbd-h3"));
    const Result nmbd =
        runProgram(QStringLiteral("bash"), {TestbedDir + QStringLiteral("/nbt-nmbd.sh"), ns("h3"),
                                            "KVFILESRV", "KVGROUP", nmbdDir});
    if (nmbd.rc != 0 || nmbd.out.trimmed().toLongLong() <= 0) {
        qWarning("nbt-nmbd.sh: %d %s", nmbd.rc, nmbd.err.constData());
        return false;
    }
    m_daemons << nmbd.out.trimmed().toLongLong();

    if (startAvahi(QStringLiteral("h2"), QStringLiteral("webbox"),
                   {{"ipp.service",
                     serviceFile("Office Printer", "_ipp._tcp", 631, "ty=Example LaserJet 400")},
                    {"ssh.service", serviceFile("webbox ssh", "_ssh._tcp", 22)}}) <= 0 ||
        startAvahi(QStringLiteral("h3"), QStringLiteral("filesrv"),
                   {{"smb.service", serviceFile("File Server", "_smb._tcp", 445)}}) <= 0)
        return false;

    // nmbd answers node status once it has registered its names.
    bool named = false;
    for (int k = 0; k < 60 && !named; ++k) {
        named =
            run({"ip", "netns", "exec", ns("scan"), "nmblookup", "-A", FileServer}, 10000).rc == 0;
        if (!named)
            QThread::msleep(500);
    }
    return named;
}

void TestScanNames::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QFile f(m_options);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (!NetnsGuard::available())
        return;
    for (const char* peer : {"avahi-daemon", "nmbd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(peer), {"/usr/sbin", "/usr/bin"})
                .isEmpty())
            m_missing = QStringLiteral("%1 is not installed (scripts/deps.sh --test)")
                            .arg(QLatin1String(peer));
    }
    if (!m_missing.isEmpty())
        return;
    m_prefix = QStringLiteral("kvn%1").arg(getpid());
    QVERIFY2(buildLan(), "could not build the test LAN");
    m_ready = true;
}

void TestScanNames::cleanupTestCase() {
    m_hostile.stop();
    m_forger.stop();
    m_dns.stop();
    for (qint64 pid : std::as_const(m_daemons))
        stopProcess(pid);
    m_daemons.clear();
    if (!m_prefix.isEmpty())
        runScript(QStringLiteral("lan-down.sh"), {m_prefix});
}

Result TestScanNames::scan(const QStringList& args) const {
    return runProgram(QStringLiteral("ip"),
                      QStringList{"netns", "exec", ns(QStringLiteral("scan")), ScanPath,
                                  "--options", m_options, "--no-history", "--ip-timeout", "1000"} +
                          args,
                      120000);
}

// One query from an ephemeral port of the scanner's namespace to
// address:5353; the replies that parse, until enough() says so or a bound
// passes.
QList<DnsMessage> TestScanNames::ask(const QString& address, const QString& name, uint16_t type,
                                     const std::function<bool(const DnsMessage&)>& enough) const {
    QList<DnsMessage> replies;
    const int fd = udpSocketIn(ns(QStringLiteral("scan")), QStringLiteral("0.0.0.0"), 0);
    if (fd < 0)
        return replies;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    to.sin_addr.s_addr = ipv4(address);
    if ((ntohl(to.sin_addr.s_addr) >> 28) == 0xE) {
        // No route leads to the group here: it goes out of the LAN's link.
        in_addr via{};
        via.s_addr = ipv4(Net + QStringLiteral(".1"));
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
    }
    QByteArray buffer(65536, Qt::Uninitialized);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint16_t id = uint16_t(0x4B00 + attempt);
        const QByteArray q = DnsMessage::query(id, name, type, false);
        ::sendto(fd, q.constData(), size_t(q.size()), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
            if (n <= 0)
                continue;
            std::optional<DnsMessage> m =
                DnsMessage::parse(reinterpret_cast<const uint8_t*>(buffer.constData()), size_t(n));
            if (!m)
                continue;
            replies << *m;
            if (m->id == id && m->isResponse() && enough(*m)) {
                ::close(fd);
                return replies;
            }
        }
    }
    ::close(fd);
    return replies;
}

void TestScanNames::testBedAnswers_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("wanted"); // a PTR target, "port N" or "txt TEXT"
    const auto rev = [](const QString& a) { return QString::fromLatin1(reverseOf(a)); };
    QTest::newRow("webbox's name") << WebBox << rev(WebBox) << int(DnsType::PTR) << "webbox.local";
    QTest::newRow("webbox's service types")
        << WebBox << "_services._dns-sd._udp.local" << int(DnsType::PTR) << "_ipp._tcp.local";
    QTest::newRow("webbox's printer")
        << WebBox << "_ipp._tcp.local" << int(DnsType::PTR) << "Office Printer._ipp._tcp.local";
    QTest::newRow("webbox's printer port")
        << WebBox << "Office Printer._ipp._tcp.local" << int(DnsType::SRV) << "port 631";
    QTest::newRow("webbox's printer text") << WebBox << "Office Printer._ipp._tcp.local"
                                           << int(DnsType::TXT) << "txt ty=Example LaserJet 400";
    QTest::newRow("webbox's ssh") << WebBox << "_ssh._tcp.local" << int(DnsType::PTR)
                                  << "webbox ssh._ssh._tcp.local";
    QTest::newRow("file server's name")
        << FileServer << rev(FileServer) << int(DnsType::PTR) << "filesrv.local";
    QTest::newRow("file server's share")
        << FileServer << "_smb._tcp.local" << int(DnsType::PTR) << "File Server._smb._tcp.local";
    // The hostile responder's last answer, read as the program reads it.
    QTest::newRow("hostile responder")
        << Hostile << rev(Hostile) << int(DnsType::PTR) << HostileShown;
    // The forger hears the group and answers for h5.
    QTest::newRow("forger, through the group")
        << "224.0.0.251" << rev(Hostile) << int(DnsType::PTR) << "evil-foreign.local";
}

// The test bed on its own, asked as the scanner will ask it: a one-shot
// query from an ephemeral port to the host's port 5353.
void TestScanNames::testBedAnswers() {
    NEED_LAN();
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, wanted);
    const auto matches = [&](const DnsMessage& m) {
        for (const DnsRecord& r : m.answers) {
            if (!DnsMessage::sameName(r.name, name) || r.type != type)
                continue;
            if (type == DnsType::PTR && r.target == wanted)
                return true;
            if (type == DnsType::SRV && QStringLiteral("port %1").arg(r.port) == wanted)
                return true;
            for (const QByteArray& s : r.strings) {
                if (type == DnsType::TXT && "txt " + QString::fromUtf8(s) == wanted)
                    return true;
            }
        }
        return false;
    };
    const QList<DnsMessage> replies = ask(address, name, uint16_t(type), matches);
    QVERIFY2(
        !replies.isEmpty() && matches(replies.last()),
        qPrintable(QStringLiteral("%1 replies, none with %2").arg(replies.size()).arg(wanted)));
    if (address == Hostile) {
        // Every bad answer came first (all but the one whose owner loops
        // read as messages).
        QCOMPARE(replies.size(), int(hostileAnswers({0, reverseOf(Hostile), 12}).size()) - 1);
        QVERIFY(m_hostile.answered() > 0);
    } else if (address.startsWith(QLatin1String("224."))) {
        QCOMPARE(m_forgedId.load(), int(replies.last().id));
    }
}

void TestScanNames::reports_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("localResponder"); // avahi-daemon in the scanner's namespace too
    QTest::addColumn<Expectations>("expected");

    Expectations netbiosOnly = allSources();
    for (Expected& e : netbiosOnly) {
        e.hostname = e.netbios;
        e.mdns.clear();
        e.dns.clear();
        e.dnsEither = false;
    }
    Expectations noServices = allSources();
    for (Expected& e : noServices)
        e.services.clear();

    for (const char* format : {"csv", "json"}) {
        const auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", what, format) << QString::fromLatin1(format);
        };
        row("defaults") << QStringList{} << false << allSources();
        row("NetBIOS names only") << QStringList{"--names", "netbios"} << false << netbiosOnly;
        row("all names listed") << QStringList{"--names", "netbios,mdns,dns"} << false
                                << allSources();
        row("no services") << QStringList{"--no-services"} << false << noServices;
        // A responder of the scanner's own machine changes nothing of what
        // the others say.
        row("beside a local responder") << QStringList{} << true << allSources();
    }
}

void TestScanNames::reports() {
    NEED_LAN();
    QFETCH(QString, format);
    QFETCH(QStringList, args);
    QFETCH(bool, localResponder);
    QFETCH(Expectations, expected);
    qint64 local = 0;
    if (localResponder) {
        local = startAvahi(QStringLiteral("scan"), QStringLiteral("scanbox"), {});
        QVERIFY2(local > 0, "no avahi-daemon in the scanner's namespace");
    }
    const Result r = scan(args + QStringList{"--format", format, Range});
    if (local > 0) {
        stopProcess(local);
        m_daemons.removeAll(local);
    }
    QVERIFY2(r.rc == 0, r.err.constData());
    const bool json = format == QLatin1String("json");
    if (!json) {
        const QList<QStringList> records = readCsv(r.out);
        QVERIFY(!records.isEmpty());
        QCOMPARE(records.first(),
                 (QStringList{"address", "alive", "workgroup", "hostname", "user", "mac", "vendor",
                              "ports", "seen_by", "conflict", "services"}));
    }
    const QHash<QString, HostNames> got = json ? jsonHosts(r.out) : csvHosts(r.out);
    const QString faults = differences(got, expected, json);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    const QString leaked = leaks(r.out);
    QVERIFY2(leaked.isEmpty(), qPrintable(leaked));
}

// The same answers scan after scan: no run misses a responder's name or a
// service, and none takes a bad answer.
void TestScanNames::tenScansInARow() {
    NEED_LAN();
    const Expectations expected = allSources();
    for (int k = 0; k < 10; ++k) {
        const Result r = scan({"--format", "json", Range});
        QVERIFY2(r.rc == 0, r.err.constData());
        const QString faults = differences(jsonHosts(r.out), expected, true);
        QVERIFY2(faults.isEmpty(),
                 qPrintable(QStringLiteral("scan %1: %2").arg(k + 1).arg(faults)));
        const QString leaked = leaks(r.out);
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked));
    }
}

void TestScanNames::targetsGivenByName_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("dns"); // the JSON's DNS name; null: not checked
    // Nothing else names it: the target's own name.
    QTest::newRow("own name only") << "quiet.lan" << Quiet << "quiet.lan" << QString();
    // Its reverse name comes before the name it was given by.
    QTest::newRow("reverse DNS wins") << "plainhost.lan" << PlainBox << "plainbox.lan"
                                      << "plainbox.lan";
    // And multicast DNS before both.
    QTest::newRow("multicast DNS wins") << "webhost.lan" << WebBox << "webbox.local" << QString();
}

// A target given as a host name: its row is named by the sources in their
// order, the given name last.
void TestScanNames::targetsGivenByName() {
    NEED_LAN();
    QFETCH(QString, target);
    QFETCH(QString, address);
    QFETCH(QString, hostname);
    QFETCH(QString, dns);
    for (const QString& format : {QStringLiteral("csv"), QStringLiteral("json")}) {
        const Result r = scan({"--format", format, target});
        QVERIFY2(r.rc == 0, r.err.constData());
        const bool json = format == QLatin1String("json");
        const QHash<QString, HostNames> got = json ? jsonHosts(r.out) : csvHosts(r.out);
        QVERIFY2(got.contains(address), r.out.constData());
        QCOMPARE(got[address].hostname, hostname);
        if (json && !dns.isNull())
            QCOMPARE(got[address].dns, dns);
        const QString leaked = leaks(r.out);
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked));
    }
}

QTEST_GUILESS_MAIN(TestScanNames)
#include "tst_scan_names.moc"
