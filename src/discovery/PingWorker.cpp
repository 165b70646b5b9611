#include "discovery/PingWorker.h"

#include "core/IpAddress.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "discovery/EchoProbe.h"
#include "discovery/PingSweep.h"
#include "discovery/ScanController.h"

#include <algorithm>

namespace {
// Addresses whose last field is 0 or 255 are never probed. The test is on the
// text, so a custom-list host name ending in "255" is skipped too.
bool skipped(const QString& a) {
    return a.endsWith(QLatin1String(".0")) || a.endsWith(QLatin1String("255"));
}
} // namespace

PingSweep::~PingSweep() = default;

bool PingSweep::finished() const {
    return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->finished(); });
}

void PingSweep::requestStop() {
    for (auto& w : workers)
        w->requestStop();
}

PingWorker::PingWorker(ScanController& controller, PingSweep& run, int timeoutMs)
    : m_controller(controller), m_run(run), m_probe(std::make_unique<EchoProbe>()) {
    m_probe->setTimeout(timeoutMs);
    m_probe->OnEchoReply = [this](EchoProbe&, int count) { echoReply(count); };
}

PingWorker::~PingWorker() = default;

void PingWorker::start() {
    m_thread.start([this](std::stop_token stop) { run(stop); });
}

void PingWorker::destroyProbe() {
    m_probe.reset();
}

template <typename F> bool PingWorker::handOff(F&& step) {
    bool current = false;
    m_controller.countHandOff();
    const bool ran = m_controller.dispatcher().runAndWait([&] {
        current = m_controller.isCurrent(m_run);
        if (current)
            step();
    });
    return ran && current;
}

void PingWorker::run(const std::stop_token& stop) {
    ResultsModel& model = m_controller.model();
    while (m_run.Scanning.load() && !stop.stop_requested()) {
        QString a;
        uint64_t size = 0;
        if (!m_controller.customListMode()) {
            size = m_run.rangeSize();
            Index = m_run.NextIndex.fetch_add(1);
            if (Index >= size)
                break;
            a = IPNumToStr(static_cast<uint32_t>(m_run.RangeStart + Index));
            const bool probe = !skipped(a);
            if (probe && m_controller.settings().ShowDeadHost.load()) {
                if (!handOff([&] { model.appendRow(a, 0); }))
                    break;
            }
            m_probe->setAddress(a);
            if (probe)
                m_probe->ping(stop);
        } else {
            Index = m_run.NextIndex.fetch_add(1);
            bool leave = false;
            // The progress is shown in the hand-off each row costs anyway.
            if (!handOff([&] {
                    const int n = model.count();
                    m_run.Total = uint64_t(n);
                    m_controller.showPingCounts(m_run);
                    if (Index >= uint64_t(n)) {
                        leave = true;
                        return;
                    }
                    a = model.row(static_cast<int>(Index)).caption;
                }))
                break;
            if (leave)
                break;
            m_probe->setAddress(a);
            if (!skipped(a))
                m_probe->ping(stop);
        }
        const uint64_t done = m_run.Done.fetch_add(1) + 1;
        // In range mode nothing else may reach the UI thread for this
        // address, so the counts are posted, but only when the bar would
        // move: at most ProgressMax posts per sweep, and one at a time.
        if (size != 0 && ScanDisplayState::progressFor(done, size) !=
                             ScanDisplayState::progressFor(done - 1, size))
            m_controller.postPingCounts(m_run);
    }
    // The end handler runs on the UI thread whether or not the sweep is still current.
    m_controller.countHandOff();
    m_controller.dispatcher().runAndWait([this] { m_controller.workerTerminated(m_run, *this); });
}

void PingWorker::echoReply(int count) {
    // Exactly one reply makes a host live.
    if (count != 1)
        return;
    const QString address = m_probe->Address();
    handOff([&] {
        ResultsModel& model = m_controller.model();
        if (!m_controller.settings().ShowDeadHost.load() && !m_controller.customListMode())
            model.appendRow(address, 1);
        // A custom list may hold the address more than once: every such row
        // is the same host.
        for (int i : model.indexesOfCaption(address))
            model.setStateImage(i, 1);
        m_run.Alive += 1;
        m_controller.showPingCounts(m_run);
    });
}
