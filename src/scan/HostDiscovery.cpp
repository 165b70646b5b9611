// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/HostDiscovery.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>

namespace {

uint32_t maskOf(int prefix) {
    return prefix <= 0 ? 0 : prefix >= 32 ? ~0u : ~(~0u >> prefix);
}

bool isLoopback(uint32_t hostOrder) {
    return (hostOrder >> 24) == 127;
}

// The primary pass without echo: each address is taken in turn and ends at
// once, so that every address is visited even where no other probe goes.
class NoEcho final : public ProbeKind {
public:
    using Send = std::function<void(size_t n)>;
    explicit NoEcho(Send send) : m_send(std::move(send)) {}
    void setPacer(ProbePacer& pacer) { m_pacer = &pacer; }
    void send(size_t n) override {
        m_send(n);
        m_pacer->ended(n);
    }
    void timedOut(size_t) override {}
    void dropped(size_t) override {}

private:
    Send m_send;
    ProbePacer* m_pacer = nullptr;
};

// A connection, or a refusal by the host itself, shows a host is there.
bool answered(TcpConnectProbe::Outcome outcome) {
    return outcome == TcpConnectProbe::Outcome::Open ||
           outcome == TcpConnectProbe::Outcome::Refused;
}

} // namespace

QString HostSighting::words() const {
    // The usual answer, without building the text for every host.
    static const QString echoOnly = QStringLiteral("echo");
    if (by == Echo)
        return echoOnly;
    QStringList out;
    if (by & Echo)
        out << QStringLiteral("echo");
    if (by & Arp)
        out << QStringLiteral("arp");
    if (by & Neighbour)
        out << QStringLiteral("neighbour");
    if (by & Nd)
        out << QStringLiteral("nd");
    if (by & Tcp)
        out << QStringLiteral("tcp:%1").arg(tcpPort);
    return out.join(u' ');
}

void HostDiscovery::IndexSet::add(size_t n) {
    if (!runs.empty() && runs.back().second == n)
        runs.back().second = n + 1;
    else
        runs.emplace_back(n, n + 1);
}

void HostDiscovery::IndexSet::addRun(size_t begin, size_t end) {
    if (begin >= end)
        return;
    if (!runs.empty() && runs.back().second == begin)
        runs.back().second = end;
    else
        runs.emplace_back(begin, end);
}

void HostDiscovery::IndexSet::close() {
    before.clear();
    before.reserve(runs.size());
    size = 0;
    for (const auto& [b, e] : runs) {
        before.push_back(size);
        size += e - b;
    }
}

size_t HostDiscovery::IndexSet::at(size_t k) const {
    // The last run that starts at or before k.
    const auto it = std::upper_bound(before.begin(), before.end(), k);
    const size_t r = size_t(it - before.begin()) - 1;
    return runs[r].first + (k - before[r]);
}

std::optional<size_t> HostDiscovery::IndexSet::positionOf(size_t n) const {
    const auto it = std::upper_bound(runs.begin(), runs.end(), n,
                                     [](size_t v, const auto& run) { return v < run.first; });
    if (it == runs.begin())
        return std::nullopt;
    const size_t r = size_t(it - runs.begin()) - 1;
    if (n >= runs[r].second)
        return std::nullopt;
    return before[r] + (n - runs[r].first);
}

HostDiscovery::HostDiscovery(ProbeLoop& loop, Setup setup, TargetOf targetOf, Started started,
                             Ended ended, Conflict conflict)
    : m_loop(loop), m_setup(std::move(setup)), m_targetOf(std::move(targetOf)),
      m_started(std::move(started)), m_ended(std::move(ended)), m_conflict(std::move(conflict)) {
    if (m_setup.options.tcpPorts.empty())
        m_setup.options.tcp = false;
}

HostDiscovery::~HostDiscovery() {
    // The pacers go before the kinds they drive.
    m_primary.reset();
    m_echo6Pacer.reset();
    m_link6Pacer.reset();
    m_linkPacer.reset();
    m_tcpPacer.reset();
}

void HostDiscovery::setIpv6(Target6Of target6Of, GroupHost groupHost) {
    m_target6Of = std::move(target6Of);
    m_groupHost = std::move(groupHost);
}

