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
    ScanDisplayState& display = m_controller.display();
    const std::atomic<bool>* shutdown = m_controller.shutdownFlag();
    while (m_run.Scanning.load() && !shutdown->load()) {
        QString a;
        if (!m_controller.customListMode()) {
            const uint64_t size = m_run.rangeSize();
            Index = m_run.NextIndex.fetch_add(1);
            if (Index >= size)
                break;
            const int step = static_cast<int>(ScanDisplayState::ProgressMax / size);
            a = IPNumToStr(static_cast<uint32_t>(m_run.RangeStart + Index));
            const bool probe = !skipped(a);
            const bool deadRow = probe && m_controller.settings().ShowDeadHost.load();
            // The progress step and the dead row go to the UI thread in one
            // hand-off; a step of 0 with no row to add needs none at all.
            if (step != 0 || deadRow) {
                if (!handOff([&] {
                        display.stepProgress(step);
                        if (deadRow)
                            model.appendRow(a, 0);
                    }))
                    break;
            }
            m_probe->setAddress(a);
            if (!probe)
                continue;
        } else {
            Index = m_run.NextIndex.fetch_add(1);
            bool leave = false;
            if (!handOff([&] {
                    const int n = model.count();
                    if (Index >= uint64_t(n)) {
                        leave = true;
                        return;
                    }
                    display.stepProgress(ScanDisplayState::ProgressMax / n);
                    a = model.row(static_cast<int>(Index)).caption;
                }))
                break;
            if (leave)
                break;
            m_probe->setAddress(a);
            if (skipped(a))
                continue;
        }
        m_probe->Ping();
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
        const int i = model.indexOfCaption(address);
        if (i >= 0)
            model.setStateImage(i, 1);
    });
}
