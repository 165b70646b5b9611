// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BackgroundThread.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

namespace {

// Blocks until the thread is asked to stop; bounded so a fault fails the test
// instead of hanging it.
void waitForStop(const std::stop_token& token) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, token, std::chrono::seconds(60), [] { return false; });
}

bool waitFinished(const BackgroundThread& t) {
    return QTest::qWaitFor([&] { return t.finished(); }, 60000);
}

} // namespace

class TestBackgroundThread : public QObject {
    Q_OBJECT
private slots:
    void runsBodyAndFinishes();
    void stopRequestSeenThroughToken();
    void destructionStopsAndJoins();
    void neverStartedIsFinished();
    void reapDropsOnlyFinished();
    void bodyAsksOwnerForStopAtOnce();
};

void TestBackgroundThread::runsBodyAndFinishes() {
    std::atomic<bool> ran{false};
    BackgroundThread t;
    t.start([&](std::stop_token) { ran = true; });
    QVERIFY(t.started());
    QVERIFY(waitFinished(t));
    t.join();
    QVERIFY(ran.load());
    QVERIFY(!t.stopRequested());
}

void TestBackgroundThread::stopRequestSeenThroughToken() {
    std::atomic<bool> sawStop{false};
    BackgroundThread t;
    t.start([&](std::stop_token token) {
        waitForStop(token);
        sawStop = token.stop_requested();
    });
    QVERIFY(!t.finished());
    t.requestStop();
    QVERIFY(t.stopRequested());
    QVERIFY(waitFinished(t));
    t.join();
    QVERIFY(sawStop.load());
}

void TestBackgroundThread::destructionStopsAndJoins() {
    std::atomic<bool> returned{false};
    {
        BackgroundThread t;
        t.start([&](std::stop_token token) {
            waitForStop(token);
            returned = token.stop_requested();
        });
    }
    // The destructor has waited for the body to return.
    QVERIFY(returned.load());
}

void TestBackgroundThread::neverStartedIsFinished() {
    BackgroundThread t;
    QVERIFY(!t.started());
    QVERIFY(t.finished());
    t.join();
}

void TestBackgroundThread::reapDropsOnlyFinished() {
    std::list<std::unique_ptr<BackgroundThread>> threads;
    threads.push_back(std::make_unique<BackgroundThread>());
    threads.back()->start([](std::stop_token) {});
    threads.push_back(std::make_unique<BackgroundThread>());
    BackgroundThread* waiting = threads.back().get();
    waiting->start([](std::stop_token token) { waitForStop(token); });
    QVERIFY(waitFinished(*threads.front()));

    reapFinished(threads);
    QCOMPARE(threads.size(), size_t(1));
    QCOMPARE(threads.front().get(), waiting);

    waiting->requestStop();
    QVERIFY(waitFinished(*waiting));
    reapFinished(threads);
    QVERIFY(threads.empty());
}

// The body reads the stop request through its owner from its first step,
// while start() may still be storing the thread.
void TestBackgroundThread::bodyAsksOwnerForStopAtOnce() {
    for (int round = 0; round < 20; ++round) {
        BackgroundThread t;
        std::atomic<bool> sawStop{false};
        t.start([&](std::stop_token) {
            for (int i = 0; i < 200000 && !t.stopRequested(); ++i)
                std::this_thread::yield();
            sawStop = t.stopRequested();
        });
        t.requestStop();
        t.join();
        QVERIFY(t.finished());
        QVERIFY(sawStop.load());
    }
}

QTEST_GUILESS_MAIN(TestBackgroundThread)
#include "tst_backgroundthread.moc"