Result<void> HostDiscovery::openEcho() {
    if (!m_setup.options.echo)
        return {};
    m_echo = std::make_unique<IcmpEchoProbe>(
        m_loop,
        [this](size_t n) -> std::optional<uint32_t> {
            if (!touch(n))
                return std::nullopt;
            return m_targetOf(n);
        },
        [this](size_t n, bool replied) {
            // An IPv6 address only passes through: its own echo answers for it.
            if (!replied && isIpv6(n))
                return;
            echoEnded(n, replied);
        });
    IcmpEchoProbe::Options options;
    options.payload = m_setup.echoPayload;
    if (Result<void> opened = m_echo->open(m_setup.inFlight, m_setup.preference, options); !opened)
        return opened;
    if (!m_setup.ipv6 || !m_target6Of)
        return {};
    m_echo6 = std::make_unique<IcmpEchoProbe>(
        m_loop,
        [this](size_t k) -> std::optional<Ipv6Endpoint> {
            const size_t n = m_v6.at(k);
            if (!touch(n))
                return std::nullopt;
            return m_target6Of(n);
        },
        [this](size_t k, bool replied) { echoEnded(m_v6.at(k), replied); });
    m_echo6->setGroupReply([this](size_t k, const Ipv6Endpoint& source) {
        const size_t n = m_v6.at(k);
        if (!m_cancelled && !m_over[n] && m_groupHost)
            m_groupHost(n, source);
    });
    return m_echo6->open(m_setup.inFlight, m_setup.preference, options);
}

void HostDiscovery::openLink() {
    openLink4();
    openLink6();
}

void HostDiscovery::openLink6() {
    if (!m_setup.options.link || !m_setup.ipv6 || !m_target6Of)
        return;
    m_ndInterfaces = ndCapable(ipv6InterfaceAddresses());
    if (m_ndInterfaces.empty())
        return;
    NdProbeOptions options;
    options.retries = m_setup.options.arpRetries;
    options.bitsPerSecond = m_setup.options.arpBitsPerSecond;
    m_nd = std::make_unique<NdProbe>(
        m_loop, [this](size_t k) { return link6Target(k); },
        [this](size_t k, std::optional<MacAddress> mac) { link6Ended(k, mac, true); },
        [this](size_t k, const MacAddress& other) { linkConflict(m_link6.at(k), other); }, options);
    m_nd->setUnsent([this](size_t k) { link6Ended(k, std::nullopt, false); });
    if (m_nd->open(m_ndInterfaces))
        return;
    // Without CAP_NET_RAW: the kernel solicits, its table tells.
    m_nd.reset();
    m_neighbour6 = std::make_unique<NeighbourProbe>(
        m_loop,
        [this](size_t k) -> std::optional<NeighbourProbe::Target> {
            const std::optional<NdProbe::Target> target = link6Target(k);
            if (!target)
                return std::nullopt;
            return NeighbourProbe::Target{target->address, target->ifindex};
        },
        [this](size_t k, std::optional<MacAddress> mac) { link6Ended(k, mac, false); });
    if (!m_neighbour6->open()) {
        m_neighbour6.reset();
        m_ndInterfaces.clear();
    }
}

bool HostDiscovery::onLink6(const Ipv6Endpoint& address) const {
    if (address.bytes[0] == 0xff)
        return false;
    for (const Ipv6InterfaceAddress& own : m_ndInterfaces) {
        if (own.address == address.bytes)
            return false;
    }
    return ipv6InterfaceFor(address, m_ndInterfaces).has_value();
}

std::optional<NdProbe::Target> HostDiscovery::link6Target(size_t k) {
    const size_t n = m_link6.at(k);
    if (!touch(n))
        return std::nullopt;
    const std::optional<Ipv6Endpoint> address = m_target6Of(n);
    if (!address)
        return std::nullopt;
    const std::optional<Ipv6InterfaceAddress> via = ipv6InterfaceFor(*address, m_ndInterfaces);
    if (!via)
        return std::nullopt;
    return NdProbe::Target{*address, via->ifindex};
}

