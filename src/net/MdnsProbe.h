// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/DnsMessage.h"
#include "net/ProbeLoop.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class ProbePacer;

// One DNS-SD service instance a host announced.
struct MdnsService {
    QString type;        // the service type without the domain: "_ipp._tcp"
    QString name;        // the instance's own label: "Office Printer" (control chars blanked)
    uint16_t port = 0;   // from its SRV record; 0 when none came
    QStringList details; // the TXT record's model keys, in this order of keys when present:
                         // "ty=...", "md=...", "model=...", "product=..." (values trimmed,
                         // at most 100 characters each, control characters blanked)
    bool operator==(const MdnsService&) const = default;
};

// What one probe gathered.
struct MdnsAnswer {
    std::optional<QString> name;       // the reverse name's PTR target, "webbox.local"
    std::vector<MdnsService> services; // sorted by type then name; no duplicates
    bool operator==(const MdnsAnswer&) const = default;
};

// The multicast DNS probe: probe n asks host n for the PTR record of its
// reverse name ("5.0.77.10.in-addr.arpa") and for the DNS-SD service types
// it offers ("_services._dns-sd._udp.local"), then for the instances of each
// type and, where the instance's reply left them out, for its SRV and TXT.
// Every query is a one-shot query from an ephemeral port of a socket of the
// probe's own (never 5353, so that no responder takes the asker for a full
// multicast DNS peer), sent to the host itself at port 5353; the name's
// query also to 224.0.0.251:5353 on the interface that reaches it
// (IP_MULTICAST_IF, TTL 255), which only the asked host answers. A responder
// answers a query from a port other than 5353 by unicast to that port, with
// the query's id.
//
// Each query has an id of its own. Only a datagram from the asked address
// and port 5353 that is a response with the id of a query this probe sent,
// and that holds records for that query's question, counts; anything else on
// the socket is read and dropped, so another host can neither forge the
// answer nor cut the wait short. The probe ends as soon as every query it
// sent has had its answer, QuietAfter after the last datagram that counted
// when some query stays unanswered, and at the pacer's deadline when nothing
// counted at all. Loop thread only.
class MdnsProbe final : public ProbeKind {
public:
    static constexpr uint16_t MdnsPort = 5353;
    // The largest datagram read whole: a jumbo frame's worth.
    static constexpr size_t ReceiveBufferSize = 9216;
    // Datagrams read from one socket per wake-up.
    static constexpr int MaxReadsPerWake = 16;
    // A host that answered something is given this long after its last
    // answer for the rest: a responder that answers at all answers at once.
    static constexpr std::chrono::milliseconds QuietAfter{120};
    // What one host may make the probe keep and ask for.
    static constexpr size_t MaxTypesPerHost = 32;
    static constexpr size_t MaxInstancesPerHost = 64;
    // Characters kept of one TXT value.
    static constexpr qsizetype MaxDetailLength = 100;

    struct Target {
        uint32_t address = 0;          // network order
        uint32_t interfaceAddress = 0; // network order; 0: no multicast copy
    };
    struct Asks {
        bool name = true;
        bool services = true;
    };
    // Probe n ended with what it gathered (an empty answer on silence or when
    // nothing could be sent). Called exactly once for every probe that was
    // sent; dropped probes are not reported.
    using Ended = std::function<void(size_t n, MdnsAnswer answer)>;

    MdnsProbe(ProbeLoop& loop, std::vector<Target> targets, Asks asks, Ended ended);
    // Closes the sockets still open (on the loop thread, or once the loop's
    // thread has ended).
    ~MdnsProbe() override;
    MdnsProbe(const MdnsProbe&) = delete;
    MdnsProbe& operator=(const MdnsProbe&) = delete;

