// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MdnsProbe.h"

#include "platform/ControlCharacters.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

namespace {

constexpr const char* MdnsGroup = "224.0.0.251";
// Tries at an id no other query of the probe has.
constexpr int MaxIdTries = 8;

sockaddr_in mdnsPeer(uint32_t address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(MdnsProbe::MdnsPort);
    peer.sin_addr.s_addr = address;
    return peer;
}

// A name's labels as DnsMessage writes them, escapes kept: split at the dots
// that are not escaped.
std::vector<QString> splitLabels(const QString& name) {
    std::vector<QString> labels;
    if (name.isEmpty() || name == QStringLiteral("."))
        return labels;
    QString label;
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = name[i];
        if (c == u'\\' && i + 1 < size) {
            label += c;
            label += name[++i];
        } else if (c == u'.') {
            labels.push_back(label);
            label.clear();
        } else {
            label += c;
        }
    }
    if (!label.isEmpty())
        labels.push_back(label);
    return labels;
}

QString joinLabels(const std::vector<QString>& labels, size_t from, size_t to) {
    QString text;
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            text += u'.';
        text += labels[i];
    }
    return text;
}

// Text with its ASCII letters lower-cased, as DNS compares labels.
QString asciiFolded(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

bool answers(const DnsMessage& reply, uint16_t id) {
    return reply.id == id && reply.isResponse();
}

// The targets of the reply's PTR answers owned by `owner`, each once.
std::vector<QString> pointersFrom(const DnsMessage& reply, const QString& owner) {
    std::vector<QString> targets;
    for (const DnsRecord& r : reply.answers) {
        if (r.type != DnsType::PTR || r.target.isEmpty() || !DnsMessage::sameName(r.name, owner))
            continue;
        const bool seen = std::any_of(targets.begin(), targets.end(), [&](const QString& t) {
            return DnsMessage::sameName(t, r.target);
        });
        if (!seen)
            targets.push_back(r.target);
    }
    return targets;
}

// A TXT value as shown: read as UTF-8, control characters blanked, blanks
// around it dropped, cut to its first characters without splitting a pair.
QString detailValue(const QByteArray& bytes) {
    QString value = blankControlCharacters(QString::fromUtf8(bytes)).trimmed();
    if (value.size() > MdnsProbe::MaxDetailLength) {
        qsizetype keep = MdnsProbe::MaxDetailLength;
        if (value[keep - 1].isHighSurrogate())
            --keep;
        value = value.left(keep).trimmed();
    }
    return value;
}

} // namespace

MdnsProbe::MdnsProbe(ProbeLoop& loop, std::vector<Target> targets, Asks asks, Ended ended)
    : m_loop(loop), m_targets(std::move(targets)), m_asks(asks), m_ended(std::move(ended)) {}

MdnsProbe::~MdnsProbe() {
    for (const auto& [n, wait] : m_waits) {
        if (m_loop.isLoopThread()) {
            m_loop.unwatch(wait.fd);
            if (wait.quiet != 0)
                m_loop.cancelTimer(wait.quiet);
        }
        ::close(wait.fd);
    }
}

QString MdnsProbe::servicesQuestion() {
    return QStringLiteral("_services._dns-sd._udp.local");
}

std::optional<QString> MdnsProbe::answerFor(const DnsMessage& reply, uint16_t id,
                                            const QString& question) {
    if (!answers(reply, id))
        return std::nullopt;
    for (const DnsRecord& r : reply.answers) {
        if (r.type == DnsType::PTR && DnsMessage::sameName(r.name, question) && !r.target.isEmpty())
            return r.target;
    }
    return std::nullopt;
}

std::vector<QString> MdnsProbe::serviceTypesFor(const DnsMessage& reply, uint16_t id,
                                                const QString& question) {
    std::vector<QString> types;
    if (!answers(reply, id))
        return types;
    const std::vector<QString> asked = splitLabels(question);
    for (const QString& target : pointersFrom(reply, question)) {
        // A type lives in the domain the question was asked in.
        const std::vector<QString> labels = splitLabels(target);
        if (asked.empty() || labels.size() < 2 ||
            !DnsMessage::sameName(labels.back(), asked.back()))
            continue;
        types.push_back(target);
    }
    return types;
}

