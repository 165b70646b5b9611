// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/PingEngine.h"

#include "model/IpAddress.h"
#include "net/DnsResolver.h"
#include "net/ProbeLoop.h"
#include "platform/NeighbourTable.h"
#include "scan/BatchClock.h"
#include "scan/EchoProbe.h"

#include <QCoreApplication>
#include <QHash>

#include <arpa/inet.h>
#include <chrono>
#include <net/if.h>
#include <system_error>

namespace {

// Addresses whose last field is 0 or 255 are never probed. The test is on the
// text, so a custom-list host name ending in "255" is skipped too.
bool skipped(const QString& a) {
    return TargetList::endsLikeSkipped(a);
}

} // namespace

PingEngine::PingEngine(Setup setup) : m_setup(std::move(setup)) {}

Result<std::unique_ptr<PingEngine>> PingEngine::open(Setup setup) {
    std::unique_ptr<PingEngine> engine(new PingEngine(std::move(setup)));
    if (Result<void> opened = engine->openParts(); !opened)
        return Unexpected(std::move(opened).error());
    return engine;
}

Result<void> PingEngine::openParts() {
    m_loop = std::make_unique<ProbeLoop>();
    HostDiscovery::Setup setup;
    setup.count = size_t(total());
    setup.inFlight = inFlightFor(m_setup.inFlight);
    setup.timeout = std::chrono::milliseconds(m_setup.timeoutMs);
    setup.options = m_setup.discovery;
    setup.preference = m_setup.preference;
    setup.echoPayload = QByteArray(EchoProbe::PayloadText);
    if (Result<void> ipv6 = prepareIpv6(); !ipv6)
        return ipv6;
    setup.ipv6 = !m_zoneIndex.isEmpty() || !m_listIpv6.empty() ||
                 (m_setup.addresses && !m_setup.addresses->ipv6.empty());
    const bool ipv6 = setup.ipv6;
    m_discovery = std::make_unique<HostDiscovery>(
        *m_loop, std::move(setup), [this](size_t n) { return targetOf(n); },
        [this](size_t n) { started(n); },
        [this](size_t n, const std::optional<HostSighting>& seen) { probeEnded(n, seen); },
        [this](size_t n, const MacAddress& other) { conflictFound(n, other); });
    if (ipv6)
        m_discovery->setIpv6(
            [this](size_t n) { return target6Of(n); },
            [this](size_t n, const Ipv6Endpoint& source) { groupHostFound(n, source); });
    if (const Result<void> opened = m_discovery->openEcho(); !opened)
        return failure(EchoProbe::handleErrorMessage(opened.error().code));
    m_discovery->openLink();
    if (m_setup.customList) {
        if (Result<void> names = prepareNames(); !names)
            return names;
    }
    // Last: nothing above is used by the loop's thread, so a failure leaves
    // no thread behind.
    // The message only: the start's code says whether the user gave a bad
    // range, and no loop failure is that.
    if (Result<void> started = m_loop->start(); !started)
        return failure(std::move(started).error().message);
    return {};
}

Result<uint32_t> PingEngine::zoneIndex(const Ipv6Address& address) {
    const unsigned index = if_nametoindex(address.zone().toLocal8Bit().constData());
    if (index == 0)
        return failure(
            QCoreApplication::translate("PingEngine", "'%1': this machine has no interface '%2'")
                .arg(address.toString(), address.zone()),
            EINVAL);
    return uint32_t(index);
}

