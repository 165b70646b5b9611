// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ProbeLoop.h"
#include "support/OnLoop.h"

#include <QtTest>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>

using namespace std::chrono_literals;

namespace {
// A kind whose probes answer (or fail) as the test says, recording what happened.
class ScriptedKind : public ProbeKind {
public:
    // GiveBack: the first send finds no resources and gives the probe back.
    enum Fate { Answer, FailAtSend, Silent, GiveBack };
    ScriptedKind(ProbeLoop& loop, std::vector<Fate> fates)
        : m_loop(loop), fates(std::move(fates)) {}
    void send(size_t n) override {
        peak = std::max(peak, pacer->inFlightCount());
        sends.push_back(n);
        if (fates[n] == GiveBack) {
            fates[n] = Answer;
            if (pacer->giveBack(n)) {
                givenBack.push_back(n);
                return;
            }
        }
        if (fates[n] == FailAtSend) {
            pacer->ended(n);
            ended.push_back(n);
        } else if (fates[n] == Answer) {
            m_loop.addTimer(5ms, [this, n] {
                if (pacer->ended(n))
                    ended.push_back(n);
                // A second answer is ignored.
                QVERIFY(!pacer->ended(n));
            });
        }
    }
    void timedOut(size_t n) override { timed.push_back(n); }
    void dropped(size_t n) override { droppedOnes.push_back(n); }

    ProbeLoop& m_loop;
    ProbePacer* pacer = nullptr;
    std::vector<Fate> fates;
    std::vector<size_t> ended, timed, droppedOnes, sends, givenBack;
    size_t peak = 0;
};
} // namespace

class TestProbeLoop : public QObject {
    Q_OBJECT
private slots:
    void postedTasksAndTimersRunInOrder();
    void watchesSeeOnlyTheirOwnSocket();
    void stopDropsWhatIsLeft();
    void startFailureIsReported();
    void pacerKeepsItsLimit_data();
    void pacerKeepsItsLimit();
    void pacerCancelDropsInFlight();
    void pacerPauseHoldsNewSends();
    void pacerLetsTheLoopTurn();
    void pacerSendsGivenBackProbeAgain();
};

void TestProbeLoop::postedTasksAndTimersRunInOrder() {
    ProbeLoop loop;
    QVERIFY(loop.start());
    std::vector<int> order;
    std::mutex m;
    for (int i = 0; i < 100; ++i)
        loop.post([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        });
    onLoop(loop, [] {});
    {
        std::lock_guard lock(m);
        QCOMPARE(order.size(), size_t(100));
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }
    // Timers: by deadline, equal deadlines in the order added; a cancelled one never runs.
    auto timers = onLoop(loop, [&] {
        auto got = std::make_shared<std::vector<int>>();
        const auto at = ProbeLoop::Clock::now() + 30ms;
        loop.addTimer(at + 20ms, [got] { got->push_back(3); });
        loop.addTimer(at, [got] { got->push_back(1); });
        loop.addTimer(at, [got] { got->push_back(2); });
        const auto gone = loop.addTimer(at, [got] { got->push_back(99); });
        loop.cancelTimer(gone);
        loop.cancelTimer(gone);
        return got;
    });
    QTRY_COMPARE_WITH_TIMEOUT(onLoop(loop, [&] { return *timers; }), (std::vector<int>{1, 2, 3}),
                              10000);
    QCOMPARE(onLoop(loop, [&] { return loop.pendingTimers(); }), size_t(0));
    QVERIFY(!loop.isLoopThread());
    QVERIFY(onLoop(loop, [&] { return loop.isLoopThread(); }));
}

void TestProbeLoop::watchesSeeOnlyTheirOwnSocket() {
    ProbeLoop loop;
    QVERIFY(loop.start());
    int a[2], b[2];
    int oldB = -1;
    QCOMPARE(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, a), 0);
    QCOMPARE(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, b), 0);
    std::atomic<int> seenA{0}, seenB{0}, seenReused{0};
    // Both become readable in the same turn; the handler of the first
    // closes the second and opens a socket that takes its number: the old
    // socket's event must not reach the new watch.
    onLoop(loop, [&] {
        loop.watch(a[0], EPOLLIN, [&](uint32_t) {
            char c;
            while (::read(a[0], &c, 1) > 0)
                ++seenA;
            if (seenB == 0 && loop.watchedCount() == 2) {
                loop.unwatch(b[0]);
                ::close(b[0]);
                oldB = b[0];
                int fresh[2];
                ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fresh);
                ::close(fresh[1]);
                loop.watch(fresh[0], EPOLLIN, [&](uint32_t) { ++seenReused; });
                b[0] = fresh[0];
            }
        });
        loop.watch(b[0], EPOLLIN, [&](uint32_t) {
            char c;
            while (::read(b[0], &c, 1) > 0)
                ++seenB;
        });
    });
    // Written while the loop is busy, so both are ready in one wait.
    onLoop(loop, [&] {
        QCOMPARE(::write(a[1], "x", 1), 1);
        QCOMPARE(::write(b[1], "y", 1), 1);
    });
    QTRY_COMPARE(seenA.load(), 1);
    onLoop(loop, [] {});
    // The first socket's handler ran first and replaced the second.
    QCOMPARE(seenB.load(), 0);
    QCOMPARE(seenReused.load(), 0);
    QCOMPARE(b[0], oldB); // the number was taken again
    onLoop(loop, [&] {
        loop.unwatch(a[0]);
        loop.unwatch(b[0]);
    });
    for (int fd : {a[0], a[1], b[0], b[1]})
        ::close(fd);
}

