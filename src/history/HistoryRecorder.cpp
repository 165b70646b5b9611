// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRecorder.h"

#include "history/ChangeNotifier.h"
#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/SlicedRowWalk.h"
#include "report/ResultsExport.h"
#include "scan/ScanContext.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QPointer>

#include <system_error>

HistoryRecorder::HistoryRecorder(ScanController& controller, SaverFactory factory, QObject* parent)
    : QObject(parent), m_controller(controller), m_factory(std::move(factory)) {
    connect(&controller, &ScanController::scanStarted, this, &HistoryRecorder::scanStarted);
    connect(&controller, &ScanController::scanFinished, this, &HistoryRecorder::scanFinished);
    // The list is saved as it stood when its scan finished: before it loses
    // rows, what is left of it is taken at once.
    const ResultsModel& model = controller.model();
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &HistoryRecorder::finishTaking);
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, &HistoryRecorder::finishTaking);
}

HistoryRecorder::~HistoryRecorder() {
    // The thread saves what is queued before it ends: a scan the user saw
    // is not lost because the window closed right after it.
    finishTaking();
    m_thread.requestStop();
    m_thread.join();
}

QStringList HistoryRecorder::targetsOf(ScanController& controller) {
    QStringList targets;
    if (controller.customListMode()) {
        const ResultsModel& model = controller.model();
        targets.reserve(model.count());
        for (int i = 0; i < model.count(); ++i)
            if (!model.isGoneRow(i))
                targets << model.caption(i);
        return targets;
    }
    if (const Result<Ipv4Range> range =
            Ipv4Range::fromTypedEnds(controller.startText(), controller.endText()))
        targets << range->toString();
    else
        targets << controller.startText() + u'-' + controller.endText();
    return targets;
}

QString HistoryRecorder::notificationText(const QStringList& hosts) {
    if (hosts.isEmpty())
        return QString();
    QStringList shown = hosts.mid(0, MaxNamed);
    if (hosts.size() > MaxNamed)
        shown << QStringLiteral("and %1 more").arg(hosts.size() - MaxNamed);
    return shown.join(u'\n');
}

void HistoryRecorder::scanStarted() {
    // A new scan changes the list: the last one's rows are taken first.
    finishTaking();
    m_started = QDateTime::currentDateTimeUtc();
}

void HistoryRecorder::scanFinished(uint64_t scanId) {
    // Only the scan started last is whole in the list.
    if (scanId == 0 || scanId != m_controller.currentScanId() || scanId == m_takenScanId)
        return;
    m_takenScanId = scanId;
    // A rescan of one row is no scan of the targets.
    if (m_controller.scanContext()->onlyRowId != 0)
        return;
    const bool byRefresh = m_controller.currentScanByRefresh();
    const QDateTime started = m_started.isValid() ? m_started : QDateTime::currentDateTimeUtc();
    const QDateTime finished = QDateTime::currentDateTimeUtc();
    const bool stopped = m_controller.currentScanStopped();
    if (!m_settle) {
        takeAndSave(scanId, byRefresh, started, finished, stopped);
        return;
    }
    m_settle(this, [this, scanId, byRefresh, started, finished, stopped] {
        // A newer scan has cleared the list meanwhile: this one is not known
        // whole any more.
        if (m_controller.currentScanId() != scanId)
            return;
        takeAndSave(scanId, byRefresh, started, finished, stopped);
    });
}