Result<void> PingEngine::prepareIpv6() {
    auto zoneOf = [this](const Ipv6Address& a) -> Result<void> {
        if (!a.hasZone() || m_zoneIndex.contains(a.zone()))
            return {};
        const Result<uint32_t> index = zoneIndex(a);
        if (!index)
            return Unexpected(index.error());
        m_zoneIndex.insert(a.zone(), *index);
        return {};
    };
    auto noteGroup = [this](size_t n, const Ipv6Address& a) {
        if (a.isMulticast())
            m_groups.emplace(n, a.zone());
    };
    if (m_setup.customList) {
        for (size_t i = 0; i < m_setup.list.size(); ++i) {
            const QString& caption = m_setup.list[i];
            if (!Ipv6Address::hasIpv6Form(caption))
                continue;
            const Result<Ipv6Address> a = Ipv6Address::parse(caption);
            if (!a)
                continue;
            // One entry the machine cannot reach spoils no scan of a list:
            // it is not probed, and the user is told.
            if (Result<void> zone = zoneOf(*a); !zone) {
                m_notes << zone.error().message;
                continue;
            }
            if (const std::optional<Ipv6Endpoint> e = endpointOf(*a))
                m_listIpv6.emplace(i, *e);
            noteGroup(i, *a);
        }
    } else if (m_setup.addresses) {
        const std::vector<Ipv6Address>& all = m_setup.addresses->ipv6;
        const size_t base = m_setup.addresses->addresses.size();
        for (size_t k = 0; k < all.size(); ++k) {
            if (Result<void> zone = zoneOf(all[k]); !zone)
                return zone;
            noteGroup(base + k, all[k]);
        }
    }
    if (m_groups.empty())
        return {};
    // A host the list names already has its row.
    if (m_setup.customList) {
        for (const auto& [i, e] : m_listIpv6)
            m_groupSeen.insert(m_setup.list[i]);
    } else {
        for (const Ipv6Address& a : m_setup.addresses->ipv6)
            m_groupSeen.insert(a.toString());
    }
    return {};
}

std::optional<Ipv6Endpoint> PingEngine::endpointOf(const Ipv6Address& address) const {
    Ipv6Endpoint e;
    e.bytes = address.bytes();
    if (address.hasZone()) {
        const auto it = m_zoneIndex.constFind(address.zone());
        if (it == m_zoneIndex.constEnd())
            return std::nullopt;
        e.scopeId = *it;
    }
    return e;
}

std::optional<Ipv6Endpoint> PingEngine::target6Of(size_t n) const {
    if (m_setup.customList) {
        const auto it = m_listIpv6.find(n);
        return it == m_listIpv6.end() ? std::nullopt : std::optional<Ipv6Endpoint>(it->second);
    }
    const size_t base = ipv4Count();
    if (n < base || !m_setup.addresses)
        return std::nullopt;
    return endpointOf(m_setup.addresses->ipv6[n - base]);
}

QString PingEngine::captionAt(size_t n) const {
    const size_t base = ipv4Count();
    if (n < base)
        return addressAt(n).toString();
    return m_setup.addresses->ipv6[n - base].toString();
}

void PingEngine::groupHostFound(size_t n, const Ipv6Endpoint& source) {
    const auto group = m_groups.find(n);
    if (group == m_groups.end())
        return;
    Ipv6Address address(source.bytes);
    // A link-local host is only reached through the group's link.
    if (address.needsZone())
        address = address.withZone(group->second);
    const QString caption = address.toString();
    if (m_groupSeen.contains(caption))
        return;
    m_groupSeen.insert(caption);
    m_batch.alive += 1;
    PingBatch::Change change;
    change.live = true;
    change.groupHost = true;
    change.caption = caption;
    change.seenBy = HostSighting{HostSighting::Echo, 0, std::nullopt}.words();
    m_batch.changes.push_back(std::move(change));
    changed(1);
}

Result<void> PingEngine::prepareNames() {
    // The entries that are host names; one lookup for each name however
    // often it is listed. Skipped and numeric entries are never looked up.
    QHash<QString, size_t> known;
    m_nameOf.assign(m_setup.list.size(), NoName);
    for (size_t i = 0; i < m_setup.list.size(); ++i) {
        const QString& caption = m_setup.list[i];
        const bool skip = skipped(caption) &&
                          !(i < m_setup.probeDespiteEnding.size() && m_setup.probeDespiteEnding[i]);
        // An IPv6 form (two colons at least) is never a host name, not even
        // one the sweep cannot probe.
        if (skip || caption.isEmpty() || EchoProbe::numericAddress(caption) ||
            Ipv6Address::hasIpv6Form(caption))
            continue;
        auto it = known.constFind(caption);
        if (it == known.constEnd()) {
            it = known.insert(caption, m_names.size());
            m_names.push_back(caption);
        }
        m_nameOf[i] = *it;
    }
    if (m_names.empty())
        return {};
    Result<std::unique_ptr<DnsResolver>> opened = DnsResolver::opened(*m_loop);
    if (!opened)
        return Unexpected(std::move(opened).error());
    m_resolver = std::move(opened).value();
    return {};
}

