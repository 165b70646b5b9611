// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSettings.h"
#include "platform/Result.h"
#include "scan/ScanContext.h"
#include "scan/ScanPhases.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class ResultsModel;
class ScanDisplayState;
class UiDispatcher;
struct PingSweep;
struct PingBatch;
struct TargetAddresses;

// Runs scans: the ping sweep and the pipeline that hands over to the host
// information and port phases, the stop, the finish step and auto refresh.
// It is the only code that knows every phase and decides what follows each.
// Lives on the UI thread; the main window and the command-line scanner bind
// to it. The state the main window holds for a scan (the two range texts,
// custom-list mode) is set here by the front end.
//
// Each scan has its own state (PingSweep) and context (ScanContext). The ping sweep's engine
// posts its results in batches tagged with the scan's id; a batch of an earlier scan that
// arrives after a newer one has started is dropped: it never counts against or writes into it.
class ScanController : public QObject {
    Q_OBJECT
public:
    using InfoPhaseFactory = std::function<std::unique_ptr<InfoPhase>(const ScanContext&)>;

    // Where the scan started last stands: its ping sweep, its host
    // information phase (names, NetBIOS), its port sweep, or over. A stopped
    // scan is Idle at once; its sweep's late answers change nothing of it.
    enum class State { Idle, Pinging, Querying, Probing };
    Q_ENUM(State)

    ScanController(ResultsModel& model, ScanDisplayState& display, UiDispatcher& dispatcher,
                   ScanSettings& settings, QObject* parent = nullptr);
    ~ScanController() override;

    ResultsModel& model() { return m_model; }
    ScanDisplayState& display() { return m_display; }
    UiDispatcher& dispatcher() { return m_dispatcher; }
    ScanSettings& settings() { return m_settings; }

    // Window state read by the scan.
    void setStartText(const QString& text) { m_startText = text; }
    void setEndText(const QString& text) { m_endText = text; }
    const QString& startText() const { return m_startText; }
    const QString& endText() const { return m_endText; }
    void setCustomListMode(bool on) { m_customList = on; }
    bool customListMode() const { return m_customList; }
    // With custom-list mode off, the sweep takes these addresses in place of
    // the range, and as for a range the list gets a row only for a host that
    // answers (or for every address, while dead hosts are shown): a large
    // list whose dead hosts are hidden costs no row per address. Null: the
    // range. The command-line scanner sets it; the window does not.
    void setTargetAddresses(std::shared_ptr<const TargetAddresses> list) {
        m_targetAddresses = std::move(list);
    }
    void setLocalHostAddress(const QString& a) { m_localHostAddress = a; }
    const QString& localHostAddress() const { return m_localHostAddress; }

    // The later phases. Without them a phase ends at once.
    void setInfoPhaseFactory(InfoPhaseFactory factory) { m_infoFactory = std::move(factory); }
    void setPortPhase(std::unique_ptr<PortPhase> phase) { m_portPhase = std::move(phase); }
    InfoPhase* infoPhase() const { return m_infoPhase.get(); }
    PortPhase* portPhase() const { return m_portPhase.get(); }

    // The start operation (button, toolbar, auto refresh, list load). Fails
    // when the probes cannot be opened or a range field is not a number,
    // after the window has entered its scanning state, and before anything
    // changes for a range of more than MaxScanRangeSize addresses.
    Result<void> start();
    // Scans the one row again under a new scan id: its cells are cleared and
    // its state reset, then it goes through the ping sweep and, as the
    // settings say, the later phases, which visit that row only. Other rows
    // keep their cells, state and place. Does nothing while a scan runs or
    // when the row is gone. Fails as start() does.
    Result<void> rescanHost(uint64_t rowId);
    // File menu: start when Start is offered, else stop.
    Result<void> toggle();
    void stop();
    Result<void> prepareScan();
    // Starts the sweep's engine with up to probesInFlight probes in flight (at most
    // PingEngine's limit). Fails when no echo socket opens.
    Result<void> startPingEngine(int probesInFlight);
    void finishScan();
    // The host information phase ended: the port phase follows, unless it
    // was stopped or the scan does no port scan.
    void infoScanDone(PhaseEnd end);
    void startPortScan();
    // The port sweep's end: finish, and ask the window to restore itself.
    void portScanDone(PhaseEnd end);
    void onRefreshTimer();
    // Interval AutoTime x 60000 ms, enabled exactly when AutoRefresh is on.
    void armTimer();
    QTimer& refreshTimer() { return m_timer; }

    // Reports a failure through messageRaised; nothing on success.
    void report(const Result<void>& result);