void HostDiscovery::openLink4() {
    for (const InterfaceAddress& a : interfaceAddresses()) {
        if (!(a.flags & IFF_UP) || (a.flags & IFF_LOOPBACK))
            continue;
        const uint32_t mask = maskOf(a.prefix);
        m_localSubnets.push_back({ntohl(a.address) & mask, mask, a.ifindex, a.address});
    }
    if (!m_setup.options.link)
        return;
    m_arpInterfaces = arpInterfaces();
    if (m_arpInterfaces.empty())
        return;
    for (const ArpInterface& i : m_arpInterfaces) {
        const uint32_t mask = maskOf(i.prefix);
        m_linkSubnets.push_back({ntohl(i.address) & mask, mask, i.ifindex, i.address});
    }
    // The most specific subnet first, so that the first match is the one.
    std::stable_sort(m_linkSubnets.begin(), m_linkSubnets.end(),
                     [](const Subnet& a, const Subnet& b) { return a.mask > b.mask; });
    ArpProbeOptions arpOptions;
    arpOptions.retries = m_setup.options.arpRetries;
    arpOptions.bitsPerSecond = m_setup.options.arpBitsPerSecond;
    m_arp = std::make_unique<ArpProbe>(
        m_loop,
        [this](size_t k) -> std::optional<ArpProbe::Target> {
            const auto target = linkTarget(k);
            if (!target)
                return std::nullopt;
            return ArpProbe::Target{target->first, target->second};
        },
        [this](size_t k, std::optional<MacAddress> mac) { linkEnded(k, mac, true); },
        [this](size_t k, const MacAddress& other) { linkConflict(m_link.at(k), other); },
        arpOptions);
    // A request that never went out leaves the address to the echo.
    m_arp->setUnsent([this](size_t k) { linkEnded(k, std::nullopt, false); });
    if (m_arp->open(m_arpInterfaces))
        return;
    // Without CAP_NET_RAW: the kernel resolves, its table tells.
    m_arp.reset();
    m_neighbour = std::make_unique<NeighbourProbe>(
        m_loop,
        [this](size_t k) -> std::optional<NeighbourProbe::Target> {
            const auto target = linkTarget(k);
            if (!target)
                return std::nullopt;
            return NeighbourProbe::Target{target->first, target->second.ifindex};
        },
        [this](size_t k, std::optional<MacAddress> mac) { linkEnded(k, mac, false); });
    if (!m_neighbour->open()) {
        m_neighbour.reset();
        m_linkSubnets.clear();
    }
}

std::optional<std::pair<uint32_t, ArpInterface>> HostDiscovery::linkTarget(size_t k) {
    const size_t n = m_link.at(k);
    if (!touch(n))
        return std::nullopt;
    const std::optional<uint32_t> address = m_targetOf(n);
    if (!address)
        return std::nullopt;
    const std::optional<ArpInterface> via = interfaceFor(*address, m_arpInterfaces);
    if (!via)
        return std::nullopt;
    return std::pair(*address, *via);
}

HostDiscovery::Where HostDiscovery::whereIs(std::optional<uint32_t> address) const {
    if (!address)
        return Where::Skipped;
    const uint32_t a = ntohl(*address);
    if (isLoopback(a))
        return Where::Local;
    for (const Subnet& s : m_linkSubnets) {
        if ((a & s.mask) == s.network)
            // The machine's own address answers no ARP of its own.
            return *address == s.own ? Where::Local : Where::Link;
    }
    for (const Subnet& s : m_localSubnets) {
        if ((a & s.mask) == s.network)
            return Where::Local;
    }
    return Where::Remote;
}

void HostDiscovery::classify() {
    m_over.assign(m_setup.count, false);
    m_pending.reserve(size_t(std::max(1, m_setup.inFlight)) * 2);
    const bool link = m_arp || m_neighbour;
    const bool tcp = m_setup.options.tcp;
    const bool v6 = m_target6Of && (m_echo6 || m_nd || m_neighbour6);
    const bool link6 = m_nd || m_neighbour6;
    if (!link && !tcp && !v6)
        return;
    for (size_t n = 0; n < m_setup.count; ++n) {
        const std::optional<uint32_t> address = m_targetOf(n);
        if (!address) {
            if (!v6)
                continue;
            if (const std::optional<Ipv6Endpoint> a6 = m_target6Of(n)) {
                m_v6.add(n);
                if (link6 && onLink6(*a6))
                    m_link6.add(n);
            }
            continue;
        }
        const Where where = whereIs(address);
        if (where == Where::Link && link)
            m_link.add(n);
        else if (where == Where::Remote && tcp)
            m_remote.add(n);
    }
    m_link.close();
    m_remote.close();
    m_v6.close();
    m_link6.close();
}

