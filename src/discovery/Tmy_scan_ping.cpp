#include "discovery/Tmy_scan_ping.h"

#include "core/IpAddress.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "discovery/PingRun.h"
#include "discovery/ScanController.h"
#include "discovery/TPing.h"

namespace {
// Addresses whose last field is 0 or 255 are never probed. The test is on the
// text, so a custom-list host name ending in "255" is skipped too.
bool skipped(const QString& a) {
    return a.endsWith(QLatin1String(".0")) || a.endsWith(QLatin1String("255"));
}
} // namespace

PingRun::~PingRun() = default;

Tmy_scan_ping::Tmy_scan_ping(ScanController& controller, PingRun& run, int timeoutMs,
                             const std::atomic<bool>* abortFlag)
    : m_controller(controller), m_run(run), m_probe(std::make_unique<TPing>()) {
    m_probe->setTimeout(timeoutMs);
    m_probe->setAbortFlag(abortFlag);
    m_probe->OnEchoReply = [this](TPing&, int count) { EchoReply(count); };
}

Tmy_scan_ping::~Tmy_scan_ping() {
    join();
}

void Tmy_scan_ping::start() {
    m_thread = std::thread([this] { Execute(); });
}

void Tmy_scan_ping::join() {
    if (m_thread.joinable())
        m_thread.join();
}

void Tmy_scan_ping::destroyProbe() {
    m_probe.reset();
}

template <typename F> bool Tmy_scan_ping::handOff(F&& step) {
    bool current = false;
    m_controller.countHandOff();
    const bool ran = m_controller.dispatcher().runAndWait([&] {
        current = m_controller.isCurrent(m_run);
        if (current)
            step();
    });
    return ran && current;
}

void Tmy_scan_ping::Execute() {
    ResultsModel& model = m_controller.model();
    const std::atomic<bool>* shutdown = m_controller.shutdownFlag();
    while (m_run.Scanning.load() && !shutdown->load()) {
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
                m_probe->Ping();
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
                m_probe->Ping();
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
    m_controller.dispatcher().runAndWait([this] { m_controller.WorkerTerminate(m_run, *this); });
}

void Tmy_scan_ping::EchoReply(int count) {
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
