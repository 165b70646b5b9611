// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QtTest>

#include <random>

namespace {

struct Seed {
    const char* caption;
    const char* host;
    const char* user;
};

// Host names and users chosen so that a byte-wise comparison would order them
// differently from a case-insensitive one ("Charlie" < "bravo" in bytes).
const Seed kSeeds[] = {
    {"10.0.0.100", "delta", "bob"},    {"10.0.0.9", "", "Alice"},
    {"10.0.0.10", "Charlie", "carol"}, {"fileserver", "bravo", ""},
    {"10.0.0.2", "alpha", "dave"},
};

void fill(ResultsModel& m) {
    for (const Seed& s : kSeeds) {
        m.appendRow(QString::fromLatin1(s.caption), HostState::Alive);
        m.setCell(m.count() - 1, ResultsModel::CellHostName, QString::fromLatin1(s.host));
        m.setCell(m.count() - 1, ResultsModel::CellUser, QString::fromLatin1(s.user));
    }
}

QStringList captions(const ResultsModel& m) {
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.row(i).caption;
    return out;
}

// A scan's changes: addresses with their change, seen times for each
// address given in seen (first, last as "yyyy-MM-ddTHH:mm" local time).
ScanChanges makeChanges(const QList<QPair<QString, HostChange>>& marks,
                        const std::vector<HostSnapshot>& gone = {}) {
    ScanChanges c;
    c.hasPrevious = true;
    for (const auto& [address, change] : marks)
        c.changes.insert(address, change);
    c.gone = gone;
    return c;
}

HostSnapshot goneHost(const QString& address, const QString& name, const QString& mac) {
    HostSnapshot h;
    h.address = address;
    h.alive = true;
    h.workgroup = QStringLiteral("WG");
    h.hostName = name;
    h.mac = mac;
    h.ports = {22, 80};
    return h;
}

QStringList changeTexts(const ResultsModel& m) {
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.data(m.index(i, ResultsModel::ColChange)).toString();
    return out;
}

} // namespace

class TestResultsModel : public QObject {
    Q_OBJECT
private slots:
    void modelContract();
    void appendedRowIsEmpty();
    void addressColumnSort_data();
    void addressColumnSort();
    void clickSequences_data();
    void clickSequences();
    void compareRules();
    void sortKeepsSelectionOnItsRow();
    void removedRowsLeaveTheSelection();
    void removeAllKeepsSortState();
    void tiesOrderedByAddress_data();
    void tiesOrderedByAddress();
    void findByCaption();
    void findEveryRowWithCaption();
    void rowIdsAreStable();
    void clearCellsKeepsRows();
    void markEmptyCellsOnce();
    void probeMarkFollowsTheRow();
    void outOfRangeAccessIsIgnored();
    void captionsKeepTheirText_data();
    void captionsKeepTheirText();
    void equalCellsStaySeparate();
    void captionLookupsFollowEdits();
    void changesMarkTheirRows();
    void goneHostsGetRows_data();
    void goneHostsGetRows();
    void changeColumnSorts_data();
    void changeColumnSorts();
    void conflictsMarkTheirRows();
    void conflictsSortInTheChangeColumn_data();
    void conflictsSortInTheChangeColumn();
    void newScanClearsChanges_data();
    void newScanClearsChanges();
    void seenTimesInTooltip();
    void missingInfoExplained_data();
    void missingInfoExplained();
    void emptyCellsSortLast_data();
    void emptyCellsSortLast();
    void headerMarkFollowsOrder_data();
    void headerMarkFollowsOrder();
    void rowsWaitUntilTheirProbeEnds();
    void cellTextsEachOnce();
    void restoredSortSortsAndMarks();
    void cellNotesFollowTheirRow();
    void rowsInOrderNeedNoNewLayout();
    void hostAddressOfEitherFamily();
    void rowsOfOneMacAreLinked();
};

void TestResultsModel::modelContract() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    fill(m);
    QPersistentModelIndex tracked = m.index(3, 2); // fileserver / bravo
    m.setState(1, HostState::Dead);
    m.setStateDecorations(QStringLiteral("dead"), QStringLiteral("live"));
    for (int c : {0, 2, 2, 3, 0, 5})
        m.sortByColumn(c);
    QVERIFY(tracked.isValid());
    QCOMPARE(tracked.data().toString(), QStringLiteral("bravo"));
    m.deleteRow(2);
    m.deleteRow(0);
    m.deleteRow(m.count() - 1);
    m.clearCells();
    m.resetSort();
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Dead);
    m.clearRows();
    m.removeAll();
    fill(m);
    m.removeAll();
    QCOMPARE(m.rowCount(), 0);
}

void TestResultsModel::appendedRowIsEmpty() {
    ResultsModel m;
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.0"), HostState::Dead);
    QCOMPARE(inserted.count(), 2);
    // Appended at the end, not placed in order.
    QCOMPARE(captions(m), QStringList({"10.0.0.1", "10.0.0.0"}));
    for (int k = 0; k < ResultRow::CellCount; ++k)
        QVERIFY(m.cell(0, k).isEmpty());
    QCOMPARE(m.columnCount(), 10);
    QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP Address"));
    QCOMPARE(m.headerData(4, Qt::Horizontal).toString(), QStringLiteral("MAC Address"));
    QCOMPARE(m.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Vendor"));
    QCOMPARE(m.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Seen By"));
    QCOMPARE(m.headerData(7, Qt::Horizontal).toString(), QStringLiteral("Services"));
    QCOMPARE(m.headerData(8, Qt::Horizontal).toString(), QStringLiteral("Port"));
    QCOMPARE(m.headerData(9, Qt::Horizontal).toString(), QStringLiteral("Change"));
    m.setCell(0, ResultsModel::CellSeenBy, QStringLiteral("echo arp"));
    QCOMPARE(m.data(m.index(0, ResultsModel::ColSeenBy)).toString(), QStringLiteral("echo arp"));
    QCOMPARE(m.data(m.index(0, ResultsModel::ColChange)).toString(), QString());
    QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("10.0.0.1"));
    QCOMPARE(m.data(m.index(0, 0), ResultsModel::StateRole).toInt(), 1);
    QCOMPARE(m.data(m.index(1, 0), ResultsModel::StateRole).toInt(), 0);
    m.setCell(1, ResultsModel::CellPort, QStringLiteral("21,80"));
    QCOMPARE(m.data(m.index(1, ResultsModel::ColPort)).toString(), QStringLiteral("21,80"));
}

void TestResultsModel::addressColumnSort_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("padded fields, not text order")
        << QStringList({"10.0.0.100", "10.0.0.9", "10.0.0.10"}) << 1
        << QStringList({"10.0.0.9", "10.0.0.10", "10.0.0.100"});
    QTest::newRow("second click descends")
        << QStringList({"10.0.0.100", "10.0.0.9", "10.0.0.10"}) << 2
        << QStringList({"10.0.0.100", "10.0.0.10", "10.0.0.9"});
    QTest::newRow("non-addresses first")
        << QStringList({"10.0.0.1", "nas", "9.9.9.9", "10.0.0.300"}) << 1
        << QStringList({"nas", "10.0.0.300", "9.9.9.9", "10.0.0.1"});
    QTest::newRow("non-addresses last when descending")
        << QStringList({"nas", "10.0.0.1", "9.9.9.9"}) << 2
        << QStringList({"10.0.0.1", "9.9.9.9", "nas"});
    QTest::newRow("across all fields")
        << QStringList({"192.168.1.1", "10.200.0.1", "10.20.0.1", "2.0.0.0"}) << 1
        << QStringList({"2.0.0.0", "10.20.0.1", "10.200.0.1", "192.168.1.1"});
}

void TestResultsModel::addressColumnSort() {
    QFETCH(QStringList, rows);
    QFETCH(int, clicks);
    QFETCH(QStringList, expected);
    ResultsModel m;
    for (const QString& r : rows)
        m.appendRow(r, HostState::Alive);
    for (int i = 0; i < clicks; ++i)
        m.sortByColumn(ResultsModel::ColIP);
    QStringList got = captions(m);
    // "nas" and "10.0.0.300" share the empty key; their order is free.
    if (got.size() == 4 && expected.first() == "nas" && got[1] == "nas")
        got.swapItemsAt(0, 1);
    QCOMPARE(got, expected);
}

void TestResultsModel::clickSequences_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("sortColumn");
    // Per column, the direction it reports: '-' never sorted, 'a' ascending,
    // 'd' descending.
    QTest::addColumn<QString>("directions");
    QTest::addColumn<QStringList>("order");

    // The empty cell last whichever the direction.
    const QStringList byHostAsc = {"10.0.0.2", "fileserver", "10.0.0.10", "10.0.0.100", "10.0.0.9"};
    const QStringList byHostDesc = {"10.0.0.100", "10.0.0.10", "fileserver", "10.0.0.2",
                                    "10.0.0.9"};
    const QStringList byUserAsc = {"10.0.0.9", "10.0.0.100", "10.0.0.10", "10.0.0.2", "fileserver"};
    const QStringList byIpAsc = {"fileserver", "10.0.0.2", "10.0.0.9", "10.0.0.10", "10.0.0.100"};

    for (const char* loc : {"C", "en_US", "de_DE"}) {
        auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(loc, name)));
        };
        *row("first click ascends, empty last, case ignored")
            << loc << QList<int>{2} << 2 << "--a-------" << byHostAsc;
        *row("host twice after address sort descends")
            << loc << QList<int>{0, 2, 2} << 2 << "a-d-------" << byHostDesc;
        *row("user then host resumes descending")
            << loc << QList<int>{0, 2, 2, 3, 2} << 2 << "a-da------" << byHostDesc;
        *row("back to user resumes ascending")
            << loc << QList<int>{3, 2, 2, 3} << 3 << "--da------" << byUserAsc;
        *row("address thrice ascends again")
            << loc << QList<int>{0, 0, 0} << 0 << "a---------" << byIpAsc;
    }
}