void HostDiscovery::start(Done done) {
    m_done = std::move(done);
    classify();
    const auto timeout = m_setup.timeout;
    m_pacersRunning = 5;
    auto pacerDone = [this] { this->pacerDone(); };

    ProbeKind* primaryKind = m_echo.get();
    if (!m_echo) {
        auto none = std::make_unique<NoEcho>([this](size_t n) {
            if (Pending* p = touch(n)) {
                p->echoDone = true;
                oneEnded(n, *p);
            }
        });
        primaryKind = none.get();
        m_noEcho = std::move(none);
    }
    m_primary = std::make_unique<ProbePacer>(m_loop, *primaryKind, m_setup.count,
                                             std::max(1, m_setup.inFlight), timeout, pacerDone);
    if (m_echo)
        m_echo->setPacer(*m_primary);
    else
        static_cast<NoEcho*>(m_noEcho.get())->setPacer(*m_primary);

    if (m_arp) {
        // The kind gives back what its link pace cannot carry, and the pacer
        // keeps no more in flight from then on.
        m_linkPacer =
            std::make_unique<ProbePacer>(m_loop, *m_arp, m_link.size, IcmpEchoProbe::MaxInFlight,
                                         m_setup.options.arpWindow, pacerDone);
        m_arp->setPacer(*m_linkPacer);
    } else if (m_neighbour) {
        if (m_link.size > NeighbourProbe::tableLimit())
            m_notes << QStringLiteral("The local subnets hold %1 addresses to scan, more than the "
                                      "system's neighbour table (%2): without CAP_NET_RAW they are "
                                      "asked a few at a time.")
                           .arg(m_link.size)
                           .arg(NeighbourProbe::tableLimit());
        m_linkPacer = std::make_unique<ProbePacer>(
            m_loop, *m_neighbour, m_link.size, int(m_neighbour->maxInFlight()), timeout, pacerDone);
        m_neighbour->setPacer(*m_linkPacer);
    }

    if (m_echo6 && m_v6.size > 0) {
        m_echo6Pacer = std::make_unique<ProbePacer>(
            m_loop, *m_echo6, m_v6.size, std::max(1, m_setup.inFlight), timeout, pacerDone);
        m_echo6->setPacer(*m_echo6Pacer);
    }

    if (m_nd && m_link6.size > 0) {
        m_link6Pacer =
            std::make_unique<ProbePacer>(m_loop, *m_nd, m_link6.size, IcmpEchoProbe::MaxInFlight,
                                         m_setup.options.arpWindow, pacerDone);
        m_nd->setPacer(*m_link6Pacer);
    } else if (m_neighbour6 && m_link6.size > 0) {
        m_link6Pacer =
            std::make_unique<ProbePacer>(m_loop, *m_neighbour6, m_link6.size,
                                         int(m_neighbour6->maxInFlight()), timeout, pacerDone);
        m_neighbour6->setPacer(*m_link6Pacer);
    }

    const size_t ports = m_setup.options.tcpPorts.size();
    if (m_setup.options.tcp && m_remote.size > 0) {
        m_tcp = std::make_unique<TcpConnectProbe>(
            m_loop,
            [this, ports](size_t m) -> std::optional<TcpConnectProbe::Target> {
                const size_t n = m_remote.at(m / ports);
                if (!touch(n))
                    return std::nullopt;
                const std::optional<uint32_t> address = m_targetOf(n);
                if (!address)
                    return std::nullopt;
                return TcpConnectProbe::Target{ntohl(*address),
                                               m_setup.options.tcpPorts[m % ports]};
            },
            [this](size_t m, TcpConnectProbe::Outcome outcome) { tcpEnded(m, answered(outcome)); });
        // The same budget as the echo: each address in flight holds a
        // connect to each port.
        const int limit = int(std::min<size_t>(size_t(std::max(1, m_setup.inFlight)) * ports,
                                               size_t(IcmpEchoProbe::MaxInFlight)));
        m_tcpPacer = std::make_unique<ProbePacer>(m_loop, *m_tcp, m_remote.size * ports, limit,
                                                  timeout, pacerDone);
        m_tcp->setPacer(*m_tcpPacer);
    }

    // A pacer that is not needed counts as done.
    if (!m_linkPacer)
        --m_pacersRunning;
    if (!m_tcpPacer)
        --m_pacersRunning;
    if (!m_echo6Pacer)
        --m_pacersRunning;
    if (!m_link6Pacer)
        --m_pacersRunning;
    // Each may end at once (nothing to send): the count above keeps that
    // from ending the run before the others have started. The echo goes
    // first, so that a host that answers it is seen by it, not by the reset
    // of a connect sent before.
    ProbePacer* pacers[] = {m_primary.get(), m_echo6Pacer.get(), m_linkPacer.get(),
                            m_link6Pacer.get(), m_tcpPacer.get()};
    for (ProbePacer* pacer : pacers) {
        if (pacer && !m_cancelled)
            pacer->start();
    }
}

