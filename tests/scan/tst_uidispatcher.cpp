// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/BatchClock.h"
#include "scan/UiDispatcher.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <stdexcept>

namespace {

// Waits, without turning the event loop, until n callers are blocked.
bool waitForWaiters(const UiDispatcher& d, int n) {
    for (int i = 0; i < 2000; ++i) {
        if (d.waitingCount() == n)
            return true;
        QThread::msleep(5);
    }
    return false;
}

} // namespace

class TestUiDispatcher : public QObject {
    Q_OBJECT
private slots:
    void workerStepsRunOnUiThread();
    void inlineOnUiThread();
    void closeReleasesQueuedWaiters();
    void closedRefusesAtOnce();
    void stepErrorReachesWorker();
    void closeWhileStepRunsWaitsForIt();
    void postedStepsRunUntilClosed();
    void batchClosesByRowsOrAge_data();
    void batchClosesByRowsOrAge();
};

void TestUiDispatcher::workerStepsRunOnUiThread() {
    UiDispatcher d;
    constexpr int Workers = 8;
    constexpr int Steps = 1000;
    QThread* ui = QThread::currentThread();
    std::atomic<int> wrongThread{0};
    std::atomic<int> refused{0};
    int counter = 0; // touched only on the UI thread, so no lock
    int posted = 0;
    std::atomic<int> finished{0};
    QEventLoop loop;
    QList<QThread*> threads;
    for (int w = 0; w < Workers; ++w) {
        threads << QThread::create([&] {
            for (int i = 0; i < Steps; ++i) {
                const bool ran = d.runAndWait([&] {
                    if (QThread::currentThread() != ui)
                        ++wrongThread;
                    ++counter;
                });
                if (!ran)
                    ++refused;
                // Posted steps between the waited ones, so that several
                // workers are often queueing at the same moment.
                for (int k = 0; k < 8; ++k)
                    d.post([&] {
                        if (QThread::currentThread() != ui)
                            ++wrongThread;
                        ++posted;
                    });
            }
            if (++finished == Workers)
                d.post([&] { loop.quit(); });
        });
        threads.last()->start();
    }
    // The UI thread turns without pause, as a window's would.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    for (QThread* t : threads) {
        QVERIFY(t->wait(10000));
        delete t;
    }
    QCOMPARE(wrongThread.load(), 0);
    QCOMPARE(refused.load(), 0);
    QCOMPARE(counter, Workers * Steps);
    // Each worker's posted steps were queued before its last one.
    QCOMPARE(posted, Workers * Steps * 8);
    QCOMPARE(d.stepsRun(), uint64_t(Workers * Steps * 9 + 1));
    QCOMPARE(d.waitingCount(), 0);
}

void TestUiDispatcher::inlineOnUiThread() {
    UiDispatcher d;
    bool ran = false;
    // No event loop turns here: an inline run is the only way this returns.
    QVERIFY(d.runAndWait([&] { ran = true; }));
    QVERIFY(ran);
    // Nested hand-off from inside a step does not deadlock either.
    int depth = 0;
    QVERIFY(d.runAndWait([&] { QVERIFY(d.runAndWait([&] { depth = 2; })); }));
    QCOMPARE(depth, 2);
}

void TestUiDispatcher::closeReleasesQueuedWaiters() {
    UiDispatcher d;
    constexpr int Workers = 4;
    std::atomic<int> stepsRun{0};
    std::atomic<int> released{0};
    std::atomic<int> returnedTrue{0};
    QList<QThread*> threads;
    for (int w = 0; w < Workers; ++w) {
        threads << QThread::create([&] {
            if (d.runAndWait([&] { ++stepsRun; }))
                ++returnedTrue;
            ++released;
        });
        threads.last()->start();
    }
    // The UI thread is "busy": nobody runs the queued steps.
    QVERIFY(waitForWaiters(d, Workers));
    QCOMPARE(released.load(), 0);
    d.close();
    for (QThread* t : threads) {
        QVERIFY(t->wait(10000));
        delete t;
    }
    QCOMPARE(released.load(), Workers);
    QCOMPARE(returnedTrue.load(), 0);
    // The dropped steps never run, even once the loop turns again.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(stepsRun.load(), 0);
    QCOMPARE(d.waitingCount(), 0);
}