void TestResultsModel::clickSequences() {
    QFETCH(QString, locale);
    QFETCH(QList<int>, clicks);
    QFETCH(int, sortColumn);
    QFETCH(QString, directions);
    QFETCH(QStringList, order);
    const QLocale saved;
    QLocale::setDefault(QLocale(locale));
    ResultsModel m;
    fill(m);
    QSignalSpy sortSpy(&m, &ResultsModel::sortStateChanged);
    for (int c : clicks)
        m.sortByColumn(c);
    QLocale::setDefault(saved);

    QCOMPARE(sortSpy.count(), clicks.size());
    QCOMPARE(m.sortColumn(), sortColumn);
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        const std::optional<Qt::SortOrder> expected =
            directions[c] == u'a'   ? std::optional(Qt::AscendingOrder)
            : directions[c] == u'd' ? std::optional(Qt::DescendingOrder)
                                    : std::nullopt;
        QCOMPARE(m.sortOrder(c), expected);
        // Only the sort column carries a mark.
        const HeaderMark mark = c != sortColumn                  ? HeaderMark::None
                                : expected == Qt::AscendingOrder ? HeaderMark::Up
                                                                 : HeaderMark::Down;
        QCOMPARE(m.headerMark(c), mark);
    }
    QCOMPARE(captions(m), order);
}

// The rules of the list's sort on one set of rows: addresses in numeric
// order, cells compared without case and equal ones ordered by address
// whatever the direction, empty cells last; a reset leaves no sort state.
void TestResultsModel::compareRules() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char* r : {"10.0.0.10=host-a", "name=", "10.0.0.9=HOST-A"}) {
        const QString text = QString::fromLatin1(r);
        m.appendRow(text.section('=', 0, 0), HostState::Alive);
        m.setCell(m.count() - 1, ResultsModel::CellHostName, text.section('=', 1));
    }
    // Not yet sorted: the rows stay as they came.
    QCOMPARE(captions(m), QStringList({"10.0.0.10", "name", "10.0.0.9"}));

    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(captions(m), QStringList({"name", "10.0.0.9", "10.0.0.10"}));
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(captions(m), QStringList({"10.0.0.10", "10.0.0.9", "name"}));

    m.sortByColumn(ResultsModel::ColHostName);
    QCOMPARE(captions(m), QStringList({"10.0.0.9", "10.0.0.10", "name"}));
    m.sortByColumn(ResultsModel::ColHostName);
    QCOMPARE(captions(m), QStringList({"10.0.0.9", "10.0.0.10", "name"}));

    m.resetSort();
    QCOMPARE(m.sortColumn(), 0);
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        QCOMPARE(m.sortOrder(c), std::nullopt);
        QCOMPARE(m.headerMark(c), HeaderMark::None);
    }
}

// A view's selection is a set of persistent indexes: a sort moves it with
// its rows.
void TestResultsModel::sortKeepsSelectionOnItsRow() {
    ResultsModel m;
    fill(m);
    QItemSelectionModel selection(&m);
    selection.setCurrentIndex(m.index(3, 0), QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows); // fileserver
    m.sortByColumn(ResultsModel::ColHostName);
    // After "alpha"; the empty host name went last.
    QCOMPARE(selection.selectedRows(), QModelIndexList{m.index(1, 0)});
    QCOMPARE(m.row(1).caption, QStringLiteral("fileserver"));
    QCOMPARE(selection.currentIndex().row(), 1);
}

// Rows that go, one at a time, in runs or all at once, leave a view's
// selection; the rows that stay keep theirs.
void TestResultsModel::removedRowsLeaveTheSelection() {
    ResultsModel m;
    for (int i = 0; i < 5; ++i)
        m.appendRow(QStringLiteral("r%1").arg(i), HostState::Alive);
    QItemSelectionModel selection(&m);
    const auto select = [&](int row) {
        selection.select(m.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select(1);
    select(3);
    m.deleteRow(1);
    QCOMPARE(selection.selectedRows(), QModelIndexList{m.index(2, 0)});
    QCOMPARE(m.row(2).caption, QStringLiteral("r3"));
    m.removeAll();
    QVERIFY(!selection.hasSelection());
}

void TestResultsModel::removeAllKeepsSortState() {
    ResultsModel m;
    fill(m);
    m.sortByColumn(ResultsModel::ColHostName);
    m.sortByColumn(ResultsModel::ColHostName);
    m.removeAll();
    QCOMPARE(m.count(), 0);
    QCOMPARE(m.sortColumn(), int(ResultsModel::ColHostName));
    QCOMPARE(m.sortOrder(ResultsModel::ColHostName), Qt::DescendingOrder);
    QCOMPARE(m.headerMark(ResultsModel::ColHostName), HeaderMark::Down);
    // Appended rows are not placed in order; the next click on the column ascends.
    fill(m);
    m.sortByColumn(ResultsModel::ColHostName);
    QCOMPARE(m.sortOrder(ResultsModel::ColHostName), Qt::AscendingOrder);
}

void TestResultsModel::tiesOrderedByAddress_data() {
    // Rows as "caption=host"; clicks on one column; the order expected.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("equal cells in numeric address order")
        << QStringList({"10.0.0.100=N/A", "10.0.0.9=N/A", "10.0.0.10=N/A", "9.0.0.1=N/A"})
        << int(ResultsModel::ColHostName) << 1
        << QStringList({"9.0.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.100"});
    QTest::newRow("descending column, ties still ascending")
        << QStringList({"10.0.0.3=b", "10.0.0.4=a", "10.0.0.1=b", "10.0.0.2=a"})
        << int(ResultsModel::ColHostName) << 2
        << QStringList({"10.0.0.1", "10.0.0.3", "10.0.0.2", "10.0.0.4"});
    QTest::newRow("names after addresses, by text")
        << QStringList({"nas=", "10.0.0.5=", "Backup=", "10.0.0.1="}) << int(ResultsModel::ColUser)
        << 1 << QStringList({"10.0.0.1", "10.0.0.5", "Backup", "nas"});
    QTest::newRow("cells equal but for case")
        << QStringList({"10.0.0.7=Alpha", "10.0.0.3=alpha", "10.0.0.5=ALPHA"})
        << int(ResultsModel::ColHostName) << 1 << QStringList({"10.0.0.3", "10.0.0.5", "10.0.0.7"});
    QTest::newRow("vendor column like the others")
        << QStringList({"10.0.0.4=Intel Corporate", "10.0.0.3=", "10.0.0.2=(random)",
                        "10.0.0.1=intel corporate"})
        << int(ResultsModel::ColVendor) << 1
        << QStringList({"10.0.0.2", "10.0.0.1", "10.0.0.4", "10.0.0.3"});
    QTest::newRow("address column, names among themselves by text")
        << QStringList({"zeta=", "10.0.0.1=", "Alpha=", "10.0.0.300="}) << int(ResultsModel::ColIP)
        << 1 << QStringList({"10.0.0.300", "Alpha", "zeta", "10.0.0.1"});
    QTest::newRow("one address written several ways, by text")
        << QStringList({"10.0.0.01=", "10.0.0.1=", "010.0.0.1=", "10.0.0.0=", "10.0.0.1="})
        << int(ResultsModel::ColIP) << 1
        << QStringList({"10.0.0.0", "010.0.0.1", "10.0.0.01", "10.0.0.1", "10.0.0.1"});
    QTest::newRow("address column descending, names last by text")
        << QStringList({"zeta=", "10.0.0.1=", "Alpha=", "10.0.0.2="}) << int(ResultsModel::ColIP)
        << 2 << QStringList({"10.0.0.2", "10.0.0.1", "Alpha", "zeta"});
    // IPv6 captions as the program writes them sort after every IPv4 one,
    // by number, then zone; one written otherwise is a text like a name.
    const QStringList mixed = {"2001:db8::10=",    "nas=",     "10.0.0.1=",     "2001:db8::9=",
                               "::ffff:10.0.0.1=", "9.9.9.9=", "fe80::1%eth0=", "fe80::1=",
                               "2001:DB8::1=",     "::1=",     "10.0.0.300=",   "fe80::1%eth0="};
    QTest::newRow("address column, IPv6 after IPv4, names first")
        << mixed << int(ResultsModel::ColIP) << 1
        << QStringList({"10.0.0.300", "2001:DB8::1", "nas", "9.9.9.9", "10.0.0.1", "::1",
                        "::ffff:10.0.0.1", "2001:db8::9", "2001:db8::10", "fe80::1", "fe80::1%eth0",
                        "fe80::1%eth0"});
    QTest::newRow("address column descending, IPv6 first, names last")
        << mixed << int(ResultsModel::ColIP) << 2
        << QStringList({"fe80::1%eth0", "fe80::1%eth0", "fe80::1", "2001:db8::10", "2001:db8::9",
                        "::ffff:10.0.0.1", "::1", "10.0.0.1", "9.9.9.9", "10.0.0.300",
                        "2001:DB8::1", "nas"});
    QTest::newRow("equal cells: IPv4, then IPv6, then names")
        << QStringList({"nas=x", "2001:db8::1=x", "10.0.0.5=x", "::1=x", "Backup=x", "1.2.3.4=x",
                        "2001:DB8::2=x"})
        << int(ResultsModel::ColHostName) << 2
        << QStringList(
               {"1.2.3.4", "10.0.0.5", "::1", "2001:db8::1", "2001:DB8::2", "Backup", "nas"});
    QTest::newRow("IPv6 by number, not by text")
        << QStringList({"2001:db8::a=", "2001:db8::1:0=", "2001:db8::ffff=", "2001:db8::9="})
        << int(ResultsModel::ColIP) << 1
        << QStringList({"2001:db8::9", "2001:db8::a", "2001:db8::ffff", "2001:db8::1:0"});
}

void TestResultsModel::tiesOrderedByAddress() {
    QFETCH(QStringList, rows);
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, expected);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const QString& r : rows) {
        m.appendRow(r.section('=', 0, 0), HostState::Alive);
        const QString cell = r.section('=', 1);
        m.setCell(m.count() - 1, ResultsModel::CellHostName, cell);
        m.setCell(m.count() - 1, ResultsModel::CellUser, cell);
        m.setCell(m.count() - 1, ResultsModel::CellVendor, cell);
    }
    for (int i = 0; i < clicks; ++i)
        m.sortByColumn(column);
    QCOMPARE(captions(m), expected);
    // The same every time: sorting by another column and coming back
    // (which resumes this column's direction) gives the same order.
    m.sortByColumn(column == ResultsModel::ColPort ? ResultsModel::ColIP : ResultsModel::ColPort);
    m.sortByColumn(column);
    QCOMPARE(captions(m), expected);
}