void HostDiscovery::cancel() {
    m_cancelled = true;
    if (m_linger) {
        m_loop.cancelTimer(m_linger);
        m_linger = 0;
    }
    for (auto& [n, p] : m_pending) {
        if (p.grace)
            m_loop.cancelTimer(p.grace);
    }
    m_pending.clear();
    for (ProbePacer* pacer : {m_primary.get(), m_echo6Pacer.get(), m_linkPacer.get(),
                              m_link6Pacer.get(), m_tcpPacer.get()}) {
        if (pacer)
            pacer->cancel();
    }
    closeLinkProbes();
}

HostDiscovery::Pending* HostDiscovery::touch(size_t n) {
    if (m_cancelled || n >= m_over.size() || m_over[n])
        return nullptr;
    if (auto it = m_pending.find(n); it != m_pending.end())
        return &it->second;
    Pending& p = m_pending[n];
    if (!hasTarget(n)) {
        decide(n);
        return nullptr;
    }
    if (m_started)
        m_started(n);
    // Which probes the address gets was settled by classify().
    p.echoDone = false;
    p.linkDone = !m_link.positionOf(n) && !(m_link6.size > 0 && m_link6.positionOf(n));
    p.tcpLeft = m_remote.positionOf(n) ? int(m_setup.options.tcpPorts.size()) : 0;
    return &p;
}

void HostDiscovery::echoEnded(size_t n, bool replied) {

    if (m_cancelled || m_over[n])
        return;
    const auto it = m_pending.find(n);
    if (it == m_pending.end())
        return;
    Pending& p = it->second;
    p.echoDone = true;
    if (replied) {
        p.seen.by |= HostSighting::Echo;
        // Off the local link the echo settles it; on it ARP (still out for a
        // moment at most) gives the MAC.
        if (p.tcpLeft > 0 || p.linkDone) {
            decide(n);
            return;
        }
    } else if (p.grace) {
        // Another probe found the host and waited for the echo only.
        decide(n);
        return;
    }
    oneEnded(n, p);
}

void HostDiscovery::linkConflict(size_t n, const MacAddress& other) {
    if (m_over[n]) {
        if (m_conflict)
            m_conflict(n, other);
        return;
    }
    if (auto it = m_pending.find(n); it != m_pending.end())
        it->second.conflicts.push_back(other);
}

void HostDiscovery::linkEnded(size_t k, std::optional<MacAddress> mac, bool authoritative) {
    linkEndedFor(m_link.at(k), mac, authoritative,
                 m_arp ? HostSighting::Arp : HostSighting::Neighbour);
}

void HostDiscovery::link6Ended(size_t k, std::optional<MacAddress> mac, bool authoritative) {
    linkEndedFor(m_link6.at(k), mac, authoritative,
                 m_nd ? HostSighting::Nd : HostSighting::Neighbour);
}

void HostDiscovery::linkEndedFor(size_t n, std::optional<MacAddress> mac, bool authoritative,
                                 uint8_t by) {
    if (m_cancelled || m_over[n])
        return;
    const auto it = m_pending.find(n);
    if (it == m_pending.end())
        return;
    Pending& p = it->second;
    p.linkDone = true;
    if (mac) {
        p.seen.by |= by;
        p.seen.mac = mac;
        if (!p.echoDone) {
            awaitEcho(n, p);
            return;
        }
    } else if (authoritative) {
        // Nobody answered ARP for the address: no echo can come back either.
        decide(n);
        return;
    }
    oneEnded(n, p);
}