std::vector<QString> MdnsProbe::instancesFor(const DnsMessage& reply, uint16_t id,
                                             const QString& type) {
    std::vector<QString> instances;
    if (!answers(reply, id))
        return instances;
    for (const QString& target : pointersFrom(reply, type)) {
        const std::vector<QString> labels = splitLabels(target);
        if (labels.size() < 2 || !DnsMessage::sameName(joinLabels(labels, 1, labels.size()), type))
            continue;
        instances.push_back(target);
    }
    return instances;
}

std::optional<uint16_t> MdnsProbe::portFor(const DnsMessage& reply, const QString& instance) {
    for (const auto* section : {&reply.answers, &reply.additionals}) {
        for (const DnsRecord& r : *section) {
            if (r.type == DnsType::SRV && DnsMessage::sameName(r.name, instance))
                return r.port;
        }
    }
    return std::nullopt;
}

std::optional<QStringList> MdnsProbe::detailsFor(const DnsMessage& reply, const QString& instance) {
    for (const auto* section : {&reply.answers, &reply.additionals}) {
        for (const DnsRecord& r : *section) {
            if (r.type == DnsType::TXT && DnsMessage::sameName(r.name, instance))
                return modelDetails(r.strings);
        }
    }
    return std::nullopt;
}

QStringList MdnsProbe::modelDetails(const std::vector<QByteArray>& strings) {
    static const std::array<QByteArray, 4> keys = {"ty", "md", "model", "product"};
    QStringList details;
    for (const QByteArray& key : keys) {
        // Keys ignore the case of their letters, and only the first string
        // with a key counts.
        for (const QByteArray& s : strings) {
            const qsizetype equals = s.indexOf('=');
            const QByteArray k = equals < 0 ? s : s.left(equals);
            if (k.compare(key, Qt::CaseInsensitive) != 0)
                continue;
            if (equals >= 0) {
                const QString value = detailValue(s.mid(equals + 1));
                if (!value.isEmpty())
                    details << QString::fromLatin1(key) + u'=' + value;
            }
            break;
        }
    }
    return details;
}

QString MdnsProbe::typeWithoutDomain(const QString& type) {
    const std::vector<QString> labels = splitLabels(type);
    if (labels.size() < 2 || !DnsMessage::sameName(labels.back(), QStringLiteral("local")))
        return {};
    return joinLabels(labels, 0, labels.size() - 1);
}

QString MdnsProbe::instanceLabel(const QString& instance) {
    const std::vector<QString> labels = splitLabels(instance);
    if (labels.empty())
        return {};
    const QString& escaped = labels.front();
    QString label;
    label.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == u'\\' && i + 1 < escaped.size())
            ++i;
        label += escaped[i];
    }
    return label;
}

bool MdnsProbe::sendQuery(Wait& wait, Role role, size_t subject, const QString& question,
                          uint16_t type) {
    // A fresh id for every query, told apart from the probe's others, so
    // that each reply answers one question.
    uint16_t id = 0;
    bool unique = false;
    for (int k = 0; k < MaxIdTries && !unique; ++k) {
        id = uint16_t(QRandomGenerator::system()->generate());
        unique = std::none_of(wait.queries.begin(), wait.queries.end(),
                              [id](const Query& q) { return q.id == id; });
    }
    if (!unique)
        return false;
    const QByteArray query = DnsMessage::query(id, question, type, false);
    if (query.isEmpty())
        return false;
    const sockaddr_in host = mdnsPeer(wait.address);
    if (::sendto(wait.fd, query.constData(), size_t(query.size()), 0,
                 reinterpret_cast<const sockaddr*>(&host), sizeof host) < 0)
        return false;
    if (wait.interfaceAddress != 0 && role == Role::Name) {
        // The group copy is a second chance only: a link without multicast
        // refuses it, and the unicast query stands. Only the name's query
        // goes there, which no host but the asked one answers: every
        // responder on the link would answer a service question sent to
        // the group, for each host asked.
        const sockaddr_in group = mdnsPeer(::inet_addr(MdnsGroup));
        ::sendto(wait.fd, query.constData(), size_t(query.size()), 0,
                 reinterpret_cast<const sockaddr*>(&group), sizeof group);
    }
    wait.queries.push_back(Query{id, question, type, role, subject, false});
    return true;
}