void TestResultsModel::findByCaption() {
    ResultsModel m;
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.1")), -1);
    const uint64_t a1 = m.appendRow(QStringLiteral("10.0.0.5"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Alive);
    const uint64_t a2 = m.appendRow(QStringLiteral("10.0.0.5"), HostState::Dead);
    m.appendRow(QStringLiteral("10.0.0.6"), HostState::Alive);
    m.setCell(0, ResultsModel::CellHostName, QStringLiteral("zulu"));
    m.setCell(2, ResultsModel::CellHostName, QStringLiteral("alpha"));

    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.5")), 0);
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.6")), 3);
    // Exact, whole, case-sensitive text.
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.5 ")), -1);
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0")), -1);
    m.appendRow(QStringLiteral("NAS"), HostState::Alive);
    QCOMPARE(m.indexOfCaption(QStringLiteral("nas")), -1);
    QCOMPARE(m.indexOfCaption(QStringLiteral("NAS")), 4);

    // The first duplicate in the current order: after sorting by host name
    // the second-appended 10.0.0.5 ("alpha") leads.
    m.sortByColumn(ResultsModel::ColHostName);
    QCOMPARE(m.row(m.indexOfCaption(QStringLiteral("10.0.0.5"))).id, a2);
    m.sortByColumn(ResultsModel::ColHostName);
    QCOMPARE(m.row(m.indexOfCaption(QStringLiteral("10.0.0.5"))).id, a1);

    // Removal moves the rows after the gap; every lookup follows.
    m.deleteRow(0);
    for (int i = 0; i < m.count(); ++i)
        QCOMPARE(m.indexOfCaption(m.row(i).caption) <= i, true);
    const int first = m.indexOfCaption(QStringLiteral("10.0.0.5"));
    m.deleteRow(first);
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.5")), -1);
    QCOMPARE(m.row(m.indexOfCaption(QStringLiteral("10.0.0.6"))).caption,
             QStringLiteral("10.0.0.6"));
    for (int i = 0; i < m.count(); ++i)
        QCOMPARE(m.indexOfCaption(m.row(i).caption), i);
    m.clearRows();
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.6")), -1);
}

void TestResultsModel::findEveryRowWithCaption() {
    ResultsModel m;
    QVERIFY(m.indexesOfCaption(QStringLiteral("10.0.0.5")).isEmpty());
    const uint64_t a1 = m.appendRow(QStringLiteral("10.0.0.5"), HostState::Dead);
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Dead);
    const uint64_t a2 = m.appendRow(QStringLiteral("10.0.0.5"), HostState::Dead);
    m.appendRow(QStringLiteral("NAS"), HostState::Dead);
    QCOMPARE(m.indexesOfCaption(QStringLiteral("10.0.0.5")), QVector<int>({0, 2}));
    QCOMPARE(m.indexesOfCaption(QStringLiteral("NAS")), QVector<int>({3}));
    // Exact, whole, case-sensitive text.
    QVERIFY(m.indexesOfCaption(QStringLiteral("nas")).isEmpty());
    QVERIFY(m.indexesOfCaption(QStringLiteral("10.0.0.5 ")).isEmpty());

    // In the current order, after a sort and a removal.
    m.setCell(0, ResultsModel::CellHostName, QStringLiteral("zulu"));
    m.setCell(2, ResultsModel::CellHostName, QStringLiteral("alpha"));
    m.sortByColumn(ResultsModel::ColHostName);
    const QVector<int> both = m.indexesOfCaption(QStringLiteral("10.0.0.5"));
    QCOMPARE(both.size(), 2);
    QVERIFY(both[0] < both[1]);
    QCOMPARE(m.row(both[0]).id, a2);
    QCOMPARE(m.row(both[1]).id, a1);
    m.deleteRow(both[0]);
    const QVector<int> one = m.indexesOfCaption(QStringLiteral("10.0.0.5"));
    QCOMPARE(one.size(), 1);
    QCOMPARE(m.row(one[0]).id, a1);
    m.clearRows();
    QVERIFY(m.indexesOfCaption(QStringLiteral("10.0.0.5")).isEmpty());
}

void TestResultsModel::rowIdsAreStable() {
    ResultsModel m;
    QList<uint64_t> ids;
    for (int i = 0; i < 50; ++i)
        ids << m.appendRow(QStringLiteral("10.0.%1.%2").arg(i % 7).arg(50 - i),
                           i % 2 ? HostState::Alive : HostState::Dead);
    QCOMPARE(QSet<uint64_t>(ids.begin(), ids.end()).size(), 50);
    m.sortByColumn(ResultsModel::ColIP);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(m.row(m.indexOfId(ids[i])).id, ids[i]);
    // Remove every third row from the front, checking all lookups each time.
    for (int k = 0; k < 10; ++k) {
        const uint64_t gone = m.row(k * 2).id;
        m.deleteRow(k * 2);
        QCOMPARE(m.indexOfId(gone), -1);
        for (int i = 0; i < m.count(); ++i)
            QCOMPARE(m.indexOfId(m.row(i).id), i);
    }
    m.appendRow(QStringLiteral("10.9.9.9"), HostState::Alive);
    QCOMPARE(m.indexOfId(m.row(m.count() - 1).id), m.count() - 1);
    const uint64_t highest = *std::max_element(ids.begin(), ids.end());
    m.clearRows();
    QCOMPARE(m.indexOfId(ids.first()), -1);
    // Ids are not reused, so a late step cannot hit a new row.
    QVERIFY(m.row(m.indexOfId(m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive))).id >
            highest);
}

void TestResultsModel::clearCellsKeepsRows() {
    ResultsModel m;
    fill(m);
    m.setState(1, HostState::Dead);
    m.setCell(0, ResultsModel::CellPort, QStringLiteral("80"));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.clearCells();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m.count(), 5);
    QCOMPARE(m.state(0), HostState::Alive);
    QCOMPARE(m.state(1), HostState::Dead);
    QCOMPARE(m.row(3).caption, QStringLiteral("fileserver"));
    for (int r = 0; r < m.count(); ++r)
        for (int k = 0; k < ResultRow::CellCount; ++k)
            QVERIFY(m.cell(r, k).isEmpty());
}

// The end of the information sweep marks every cell it left empty, live rows
// one way and dead rows the other, and tells the view once.
void TestResultsModel::markEmptyCellsOnce() {
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Dead);
    m.appendRow(QStringLiteral("10.0.0.3"), HostState::Alive);
    m.setCell(0, ResultsModel::CellHostName, QStringLiteral("alpha"));
    m.setCell(2, ResultsModel::CellPort, QStringLiteral("22"));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.markEmptyCells(ResultsModel::CellWorkGroup, ResultsModel::CellMac, QStringLiteral("N/A"),
                     QStringLiteral("N/S"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m.cell(0, ResultsModel::CellWorkGroup), QStringLiteral("N/A"));
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QStringLiteral("alpha"));
    QCOMPARE(m.cell(1, ResultsModel::CellMac), QStringLiteral("N/S"));
    QCOMPARE(m.cell(2, ResultsModel::CellUser), QStringLiteral("N/A"));
    // Cells outside the span stay as they were.
    QCOMPARE(m.cell(0, ResultsModel::CellVendor), QString());
    QCOMPARE(m.cell(2, ResultsModel::CellPort), QStringLiteral("22"));
    m.markEmptyCells(ResultsModel::CellWorkGroup, ResultsModel::CellMac, QStringLiteral("N/A"),
                     QStringLiteral("N/S"));
    QCOMPARE(changed.count(), 1);
}