void HostDiscovery::tcpEnded(size_t m, bool alive) {
    const size_t ports = m_setup.options.tcpPorts.size();
    const size_t n = m_remote.at(m / ports);
    if (m_cancelled || m_over[n])
        return;
    const auto it = m_pending.find(n);
    if (it == m_pending.end())
        return;
    Pending& p = it->second;
    --p.tcpLeft;
    if (alive) {
        if (!(p.seen.by & HostSighting::Tcp)) {
            p.seen.by |= HostSighting::Tcp;
            p.seen.tcpPort = m_setup.options.tcpPorts[m % ports];
        }
        if (!p.echoDone) {
            awaitEcho(n, p);
            return;
        }
        decide(n, m);
        return;
    }
    oneEnded(n, p);
}

void HostDiscovery::awaitEcho(size_t n, Pending& p) {
    if (p.grace)
        return;
    p.grace = m_loop.addTimer(m_setup.options.echoGrace, [this, n] {
        const auto found = m_pending.find(n);
        if (found == m_pending.end())
            return;
        found->second.grace = 0;
        decide(n);
    });
}

void HostDiscovery::oneEnded(size_t n, Pending& p) {
    if (p.echoDone && p.linkDone && p.tcpLeft <= 0)
        decide(n);
}

void HostDiscovery::decide(size_t n, std::optional<size_t> reportingTcp) {
    const auto it = m_pending.find(n);
    if (it == m_pending.end() || m_over[n])
        return;
    Pending p = std::move(it->second);
    m_pending.erase(it);
    m_over[n] = true;
    if (p.grace)
        m_loop.cancelTimer(p.grace);
    // Reported before anything else is abandoned: the last abandoned probe
    // may end the run.
    if (m_ended)
        m_ended(n, p.seen.by ? std::optional<HostSighting>(p.seen) : std::nullopt);
    if (p.seen.by && m_conflict) {
        for (const MacAddress& other : p.conflicts)
            m_conflict(n, other);
    }
    // Whatever is still out for the address is no longer wanted.
    if (!p.echoDone) {
        if (const std::optional<size_t> k = m_v6.size > 0 ? m_v6.positionOf(n) : std::nullopt) {
            if (m_echo6Pacer)
                m_echo6Pacer->abandon(*k);
        } else if (m_primary) {
            m_primary->abandon(n);
        }
    }
    if (!p.linkDone) {
        if (const std::optional<size_t> k = m_link.positionOf(n); k && m_linkPacer)
            m_linkPacer->abandon(*k);
        else if (const std::optional<size_t> k6 =
                     m_link6.size > 0 ? m_link6.positionOf(n) : std::nullopt;
                 k6 && m_link6Pacer)
            m_link6Pacer->abandon(*k6);
    }
    if (p.tcpLeft > 0 && m_tcpPacer) {
        if (const std::optional<size_t> r = m_remote.positionOf(n)) {
            const size_t ports = m_setup.options.tcpPorts.size();
            for (size_t i = 0; i < ports; ++i) {
                const size_t m = *r * ports + i;
                if (m != reportingTcp)
                    m_tcpPacer->abandon(m);
            }
        }
    }
}

void HostDiscovery::pacerDone() {
    if (m_cancelled || --m_pacersRunning > 0)
        return;
    if (!m_arp && !m_nd) {
        closeAndFinish();
        return;
    }
    // Two hosts with one address answer the same request a moment apart:
    // the replies that follow the last probe's first one are still read.
    m_linger = m_loop.addTimer(ConflictLinger, [this] {
        m_linger = 0;
        closeAndFinish();
    });
}

void HostDiscovery::closeAndFinish() {
    // Replies after this are not read: a conflict whose second reply comes
    // later still is missed.
    closeLinkProbes();
    if (m_done)
        m_done();
}

void HostDiscovery::closeLinkProbes() {
    if (m_arp)
        m_arp->close();
    if (m_neighbour)
        m_neighbour->close();
    if (m_nd)
        m_nd->close();
    if (m_neighbour6)
        m_neighbour6->close();
}
