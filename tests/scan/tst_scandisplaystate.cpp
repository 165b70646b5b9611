// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/ScanDisplayState.h"

#include <QtTest>

class TestScanDisplayState : public QObject {
    Q_OBJECT
private slots:
    void startUpState();
    void signalsOnlyOnChange();
    void progressStaysInRange_data();
    void progressStaysInRange();
    void progressFromCounts_data();
    void progressFromCounts();
    void countsText_data();
    void countsText();
    void countsSignalOnlyOnChange();
    void countsDescribeTheList_data();
    void countsDescribeTheList();
    void durationText_data();
    void durationText();
    void timeLeft_data();
    void timeLeft();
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
    QSignalSpy menu(&s, &ScanDisplayState::menuOffersStopChanged);

    // A scan's life as the window sees it.
    s.setStatusText(QStringLiteral("Scanning IP Address..."));
    s.setProgress(0);
    s.setProgressVisible(true);
    s.setStartOffered(false);
    s.setMenuOffersStop(true);
    s.setMenuOffersStop(true);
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
    QVERIFY(s.menuOffersStop());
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

void TestScanDisplayState::progressFromCounts_data() {
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<int>("expected");
    // A step of ProgressMax / total would be 0 for every range above 10,000.
    QTest::newRow("a /16, a sixty-fourth done") << quint64(1024) << quint64(65536) << 156;
    QTest::newRow("a /16, first visible move") << quint64(7) << quint64(65536) << 1;
    QTest::newRow("a /16, all done") << quint64(65536) << quint64(65536) << 10000;
    QTest::newRow("a /24, one short") << quint64(255) << quint64(256) << 9960;
    QTest::newRow("whole address space, half")
        << quint64(2147483648ULL) << quint64(4294967296ULL) << 5000;
    QTest::newRow("whole address space, all")
        << quint64(4294967296ULL) << quint64(4294967296ULL) << 10000;
    QTest::newRow("more done than listed (rows removed)") << quint64(12) << quint64(10) << 10000;
    QTest::newRow("nothing to do") << quint64(0) << quint64(0) << 0;
}

void TestScanDisplayState::progressFromCounts() {
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(int, expected);
    QCOMPARE(ScanDisplayState::progressFor(done, total), expected);
    ScanDisplayState s;
    s.setProgressOf(done, total);
    QCOMPARE(s.progress(), expected);
}

void TestScanDisplayState::countsText_data() {
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("alive");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a /16 under way") << quint64(1024) << quint64(65536) << quint64(97)
                                     << QStringLiteral("1,024 of 65,536 \u00B7 97 alive");
    QTest::newRow("small numbers ungrouped")
        << quint64(0) << quint64(254) << quint64(0) << QStringLiteral("0 of 254 \u00B7 0 alive");
    QTest::newRow("groups of three at every size")
        << quint64(100000) << quint64(4294967296ULL) << quint64(1000)
        << QStringLiteral("100,000 of 4,294,967,296 \u00B7 1,000 alive");
    QTest::newRow("done capped at all")
        << quint64(12) << quint64(10) << quint64(3) << QStringLiteral("10 of 10 \u00B7 3 alive");
}

void TestScanDisplayState::countsText() {
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(quint64, alive);
    QFETCH(QString, expected);
    // The grouping is the same whatever the user's locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString text = ScanDisplayState::countsTextFor(done, total, alive);
    QLocale::setDefault(saved);
    QCOMPARE(text, expected);
    ScanDisplayState s;
    s.setCounts(done, total, alive);
    QCOMPARE(s.countsText(), expected);
}

void TestScanDisplayState::countsSignalOnlyOnChange() {
    ScanDisplayState s;
    QVERIFY(s.countsText().isEmpty());
    QSignalSpy counts(&s, &ScanDisplayState::countsTextChanged);
    s.setCounts(0, 256, 0);
    s.setCounts(0, 256, 0);
    s.setCounts(1, 256, 1);
    s.clearCounts();
    s.clearCounts();
    QCOMPARE(counts.count(), 3);
    QCOMPARE(counts.at(1).first().toString(), QStringLiteral("1 of 256 \u00B7 1 alive"));
    QVERIFY(counts.last().first().toString().isEmpty());
}

void TestScanDisplayState::countsDescribeTheList_data() {
    // Steps, each "table ROWS ALIVE", "scan DONE TOTAL ALIVE", "end" (the
    // sweep's counts cleared), "times ELAPSED LEFT" (ms) or "no times".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("an empty list shows nothing") << QStringList{"table 0 0"} << QString();
    QTest::newRow("the list") << QStringList{"table 254 97"}
                              << QStringLiteral("254 listed \u00B7 97 alive");
    QTest::newRow("grouped") << QStringList{"table 4064 4064"}
                             << QStringLiteral("4,064 listed \u00B7 4,064 alive");
    QTest::newRow("the sweep's counts while it runs")
        << QStringList{"table 254 97", "scan 1 1 1", "table 254 98"}
        << QStringLiteral("1 of 1 \u00B7 1 alive");
    QTest::newRow("the list's once the sweep is over")
        << QStringList{"table 254 97", "scan 1 1 1", "table 254 98", "end"}
        << QStringLiteral("254 listed \u00B7 98 alive");
    QTest::newRow("rows removed after the scan")
        << QStringList{"scan 7 7 4", "table 7 4", "end", "table 5 3"}
        << QStringLiteral("5 listed \u00B7 3 alive");
    QTest::newRow("a long sweep's times")
        << QStringList{"scan 1024 65536 97", "times 42000 70000"}
        << QStringLiteral("1,024 of 65,536 \u00B7 97 alive \u00B7 0:42 elapsed, about 1:10 left");
    QTest::newRow("time left not known yet")
        << QStringList{"scan 0 65536 0", "times 6000 -1"}
        << QStringLiteral("0 of 65,536 \u00B7 0 alive \u00B7 0:06 elapsed");
    QTest::newRow("a later phase's times beside the list")
        << QStringList{"table 254 97", "times 61000 5500"}
        << QStringLiteral("254 listed \u00B7 97 alive \u00B7 1:01 elapsed, about 0:06 left");
    QTest::newRow("times gone at the end")
        << QStringList{"table 3 3", "times 61000 5500", "no times"}
        << QStringLiteral("3 listed \u00B7 3 alive");
}

void TestScanDisplayState::countsDescribeTheList() {
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    ScanDisplayState s;
    QSignalSpy changed(&s, &ScanDisplayState::countsTextChanged);
    for (const QString& step : steps) {
        const QStringList w = step.split(' ');
        if (w[0] == "table")
            s.setTableCounts(w[1].toULongLong(), w[2].toULongLong());
        else if (w[0] == "scan")
            s.setCounts(w[1].toULongLong(), w[2].toULongLong(), w[3].toULongLong());
        else if (w[0] == "end")
            s.clearCounts();
        else if (w[0] == "times")
            s.setTimes(w[1].toLongLong(), w[2].toLongLong());
        else
            s.clearTimes();
    }
    QCOMPARE(s.countsText(), expected);
    if (!expected.isEmpty())
        QCOMPARE(changed.last().first().toString(), expected);
}

void TestScanDisplayState::durationText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0:00";
    QTest::newRow("seconds cut, not rounded") << qint64(5999) << "0:05";
    QTest::newRow("minutes") << qint64(754000) << "12:34";
    QTest::newRow("hours") << qint64(3723000) << "1:02:03";
    QTest::newRow("negative reads as nothing") << qint64(-5) << "0:00";
}

void TestScanDisplayState::durationText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ScanDisplayState::durationText(ms), text);
}

void TestScanDisplayState::timeLeft_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("progress");
    QTest::addColumn<qint64>("left");
    QTest::newRow("a quarter in a minute") << qint64(60000) << 2500 << qint64(180000);
    QTest::newRow("half") << qint64(10000) << 5000 << qint64(10000);
    QTest::newRow("done") << qint64(10000) << 10000 << qint64(0);
    QTest::newRow("no progress yet") << qint64(10000) << 0 << qint64(-1);
    QTest::newRow("too little progress") << qint64(10000) << 99 << qint64(-1);
    QTest::newRow("too soon") << qint64(999) << 5000 << qint64(-1);
}

void TestScanDisplayState::timeLeft() {
    QFETCH(qint64, elapsed);
    QFETCH(int, progress);
    QFETCH(qint64, left);
    QCOMPARE(ScanDisplayState::estimateLeftMs(elapsed, progress), left);
}

QTEST_GUILESS_MAIN(TestScanDisplayState)
#include "tst_scandisplaystate.moc"