// A block host ending in .0 or .255 keeps its mark through a new scan's
// clearing of the cells and through sorting.
void TestResultsModel::probeMarkFollowsTheRow() {
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.1.0"), HostState::Dead, true);
    m.appendRow(QStringLiteral("10.0.0.255"), HostState::Dead, false);
    m.appendRow(QStringLiteral("10.0.0.7"), HostState::Dead);
    m.clearCells();
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(m.caption(0), QStringLiteral("10.0.0.7"));
    QCOMPARE(m.caption(2), QStringLiteral("10.0.1.0"));
    QVERIFY(!m.probeDespiteEnding(0));
    QVERIFY(!m.probeDespiteEnding(1));
    QVERIFY(m.probeDespiteEnding(2));
    QVERIFY(m.row(2).probeDespiteEnding);
}

void TestResultsModel::outOfRangeAccessIsIgnored() {
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setCell(0, ResultRow::CellCount, QStringLiteral("x"));
    m.setCell(1, 0, QStringLiteral("x"));
    m.setCell(-1, 0, QStringLiteral("x"));
    m.setState(3, HostState::Alive);
    m.deleteRow(1);
    m.deleteRow(-1);
    m.sortByColumn(ResultsModel::ColumnCount);
    m.sortByColumn(-1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m.cell(0, ResultRow::CellCount), QString());
    QCOMPARE(m.cell(0, -1), QString());
    QCOMPARE(m.cell(4, 0), QString());
    QCOMPARE(m.count(), 1);
    QCOMPARE(m.sortOrder(0), std::nullopt);
}

void TestResultsModel::captionsKeepTheirText_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sameAddress");
    QTest::newRow("address") << "10.0.0.1"
                             << "010.0.0.1";
    QTest::newRow("lowest") << "0.0.0.0"
                            << "0.0.0.00";
    QTest::newRow("highest") << "255.255.255.255"
                             << "255.255.255.0255";
    QTest::newRow("leading zero") << "010.0.0.1"
                                  << "10.0.0.1";
    QTest::newRow("leading zero, last field") << "10.0.0.01"
                                              << "10.0.0.1";
    QTest::newRow("zero field written twice") << "10.00.0.1"
                                              << "10.0.0.1";
    QTest::newRow("blank before") << " 10.0.0.1"
                                  << "10.0.0.1";
    QTest::newRow("blank after") << "10.0.0.1 "
                                 << "10.0.0.1";
    QTest::newRow("field above 255") << "10.0.0.256"
                                     << "10.0.1.0";
    QTest::newRow("three fields") << "10.0.1"
                                  << "10.0.0.1";
    QTest::newRow("trailing dot") << "10.0.0.1."
                                  << "10.0.0.1";
    QTest::newRow("host name") << "fileserver"
                               << "FileServer";
    QTest::newRow("empty") << ""
                           << " ";
}

void TestResultsModel::captionsKeepTheirText() {
    QFETCH(QString, caption);
    QFETCH(QString, sameAddress);
    ResultsModel m;
    m.appendRow(QStringLiteral("10.9.9.9"), HostState::Alive);
    const uint64_t id = m.appendRow(caption, HostState::Alive);
    QCOMPARE(m.caption(1), caption);
    QCOMPARE(m.row(1).caption, caption);
    QCOMPARE(m.rowId(1), id);
    QCOMPARE(m.data(m.index(1, ResultsModel::ColIP)).toString(), caption);
    QCOMPARE(m.indexOfCaption(caption), 1);
    // Found by its exact text only, not by another writing of its address.
    QCOMPARE(m.indexOfCaption(sameAddress), -1);
    m.appendRow(sameAddress, HostState::Dead);
    QCOMPARE(m.indexesOfCaption(caption), QVector<int>({1}));
    QCOMPARE(m.indexesOfCaption(sameAddress), QVector<int>({2}));
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(m.caption(m.indexOfId(id)), caption);
}

void TestResultsModel::equalCellsStaySeparate() {
    ResultsModel m;
    for (int i = 0; i < 4; ++i)
        m.appendRow(QStringLiteral("10.0.0.%1").arg(i + 1), HostState::Alive);
    m.appendRow(QStringLiteral("fileserver"), HostState::Alive);
    for (int r = 0; r < m.count(); ++r)
        for (int k = 0; k < ResultRow::CellCount; ++k)
            m.setCell(r, k, QStringLiteral("N/A"));
    // Changing one cell leaves every other cell with the same text alone.
    m.setCell(1, ResultsModel::CellHostName, QStringLiteral("nas"));
    QCOMPARE(m.cell(1, ResultsModel::CellHostName), QStringLiteral("nas"));
    QCOMPARE(m.cell(0, ResultsModel::CellHostName), QStringLiteral("N/A"));
    QCOMPARE(m.cell(1, ResultsModel::CellUser), QStringLiteral("N/A"));
    // A text no cell holds any more can make way for another; the rest keep theirs.
    m.setCell(1, ResultsModel::CellHostName, QString());
    m.deleteRow(m.indexOfCaption(QStringLiteral("fileserver")));
    m.setCell(2, ResultsModel::CellPort, QStringLiteral("22,80"));
    m.appendRow(QStringLiteral("printer"), HostState::Dead);
    QCOMPARE(m.indexOfCaption(QStringLiteral("fileserver")), -1);
    QCOMPARE(m.indexOfCaption(QStringLiteral("printer")), 4);
    QCOMPARE(m.indexOfCaption(QStringLiteral("22,80")), -1);
    QCOMPARE(m.cell(1, ResultsModel::CellHostName), QString());
    QCOMPARE(m.cell(2, ResultsModel::CellPort), QStringLiteral("22,80"));
    QCOMPARE(m.cell(3, ResultsModel::CellPort), QStringLiteral("N/A"));
    QCOMPARE(m.cell(4, ResultsModel::CellPort), QString());
    m.clearCells();
    m.setCell(0, ResultsModel::CellMac, QStringLiteral("N/A"));
    QCOMPARE(m.cell(0, ResultsModel::CellMac), QStringLiteral("N/A"));
    QCOMPARE(m.cell(3, ResultsModel::CellMac), QString());
    QCOMPARE(m.caption(4), QStringLiteral("printer"));
}

// Appends, removals, sorts and cell edits in a seeded random order, each
// followed by every caption lookup checked against a walk over the rows.
void TestResultsModel::captionLookupsFollowEdits() {
    const QStringList pool = {
        "10.0.0.1",  "10.0.0.2", "10.0.1.1",    "10.0.0.01",    "nas",         "NAS",         "",
        "192.0.2.9", "printer",  "2001:db8::1", "fe80::1%eth0", "2001:DB8::1", "fe80::1%eth1"};
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::mt19937 rng(2024);
    for (int step = 0; step < 1500; ++step) {
        const unsigned what = rng() % 10;
        if (what < 5 || m.count() == 0) {
            m.appendRow(pool[int(rng() % pool.size())],
                        rng() % 2 ? HostState::Alive : HostState::Dead);
        } else if (what < 8) {
            m.deleteRow(int(rng() % unsigned(m.count())));
        } else if (what == 8) {
            m.sortByColumn(int(rng() % ResultsModel::ColumnCount));
        } else {
            m.setCell(int(rng() % unsigned(m.count())), int(rng() % ResultRow::CellCount),
                      pool[int(rng() % pool.size())]);
        }
        if (step % 100 == 99)
            m.clearRows();
        for (const QString& caption : pool) {
            QVector<int> expected;
            for (int i = 0; i < m.count(); ++i)
                if (m.caption(i) == caption)
                    expected << i;
            QCOMPARE(m.indexesOfCaption(caption), expected);
            QCOMPARE(m.indexOfCaption(caption), expected.isEmpty() ? -1 : expected.first());
        }
        for (int i = 0; i < m.count(); ++i) {
            QCOMPARE(m.indexOfId(m.rowId(i)), i);
            // The address read when the row came stays the row's.
            const std::optional<IpAddress> own = IpAddress::fromCanonical(m.caption(i));
            QVERIFY(m.captionAddress(i) == own);
            QVERIFY(m.hostAddress(i) == own);
        }
    }
}

// Alive rows take their change; the Change column and the change role say
// it; a dead row is never new or changed.
void TestResultsModel::changesMarkTheirRows() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.3"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.4"), HostState::Dead);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.applyChanges(makeChanges({{"10.0.0.1", HostChange::New},
                                {"10.0.0.3", HostChange::Changed},
                                {"10.0.0.4", HostChange::New}}));
    // One announcement for the whole list.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changeTexts(m), QStringList({"New", "", "Changed", ""}));
    QCOMPARE(m.change(0), HostChange::New);
    QCOMPARE(m.change(3), HostChange::None);
    QCOMPARE(m.data(m.index(2, ResultsModel::ColHostName), ResultsModel::ChangeRole).toInt(),
             int(HostChange::Changed));
    QCOMPARE(m.row(2).change, HostChange::Changed);
    QVERIFY(m.hasChanges());
    // Only gone rows are grey.
    m.setGoneStyle(QStringLiteral("grey"), QStringLiteral("gone picture"));
    for (int r = 0; r < m.count(); ++r)
        QVERIFY(!m.data(m.index(r, 1), Qt::ForegroundRole).isValid());
}