    // Identifies the scan started last; phases compare it with the id they
    // were started under before they act on the list.
    uint64_t currentScanId() const { return m_scanId; }
    // The scan started last was started by the auto refresh timer.
    bool currentScanByRefresh() const { return m_scanByRefresh; }
    // The scan started last was stopped.
    bool currentScanStopped() const { return m_stopped; }
    State state() const { return m_state; }
    bool scanInProgress() const { return m_state != State::Idle; }
    // shutdown() has run: nothing starts any more.
    bool isShutDown() const { return m_shutdown.load(); }
    // The context of the scan started last; made from the present settings
    // and hooks when no scan has started yet.
    std::shared_ptr<const ScanContext> scanContext();

    // Closes the dispatcher, stops every phase and joins every thread.
    // Bounded: probes in flight are abandoned.
    void shutdown();

    // An error or notice for the user, through messageRaised.
    void showMessage(const QString& text) { emit messageRaised(text); }
    // The front end's answer when a NetBIOS request cannot be sent (a
    // question in the window, a fixed answer in the command-line scanner);
    // true means "abort the scan". Unset: the scan goes on.
    std::function<bool()> askAbortOnSendFailure;

    // Batches the ping sweeps have handed to the UI thread so far (for measurements).
    uint64_t pingHandOffs() const { return m_pingHandOffs.load(); }

signals:
    // A scan (also the rescan of one row) has begun under scanId; a scan
    // that starts while another runs replaces it, which then has no
    // scanFinished.
    void scanStarted(uint64_t scanId);
    // The scan has ended, finished or stopped: once per scan.
    void scanFinished(uint64_t scanId);
    void stateChanged(ScanController::State state);
    // An error or notice to show (a message box in the window, a line on
    // standard error in the command-line scanner).
    void messageRaised(const QString& text);
    // The port sweep ended: a minimised window restores itself.
    void restoreWindowRequested();

private:
    // A batch of the sweep's results, on the UI thread.
    void applyPingBatch(PingBatch& batch);
    // Applies the queued batches for at most DrainBudgetMs, then yields.
    void drainBatches();
    static constexpr qint64 DrainBudgetMs = 8;
    // A new scan id and context, earlier sweeps told to end.
    void beginScan(uint64_t onlyRowId);
    // The sweep's last batch has been applied: decides what follows.
    void pingEnded(PingSweep& run);
    void startInfoPhase();
    std::shared_ptr<const ScanContext> makeContext();
    void setState(State state);
    void countHandOff() { m_pingHandOffs.fetch_add(1, std::memory_order_relaxed); }
    // Shows the sweep's counts, and its progress while its ping phase runs.
    // UI thread.
    void showPingCounts(PingSweep& run);
    bool isCurrent(const PingSweep& run) const;
    // The list's rows and live rows into the counts panel.
    void showTableCounts();
    // A long scan's elapsed time and the time its phase still needs.
    void showTimes();

    ResultsModel& m_model;
    ScanDisplayState& m_display;
    UiDispatcher& m_dispatcher;
    ScanSettings& m_settings;

    QString m_startText = QStringLiteral("0.0.0.0");
    QString m_endText = QStringLiteral("0.0.0.0");
    SharedFlag m_customList;
    std::shared_ptr<const TargetAddresses> m_targetAddresses;
    QString m_localHostAddress;

    InfoPhaseFactory m_infoFactory;
    std::unique_ptr<InfoPhase> m_infoPhase;
    std::unique_ptr<PortPhase> m_portPhase;

    uint64_t m_scanId = 0;
    State m_state = State::Idle;
    // The scan scanFinished was emitted for last; a phase run before any
    // scan (id 0) ends once too.
    std::optional<uint64_t> m_endedScanId;
    // The row a rescan of one host visits; 0 for a whole scan.
    uint64_t m_onlyRowId = 0;
    std::shared_ptr<const ScanContext> m_context;
    // The current scan was stopped: its finish step says so.
    bool m_stopped = false;
    bool m_refreshStarting = false;
    bool m_scanByRefresh = false;
    PingSweep* m_run = nullptr;
    // Every sweep whose threads have not been joined yet, the current one last.
    std::list<std::unique_ptr<PingSweep>> m_runs;
    std::atomic<uint64_t> m_pingHandOffs{0};
    std::atomic<bool> m_shutdown{false};
    QTimer m_timer;
    // Since the scan's start, and since its present phase's start.
    QElapsedTimer m_scanClock;
    QElapsedTimer m_phaseClock;
    // Renews the shown times while a scan runs.
    QTimer m_clockTimer;
    // The sweeps' batches not yet applied, oldest first, and the turn of
    // the event loop that applies the next slice of them.
    std::list<PingBatch> m_batches;
    QTimer m_drainTimer;
};