void TestProbeLoop::stopDropsWhatIsLeft() {
    ProbeLoop loop;
    QVERIFY(loop.start());
    std::atomic<int> ran{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> holding;
    // The loop is held in a task while more are posted and the stop comes.
    loop.post([&holding, released] {
        holding.set_value();
        released.wait_for(10s);
    });
    QCOMPARE(holding.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 10; ++i)
        loop.post([&] { ++ran; });
    QElapsedTimer clock;
    clock.start();
    loop.stop(); // never waits for the task in progress
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!loop.post([&] { ++ran; }));
    release.set_value();
    loop.join();
    QCOMPARE(ran.load(), 0);
    QVERIFY(!loop.running());
}

void TestProbeLoop::startFailureIsReported() {
    ProbeLoop::failNextStartForTesting(EMFILE);
    ProbeLoop loop;
    const Result<void> started = loop.start();
    QVERIFY(!started);
    QVERIFY(started.error().message.contains(QString::fromLocal8Bit(std::strerror(EMFILE))));
    QCOMPARE(started.error().code, EMFILE);
    QVERIFY(!loop.post([] {}));
    QVERIFY(!loop.running());
    // The next one opens.
    ProbeLoop second;
    QVERIFY(second.start());
}

void TestProbeLoop::pacerKeepsItsLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("fates"); // a: answers, f: fails at send, s: silent
    QTest::newRow("one at a time") << 1 << "aafsaa";
    QTest::newRow("several") << 3 << "aaaaasafffaaasa";
    QTest::newRow("all fail at send") << 4 << "ffffffff";
    QTest::newRow("more room than probes") << 64 << "asas";
    QTest::newRow("nothing to do") << 8 << "";
}

void TestProbeLoop::pacerKeepsItsLimit() {
    QFETCH(int, limit);
    QFETCH(QString, fates);
    std::vector<ScriptedKind::Fate> script;
    for (QChar c : fates)
        script.push_back(c == 'a'   ? ScriptedKind::Answer
                         : c == 'f' ? ScriptedKind::FailAtSend
                                    : ScriptedKind::Silent);
    ProbeLoop loop;
    QVERIFY(loop.start());
    ScriptedKind kind(loop, script);
    std::atomic<int> done{0};
    std::unique_ptr<ProbePacer> pacer;
    onLoop(loop, [&] {
        pacer =
            std::make_unique<ProbePacer>(loop, kind, script.size(), limit, 60ms, [&] { ++done; });
        kind.pacer = pacer.get();
        pacer->start();
    });
    QTRY_COMPARE_WITH_TIMEOUT(done.load(), 1, 20000);
    onLoop(loop, [&] {
        QVERIFY(kind.peak <= size_t(limit));
        QCOMPARE(kind.ended.size() + kind.timed.size(), script.size());
        std::set<size_t> all(kind.ended.begin(), kind.ended.end());
        all.insert(kind.timed.begin(), kind.timed.end());
        QCOMPARE(all.size(), script.size());
        for (size_t n : kind.timed)
            QCOMPARE(script[n], ScriptedKind::Silent);
        QCOMPARE(pacer->endedCount(), script.size());
        QVERIFY(kind.droppedOnes.empty());
        pacer.reset();
        QCOMPARE(loop.pendingTimers(), size_t(0));
    });
    QCOMPARE(done.load(), 1);
}

