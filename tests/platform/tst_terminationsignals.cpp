// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {
// The signal's action as it stands.
void (*actionOf(int sig))(int) {
    struct sigaction cur {};
    ::sigaction(sig, nullptr, &cur);
    return cur.sa_handler;
}
} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void quitRequestedThroughTheLoop_data();
    void quitRequestedThroughTheLoop();
    void arrivedWithoutTheLoop();
    void ignoredSignalStaysIgnored();
};

void TestTerminationSignals::quitRequestedThroughTheLoop_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The handler only queues: the request comes from the event loop, once, and
// the first signal leaves all three at their default action, so a second one
// would end the process however busy it is.
void TestTerminationSignals::quitRequestedThroughTheLoop() {
    QFETCH(int, signalNumber);
    TerminationSignals termination;
    QVERIFY(termination.isWatching());
    QSignalSpy quit(&termination, &TerminationSignals::quitRequested);
    QVERIFY(actionOf(signalNumber) != SIG_DFL);
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(quit.size(), 0);
    QVERIFY(quit.wait(10000));
    QCOMPARE(quit.at(0).at(0).toInt(), signalNumber);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        QVERIFY2(actionOf(sig) == SIG_DFL, qPrintable(QString::number(sig)));
    QTest::qWait(50);
    QCOMPARE(quit.size(), 1);
    QVERIFY(termination.arrived());
}

// A thread too busy for its loop still learns of the signal when it asks,
// and the request is emitted then, before the answer.
void TestTerminationSignals::arrivedWithoutTheLoop() {
    TerminationSignals termination;
    QSignalSpy quit(&termination, &TerminationSignals::quitRequested);
    QVERIFY(!termination.arrived());
    QCOMPARE(::raise(SIGTERM), 0);
    QVERIFY(termination.arrived());
    QCOMPARE(quit.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(quit.size(), 1);
}

// Started with nohup: hanging up does not end the program, nor ask it to.
void TestTerminationSignals::ignoredSignalStaysIgnored() {
    ::signal(SIGHUP, SIG_IGN);
    {
        TerminationSignals termination;
        QVERIFY(actionOf(SIGHUP) == SIG_IGN);
        QVERIFY(actionOf(SIGTERM) != SIG_DFL);
        QSignalSpy quit(&termination, &TerminationSignals::quitRequested);
        QCOMPARE(::raise(SIGHUP), 0);
        QTest::qWait(50);
        QCOMPARE(quit.size(), 0);
    }
    QVERIFY(actionOf(SIGHUP) == SIG_IGN);
    // Once gone it leaves the defaults, not its handler.
    QVERIFY(actionOf(SIGTERM) == SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