void MdnsProbe::send(size_t n) {
    const Target& target = m_targets[n];
    // From a new socket, a fresh port for every probe.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        finish(n, {});
        return;
    }
    if (!m_loop.watch(fd, EPOLLIN, [this, n, fd](uint32_t) { read(n, fd); })) {
        ::close(fd);
        finish(n, {});
        return;
    }
    if (target.interfaceAddress != 0) {
        in_addr via{};
        via.s_addr = target.interfaceAddress;
        const int ttl = 255;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    Wait& wait = m_waits[n];
    wait = Wait{};
    wait.fd = fd;
    wait.address = target.address;
    wait.interfaceAddress = target.interfaceAddress;
    if (m_asks.name)
        sendQuery(wait, Role::Name, 0, DnsMessage::reverseName(target.address), DnsType::PTR);
    if (m_asks.services)
        sendQuery(wait, Role::Services, 0, servicesQuestion(), DnsType::PTR);
    // Nothing went out from it, so nothing can come back to it.
    if (wait.queries.empty())
        finish(n, {});
}

void MdnsProbe::addTypes(Wait& wait, const std::vector<QString>& types) {
    for (const QString& type : types) {
        if (wait.types.size() >= MaxTypesPerHost)
            return;
        const bool known =
            std::any_of(wait.types.begin(), wait.types.end(),
                        [&](const ServiceType& t) { return DnsMessage::sameName(t.name, type); });
        const QString shown = typeWithoutDomain(type);
        if (known || shown.isEmpty())
            continue;
        wait.types.push_back(ServiceType{type, shown});
        sendQuery(wait, Role::Type, wait.types.size() - 1, type, DnsType::PTR);
    }
}

void MdnsProbe::addInstances(Wait& wait, size_t type, const std::vector<QString>& instances) {
    for (const QString& instance : instances) {
        if (wait.instances.size() >= MaxInstancesPerHost)
            return;
        const bool known =
            std::any_of(wait.instances.begin(), wait.instances.end(),
                        [&](const Instance& i) { return DnsMessage::sameName(i.name, instance); });
        if (!known)
            wait.instances.push_back(Instance{instance, type, std::nullopt, std::nullopt});
    }
}

void MdnsProbe::takeRecords(Wait& wait, size_t instance, const DnsMessage& reply) {
    Instance& i = wait.instances[instance];
    if (!i.port)
        i.port = portFor(reply, i.name);
    if (!i.details)
        i.details = detailsFor(reply, i.name);
}

bool MdnsProbe::accept(Wait& wait, const DnsMessage& reply) {
    if (!reply.isResponse())
        return false;
    const auto it = std::find_if(wait.queries.begin(), wait.queries.end(),
                                 [&](const Query& q) { return q.id == reply.id; });
    if (it == wait.queries.end())
        return false;
    const size_t asked = size_t(it - wait.queries.begin());
    // A copy: the queries sent from here on may move the list.
    const Query query = *it;
    bool answered = false;
    switch (query.role) {
    case Role::Name:
        if (std::optional<QString> name = answerFor(reply, query.id, query.question)) {
            if (!wait.name)
                wait.name = std::move(name);
            answered = true;
        }
        break;
    case Role::Services: {
        const std::vector<QString> types = serviceTypesFor(reply, query.id, query.question);
        answered = !types.empty();
        addTypes(wait, types);
        break;
    }
    case Role::Type: {
        const std::vector<QString> instances = instancesFor(reply, query.id, query.question);
        answered = !instances.empty();
        const size_t before = wait.instances.size();
        addInstances(wait, query.subject, instances);
        for (size_t i = 0; i < wait.instances.size(); ++i) {
            if (wait.instances[i].type == query.subject)
                takeRecords(wait, i, reply);
        }
        // What the reply left out is asked for once, for the new instances:
        // the SRV, and the TXT too unless it came.
        for (size_t i = before; i < wait.instances.size(); ++i) {
            const Instance& instance = wait.instances[i];
            const QString name = instance.name;
            const bool needPort = !instance.port;
            const bool needDetails = !instance.details;
            if (needPort)
                sendQuery(wait, Role::Instance, i, name, DnsType::SRV);
            if (needPort && needDetails)
                sendQuery(wait, Role::Instance, i, name, DnsType::TXT);
        }
        break;
    }
    case Role::Instance: {
        takeRecords(wait, query.subject, reply);
        const Instance& instance = wait.instances[query.subject];
        answered = query.type == DnsType::SRV ? portFor(reply, instance.name).has_value()
                                              : detailsFor(reply, instance.name).has_value();
        break;
    }
    }
    if (!answered)
        return false;
    wait.queries[asked].answered = true;
    // A follow-up whose record came along with another reply has its answer.
    for (Query& q : wait.queries) {
        if (q.role != Role::Instance || q.answered)
            continue;
        const Instance& instance = wait.instances[q.subject];
        q.answered =
            q.type == DnsType::SRV ? instance.port.has_value() : instance.details.has_value();
    }
    return true;
}