    // The pacer that sends this kind's probes; set before it starts.
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }
    // How long a host that answered something is given for the rest
    // (QuietAfter unless set); set before the pacer starts.
    void setQuietAfter(std::chrono::milliseconds quiet) { m_quietAfter = quiet; }

    void send(size_t n) override;
    // Reports what was gathered so far.
    void timedOut(size_t n) override;
    void dropped(size_t n) override { release(n); }

    size_t waitingCount() const { return m_waits.size(); }

    // The name DNS-SD service types are asked under.
    static QString servicesQuestion();

    // The name a reply gives for the question asked, or none when it is no
    // answer to it: another id, not a response, no PTR for the question's
    // name among its answers.
    static std::optional<QString> answerFor(const DnsMessage& reply, uint16_t id,
                                            const QString& question);
    // The service types a reply to the services question lists ("_ipp._tcp.local"),
    // in the order given, each once: the targets of its PTR answers for the
    // question that are a type under the question's domain. Empty for another
    // id or a message that is no response.
    static std::vector<QString> serviceTypesFor(const DnsMessage& reply, uint16_t id,
                                                const QString& question);
    // The instances a reply to a type's question lists ("Office
    // Printer._ipp._tcp.local"), in the order given, each once: the targets of
    // its PTR answers for the type that are one label under it. Empty for
    // another id or a message that is no response.
    static std::vector<QString> instancesFor(const DnsMessage& reply, uint16_t id,
                                             const QString& type);
    // The port of the instance's SRV record and the model keys of its TXT
    // record among a reply's answers and additionals; none when the reply
    // holds no such record for that instance.
    static std::optional<uint16_t> portFor(const DnsMessage& reply, const QString& instance);
    static std::optional<QStringList> detailsFor(const DnsMessage& reply, const QString& instance);
    // The model keys of a TXT record's strings, as MdnsService::details.
    static QStringList modelDetails(const std::vector<QByteArray>& strings);
    // "_ipp._tcp" for "_ipp._tcp.local"; empty when the name is no type
    // under "local".
    static QString typeWithoutDomain(const QString& type);
    // The instance's first label as shown: "Web.Box" for "Web\.Box._http._tcp.local".
    static QString instanceLabel(const QString& instance);

private:
    enum class Role : uint8_t { Name, Services, Type, Instance };
    struct Query {
        uint16_t id = 0;
        QString question;
        uint16_t type = 0;
        Role role = Role::Name;
        size_t subject = 0; // Type: index into types; Instance: into instances
        bool answered = false;
    };
    struct ServiceType {
        QString name; // "_ipp._tcp.local"
        QString shown;
    };
    struct Instance {
        QString name; // "Office Printer._ipp._tcp.local"
        size_t type = 0;
        std::optional<uint16_t> port;
        std::optional<QStringList> details;
    };
    struct Wait {
        int fd = -1;
        uint32_t address = 0;
        uint32_t interfaceAddress = 0;
        std::vector<Query> queries;
        std::optional<QString> name;
        std::vector<ServiceType> types;
        std::vector<Instance> instances;
        ProbeLoop::TimerId quiet = 0;
    };
    bool sendQuery(Wait& wait, Role role, size_t subject, const QString& question, uint16_t type);
    // Takes in a reply from the asked host; whether it answered a query.
    bool accept(Wait& wait, const DnsMessage& reply);
    void addTypes(Wait& wait, const std::vector<QString>& types);
    void addInstances(Wait& wait, size_t type, const std::vector<QString>& instances);
    static void takeRecords(Wait& wait, size_t instance, const DnsMessage& reply);
    static MdnsAnswer gathered(const Wait& wait);
    void read(size_t n, int fd);
    std::optional<MdnsAnswer> release(size_t n);
    void finish(size_t n, MdnsAnswer answer);

    ProbeLoop& m_loop;
    const std::vector<Target> m_targets;
    const Asks m_asks;
    const Ended m_ended;
    ProbePacer* m_pacer = nullptr;
    std::chrono::milliseconds m_quietAfter = QuietAfter;
    std::unordered_map<size_t, Wait> m_waits;
};
