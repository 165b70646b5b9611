// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/PingEngine.h"

#include "core/BatchClock.h"
#include "core/IpAddress.h"
#include "discovery/EchoProbe.h"
#include "platform/DnsResolver.h"
#include "platform/ProbeLoop.h"

#include <QHash>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Addresses whose last field is 0 or 255 are never probed. The test is on the
// text, so a custom-list host name ending in "255" is skipped too.
bool skipped(const QString& a) {
    return a.endsWith(QLatin1String(".0")) || a.endsWith(QLatin1String("255"));
}

// The same rule for a range address, without making its text.
bool skipped(uint32_t a) {
    return (a & 0xFF) == 0 || (a & 0xFF) == 255;
}

constexpr uint64_t RowAppendedBit = uint64_t(1) << 63;

} // namespace

PingEngine::PingEngine(Setup setup) : m_setup(std::move(setup)) {
    if (!m_echo.open(inFlightFor(m_setup.inFlight), m_setup.preference))
        throw EchoProbeError(EchoProbe::handleErrorMessage(m_echo.lastError()));
    if (!m_setup.customList)
        return;
    // The entries that are host names; one lookup for each name however
    // often it is listed. Skipped and numeric entries are never looked up.
    QHash<QString, size_t> known;
    m_nameOf.assign(m_setup.list.size(), NoName);
    for (size_t i = 0; i < m_setup.list.size(); ++i) {
        const QString& caption = m_setup.list[i];
        uint32_t address = 0;
        const bool skip = skipped(caption) &&
                          !(i < m_setup.probeDespiteEnding.size() && m_setup.probeDespiteEnding[i]);
        if (skip || caption.isEmpty() || EchoProbe::numericAddress(caption, &address))
            continue;
        auto it = known.constFind(caption);
        if (it == known.constEnd()) {
            it = known.insert(caption, m_names.size());
            m_names.push_back(caption);
        }
        m_nameOf[i] = *it;
    }
    if (m_names.empty())
        return;
    m_nameLoop = std::make_unique<ProbeLoop>();
    if (!m_nameLoop->start())
        throw EchoProbeError(m_nameLoop->errorText());
    m_resolver = std::make_unique<DnsResolver>(*m_nameLoop);
    QString error;
    if (!m_resolver->open(&error)) {
        closeResolver();
        throw EchoProbeError(error);
    }
}

PingEngine::~PingEngine() {
    // The thread uses the engine: it ends first.
    m_thread.requestStop();
    m_thread.join();
    closeResolver();
}

void PingEngine::closeResolver() {
    // The loop's thread ends first (it never waits for a server), then the
    // resolver drops what it still had in flight.
    if (m_nameLoop) {
        m_nameLoop->stop();
        m_nameLoop->join();
    }
    m_resolver.reset();
    m_nameLoop.reset();
}

bool PingEngine::resolveNames(const std::stop_token& stop) {
    const size_t count = m_names.size();
    m_nameAddresses.assign(count, std::nullopt);
    std::mutex mutex;
    std::condition_variable_any answered;
    size_t left = count;
    // Loop thread only: the next name to look up.
    size_t next = 0;
    std::function<void()> fill = [&] {
        while (next < count && m_resolver->pending() < NameLookupsInFlight) {
            const size_t k = next++;
            m_resolver->lookUpName(m_names[k], [&, k](std::optional<uint32_t> address) {
                {
                    std::lock_guard lock(mutex);
                    m_nameAddresses[k] = address;
                    --left;
                }
                answered.notify_all();
                fill();
            });
        }
    };
    bool complete = true;
    // A loop that has ended takes no work: its names stay unresolved.
    if (m_nameLoop->post(fill)) {
        std::unique_lock lock(mutex);
        complete = answered.wait(lock, stop, [&] { return left == 0; });
    }
    // Lookups still in flight are dropped with the loop; from here on the
    // lambdas above never run.
    closeResolver();
    return complete;
}

void PingEngine::start(Deliver deliver) {
    m_deliver = std::move(deliver);
    m_thread.start([this](std::stop_token stop) { run(stop); });
}

