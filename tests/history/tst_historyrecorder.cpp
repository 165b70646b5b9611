// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ChangeNotifier.h"
#include "history/HistoryRecorder.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "model/SlicedRowWalk.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/NetnsGuard.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <future>
#include <mutex>
#include <thread>

namespace {

// What the stand-in store was asked, and what it answers. Shared with the
// recorder's thread.
struct StoreLog {
    std::mutex mutex;
    std::vector<ScanSnapshot> saved;
    std::vector<int> keeps;
    QStringList locations;
    bool savedOffTheUiThread = true;
    std::thread::id uiThread = std::this_thread::get_id();
    QString openError;
    ScanChanges changes;
    // When valid, each save waits for it.
    std::shared_future<void> gate;

    size_t savedCount() {
        std::lock_guard lock(mutex);
        return saved.size();
    }
};

class FakeSaver : public HistoryRecorder::Saver {
public:
    explicit FakeSaver(std::shared_ptr<StoreLog> log) : m_log(std::move(log)) {}
    Result<ScanChanges> save(const ScanSnapshot& scan, int keep) override {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(m_log->mutex);
            gate = m_log->gate;
        }
        if (gate.valid())
            gate.wait();
        std::lock_guard lock(m_log->mutex);
        if (std::this_thread::get_id() == m_log->uiThread)
            m_log->savedOffTheUiThread = false;
        m_log->saved.push_back(scan);
        m_log->keeps.push_back(keep);
        return m_log->changes;
    }

private:
    std::shared_ptr<StoreLog> m_log;
};

HistoryRecorder::SaverFactory fakeStore(std::shared_ptr<StoreLog> log) {
    return [log](const QString& location) -> Result<std::unique_ptr<HistoryRecorder::Saver>> {
        std::lock_guard lock(log->mutex);
        log->locations << location;
        if (!log->openError.isEmpty())
            return failure(log->openError);
        return std::make_unique<FakeSaver>(log);
    };
}

struct CapturedNotifier : ChangeNotifier {
    QStringList titles;
    QStringList bodies;
    void notify(const QString& title, const QString& body) override {
        titles << title;
        bodies << body;
    }
};

ScanSettings testSettings() {
    ScanSettings s;
    s.portList = DefaultPortList;
    s.pingOnly = true;
    s.echoesInFlight = 4;
    s.echoTimeout = 300;
    s.autoRefreshMinutes = 1;
    s.historyRetention = 7;
    s.historyDatabase = QStringLiteral("/tmp/where-it-goes.sqlite");
    return s;
}

// The window's engine with a recorder on a stand-in store; scans of
// 127.0.0.1-127.0.0.3, which answer.
struct Bed {
    std::shared_ptr<StoreLog> log = std::make_shared<StoreLog>();
    ScanSettings settings = testSettings();
    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanController controller{model, display, dispatcher, settings};
    CapturedNotifier notifier;
    QStringList failures;
    HistoryRecorder recorder{controller, fakeStore(log)};
    QSignalSpy applied{&recorder, &HistoryRecorder::changesApplied};
    QSignalSpy dropped{&recorder, &HistoryRecorder::changesDropped};
    QSignalSpy failed{&recorder, &HistoryRecorder::saveFailed};

    Bed() {
        recorder.setNotifier(&notifier);
        recorder.showFailure = [this](const QString& m) { failures << m; };
        QObject::connect(&controller, &ScanController::messageRaised, &controller,
                         [](const QString& m) { qWarning("%s", qPrintable(m)); });
        controller.setStartText(QStringLiteral("127.0.0.3"));
        controller.setEndText(QStringLiteral("127.0.0.1"));
        ScanChanges c;
        c.hasPrevious = true;
        c.changes.insert(QStringLiteral("127.0.0.2"), HostChange::New);
        c.changes.insert(QStringLiteral("127.0.0.3"), HostChange::Changed);
        log->changes = c;
    }
    ~Bed() { controller.shutdown(); }
    bool waitIdle() {
        return QTest::qWaitFor([this] { return display.startOffered(); }, 30000);
    }
    bool scan() {
        controller.report(controller.start());
        return waitIdle();
    }
    // Each scan's result, saved or failed, has come back.
    bool waitResults(int n) {
        return QTest::qWaitFor(
            [&] { return applied.count() + dropped.count() + failed.count() >= n; }, 30000);
    }
};

} // namespace

class TestHistoryRecorder : public QObject {
    Q_OBJECT
private:
    NetnsGuard m_ns;

private slots:
    void initTestCase() {
        QString why;
        if (NetnsGuard::available(&why))
            QVERIFY(m_ns.enter("hr"));
        else if (NetnsGuard::required())
            QFAIL(qPrintable(why));
    }