void TestResultsModel::goneHostsGetRows_data() {
    QTest::addColumn<bool>("deadRowShown");
    QTest::newRow("no row: one appended") << false;
    QTest::newRow("dead row: marked") << true;
}

// A host that went away gets a row of its own, as the previous scan saw it,
// unless the list shows it already as a dead row, which is then marked.
void TestResultsModel::goneHostsGetRows() {
    QFETCH(bool, deadRowShown);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.setGoneStyle(QStringLiteral("grey"), QStringLiteral("gone picture"));
    m.setStateDecorations(QStringLiteral("dead"), QStringLiteral("live"));
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    if (deadRowShown)
        m.appendRow(QStringLiteral("10.0.0.7"), HostState::Dead);
    // A host that answers now is not gone, whatever the history says.
    m.applyChanges(makeChanges({}, {goneHost("10.0.0.7", "printer", "00:11:22:33:44:55"),
                                    goneHost("10.0.0.1", "alive", "")}));
    QCOMPARE(m.count(), 2);
    QCOMPARE(m.change(0), HostChange::None);
    QCOMPARE(m.change(1), HostChange::Gone);
    QCOMPARE(m.isGoneRow(1), !deadRowShown);
    QCOMPARE(m.caption(1), QStringLiteral("10.0.0.7"));
    QCOMPARE(m.state(1), HostState::Dead);
    QCOMPARE(m.data(m.index(1, ResultsModel::ColChange)).toString(), QStringLiteral("Gone"));
    QCOMPARE(m.data(m.index(1, 0), Qt::DecorationRole).toString(), QStringLiteral("gone picture"));
    QCOMPARE(m.data(m.index(0, 0), Qt::DecorationRole).toString(), QStringLiteral("live"));
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        QCOMPARE(m.data(m.index(1, c), Qt::ForegroundRole).toString(), QStringLiteral("grey"));
        QVERIFY(!m.data(m.index(0, c), Qt::ForegroundRole).isValid());
    }
    const QString name = deadRowShown ? QString() : QStringLiteral("printer");
    QCOMPARE(m.cell(1, ResultsModel::CellHostName), name);
    if (!deadRowShown) {
        QCOMPARE(m.cell(1, ResultsModel::CellWorkGroup), QStringLiteral("WG"));
        QCOMPARE(m.cell(1, ResultsModel::CellMac), QStringLiteral("00:11:22:33:44:55"));
        QCOMPARE(m.cell(1, ResultsModel::CellPort), QStringLiteral("22,80"));
        // The history keeps no word of how a host was found.
        QCOMPARE(m.cell(1, ResultsModel::CellSeenBy), QString());
        QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.7")), 1);
    }
}

void TestResultsModel::changeColumnSorts_data() {
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("order");
    // Ties by address, ascending whatever the direction; unmarked rows last.
    QTest::newRow("ascending") << 1 << QStringList{"10.0.0.5",  "10.0.0.3", "10.0.0.1",
                                                   "10.0.0.10", "10.0.0.2", "10.0.0.9"};
    QTest::newRow("descending") << 2 << QStringList{"10.0.0.1", "10.0.0.10", "10.0.0.3",
                                                    "10.0.0.5", "10.0.0.2",  "10.0.0.9"};
}

void TestResultsModel::changeColumnSorts() {
    QFETCH(int, clicks);
    QFETCH(QStringList, order);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char* a : {"10.0.0.10", "10.0.0.9", "10.0.0.5", "10.0.0.2", "10.0.0.1"})
        m.appendRow(QString::fromLatin1(a), HostState::Alive);
    m.applyChanges(makeChanges({{"10.0.0.10", HostChange::New},
                                {"10.0.0.5", HostChange::Changed},
                                {"10.0.0.1", HostChange::New}},
                               {goneHost("10.0.0.3", "old", "")}));
    QPersistentModelIndex gone = m.index(m.indexOfCaption(QStringLiteral("10.0.0.3")), 0);
    for (int i = 0; i < clicks; ++i)
        m.sortByColumn(ResultsModel::ColChange);
    QCOMPARE(captions(m), order);
    QCOMPARE(m.headerMark(ResultsModel::ColChange),
             clicks == 1 ? HeaderMark::Up : HeaderMark::Down);
    QCOMPARE(gone.data().toString(), QStringLiteral("10.0.0.3"));
    QCOMPARE(m.change(gone.row()), HostChange::Gone);
}

// More than one MAC answered for an address: the Change column says so in
// place of the change, and the MAC and Change tooltips name every MAC. The
// mark stays through the scan's changes and goes with the cells.
void TestResultsModel::conflictsMarkTheirRows() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        m.appendRow(QString::fromLatin1(a), HostState::Alive);
    const QStringList macs{"02:00:00:00:00:01", "02:00:00:00:00:02"};
    const QString line = QStringLiteral("Address conflict: 02:00:00:00:00:01, 02:00:00:00:00:02");
    m.setCell(1, ResultsModel::CellMac, macs.first());
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setConflict(1, macs);
    QCOMPARE(changed.count(), 1);
    m.setConflict(1, macs); // the same again: no announcement
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m.conflictMacs(1), macs);
    QVERIFY(m.hasConflict(1));
    QVERIFY(!m.hasConflict(0));
    QCOMPARE(m.conflictMacs(0), QStringList());
    QCOMPARE(m.conflictCount(), 1);
    QCOMPARE(changeTexts(m), QStringList({"", "Conflict", ""}));
    QCOMPARE(m.changeColumnText(1), QStringLiteral("Conflict"));
    QCOMPARE(m.data(m.index(1, ResultsModel::ColIP), ResultsModel::ConflictRole).toBool(), true);
    QCOMPARE(m.data(m.index(0, ResultsModel::ColIP), ResultsModel::ConflictRole).toBool(), false);
    QCOMPARE(m.data(m.index(1, ResultsModel::ColChange), Qt::ToolTipRole).toString(), line);
    // The MAC cell keeps its text, the conflict below it.
    QCOMPARE(m.data(m.index(1, ResultsModel::ColMac)).toString(), macs.first());
    QCOMPARE(m.data(m.index(1, ResultsModel::ColMac), Qt::ToolTipRole).toString(),
             macs.first() + u'\n' + line);
    QVERIFY(!m.data(m.index(1, ResultsModel::ColHostName), Qt::ToolTipRole)
                 .toString()
                 .contains(QStringLiteral("conflict")));
    QVERIFY(!m.data(m.index(0, ResultsModel::ColMac), Qt::ToolTipRole)
                 .toString()
                 .contains(QStringLiteral("conflict")));

    // The scan's changes arrive after the sweep: the conflict stays, shown
    // over the row's change, which is still there to read.
    m.applyChanges(makeChanges({{"10.0.0.2", HostChange::New}, {"10.0.0.3", HostChange::New}}));
    QCOMPARE(changeTexts(m), QStringList({"", "Conflict", "New"}));
    QCOMPARE(m.change(1), HostChange::New);
    QCOMPARE(m.conflictMacs(1), macs);

    m.setConflict(1, {});
    QCOMPARE(changeTexts(m), QStringList({"", "New", "New"}));
    QCOMPARE(m.conflictCount(), 0);

    m.setConflict(0, macs);
    m.setConflict(2, macs);
    m.deleteRow(0);
    QCOMPARE(m.conflictCount(), 1);
    QVERIFY(m.hasConflict(1));
    // Another row in the deleted one's place has none of its mark.
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    QVERIFY(!m.hasConflict(m.count() - 1));
    m.clearCells();
    QCOMPARE(m.conflictCount(), 0);
    QCOMPARE(changeTexts(m), QStringList({"", "", ""}));
    m.setConflict(0, macs);
    m.clearRows();
    QCOMPARE(m.conflictCount(), 0);
    // Rows that are not there take nothing.
    m.setConflict(0, macs);
    m.setConflict(-1, macs);
    QCOMPARE(m.conflictCount(), 0);
}

void TestResultsModel::conflictsSortInTheChangeColumn_data() {
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("order");
    // "Changed", "Conflict", "Gone", "New" as the texts collate; ties by
    // address; unmarked rows last in either direction.
    QTest::newRow("ascending") << 1 << QStringList{"10.0.0.5", "10.0.0.2", "10.0.0.9",
                                                   "10.0.0.3", "10.0.0.1", "10.0.0.4"};
    QTest::newRow("descending") << 2 << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.2",
                                                    "10.0.0.9", "10.0.0.5", "10.0.0.4"};
}