void PingEngine::run(const std::stop_token& stop) {
    using Clock = BatchClock::Clock;
    const bool resolved = !m_resolver || resolveNames(stop);
    const uint64_t total = this->total();
    uint64_t index = 0;
    PingBatch batch;
    batch.scanId = m_setup.scanId;
    BatchClock clock(BatchRows, std::chrono::milliseconds(BatchMs));
    const TargetAddresses* const list = m_setup.addresses.get();
    // The i-th address of the range or of the address list.
    auto addressAt = [&](uint64_t i) {
        return list ? list->addresses[size_t(i)] : uint32_t(m_setup.rangeStart + i);
    };

    auto flush = [&] {
        clock.reset();
        PingBatch out;
        out.scanId = batch.scanId;
        out.changes.swap(batch.changes);
        out.done = batch.done;
        out.alive = batch.alive;
        out.last = batch.last;
        batch.changes.reserve(BatchRows);
        m_deliver(std::move(out));
    };
    auto changed = [&](size_t rows) {
        clock.note(Clock::now(), rows);
        if (clock.full())
            flush();
    };

    auto next = [&](uint64_t& tag, uint32_t& destination) {
        while (index < total) {
            const uint64_t i = index++;
            if (m_setup.customList) {
                const QString& caption = m_setup.list[size_t(i)];
                uint32_t address = 0;
                // Host names were looked up before the first probe.
                const size_t name = m_nameOf.empty() ? NoName : m_nameOf[size_t(i)];
                bool found = false;
                if (name != NoName && m_nameAddresses[name]) {
                    address = *m_nameAddresses[name];
                    found = true;
                } else if (name == NoName) {
                    found = !caption.isEmpty() && EchoProbe::numericAddress(caption, &address);
                }
                const bool skip = skipped(caption) && !(i < m_setup.probeDespiteEnding.size() &&
                                                        m_setup.probeDespiteEnding[size_t(i)]);
                if (skip || !found) {
                    batch.done += 1;
                    batch.changes.push_back({QString(), false, false, true, uint32_t(i)});
                    changed(1);
                    continue;
                }
                tag = i;
                destination = address;
                return true;
            }
            const uint32_t a = addressAt(i);
            if (skipped(a) && !(list && list->probeDespiteEnding[size_t(i)])) {
                batch.done += 1;
                changed(0);
                continue;
            }
            tag = i;
            if (m_setup.showDeadHost && m_setup.showDeadHost->load()) {
                batch.changes.push_back({IPNumToStr(a), false, false});
                tag |= RowAppendedBit;
                changed(1);
            }
            destination = htonl(a);
            return true;
        }
        return false;
    };

    auto ended = [&](uint64_t tag, bool replied) {
        batch.done += 1;
        if (!replied) {
            const uint64_t i = tag & ~RowAppendedBit;
            if (m_setup.customList) {
                batch.changes.push_back({QString(), false, false, true, uint32_t(i)});
                changed(1);
            } else if ((tag & RowAppendedBit) != 0) {
                batch.changes.push_back(
                    {IPNumToStr(uint32_t(m_setup.rangeStart + i)), false, true, true, 0});
                changed(1);
            } else {
                changed(0);
            }
            return;
        }
        batch.alive += 1;
        const uint64_t i = tag & ~RowAppendedBit;
        const QString caption =
            m_setup.customList ? m_setup.list[size_t(i)] : IPNumToStr(addressAt(i));
        batch.changes.push_back({caption, true, (tag & RowAppendedBit) != 0});
        changed(1);
    };

    auto tick = [&] {
        const auto now = Clock::now();
        if (clock.due(now))
            flush();
        return clock.msUntilDue(now);
    };

    // A stop during the name lookups ends the sweep before any probe.
    if (resolved) {
        IcmpEchoEngine::Options options;
        options.timeoutMs = m_setup.timeoutMs;
        options.payload = QByteArray(EchoProbe::PayloadText);
        m_echo.run(options, next, ended, tick, stop);
    }

    // The last batch also ends the sweep for the UI thread.
    batch.last = true;
    flush();
}