PingEngine::~PingEngine() {
    // The loop's thread ends first (it never waits for a server or a
    // probe); then what it drove goes, lookups and probes in flight with it.
    m_loop->stop();
    m_loop->join();
    m_discovery.reset();
    m_resolver.reset();
}

Result<void> PingEngine::start(Deliver deliver) {
    m_deliver = std::move(deliver);
    if (!m_loop->post([this] { begin(); }))
        return failure(QString::fromStdString(std::generic_category().message(ECANCELED)),
                       ECANCELED);
    return {};
}

void PingEngine::requestStop() {
    // A loop that has ended has sent its last batch already.
    m_loop->post([this] { stopNow(); });
}

bool PingEngine::finished() const {
    return !m_loop->running();
}

void PingEngine::join() {
    m_loop->join();
}

void PingEngine::begin() {
    if (m_over)
        return;
    m_batch.scanId = m_setup.scanId;
    m_batch.changes.reserve(BatchRows);
    m_batch.lookups = m_names.size();
    if (m_resolver) {
        m_nameAddresses.assign(m_names.size(), std::nullopt);
        lookUpNames();
    } else {
        startProbes();
    }
}

void PingEngine::lookUpNames() {
    while (m_nextName < m_names.size() && m_resolver->pending() < NameLookupsInFlight) {
        const size_t k = m_nextName++;
        m_resolver->lookUpName(m_names[k], [this, k](std::optional<uint32_t> address) {
            m_nameAddresses[k] = address;
            m_batch.lookupsDone += 1;
            changed(0);
            if (m_batch.lookupsDone == m_names.size())
                startProbes();
            else
                lookUpNames();
        });
    }
}

void PingEngine::startProbes() {
    if (m_over)
        return;
    // Its sockets are done with; not from inside its own callback.
    if (m_resolver)
        m_loop->post([this] { m_resolver.reset(); });
    m_discovery->start([this] { finish(); });
    if (!m_discovery->notes().isEmpty() || !m_notes.isEmpty()) {
        m_batch.notes = m_notes + m_discovery->notes();
        changed(0);
    }
}

std::optional<Ipv4Address> PingEngine::listAddress(size_t i) const {
    const QString& caption = m_setup.list[i];
    // Host names were looked up before the first probe.
    const size_t name = m_nameOf.empty() ? NoName : m_nameOf[i];
    std::optional<Ipv4Address> address;
    if (name != NoName && m_nameAddresses[name])
        address = Ipv4Address::fromNetworkOrder(*m_nameAddresses[name]);
    else if (name == NoName && !caption.isEmpty())
        address = EchoProbe::numericAddress(caption);
    const bool skip = skipped(caption) &&
                      !(i < m_setup.probeDespiteEnding.size() && m_setup.probeDespiteEnding[i]);
    // Not probed: ends at once, unanswered.
    if (skip)
        return std::nullopt;
    return address;
}

std::optional<uint32_t> PingEngine::targetOf(size_t i) const {
    if (m_setup.customList) {
        const std::optional<Ipv4Address> a = listAddress(i);
        return a ? std::optional<uint32_t>(a->toNetworkOrder()) : std::nullopt;
    }
    if (i >= ipv4Count())
        return std::nullopt;
    const Ipv4Address a = addressAt(i);
    if (a.endsIn0Or255() && !(m_setup.addresses && m_setup.addresses->probeDespiteEnding[i]))
        return std::nullopt;
    return a.toNetworkOrder();
}

void PingEngine::started(size_t i) {
    if (m_setup.customList || !m_setup.showDeadHost || !m_setup.showDeadHost->load() || isGroup(i))
        return;
    PingBatch::Change change;
    change.caption = captionAt(i);
    m_batch.changes.push_back(std::move(change));
    m_rowAppended.insert(i);
    changed(1);
}

