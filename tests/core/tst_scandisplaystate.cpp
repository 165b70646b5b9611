#include "core/ScanDisplayState.h"

#include <QtTest>

class TestScanDisplayState : public QObject {
    Q_OBJECT
private slots:
    void startUpState();
    void signalsOnlyOnChange();
    void progressStaysInRange_data();
    void progressStaysInRange();
};

void TestScanDisplayState::startUpState() {
    ScanDisplayState s;
    QVERIFY(s.statusText().isEmpty());
    QCOMPARE(s.progress(), 0);
    QCOMPARE(s.progressVisible(), false);
    QCOMPARE(s.startOffered(), true);
}

void TestScanDisplayState::signalsOnlyOnChange() {
    ScanDisplayState s;
    QSignalSpy status(&s, &ScanDisplayState::statusTextChanged);
    QSignalSpy progress(&s, &ScanDisplayState::progressChanged);
    QSignalSpy visible(&s, &ScanDisplayState::progressVisibleChanged);
    QSignalSpy start(&s, &ScanDisplayState::startOfferedChanged);
    QSignalSpy menu(&s, &ScanDisplayState::startMenuChanged);

    // A scan's life as the window sees it.
    s.setStatusText(QStringLiteral("Scanning IP Address..."));
    s.setProgress(0);
    s.setProgressVisible(true);
    s.setStartOffered(false);
    s.setStartMenu(QStringLiteral("&Stop Scanning"), 6);
    s.stepProgress(250);
    s.stepProgress(250);
    s.setProgress(ScanDisplayState::ProgressMax);
    s.setStatusText(QStringLiteral("Scanning IP Information..."));
    s.setStatusText(QStringLiteral("Scanning IP Information..."));
    s.setStatusText(QStringLiteral("Scan Finish!"));
    s.setProgress(0);
    s.setProgressVisible(false);
    s.setStartOffered(true);
    s.setStartOffered(true);

    QCOMPARE(status.count(), 3);
    QCOMPARE(status.last().first().toString(), QStringLiteral("Scan Finish!"));
    QList<int> values;
    for (const auto& args : progress)
        values << args.first().toInt();
    QCOMPARE(values, QList<int>({250, 500, 10000, 0}));
    QCOMPARE(visible.count(), 2);
    QCOMPARE(visible.last().first().toBool(), false);
    QCOMPARE(start.count(), 2);
    QCOMPARE(start.first().first().toBool(), false);
    QCOMPARE(start.last().first().toBool(), true);
    QCOMPARE(menu.count(), 1);
    QCOMPARE(s.startMenuCaption(), QStringLiteral("&Stop Scanning"));
    QCOMPARE(s.startMenuImage(), 6);
}

void TestScanDisplayState::progressStaysInRange_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("expected");
    QTest::newRow("overshoot") << 9990 << 25 << 10000;
    QTest::newRow("below zero") << 10 << -25 << 0;
    QTest::newRow("inside") << 100 << 25 << 125;
}

void TestScanDisplayState::progressStaysInRange() {
    QFETCH(int, start);
    QFETCH(int, step);
    QFETCH(int, expected);
    ScanDisplayState s;
    s.setProgress(start);
    s.stepProgress(step);
    QCOMPARE(s.progress(), expected);
    s.setProgress(20000);
    QCOMPARE(s.progress(), ScanDisplayState::ProgressMax);
}

QTEST_GUILESS_MAIN(TestScanDisplayState)
#include "tst_scandisplaystate.moc"