void TestProbeLoop::pacerCancelDropsInFlight() {
    ProbeLoop loop;
    QVERIFY(loop.start());
    ScriptedKind kind(loop, std::vector<ScriptedKind::Fate>(10, ScriptedKind::Silent));
    bool done = false;
    std::unique_ptr<ProbePacer> pacer;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, kind, 10, 4, 10s, [&] { done = true; });
        kind.pacer = pacer.get();
        pacer->start();
        pacer->cancel();
        QCOMPARE(kind.droppedOnes, (std::vector<size_t>{0, 1, 2, 3}));
        QCOMPARE(pacer->inFlightCount(), size_t(0));
        QCOMPARE(loop.pendingTimers(), size_t(0));
        // Nothing more goes out, however the kind reports.
        QVERIFY(!pacer->ended(0));
        pacer->resume();
        QCOMPARE(pacer->sent(), size_t(4));
    });
    QVERIFY(!onLoop(loop, [&] { return done; }));
}

void TestProbeLoop::pacerPauseHoldsNewSends() {
    ProbeLoop loop;
    QVERIFY(loop.start());
    ScriptedKind kind(loop, std::vector<ScriptedKind::Fate>(6, ScriptedKind::Answer));
    std::atomic<bool> done{false};
    std::unique_ptr<ProbePacer> pacer;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, kind, 6, 2, 5s, [&] { done = true; });
        kind.pacer = pacer.get();
        pacer->start();
        pacer->pause();
    });
    // The two in flight answer; nothing else goes out while paused.
    QTRY_COMPARE(onLoop(loop, [&] { return pacer->endedCount(); }), size_t(2));
    QTest::qWait(50);
    QCOMPARE(onLoop(loop, [&] { return pacer->sent(); }), size_t(2));
    onLoop(loop, [&] { pacer->resume(); });
    QTRY_VERIFY(done.load());
    onLoop(loop, [&] { pacer.reset(); });
}

void TestProbeLoop::pacerLetsTheLoopTurn() {
    // Probes that all end as they are sent would otherwise run the whole
    // count inside one call, and a stop posted meanwhile would wait for it.
    const size_t count = 100000;
    ProbeLoop loop;
    QVERIFY(loop.start());
    ScriptedKind kind(loop, std::vector<ScriptedKind::Fate>(count, ScriptedKind::FailAtSend));
    std::atomic<bool> done{false};
    std::atomic<size_t> endedWhenPostedRan{0};
    std::unique_ptr<ProbePacer> pacer;
    QVERIFY(loop.post([&] {
        pacer = std::make_unique<ProbePacer>(loop, kind, count, 4, 5s, [&] { done = true; });
        kind.pacer = pacer.get();
        pacer->start();
        loop.post([&] { endedWhenPostedRan = pacer->endedCount(); });
    }));
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
    QVERIFY2(endedWhenPostedRan.load() < count, qPrintable(QString::number(endedWhenPostedRan)));
    onLoop(loop, [&] {
        QCOMPARE(kind.ended.size(), count);
        pacer.reset();
        QCOMPARE(loop.pendingTimers(), size_t(0));
    });
}

void TestProbeLoop::pacerSendsGivenBackProbeAgain() {
    using F = ScriptedKind::Fate;
    ProbeLoop loop;
    QVERIFY(loop.start());
    // Probe 2 finds no resources while 0 and 1 are in flight.
    ScriptedKind kind(loop, {F::Answer, F::Answer, F::GiveBack, F::Answer, F::Answer});
    std::atomic<bool> done{false};
    std::unique_ptr<ProbePacer> pacer;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, kind, 5, 4, 5s, [&] { done = true; });
        kind.pacer = pacer.get();
        pacer->start();
        // The limit fell to what was in flight when the probe came back.
        QCOMPARE(pacer->limit(), size_t(2));
        QCOMPARE(pacer->sent(), size_t(3));
    });
    QTRY_VERIFY(done.load());
    onLoop(loop, [&] {
        QCOMPARE(kind.givenBack, (std::vector<size_t>{2}));
        // Sent again before any new probe.
        QCOMPARE(kind.sends, (std::vector<size_t>{0, 1, 2, 2, 3, 4}));
        QCOMPARE(kind.ended.size(), size_t(5));
        QVERIFY(kind.timed.empty());
        pacer.reset();
    });

    // Alone in flight, a probe cannot be given back: nothing would free what it lacks.
    ScriptedKind alone(loop, {F::GiveBack});
    done = false;
    onLoop(loop, [&] {
        pacer = std::make_unique<ProbePacer>(loop, alone, 1, 4, 5s, [&] { done = true; });
        alone.pacer = pacer.get();
        pacer->start();
    });
    QTRY_VERIFY(done.load());
    onLoop(loop, [&] {
        QVERIFY(alone.givenBack.empty());
        QCOMPARE(alone.sends, (std::vector<size_t>{0}));
        pacer.reset();
    });
}

QTEST_GUILESS_MAIN(TestProbeLoop)
#include "tst_probeloop.moc"