void PingEngine::groupNeighbours(size_t n) {
    const auto group = m_groups.find(n);
    if (group == m_groups.end())
        return;
    const auto index = m_zoneIndex.constFind(group->second);
    const std::optional<std::vector<NeighbourTable::Entry6>> table =
        index == m_zoneIndex.constEnd() ? std::nullopt : NeighbourTable::read6();
    if (!table)
        return;
    for (const NeighbourTable::Entry6& e : *table) {
        const Ipv6Address address(e.address, group->second);
        if (int64_t(e.ifindex) != int64_t(*index) || !NeighbourTable::confirmed(e.state) ||
            !address.isLinkLocal() || !ArpPacket::isUnicast(e.mac))
            continue;
        const QString caption = address.toString();
        const bool answered = m_groupSeen.contains(caption);
        PingBatch::Change change;
        change.live = true;
        change.groupHost = true;
        change.caption = caption;
        change.mac = e.mac;
        // A host that answered the echo gets its MAC; one that did not, but
        // that the kernel has resolved on the link, is a host too.
        change.seenBy =
            HostSighting{uint8_t(answered ? HostSighting::Echo : HostSighting::Neighbour), 0,
                         std::nullopt}
                .words();
        if (!answered) {
            m_groupSeen.insert(caption);
            m_batch.alive += 1;
        }
        m_batch.changes.push_back(std::move(change));
        changed(1);
    }
}

void PingEngine::probeEnded(size_t i, const std::optional<HostSighting>& seen) {
    m_batch.done += 1;
    if (isGroup(i))
        groupNeighbours(i);
    const bool rowAppended = !m_rowAppended.empty() && m_rowAppended.erase(i) != 0;
    auto caption = [&] {
        if (m_setup.customList)
            return m_setup.list[i];
        return captionAt(i);
    };
    // A group is no host of its own: the hosts that answered it have their
    // rows; a custom list's row of it ends as dead.
    if (isGroup(i) && !m_setup.customList) {
        changed(0);
        return;
    }
    if (!seen || isGroup(i)) {
        PingBatch::Change change;
        change.unanswered = true;
        if (m_setup.customList) {
            change.entry = uint32_t(i);
            m_batch.changes.push_back(std::move(change));
            changed(1);
        } else if (rowAppended) {
            change.caption = caption();
            change.rowAppended = true;
            m_batch.changes.push_back(std::move(change));
            changed(1);
        } else {
            // A skipped address or a silent host without a row: counts only.
            changed(0);
        }
        return;
    }
    m_batch.alive += 1;
    PingBatch::Change change;
    change.live = true;
    change.seenBy = seen->words();
    change.mac = seen->mac;
    if (m_setup.customList) {
        // Only a probed entry answers, so it has an address.
        change.entry = uint32_t(i);
        change.address = listAddress(i);
    } else {
        change.caption = caption();
        change.rowAppended = rowAppended;
    }
    m_batch.changes.push_back(std::move(change));
    changed(1);
}

void PingEngine::conflictFound(size_t i, const MacAddress& other) {
    PingBatch::Change change;
    change.live = true;
    change.conflict = true;
    change.mac = other;
    if (m_setup.customList)
        change.entry = uint32_t(i);
    else
        change.caption = captionAt(i);
    m_batch.changes.push_back(std::move(change));
    changed(1);
}

void PingEngine::changed(size_t rows) {
    const auto now = BatchClock::Clock::now();
    m_clock.note(now, rows);
    if (m_clock.full()) {
        flush();
        return;
    }
    if (!m_flushTimer)
        m_flushTimer = m_loop->addTimer(std::chrono::milliseconds(m_clock.msUntilDue(now)), [this] {
            m_flushTimer = 0;
            flush();
        });
}

void PingEngine::flush() {
    if (m_flushTimer) {
        m_loop->cancelTimer(m_flushTimer);
        m_flushTimer = 0;
    }
    m_clock.reset();
    PingBatch out;
    out.scanId = m_batch.scanId;
    out.changes.swap(m_batch.changes);
    out.done = m_batch.done;
    out.alive = m_batch.alive;
    out.lookupsDone = m_batch.lookupsDone;
    out.lookups = m_batch.lookups;
    out.notes.swap(m_batch.notes);
    out.last = m_batch.last;
    m_batch.changes.reserve(BatchRows);
    if (m_deliver)
        m_deliver(std::move(out));
}

void PingEngine::finish() {
    if (m_over)
        return;
    m_over = true;
    // The last batch also ends the sweep for the UI thread.
    m_batch.last = true;
    flush();
    m_loop->stop();
}

void PingEngine::stopNow() {
    if (m_over)
        return;
    // Lookups in flight are dropped with the resolver, probes by the pacer.
    if (m_resolver)
        m_resolver->cancelAll();
    m_discovery->cancel();
    finish();
}