MdnsAnswer MdnsProbe::gathered(const Wait& wait) {
    MdnsAnswer answer;
    answer.name = wait.name;
    for (const Instance& instance : wait.instances) {
        MdnsService service;
        service.type = wait.types[instance.type].shown;
        service.name = instanceLabel(instance.name);
        service.port = instance.port.value_or(0);
        service.details = instance.details.value_or(QStringList());
        answer.services.push_back(std::move(service));
    }
    // Names that DNS takes for the same (ASCII letters in another case) sort
    // together, and only one of them is kept.
    const auto key = [](const MdnsService& s) {
        return std::make_tuple(asciiFolded(s.type), asciiFolded(s.name), s.type, s.name);
    };
    std::sort(answer.services.begin(), answer.services.end(),
              [&](const MdnsService& a, const MdnsService& b) { return key(a) < key(b); });
    const auto same = [](const MdnsService& a, const MdnsService& b) {
        return asciiFolded(a.type) == asciiFolded(b.type) &&
               asciiFolded(a.name) == asciiFolded(b.name);
    };
    answer.services.erase(std::unique(answer.services.begin(), answer.services.end(), same),
                          answer.services.end());
    return answer;
}

void MdnsProbe::read(size_t n, int fd) {
    const auto it = m_waits.find(n);
    if (it == m_waits.end() || it->second.fd != fd)
        return;
    Wait& wait = it->second;
    bool took = false;
    std::vector<uint8_t> buffer(ReceiveBufferSize);
    for (int k = 0; k < MaxReadsPerWake; ++k) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
            break;
        // Too big to have been read whole, or not from the asked host's
        // responder: dropped.
        if (size_t(got) > buffer.size() || fromLength < sizeof from ||
            from.sin_addr.s_addr != wait.address || from.sin_port != htons(MdnsPort))
            continue;
        const std::optional<DnsMessage> reply = DnsMessage::parse(buffer.data(), size_t(got));
        if (!reply || !accept(wait, *reply))
            continue;
        took = true;
        const bool all = std::all_of(wait.queries.begin(), wait.queries.end(),
                                     [](const Query& q) { return q.answered; });
        if (all) {
            finish(n, gathered(wait));
            return;
        }
    }
    if (!took)
        return;
    if (wait.quiet != 0)
        m_loop.cancelTimer(wait.quiet);
    wait.quiet = m_loop.addTimer(m_quietAfter, [this, n] {
        const auto quiet = m_waits.find(n);
        if (quiet == m_waits.end())
            return;
        quiet->second.quiet = 0;
        finish(n, gathered(quiet->second));
    });
}

std::optional<MdnsAnswer> MdnsProbe::release(size_t n) {
    const auto it = m_waits.find(n);
    if (it == m_waits.end())
        return std::nullopt;
    MdnsAnswer answer = gathered(it->second);
    if (it->second.quiet != 0)
        m_loop.cancelTimer(it->second.quiet);
    m_loop.unwatch(it->second.fd);
    ::close(it->second.fd);
    m_waits.erase(it);
    return answer;
}

void MdnsProbe::finish(size_t n, MdnsAnswer answer) {
    release(n);
    if (m_ended)
        m_ended(n, std::move(answer));
    if (m_pacer)
        m_pacer->ended(n);
}

void MdnsProbe::timedOut(size_t n) {
    std::optional<MdnsAnswer> answer = release(n);
    if (answer && m_ended)
        m_ended(n, std::move(*answer));
}