void TestResultsModel::conflictsSortInTheChangeColumn() {
    QFETCH(int, clicks);
    QFETCH(QStringList, order);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char* a : {"10.0.0.9", "10.0.0.5", "10.0.0.4", "10.0.0.2", "10.0.0.1"})
        m.appendRow(QString::fromLatin1(a), HostState::Alive);
    m.applyChanges(makeChanges({{"10.0.0.5", HostChange::Changed},
                                {"10.0.0.1", HostChange::New},
                                {"10.0.0.9", HostChange::New}},
                               {goneHost("10.0.0.3", "old", "")}));
    // A new host whose address two adapters answered for sorts as a conflict.
    m.setConflict(m.indexOfCaption(QStringLiteral("10.0.0.9")),
                  {"02:00:00:00:00:01", "02:00:00:00:00:02"});
    m.setConflict(m.indexOfCaption(QStringLiteral("10.0.0.2")),
                  {"02:00:00:00:00:03", "02:00:00:00:00:04"});
    for (int i = 0; i < clicks; ++i)
        m.sortByColumn(ResultsModel::ColChange);
    QCOMPARE(captions(m), order);
    const HeaderMark mark = clicks == 1 ? HeaderMark::Up : HeaderMark::Down;
    QCOMPARE(m.headerMark(ResultsModel::ColChange), mark);
    // A conflict that keeps the order keeps the mark; one that breaks it
    // takes the mark away.
    m.setConflict(m.indexOfCaption(QStringLiteral("10.0.0.2")),
                  {"02:00:00:00:00:03", "02:00:00:00:00:05"});
    QCOMPARE(m.headerMark(ResultsModel::ColChange), mark);
    m.setConflict(m.indexOfCaption(QStringLiteral("10.0.0.4")),
                  {"02:00:00:00:00:06", "02:00:00:00:00:07"});
    QCOMPARE(m.headerMark(ResultsModel::ColChange), HeaderMark::None);
}

void TestResultsModel::newScanClearsChanges_data() {
    QTest::addColumn<bool>("customList");
    QTest::newRow("range: rows cleared") << false;
    QTest::newRow("custom list: cells cleared") << true;
}

// A new scan starts with no marks: a range scan clears the list, a custom
// list's scan its cells, and the rows added for gone hosts go either way;
// a list row that was marked gone stays, unmarked.
void TestResultsModel::newScanClearsChanges() {
    QFETCH(bool, customList);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Dead);
    ScanChanges c = makeChanges({{"10.0.0.1", HostChange::New}},
                                {goneHost("10.0.0.2", "a", ""), goneHost("10.0.0.3", "b", ""),
                                 goneHost("10.0.0.0", "c", "")});
    c.seen.insert(QStringLiteral("10.0.0.1"),
                  {QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()});
    m.applyChanges(c);
    QCOMPARE(m.count(), 4);
    // Gone rows mixed in among the others by a sort go too.
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(captions(m), QStringList({"10.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QItemSelectionModel selection(&m);
    selection.select(m.index(m.indexOfCaption(QStringLiteral("10.0.0.3")), 0),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (customList)
        m.clearCells();
    else
        m.clearRows();
    // The gone row's selection went with it.
    QVERIFY(!selection.hasSelection());
    QVERIFY(!m.hasChanges());
    if (customList) {
        QCOMPARE(captions(m), QStringList({"10.0.0.1", "10.0.0.2"}));
        QCOMPARE(changeTexts(m), QStringList({"", ""}));
        QVERIFY(!m.seen(0));
        QCOMPARE(m.data(m.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.3")), -1);
    } else {
        QCOMPARE(m.count(), 0);
    }
    // Applying twice leaves the marks of the second only.
    m.appendRow(QStringLiteral("10.0.0.9"), HostState::Dead);
    m.applyChanges(makeChanges({}, {goneHost("10.0.0.8", "x", "")}));
    m.applyChanges(makeChanges({}, {goneHost("10.0.0.7", "y", "")}));
    QCOMPARE(m.indexOfCaption(QStringLiteral("10.0.0.8")), -1);
    QCOMPARE(m.change(m.indexOfCaption(QStringLiteral("10.0.0.7"))), HostChange::Gone);
}

// A host the history has seen shows when, in local time, after the cell's
// own text; a changed host also the MAC it had.
void TestResultsModel::seenTimesInTooltip() {
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    m.setCell(0, ResultsModel::CellHostName, QStringLiteral("alpha"));
    const QDateTime first = QDateTime(QDate(2026, 12, 16), QTime(10, 42), Qt::LocalTime);
    const QDateTime last = QDateTime(QDate(2026, 12, 17), QTime(8, 5), Qt::LocalTime);
    ScanChanges c = makeChanges({{"10.0.0.1", HostChange::Changed}});
    c.seen.insert(QStringLiteral("10.0.0.1"), {first.toUTC(), last.toUTC()});
    c.previousMac.insert(QStringLiteral("10.0.0.1"), QStringLiteral("00:00:00:00:00:01"));
    m.applyChanges(c);
    const QString seen =
        QStringLiteral("First seen: 2026-12-16 10:42  Last seen: 2026-12-17 08:05\n"
                       "Previous MAC: 00:00:00:00:00:01");
    QCOMPARE(m.data(m.index(0, ResultsModel::ColHostName), Qt::ToolTipRole).toString(),
             QStringLiteral("alpha\n") + seen);
    QCOMPARE(m.data(m.index(0, ResultsModel::ColUser), Qt::ToolTipRole).toString(), seen);
    QCOMPARE(m.data(m.index(0, 0), ResultsModel::SeenTextRole).toString(), seen);
    QCOMPARE(m.seen(0)->firstSeen, first.toUTC());
    // Unseen: the cell's text alone.
    QCOMPARE(m.data(m.index(1, 0), Qt::ToolTipRole).toString(), QStringLiteral("10.0.0.2"));
    QVERIFY(!m.seen(1));
}

void TestResultsModel::missingInfoExplained_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("tipStart");
    QTest::newRow("live host, no answer") << 1 << "N/A"
                                          << "N/A: not available";
    QTest::newRow("host not live") << 0 << "N/S"
                                   << "N/S: not scanned";
    QTest::newRow("a real name") << 1 << "alpha"
                                 << "alpha";
    QTest::newRow("N/A inside a name") << 1 << "N/A-box"
                                       << "N/A-box";
}

// The cell keeps its short mark; its tooltip says what the mark means.
void TestResultsModel::missingInfoExplained() {
    QFETCH(int, state);
    QFETCH(QString, cell);
    QFETCH(QString, tipStart);
    ResultsModel m;
    m.appendRow(QStringLiteral("10.0.0.1"), state == 1 ? HostState::Alive : HostState::Dead);
    m.setCell(0, ResultsModel::CellUser, cell);
    const QModelIndex i = m.index(0, ResultsModel::ColUser);
    QCOMPARE(m.data(i, Qt::DisplayRole).toString(), cell);
    const QString tip = m.data(i, Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(tipStart), qPrintable(tip));
    if (tipStart == cell)
        QCOMPARE(tip, cell);
    else
        QVERIFY2(tip.size() > tipStart.size() + 20, qPrintable(tip));
}

void TestResultsModel::emptyCellsSortLast_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("expected");
    // Rows as "caption=cell"; the cell goes into every text column.
    for (const auto& [column, name] : {std::pair{int(ResultsModel::ColVendor), "vendor"},
                                       std::pair{int(ResultsModel::ColPort), "port"},
                                       std::pair{int(ResultsModel::ColHostName), "host name"},
                                       std::pair{int(ResultsModel::ColWorkGroup), "workgroup"}}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 ascending").arg(name)))
            << column << 1 << QStringList({"10.0.0.2", "10.0.0.4", "10.0.0.1", "10.0.0.3"});
        QTest::newRow(qPrintable(QStringLiteral("%1 descending").arg(name)))
            << column << 2 << QStringList({"10.0.0.4", "10.0.0.2", "10.0.0.1", "10.0.0.3"});
    }
}

// Empty cells come last in either direction, in every column alike.
void TestResultsModel::emptyCellsSortLast() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, expected);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char* r : {"10.0.0.1=", "10.0.0.2=Apple", "10.0.0.3=", "10.0.0.4=zyxel"}) {
        const QString text = QString::fromLatin1(r);
        m.appendRow(text.section('=', 0, 0), HostState::Alive);
        for (int k = 0; k < ResultRow::CellCount; ++k)
            m.setCell(m.count() - 1, k, text.section('=', 1));
    }
    for (int i = 0; i < clicks; ++i)
        m.sortByColumn(column);
    QCOMPARE(captions(m), expected);
}

void TestResultsModel::headerMarkFollowsOrder_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("marked");
    const int ip = ResultsModel::ColIP;
    const int host = ResultsModel::ColHostName;
    QTest::newRow("address appended in place") << ip << 1 << "append 10.0.0.9" << true;
    QTest::newRow("address appended before others") << ip << 1 << "append 10.0.0.0" << false;
    QTest::newRow("descending, appended in place") << ip << 2 << "append 10.0.0.0" << true;
    QTest::newRow("descending, appended out of place") << ip << 2 << "append 10.0.0.9" << false;
    QTest::newRow("host cell changed out of order") << host << 1 << "cell 0 zulu" << false;
    QTest::newRow("host cell changed, order holds") << host << 1 << "cell 0 aaa" << true;
    QTest::newRow("other column's cell changed") << host << 1 << "user 0 zulu" << true;
    QTest::newRow("row removed") << host << 1 << "delete 1" << true;
    QTest::newRow("empty cells marked") << host << 1 << "mark" << false;
    QTest::newRow("cells cleared") << host << 2 << "clear cells" << false;
    QTest::newRow("address sort, cells cleared") << ip << 1 << "clear cells" << true;
}