    // A finished scan is saved once, off the UI thread, with its targets
    // (the range's ends ordered), settings, hosts, retention and location;
    // its changes then mark the list.
    void savesEachScanOnce() {
        Bed bed;
        QVERIFY(bed.scan());
        QVERIFY(bed.waitResults(1));
        // The finish step again (a stop's late end) saves nothing more.
        bed.controller.finishScan();
        QVERIFY(bed.scan());
        QVERIFY(bed.waitResults(2));
        QCOMPARE(bed.applied.count(), 2);
        QCOMPARE(bed.log->savedCount(), size_t(2));
        std::lock_guard lock(bed.log->mutex);
        const ScanSnapshot& s = bed.log->saved[0];
        QCOMPARE(s.targets, QStringList{"127.0.0.1-127.0.0.3"});
        QVERIFY(s.settings.split(u'\n').contains(QStringLiteral("IP Timeout=300")));
        QVERIFY(!s.stopped);
        QVERIFY(s.started.isValid() && s.started <= s.finished);
        QCOMPARE(s.hosts.size(), size_t(3));
        QVERIFY(std::all_of(s.hosts.begin(), s.hosts.end(), [](auto& h) { return h.alive; }));
        QVERIFY(bed.log->keeps == std::vector<int>({7, 7}));
        // The store is opened once, where the options say.
        QCOMPARE(bed.log->locations, QStringList{"/tmp/where-it-goes.sqlite"});
        QVERIFY(bed.log->savedOffTheUiThread);
        QCOMPARE(bed.model.change(bed.model.indexOfCaption("127.0.0.2")), HostChange::New);
        QCOMPARE(bed.model.change(bed.model.indexOfCaption("127.0.0.3")), HostChange::Changed);
        QCOMPARE(bed.model.change(bed.model.indexOfCaption("127.0.0.1")), HostChange::None);
        QVERIFY(bed.failures.isEmpty());
    }