void TestUiDispatcher::closedRefusesAtOnce() {
    UiDispatcher d;
    d.close();
    QVERIFY(d.isClosed());
    bool ran = false;
    QVERIFY(!d.runAndWait([&] { ran = true; }));
    std::atomic<bool> workerResult{true};
    QThread* t = QThread::create([&] { workerResult = d.runAndWait([&] { ran = true; }); });
    t->start();
    // Returns without the UI thread's help.
    QVERIFY(t->wait(10000));
    delete t;
    QVERIFY(!workerResult.load());
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void TestUiDispatcher::stepErrorReachesWorker() {
    UiDispatcher d;
    QString caught;
    bool afterwards = false;
    // The worker's results are read after this flag, not after
    // isFinished(): a thread checker sees the atomic, not Qt's own lock.
    std::atomic<bool> done{false};
    QThread* t = QThread::create([&] {
        try {
            d.runAndWait([] { throw std::runtime_error("step failed"); });
        } catch (const std::runtime_error& e) {
            caught = QString::fromLatin1(e.what());
        }
        afterwards = d.runAndWait([] {});
        done = true;
    });
    t->start();
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    t->wait();
    delete t;
    QCOMPARE(caught, QStringLiteral("step failed"));
    QVERIFY(afterwards);
}

void TestUiDispatcher::closeWhileStepRunsWaitsForIt() {
    // close() from another thread while a step runs must not free the worker
    // whose state the step is still using.
    UiDispatcher d;
    std::atomic<bool> workerReturned{false};
    std::atomic<bool> returnedDuringStep{false};
    bool result = false;
    int seen = 0;
    QThread* worker = QThread::create([&] {
        int local = 0;
        result = d.runAndWait([&] {
            QThread* closer = QThread::create([&] { d.close(); });
            closer->start();
            closer->wait();
            delete closer;
            QThread::msleep(50);
            returnedDuringStep = workerReturned.load();
            local = 1;
        });
        seen = local;
        workerReturned = true;
    });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(workerReturned.load(), 10000);
    worker->wait();
    delete worker;
    QVERIFY(!returnedDuringStep.load());
    QVERIFY(result);
    QCOMPARE(seen, 1);
    QVERIFY(d.isClosed());
}

void TestUiDispatcher::postedStepsRunUntilClosed() {
    UiDispatcher d;
    int ran = 0;
    QThread* t = QThread::create([&] {
        for (int i = 0; i < 3; ++i)
            d.post([&] { ++ran; });
    });
    t->start();
    QVERIFY(t->wait(10000));
    delete t;
    QTRY_COMPARE(ran, 3);
    d.post([&] { ++ran; });
    d.close();
    QCoreApplication::processEvents();
    QCOMPARE(ran, 3);
}

void TestUiDispatcher::batchClosesByRowsOrAge_data() {
    QTest::addColumn<int>("notes");   // changes made, at the batch's opening
    QTest::addColumn<int>("rows");    // rows each change adds
    QTest::addColumn<int>("laterMs"); // time since the opening
    QTest::addColumn<bool>("due");
    QTest::addColumn<int>("untilMs");
    QTest::newRow("nothing changed") << 0 << 0 << 100 << false << -1;
    QTest::newRow("a few rows, young") << 3 << 1 << 2 << false << 3;
    QTest::newRow("rows reach the limit") << 2 << 128 << 0 << true << 0;
    QTest::newRow("a few rows, old enough") << 1 << 1 << 5 << true << 0;
    QTest::newRow("a counter only, old enough") << 1 << 0 << 6 << true << 0;
    QTest::newRow("a counter only, young") << 1 << 0 << 1 << false << 4;
}

// A batch closes after 256 rows or 5 ms from its first change, whichever
// comes first; a handed-over batch starts again from nothing.
void TestUiDispatcher::batchClosesByRowsOrAge() {
    QFETCH(int, notes);
    QFETCH(int, rows);
    QFETCH(int, laterMs);
    QFETCH(bool, due);
    QFETCH(int, untilMs);
    BatchClock clock(256, std::chrono::milliseconds(5));
    const auto t0 = BatchClock::Clock::now();
    for (int i = 0; i < notes; ++i)
        clock.note(t0, size_t(rows));
    const auto later = t0 + std::chrono::milliseconds(laterMs);
    QCOMPARE(clock.due(later), due);
    QCOMPARE(clock.msUntilDue(later), untilMs);
    QCOMPARE(clock.full(), size_t(notes * rows) >= 256);
    clock.reset();
    QVERIFY(!clock.isOpen());
    QVERIFY(!clock.due(later + std::chrono::hours(1)));
    QCOMPARE(clock.msUntilDue(later), -1);
}

QTEST_GUILESS_MAIN(TestUiDispatcher)
#include "tst_uidispatcher.moc"