// After a sort the header mark stays exactly while the rows stand in the
// sort's order; the column keeps its direction either way.
void TestResultsModel::headerMarkFollowsOrder() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QString, step);
    QFETCH(bool, marked);
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const char* rows[][2] = {
        {"10.0.0.1", "alpha"}, {"10.0.0.2", "bravo"}, {"10.0.0.3", ""}, {"10.0.0.4", "delta"}};
    for (const auto& r : rows) {
        m.appendRow(QString::fromLatin1(r[0]), HostState::Alive);
        m.setCell(m.count() - 1, ResultsModel::CellHostName, QString::fromLatin1(r[1]));
    }
    for (int i = 0; i < clicks; ++i)
        m.sortByColumn(column);
    QVERIFY(m.headerMark(column) != HeaderMark::None);
    QSignalSpy sortSpy(&m, &ResultsModel::sortStateChanged);
    const QStringList words = step.split(' ');
    if (words[0] == "append")
        m.appendRow(words[1], HostState::Dead);
    else if (words[0] == "cell")
        m.setCell(words[1].toInt(), ResultsModel::CellHostName, words[2]);
    else if (words[0] == "user")
        m.setCell(words[1].toInt(), ResultsModel::CellUser, words[2]);
    else if (words[0] == "delete")
        m.deleteRow(words[1].toInt());
    else if (words[0] == "mark")
        m.markEmptyCells(ResultsModel::CellWorkGroup, ResultsModel::CellMac, "aa", "aa");
    else
        m.clearCells();
    QCOMPARE(m.headerMark(column) != HeaderMark::None, marked);
    QCOMPARE(sortSpy.count(), marked ? 0 : 1);
    QCOMPARE(m.sortColumn(), column);
    QCOMPARE(m.sortOrder(column), clicks == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// What a column holds, each text once; marks written in bulk are texts like
// any other (a cell set later takes its place, the mark stays for the rest).
void TestResultsModel::cellTextsEachOnce() {
    ResultsModel m;
    for (int n = 1; n <= 4; ++n)
        m.appendRow(QStringLiteral("10.0.0.%1").arg(n), n % 2 ? HostState::Alive : HostState::Dead);
    m.setCell(1, ResultsModel::CellHostName, QStringLiteral("beta"));
    auto sorted = [&](int k) {
        QStringList texts = m.cellTexts(k);
        texts.sort();
        return texts;
    };
    QCOMPARE(sorted(ResultsModel::CellHostName), QStringList({"", "beta"}));
    m.markEmptyCells(ResultsModel::CellWorkGroup, ResultsModel::CellMac, "N/A", "N/S");
    QCOMPARE(sorted(ResultsModel::CellWorkGroup), QStringList({"N/A", "N/S"}));
    QCOMPARE(sorted(ResultsModel::CellHostName), QStringList({"N/A", "N/S", "beta"}));
    QCOMPARE(sorted(ResultsModel::CellVendor), QStringList({""}));
    for (int r = 0; r < m.count(); ++r)
        m.setCell(r, ResultsModel::CellUser, QStringLiteral("u"));
    QCOMPARE(sorted(ResultsModel::CellUser), QStringList({"u"}));
    QCOMPARE(sorted(ResultsModel::CellWorkGroup), QStringList({"N/A", "N/S"}));
    QCOMPARE(m.cell(0, ResultsModel::CellWorkGroup), QStringLiteral("N/A"));
    QCOMPARE(m.cell(1, ResultsModel::CellWorkGroup), QStringLiteral("N/S"));
    m.clearCells();
    QCOMPARE(sorted(ResultsModel::CellWorkGroup), QStringList({""}));
    QVERIFY(m.cellTexts(ResultRow::CellCount).isEmpty());
}

// A row without an answer waits until its probe has ended; only then is it
// shown as dead. A live row never waits.
void TestResultsModel::rowsWaitUntilTheirProbeEnds() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.setStateDecorations(QStringLiteral("dead"), QStringLiteral("live"));
    m.setWaitingDecoration(QStringLiteral("waiting"));
    m.appendRow(QStringLiteral("10.0.0.1"), HostState::Dead);
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.3"), HostState::Dead);
    auto picture = [&](int r) { return m.data(m.index(r, 0), Qt::DecorationRole).toString(); };
    QCOMPARE(picture(0), QStringLiteral("waiting"));
    QVERIFY(m.isWaiting(0));
    QVERIFY(m.data(m.index(0, 0), ResultsModel::WaitingRole).toBool());
    QCOMPARE(picture(1), QStringLiteral("live"));
    QVERIFY(!m.isWaiting(1));
    QCOMPARE(m.aliveCount(), 1);

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setWaiting(0, false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(picture(0), QStringLiteral("dead"));
    QCOMPARE(m.state(0), HostState::Dead);
    // An answer ends the wait; a live row cannot wait again.
    m.setState(2, HostState::Alive);
    QVERIFY(!m.isWaiting(2));
    m.setWaiting(2, true);
    QCOMPARE(picture(2), QStringLiteral("live"));
    QCOMPARE(m.aliveCount(), 2);
    // A dead row probed again waits again.
    m.setWaiting(0, true);
    QCOMPARE(picture(0), QStringLiteral("waiting"));
    m.deleteRow(1);
    QCOMPARE(m.aliveCount(), 1);
    m.setState(0, HostState::Alive);
    m.setState(0, HostState::Dead);
    QCOMPARE(m.aliveCount(), 1);
    // The whole list at once: the rows without an answer wait, in one change.
    m.appendRow(QStringLiteral("10.0.0.4"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.5"), HostState::Dead);
    for (int r = 0; r < m.count(); ++r)
        m.setWaiting(r, false);
    changed.clear();
    m.setEveryRowWaiting();
    QCOMPARE(changed.count(), 1);
    QList<bool> waiting;
    for (int r = 0; r < m.count(); ++r)
        waiting << m.isWaiting(r);
    QCOMPARE(waiting, QList<bool>({true, false, false, true}));
    m.setEveryRowWaiting();
    QCOMPARE(changed.count(), 1);
    m.clearRows();
    QCOMPARE(m.aliveCount(), 0);
}

void TestResultsModel::restoredSortSortsAndMarks() {
    ResultsModel m;
    fill(m);
    QSignalSpy sortSpy(&m, &ResultsModel::sortStateChanged);
    m.restoreSort(ResultsModel::ColHostName, Qt::DescendingOrder);
    QCOMPARE(sortSpy.count(), 1);
    QCOMPARE(m.sortColumn(), int(ResultsModel::ColHostName));
    QCOMPARE(m.sortOrder(ResultsModel::ColHostName), Qt::DescendingOrder);
    QCOMPARE(m.headerMark(ResultsModel::ColHostName), HeaderMark::Down);
    QCOMPARE(captions(m),
             QStringList({"10.0.0.100", "10.0.0.10", "fileserver", "10.0.0.2", "10.0.0.9"}));
    // Clicks go on from there.
    m.sortByColumn(ResultsModel::ColHostName);
    QCOMPARE(m.sortOrder(ResultsModel::ColHostName), Qt::AscendingOrder);
    // What is no sort changes nothing.
    m.restoreSort(99, Qt::AscendingOrder);
    QCOMPARE(m.sortColumn(), int(ResultsModel::ColHostName));
}

// A note stays with its row and cell through sorting, goes with its row, and
// goes with every note when a new scan clears the cells.
void TestResultsModel::cellNotesFollowTheirRow() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.appendRow(QStringLiteral("10.0.0.9"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    m.appendRow(QStringLiteral("10.0.0.5"), HostState::Alive);
    m.setCell(0, ResultsModel::CellMac, QStringLiteral("00-0C-29-11-22-09"));
    m.setCellNote(0, ResultsModel::CellMac, QStringLiteral("NetBIOS reply: 02-DE-AD-BE-EF-01"));
    m.setCellNote(2, ResultsModel::CellUser, QStringLiteral("note five"));
    const auto tip = [&](int row, int column) {
        return m.data(m.index(row, column), Qt::ToolTipRole).toString();
    };
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(m.caption(2), QStringLiteral("10.0.0.9"));
    QCOMPARE(tip(2, ResultsModel::ColMac),
             QStringLiteral("00-0C-29-11-22-09\nNetBIOS reply: 02-DE-AD-BE-EF-01"));
    QCOMPARE(tip(2, ResultsModel::ColUser), QString());
    QCOMPARE(tip(1, ResultsModel::ColUser), QStringLiteral("note five"));
    QCOMPARE(tip(0, ResultsModel::ColMac), QString());
    // The row after a removed one does not inherit its note.
    m.deleteRow(1);
    QCOMPARE(m.cellNote(1, ResultsModel::CellUser), QString());
    QCOMPARE(m.cellNote(1, ResultsModel::CellMac),
             QStringLiteral("NetBIOS reply: 02-DE-AD-BE-EF-01"));
    m.clearCells();
    QCOMPARE(tip(1, ResultsModel::ColMac), QString());
    m.setCellNote(0, ResultsModel::CellMac, QStringLiteral("x"));
    m.clearRows();
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    QCOMPARE(m.cellNote(0, ResultsModel::CellMac), QString());
}

// A sweep's rows come in together and, for a range, already in address
// order: one insertion for many rows, and the sort at the sweep's end leaves
// the view's layout alone.
void TestResultsModel::rowsInOrderNeedNoNewLayout() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    m.appendRows({{"10.0.0.1", HostState::Alive},
                  {"10.0.0.2", HostState::Dead},
                  {"10.0.0.10", HostState::Alive}});
    m.appendRows({});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(m.count(), 3);
    QCOMPARE(m.aliveCount(), 2);
    QCOMPARE(m.indexOfCaption("10.0.0.10"), 2);
    QVERIFY(m.isWaiting(1));
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(layout.count(), 0);
    QCOMPARE(m.headerMark(ResultsModel::ColIP), HeaderMark::Up);
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(layout.count(), 1);
    QCOMPARE(captions(m), QStringList({"10.0.0.10", "10.0.0.2", "10.0.0.1"}));
    // Out of order: the sort moves rows as before.
    m.appendRows({{"10.0.0.5", HostState::Alive}});
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(captions(m), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.10"}));
    QCOMPARE(layout.count(), 2);
    // A text column whose order is already right moves nothing either.
    m.sortByColumn(ResultsModel::ColPort);
    QCOMPARE(layout.count(), 2);
}

// The address of a row of either family: an IPv4 caption's number, an IPv6
// caption's address (zone kept), else what the sweep probed for a name; the
// IPv4-only address() stays as it was for its callers.
void TestResultsModel::hostAddressOfEitherFamily() {
    ResultsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    struct Row {
        const char* caption;
        // Empty: none.
        const char* host;
        bool ipv6;
    };
    const Row rows[] = {
        {"2001:db8::10", "2001:db8::10", true},
        {"10.0.0.1", "10.0.0.1", false},
        {"fe80::1%eth0", "fe80::1%eth0", true},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1", true},
        {"ff02::1%eth0", "ff02::1%eth0", true},
        // Written otherwise than the program writes it: a text, as
        // "10.0.0.010" is.
        {"2001:DB8::1", "", false},
        {"2001:db8:0:0::1", "", false},
        {"nas", "", false},
        {"2001:db8::9", "2001:db8::9", true},
    };
    for (const Row& r : rows)
        m.appendRow(QString::fromUtf8(r.caption), HostState::Alive);
    const auto check = [&] {
        for (const Row& r : rows) {
            const QString caption = QString::fromUtf8(r.caption);
            const int i = m.indexOfCaption(caption);
            QVERIFY2(i >= 0, r.caption);
            QCOMPARE(m.caption(i), caption);
            const std::optional<IpAddress> host = m.hostAddress(i);
            QCOMPARE(host ? host->toString() : QString(), QString::fromUtf8(r.host));
            QCOMPARE(host && host->isIpv6(), r.ipv6);
            QVERIFY(m.captionAddress(i) == host);
            // address() gives IPv4 only.
            const std::optional<Ipv4Address> v4 = m.address(i);
            QCOMPARE(v4 ? v4->toString() : QString(),
                     r.ipv6 ? QString() : QString::fromUtf8(r.host));
            QVERIFY(!m.captionNumber(i) == (r.ipv6 || !*r.host));
        }
    };
    check();
    // The sweep's address goes to a name, never to an IPv6 caption.
    const int nas = m.indexOfCaption(QStringLiteral("nas"));
    m.setAddress(nas, Ipv4Address::fromDottedQuad(u"10.0.0.9"));
    m.setAddress(m.indexOfCaption(QStringLiteral("fe80::1%eth0")),
                 Ipv4Address::fromDottedQuad(u"10.0.0.8"));
    QCOMPARE(m.hostAddress(nas)->toString(), QStringLiteral("10.0.0.9"));
    QVERIFY(!m.captionAddress(nas));
    m.setAddress(nas, std::nullopt);
    check();
    // Through sorts both ways, a removal and cleared cells.
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(m.caption(m.count() - 2), QStringLiteral("fe80::1%eth0"));
    QCOMPARE(m.caption(m.count() - 1), QStringLiteral("ff02::1%eth0"));
    check();
    m.sortByColumn(ResultsModel::ColIP);
    QCOMPARE(m.caption(0), QStringLiteral("ff02::1%eth0"));
    QCOMPARE(m.caption(1), QStringLiteral("fe80::1%eth0"));
    QCOMPARE(m.caption(m.count() - 1), QStringLiteral("nas"));
    check();
    m.appendRow(QStringLiteral("2001:db8::7"), HostState::Dead);
    m.deleteRow(m.indexOfCaption(QStringLiteral("2001:db8::7")));
    m.clearCells();
    check();
    // A gone host's row reads its address as an appended row does.
    m.applyChanges(makeChanges({}, {goneHost(QStringLiteral("2001:db8::5"), "gone", "aa")}));
    const int gone = m.indexOfCaption(QStringLiteral("2001:db8::5"));
    QVERIFY(m.isGoneRow(gone));
    QCOMPARE(m.hostAddress(gone)->ipv6().toString(), QStringLiteral("2001:db8::5"));
    m.clearRows();
    m.appendRow(QStringLiteral("10.0.0.2"), HostState::Alive);
    m.appendRow(QStringLiteral("2001:db8::2"), HostState::Alive);
    QCOMPARE(m.hostAddress(1)->toString(), QStringLiteral("2001:db8::2"));
    QVERIFY(!m.hostAddress(2));
    QVERIFY(!m.hostAddress(-1));
}

// The live rows whose MAC cell holds the same real MAC are one device: each
// names the others, in list order, in its address tooltip and for reports.
// A dead row, a row without a real MAC (all zeros, a mark) and another MAC
// are none of them.
void TestResultsModel::rowsOfOneMacAreLinked() {
    ResultsModel m;
    const QString mac = QStringLiteral("02-00-5E-10-00-01");
    struct Row {
        const char* caption;
        HostState state;
        QString mac;
    };
    const Row rows[] = {
        {"10.0.0.5", HostState::Alive, mac},
        {"fe80::1%eth0", HostState::Alive, mac},
        {"10.0.0.6", HostState::Alive, QStringLiteral("02-00-5E-10-00-02")},
        {"10.0.0.7", HostState::Dead, mac},
        {"2001:db8::5", HostState::Alive, mac},
        {"10.0.0.8", HostState::Alive, QStringLiteral("00-00-00-00-00-00")},
        {"10.0.0.9", HostState::Alive, QStringLiteral("00-00-00-00-00-00")},
        {"10.0.0.10", HostState::Alive, QStringLiteral("N/A")},
        {"10.0.0.11", HostState::Alive, QStringLiteral("N/A")},
    };
    for (const Row& r : rows) {
        const int i = m.count();
        m.appendRow(QString::fromLatin1(r.caption), r.state);
        m.setCell(i, ResultsModel::CellMac, r.mac);
    }
    const std::vector<QStringList> expected{{"fe80::1%eth0", "2001:db8::5"},
                                            {"10.0.0.5", "2001:db8::5"},
                                            {},
                                            {},
                                            {"10.0.0.5", "fe80::1%eth0"},
                                            {},
                                            {},
                                            {},
                                            {}};
    QCOMPARE(m.sameMacAddressesOfAll(), expected);
    for (int i = 0; i < m.count(); ++i) {
        QCOMPARE(m.sameMacAddresses(i), expected[size_t(i)]);
        const QString tip = m.data(m.index(i, ResultsModel::ColIP), Qt::ToolTipRole).toString();
        QCOMPARE(tip.contains(QLatin1String("Also at: ")), !expected[size_t(i)].isEmpty());
    }
    QVERIFY(m.data(m.index(0, ResultsModel::ColIP), Qt::ToolTipRole)
                .toString()
                .contains(QLatin1String("Also at: fe80::1%eth0, 2001:db8::5")));
    // A MAC answering for more rows than one device has is linked to none:
    // adding rows of it up to the bound keeps the links, one more drops them.
    const int linked = 3; // 10.0.0.5, fe80::1%eth0, 2001:db8::5
    for (int k = linked; k < ResultsModel::MaxSameMacRows; ++k) {
        const int i = m.count();
        m.appendRow(QStringLiteral("10.0.1.%1").arg(k), HostState::Alive);
        m.setCell(i, ResultsModel::CellMac, mac);
    }
    QCOMPARE(m.sameMacAddresses(0).size(), ResultsModel::MaxSameMacRows - 1);
    QCOMPARE(m.sameMacAddressesOfAll()[0].size(), ResultsModel::MaxSameMacRows - 1);
    const int over = m.count();
    m.appendRow(QStringLiteral("10.0.2.1"), HostState::Alive);
    m.setCell(over, ResultsModel::CellMac, mac);
    QCOMPARE(m.sameMacAddresses(0), QStringList());
    QCOMPARE(m.sameMacAddresses(over), QStringList());
    QCOMPARE(m.sameMacAddressesOfAll()[0], QStringList());
    m.setCell(over, ResultsModel::CellMac, QStringLiteral("02-00-5E-10-00-09"));
    QCOMPARE(m.sameMacAddresses(0).size(), ResultsModel::MaxSameMacRows - 1);

    // Sorting moves the rows, not their links.
    m.sort(ResultsModel::ColIP, Qt::DescendingOrder);
    const int first = m.indexOfCaption(QStringLiteral("10.0.0.5"));
    QCOMPARE(m.sameMacAddresses(first).size(), ResultsModel::MaxSameMacRows - 1);
}

QTEST_GUILESS_MAIN(TestResultsModel)
#include "tst_resultsmodel.moc"