    void eachScanSavedWithItsOwnTimes_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("started by hand") << "hand";
        QTest::newRow("stopped") << "stop";
        QTest::newRow("auto refresh") << "refresh";
        QTest::newRow("started while another ran") << "restart";
    }
    // One save per scan, however it started or ended, stamped with the
    // moment that scan began.
    void eachScanSavedWithItsOwnTimes() {
        QFETCH(QString, how);
        Bed bed;
        QDateTime before = QDateTime::currentDateTimeUtc();
        if (how == "refresh")
            bed.controller.onRefreshTimer();
        else
            QVERIFY(bed.controller.start());
        if (how == "stop")
            bed.controller.stop();
        if (how == "restart") {
            // The first scan's answers wait for this thread: it still runs
            // when the second one replaces it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            before = QDateTime::currentDateTimeUtc();
            QVERIFY(bed.controller.start());
        }
        QVERIFY(bed.waitIdle());
        QVERIFY(bed.waitResults(1));
        // A stopped sweep's last batch comes later; it saves nothing more.
        QTest::qWait(1000);
        QCOMPARE(bed.log->savedCount(), size_t(1));
        std::lock_guard lock(bed.log->mutex);
        const ScanSnapshot& s = bed.log->saved[0];
        QCOMPARE(s.stopped, how == "stop");
        QVERIFY2(s.started >= before, qPrintable(s.started.toString(Qt::ISODateWithMs) + " < " +
                                                 before.toString(Qt::ISODateWithMs)));
        QVERIFY(s.started <= s.finished);
    }

    // Rescanning one row is no scan of the targets: nothing is saved.
    void rowRescanIsNotSaved() {
        Bed bed;
        QVERIFY(bed.scan());
        QVERIFY(bed.waitResults(1));
        QVERIFY(bed.controller.rescanHost(bed.model.rowId(0)));
        QVERIFY(bed.waitIdle());
        QVERIFY(bed.scan());
        QVERIFY(bed.waitResults(2));
        QCOMPARE(bed.log->savedCount(), size_t(2));
        QCOMPARE(bed.dropped.count(), 0);
    }

    // A result that comes back after a newer scan started is dropped; the
    // newer one's is applied.
    void staleResultIsDropped() {
        Bed bed;
        std::promise<void> release;
        bed.log->gate = release.get_future().share();
        QVERIFY(bed.scan());
        const uint64_t first = bed.controller.currentScanId();
        QVERIFY(bed.scan());
        const uint64_t second = bed.controller.currentScanId();
        release.set_value();
        QVERIFY(bed.waitResults(2));
        QCOMPARE(bed.dropped.count(), 1);
        QCOMPARE(bed.dropped.at(0).at(0).toULongLong(), first);
        QCOMPARE(bed.applied.count(), 1);
        QCOMPARE(bed.applied.at(0).at(0).toULongLong(), second);
    }

    // A store that cannot be opened costs one message per run, however
    // many scans; the scans' results stay.
    void failureToldOnce() {
        Bed bed;
        bed.log->openError = QStringLiteral("cannot open /nowhere/history.sqlite: read-only");
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(bed.scan());
            QVERIFY(bed.waitResults(i));
        }
        QCOMPARE(bed.failed.count(), 3);
        QCOMPARE(
            bed.failures,
            QStringList{"Scan history not saved: cannot open /nowhere/history.sqlite: read-only"});
        QCOMPARE(bed.model.count(), 3);
        QVERIFY(!bed.model.hasChanges());
    }

    void longListSavedAsFinished_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("none") << "none";
        QTest::newRow("a row removed") << "remove";
        QTest::newRow("sorted") << "sort";
        QTest::newRow("the next scan started") << "next scan";
        QTest::newRow("the window closed") << "close";
    }

    // A list longer than one slice is taken over several turns of the event
    // loop; whatever happens to it meanwhile, the history gets it as it stood
    // when its scan finished.
    void longListSavedAsFinished() {
        QFETCH(QString, change);
        auto bed = std::make_unique<Bed>();
        const std::shared_ptr<StoreLog> log = bed->log;
        bed->settings.echoesInFlight = 256;
        bed->settings.showDeadHosts = true;
        bed->controller.setStartText(QStringLiteral("127.0.0.0"));
        bed->controller.setEndText(QStringLiteral("127.0.19.255"));
        QStringList atFinish;
        connect(&bed->controller, &ScanController::scanFinished, this, [&] {
            if (!atFinish.isEmpty())
                return;
            for (const HostSnapshot& h : takeHostSnapshots(bed->model))
                atFinish << h.address + (h.alive ? " live" : " dead");
            QVERIFY(atFinish.size() > 2 * SlicedRowWalk::DefaultSliceRows);
            if (change == "remove") {
                // One the walk has not reached yet.
                bed->model.deleteRow(bed->model.count() - 1);
            } else if (change == "sort") {
                bed->model.sortByColumn(ResultsModel::ColIP);
                bed->model.sortByColumn(ResultsModel::ColIP);
            } else if (change == "next scan") {
                // Between two slices: after the one this turn queued.
                QTimer::singleShot(0, this, [&] { QVERIFY(bed->controller.start()); });
            } else if (change == "close") {
                QTimer::singleShot(0, this, [&] { bed.reset(); });
            }
        });
        QVERIFY(bed->controller.start());
        QVERIFY(QTest::qWaitFor([&] { return log->savedCount() >= 1; }, 60000));
        if (bed)
            QVERIFY(bed->waitIdle());
        std::lock_guard lock(log->mutex);
        QStringList saved;
        for (const HostSnapshot& h : log->saved[0].hosts)
            saved << h.address + (h.alive ? " live" : " dead");
        QCOMPARE(saved, atFinish);
    }

    void notifiesRefreshScans_data() {
        QTest::addColumn<bool>("byRefresh");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("notified");
        QTest::newRow("auto refresh") << true << true << true;
        QTest::newRow("auto refresh, turned off") << true << false << false;
        QTest::newRow("started by hand") << false << true << false;
    }

    // Only a scan of auto refresh that found new or changed hosts tells the
    // desktop, and only while the setting allows it.
    void notifiesRefreshScans() {
        QFETCH(bool, byRefresh);
        QFETCH(bool, enabled);
        QFETCH(bool, notified);
        Bed bed;
        bed.settings.changeNotifications = enabled;
        if (byRefresh)
            bed.controller.onRefreshTimer();
        else
            QVERIFY(bed.controller.start());
        QVERIFY(bed.waitIdle());
        QVERIFY(bed.waitResults(1));
        QCOMPARE(bed.applied.count(), 1);
        QCOMPARE(bed.notifier.bodies.size(), notified ? 1 : 0);
        if (notified)
            QCOMPARE(bed.notifier.bodies[0], QStringLiteral("127.0.0.2\n127.0.0.3 (MAC changed)"));
        // A refresh that changes nothing stays quiet.
        {
            std::lock_guard lock(bed.log->mutex);
            bed.log->changes = ScanChanges{};
        }
        bed.controller.onRefreshTimer();
        QVERIFY(bed.waitIdle());
        QVERIFY(bed.waitResults(2));
        QCOMPARE(bed.notifier.bodies.size(), notified ? 1 : 0);
    }

    void notificationText_data() {
        QTest::addColumn<int>("hosts");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << QStringLiteral("h1");
        QTest::newRow("five") << 5 << QStringLiteral("h1\nh2\nh3\nh4\nh5");
        QTest::newRow("seven") << 7 << QStringLiteral("h1\nh2\nh3\nh4\nh5\nand 2 more");
    }

    void notificationText() {
        QFETCH(int, hosts);
        QFETCH(QString, text);
        QStringList names;
        for (int i = 1; i <= hosts; ++i)
            names << QStringLiteral("h%1").arg(i);
        QCOMPARE(HistoryRecorder::notificationText(names), text);
    }
};

QTEST_GUILESS_MAIN(TestHistoryRecorder)
#include "tst_historyrecorder.moc"
