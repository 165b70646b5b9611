// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"
#include "model/SlicedRowWalk.h"

#include <QtTest>

#include <functional>

namespace {

QString captionOf(int n) {
    return QStringLiteral("10.0.0.%1").arg(n);
}

// Ten rows, 10.0.0.1 to 10.0.0.10, walked three at a time; what the walk
// visited (by caption, as the row stood at the start) and how often done ran.
struct Walked {
    ResultsModel model;
    QHash<uint64_t, QString> captionAtStart;
    QStringList visited;
    int done = 0;
    SlicedRowWalk walk{model, nullptr,
                       [this](int row) { visited << captionAtStart.value(model.rowId(row)); },
                       [this] { ++done; }};

    Walked() {
        for (int n = 1; n <= 10; ++n)
            model.appendRow(captionOf(n), HostState::Alive);
        for (int r = 0; r < model.count(); ++r)
            captionAtStart.insert(model.rowId(r), model.caption(r));
        walk.setSliceRows(3);
    }
};

QStringList captions(std::initializer_list<int> numbers) {
    QStringList out;
    for (int n : numbers)
        out << captionOf(n);
    return out;
}

} // namespace

class TestSlicedRowWalk : public QObject {
    Q_OBJECT
private slots:
    // Whatever happens to the list between two slices, the walk visits each
    // row that stood in it at the start, once, in that order, skips the rows
    // removed before their visit and never visits a row added later.
    void changesBetweenSlices_data() {
        using Change = std::function<void(ResultsModel&)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << Change([](ResultsModel&) {})
                              << captions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        QTest::newRow("a row not yet visited removed")
            << Change([](ResultsModel& m) { m.deleteRow(m.indexOfCaption(captionOf(7))); })
            << captions({1, 2, 3, 4, 5, 6, 8, 9, 10});
        QTest::newRow("a visited row removed")
            << Change([](ResultsModel& m) { m.deleteRow(m.indexOfCaption(captionOf(2))); })
            << captions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        QTest::newRow("sorted the other way") << Change([](ResultsModel& m) {
            m.sortByColumn(ResultsModel::ColIP);
            m.sortByColumn(ResultsModel::ColIP);
            QCOMPARE(m.caption(0), captionOf(10));
        }) << captions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        QTest::newRow("rows added") << Change([](ResultsModel& m) {
            m.appendRow(captionOf(11), HostState::Alive);
            m.appendRows({{captionOf(12), HostState::Dead}});
        }) << captions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        QTest::newRow("list cleared")
            << Change([](ResultsModel& m) { m.clearRows(); }) << captions({1, 2, 3});
        QTest::newRow("list cleared and filled again") << Change([](ResultsModel& m) {
            m.clearRows();
            for (int n = 1; n <= 10; ++n)
                m.appendRow(captionOf(n), HostState::Alive);
        }) << captions({1, 2, 3});
    }
    void changesBetweenSlices() {
        using Change = std::function<void(ResultsModel&)>;
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        Walked w;
        w.walk.start();
        QCOMPARE(w.visited, captions({1, 2, 3}));
        QVERIFY(w.walk.running());
        change(w.model);
        QVERIFY(QTest::qWaitFor([&] { return !w.walk.running(); }, 10000));
        QCOMPARE(w.visited, expected);
        QCOMPARE(w.done, 1);
        QCoreApplication::processEvents();
        QCOMPARE(w.done, 1);
    }

    // finishNow walks the rest at once; cutShort ends with what was
    // visited; a list within one slice is walked inside start().
    void endsEarly_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("finishNow") << "finishNow" << captions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        QTest::newRow("cutShort") << "cutShort" << captions({1, 2, 3});
        QTest::newRow("one slice") << "one slice" << captions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    }
    void endsEarly() {
        QFETCH(QString, how);
        QFETCH(QStringList, expected);
        Walked w;
        if (how == "one slice")
            w.walk.setSliceRows(10);
        w.walk.start();
        if (how == "finishNow")
            w.walk.finishNow();
        else if (how == "cutShort")
            w.walk.cutShort();
        QCOMPARE(w.visited, expected);
        QCOMPARE(w.done, 1);
        QVERIFY(!w.walk.running());
        QTest::qWait(20);
        QCOMPARE(w.visited, expected);
        QCOMPARE(w.done, 1);
    }

    // Only the rows the step takes are visited.
    void takesSomeRows() {
        ResultsModel model;
        for (int n = 1; n <= 10; ++n)
            model.appendRow(captionOf(n), HostState::Alive);
        const uint64_t only = model.rowId(5);
        QStringList visited;
        SlicedRowWalk walk(
            model, [only](uint64_t id) { return id == only; },
            [&](int row) { visited << model.caption(row); }, nullptr);
        walk.setSliceRows(1);
        walk.start();
        QVERIFY(QTest::qWaitFor([&] { return !walk.running(); }, 10000));
        QCOMPARE(visited, captions({6}));
    }
};

QTEST_GUILESS_MAIN(TestSlicedRowWalk)
#include "tst_slicedrowwalk.moc"