void HistoryRecorder::takeAndSave(uint64_t scanId, bool byRefresh, QDateTime started,
                                  QDateTime finished, bool stopped) {
    const ScanSettings& settings = m_controller.scanContext()->settings;
    Job job;
    job.scanId = scanId;
    job.byRefresh = byRefresh;
    // Where and how much are read now, so a change in the options applies
    // from the next scan on.
    job.location = m_controller.settings().historyDatabase;
    job.keep = historyScansKept(m_controller.settings());
    job.scan.started = std::move(started);
    job.scan.finished = std::move(finished);
    job.scan.stopped = stopped;
    job.scan.settings = historySettingsText(settings);
    // The hosts (and a custom list's captions) a slice per turn of the event
    // loop, so a long list does not hold the window; the job is queued once
    // they are all in.
    const bool customList = m_controller.customListMode();
    if (!customList)
        job.scan.targets = targetsOf(m_controller);
    const ResultsModel& model = m_controller.model();
    finishTaking();
    auto taken = std::make_shared<Job>(std::move(job));
    taken->scan.hosts.reserve(size_t(model.count()));
    m_taking = new SlicedRowWalk(
        model, nullptr,
        [taken, customList, &model](int r) {
            taken->scan.hosts.push_back(hostSnapshotOf(model, r));
            // As targetsOf takes them.
            if (customList && !model.isGoneRow(r))
                taken->scan.targets << model.caption(r);
        },
        [this, taken] {
            m_taking->deleteLater();
            m_taking = nullptr;
            queue(std::move(*taken));
        },
        this);
    m_taking->start();
    // Late answers of a stopped scan may still change its cells: its list is
    // taken as the stop left it.
    if (stopped)
        finishTaking();
}

void HistoryRecorder::finishTaking() {
    if (m_taking)
        m_taking->finishNow();
}

void HistoryRecorder::queue(Job job) {
    const uint64_t scanId = job.scanId;
    const bool byRefresh = job.byRefresh;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    if (!m_thread.started()) {
        try {
            m_thread.start([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error& e) {
            {
                std::lock_guard lock(m_mutex);
                m_jobs.clear();
            }
            Result<ScanChanges> noThread = failure(QStringLiteral("no thread to save it on (%1)")
                                                       .arg(QString::fromLocal8Bit(e.what())));
            applyResult(scanId, byRefresh, noThread);
        }
    }
}

void HistoryRecorder::run(std::stop_token stop) {
    std::unique_ptr<Saver> saver;
    QString openLocation;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // After a stop request, what is queued is still saved.
            m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Result<ScanChanges> result;
        if (!saver || job.location != openLocation) {
            saver.reset();
            openLocation = job.location;
            auto opened = m_factory(job.location);
            if (opened)
                saver = std::move(opened).value();
            else
                result = Unexpected(std::move(opened).error());
        }
        if (saver)
            result = saver->save(job.scan, job.keep);
        // The list is not touched here: the changes go to the UI thread.
        QPointer<HistoryRecorder> self(this);
        m_controller.dispatcher().post([self, scanId = job.scanId, byRefresh = job.byRefresh,
                                        result = std::move(result)]() mutable {
            if (self)
                self->applyResult(scanId, byRefresh, result);
        });
    }
}

void HistoryRecorder::applyResult(uint64_t scanId, bool byRefresh, Result<ScanChanges>& result) {
    if (!result) {
        const QString& why = result.error().message;
        emit saveFailed(why);
        if (!m_failureShown) {
            m_failureShown = true;
            if (showFailure)
                showFailure(QStringLiteral("Scan history not saved: %1").arg(why));
        }
        return;
    }
    if (scanId != m_controller.currentScanId() || m_controller.scanInProgress()) {
        emit changesDropped(scanId);
        return;
    }
    m_controller.model().applyChanges(*result);
    emit changesApplied(scanId);
    if (byRefresh && m_controller.settings().changeNotifications)
        notifyChanges();
}

void HistoryRecorder::notifyChanges() {
    if (!m_notifier)
        return;
    const ResultsModel& model = m_controller.model();
    QStringList hosts;
    for (int i = 0; i < model.count(); ++i) {
        const HostChange change = model.change(i);
        if (change != HostChange::New && change != HostChange::Changed)
            continue;
        QString line = model.caption(i);
        const QString name = filledCell(model.cell(i, ResultsModel::CellHostName));
        if (!name.isEmpty())
            line += u' ' + name;
        if (change == HostChange::Changed)
            line += QStringLiteral(" (MAC changed)");
        hosts << line;
    }
    if (hosts.isEmpty())
        return;
    m_notifier->notify(QStringLiteral("New or changed hosts on the network"),
                       notificationText(hosts));
}
