// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/PingEngine.h"

#include "model/IpAddress.h"
#include "net/DnsResolver.h"
#include "net/ProbeLoop.h"
#include "scan/BatchClock.h"
#include "scan/EchoProbe.h"

#include <QHash>

#include <arpa/inet.h>
#include <chrono>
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
    m_echo = std::make_unique<IcmpEchoProbe>(
        *m_loop, [this](size_t n) { return targetOf(n); },
        [this](size_t n, bool replied) { probeEnded(n, replied); });
    IcmpEchoProbe::Options options;
    options.payload = QByteArray(EchoProbe::PayloadText);
    if (const Result<void> opened =
            m_echo->open(inFlightFor(m_setup.inFlight), m_setup.preference, options);
        !opened)
        return failure(EchoProbe::handleErrorMessage(opened.error().code));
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

Result<void> PingEngine::prepareNames() {
    // The entries that are host names; one lookup for each name however
    // often it is listed. Skipped and numeric entries are never looked up.
    QHash<QString, size_t> known;
    m_nameOf.assign(m_setup.list.size(), NoName);
    for (size_t i = 0; i < m_setup.list.size(); ++i) {
        const QString& caption = m_setup.list[i];
        const bool skip = skipped(caption) &&
                          !(i < m_setup.probeDespiteEnding.size() && m_setup.probeDespiteEnding[i]);
        if (skip || caption.isEmpty() || EchoProbe::numericAddress(caption))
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
    m_pacer.reset();
    m_echo.reset();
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
    m_pacer = std::make_unique<ProbePacer>(*m_loop, *m_echo, size_t(total()), m_echo->maxInFlight(),
                                           std::chrono::milliseconds(m_setup.timeoutMs),
                                           [this] { finish(); });
    m_echo->setPacer(*m_pacer);
    m_pacer->start();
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

std::optional<uint32_t> PingEngine::targetOf(size_t i) {
    if (m_setup.customList) {
        const std::optional<Ipv4Address> a = listAddress(i);
        return a ? std::optional<uint32_t>(a->toNetworkOrder()) : std::nullopt;
    }
    const Ipv4Address a = addressAt(i);
    if (a.endsIn0Or255() && !(m_setup.addresses && m_setup.addresses->probeDespiteEnding[i]))
        return std::nullopt;
    if (m_setup.showDeadHost && m_setup.showDeadHost->load()) {
        m_batch.changes.push_back({a.toString(), false, false});
        m_rowAppended.insert(i);
        changed(1);
    }
    return a.toNetworkOrder();
}

void PingEngine::probeEnded(size_t i, bool replied) {
    m_batch.done += 1;
    const bool rowAppended = !m_rowAppended.empty() && m_rowAppended.erase(i) != 0;
    auto caption = [&] {
        if (m_setup.customList)
            return m_setup.list[i];
        return addressAt(i).toString();
    };
    if (!replied) {
        if (m_setup.customList) {
            m_batch.changes.push_back({QString(), false, false, true, uint32_t(i)});
            changed(1);
        } else if (rowAppended) {
            m_batch.changes.push_back({caption(), false, true, true, 0});
            changed(1);
        } else {
            // A skipped address or a silent host without a row: counts only.
            changed(0);
        }
        return;
    }
    m_batch.alive += 1;
    if (m_setup.customList) {
        // Only a probed entry answers, so it has an address.
        const Ipv4Address address = listAddress(i).value_or(Ipv4Address());
        m_batch.changes.push_back({QString(), true, false, false, uint32_t(i), address});
        changed(1);
        return;
    }
    m_batch.changes.push_back({caption(), true, rowAppended});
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
    if (m_pacer)
        m_pacer->cancel();
    finish();
}
