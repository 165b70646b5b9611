// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRecorder.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/WindowProgram.h"
#include "ui/CommandImages.h"
#include "ui/HeaderLayout.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowPlacement.h"
#include "ui/OctetEdit.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <memory>

static void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

static QString shotPath(const QString& name) {
    const QString dir = qEnvironmentVariable("KORVANE_BINARY_DIR", QDir::tempPath());
    QDir().mkpath(dir + "/screenshots");
    return dir + "/screenshots/" + name + ".png";
}

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsAtDesignPlaces();
    void layoutAfterResize_data();
    void layoutAfterResize();
    void selectionEnablesCommands();
    void customListModeEnablesCommands();
    void headerMarks();
    void gridLinesToggle();
    void autoSizeFitsCellsAndCaptions();
    void toolbarHints();
    void startRange_data();
    void startRange();
    void badStoredRangeIsReported();
    void rangeSavedAtCloseAndRestored();
    void maximisedStateRestored();
    void closePromptForCustomList();
    void scanStartStopFinish();
    void menuItemTogglesStartStop();
    void closeDuringScan();
    void activationRestoresMinimised();
    void optionsFileLocation();
    void placementFitted_data();
    void placementFitted();
    void storedPlacementFitsScreen_data();
    void storedPlacementFitsScreen();
    void startMenuKeepsAccelerator();
    void startMenuFollowsDisplay();
    void closeForSignalSavesWithoutAsking();
    void countsPanelAndStoppedStatus();
    void headerLayoutText_data();
    void headerLayoutText();
    void headerKeptBetweenRuns();
    void olderHeaderGainsSeenBy_data();
    void olderHeaderGainsSeenBy();
    void macAndVendorFitAfterScan();
    void historyFailureInStatusBar();
    void reversedRangeTold();
    void unusableOptionsFileTold();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<WindowProgram> m_p;
    QString options() const { return m_dir->filePath("options.ini"); }
    bool skipWithoutIcmp();
};

void TestMainWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_p = std::make_unique<WindowProgram>(options());
}

void TestMainWindow::cleanup() {
    m_p.reset();
    m_dir.reset();
}

bool TestMainWindow::skipWithoutIcmp() {
    for (const QString& m : m_p->messages)
        if (m.startsWith("Unable to get ping handle"))
            return true;
    return false;
}

void TestMainWindow::controlsAtDesignPlaces() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QCOMPARE(w->windowTitle(), QStringLiteral("Korvane"));
    QCOMPARE(w->centralWidget()->size(), QSize(648, 436));
    QCOMPARE(w->startAddressEdit()->size(), QSize(120, 20));
    QCOMPARE(w->endAddressEdit()->size(), QSize(120, 20));
    QCOMPARE(w->stopButton()->geometry(), w->startButton()->geometry());
    QVERIFY(w->startButton()->isVisible());
    QVERIFY(!w->stopButton()->isVisible());
    QVERIFY(!w->progressBar()->isVisible());
    // The range on one line, left to right; the custom list switch below it.
    const QList<QWidget*> range{w->findChild<QLabel*>("rangeFromLabel"), w->startAddressEdit(),
                                w->findChild<QLabel*>("rangeToLabel"), w->endAddressEdit(),
                                w->startButton()};
    for (int i = 0; i + 1 < range.size(); ++i) {
        QVERIFY(range[i] && range[i + 1]);
        QVERIFY(range[i]->geometry().right() < range[i + 1]->geometry().left());
        QVERIFY(range[i]->geometry().top() < range[i + 1]->geometry().bottom());
        QVERIFY(range[i + 1]->geometry().top() < range[i]->geometry().bottom());
    }
    QVERIFY(w->customListBox()->geometry().right() < w->addAddressButton()->geometry().left());
    QVERIFY(w->addAddressButton()->geometry().top() > w->startButton()->geometry().bottom());
    QCOMPARE(w->customListBox()->x(), w->findChild<QLabel*>("rangeFromLabel")->x());
    QCOMPARE(w->loadedListCount, 0);
    QCOMPARE(w->lastAddedAddress, QStringLiteral("0.0.0.0"));
    QCOMPARE(w->localAddress, QStringLiteral("127.0.0.1"));
    const QStringList menus{"&File", "&Edit", "&View", "&Help"};
    QStringList got;
    for (QAction* a : w->menuBar()->actions())
        got << a->text();
    QCOMPARE(got, menus);
    QCOMPARE(m_p->action("startAction")->shortcut(), QKeySequence("Ctrl+Alt+S"));
    QCOMPARE(m_p->action("removeAction")->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(m_p->action("optionsAction")->shortcut(), QKeySequence("Ctrl+O"));
    // The designed widths, wider only where a caption needs it; the last
    // column takes the rest of the window's width, and keeps its own width
    // when there is less (the list then scrolls sideways).
    const int widths[] = {110, 110, 100, 75, 120, 100, 70, 70, 100};
    int others = 0;
    for (int c = 0; c < 9; ++c) {
        QVERIFY2(w->resultsView()->columnWidth(c) >= widths[c], qPrintable(QString::number(c)));
        if (c < 8)
            others += w->resultsView()->columnWidth(c);
    }
    QCOMPARE(w->resultsView()->columnWidth(0), 110);
    QCOMPARE(w->resultsView()->columnWidth(8),
             qMax(widths[8], w->resultsView()->viewport()->width() - others));
    QCOMPARE(w->resultsView()->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(w->resultsView()->selectionMode(), QAbstractItemView::ExtendedSelection);
    w->grab().save(shotPath("window-idle"));
}

void TestMainWindow::layoutAfterResize_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("design") << QSize(648, 480);
    QTest::newRow("wide") << QSize(1200, 700);
    // Below the least size: the window stops at it.
    QTest::newRow("small") << QSize(300, 200);
}

void TestMainWindow::layoutAfterResize() {
    QFETCH(QSize, size);
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    const QPoint startAt = w->startAddressEdit()->pos();
    const QPoint customAt = w->customListBox()->pos();
    w->resize(size);
    QTRY_COMPARE(w->size(), size.expandedTo(w->minimumSize()));
    QCoreApplication::processEvents();
    const QRect cb = w->customListBox()->geometry();
    const QRect lv = w->resultsView()->geometry();
    const QRect sb = w->scanStatusBar()->geometry();
    const QRect pb = w->progressBar()->geometry();
    const int clientWidth = w->centralWidget()->width();
    QCOMPARE(sb.bottom(), w->centralWidget()->height() - 1);
    QVERIFY(sb.height() >= 19);
    QVERIFY(sb.height() >= w->scanStatusBar()->sizeHint().height());
    QCOMPARE(lv.left(), 0);
    // 10 pixels below the custom list line, down to the status bar.
    QCOMPARE(lv.top(), qMax(cb.bottom(), w->addAddressButton()->geometry().bottom()) + 1 + 10);
    QCOMPARE(lv.top() + lv.height(), sb.top());
    QCOMPARE(lv.width(), clientWidth);
    // The bar starts right of the two panels (status text, counts).
    const QLabel* counts = w->scanStatusBar()->findChildren<QLabel*>().value(1);
    const int panels = counts->mapTo(w->centralWidget(), QPoint(counts->width(), 0)).x();
    QVERIFY(panels >= 200 + counts->width());
    QCOMPARE(pb.left(), panels);
    QCOMPARE(pb.width(), std::max(0, sb.width() - panels));
    QCOMPARE(pb.top(), sb.top() + 2);
    QCOMPARE(pb.height(), sb.height() - 2);
    QCOMPARE(w->toolBar()->width(), clientWidth);
    // Nothing else moves.
    QCOMPARE(w->startAddressEdit()->pos(), startAt);
    QCOMPARE(cb.topLeft(), customAt);
}

void TestMainWindow::selectionEnablesCommands() {
    QVERIFY(m_p->showAndActivate());
    const char* guarded[] = {"removeAction", "removeToolAction", "openAddressAction",
                             "openAddressToolAction"};
    for (auto name : guarded)
        QVERIFY2(!m_p->action(name)->isEnabled(), name);
    for (int i = 1; i <= 3; ++i)
        m_p->model.appendRow(QStringLiteral("10.0.0.%1").arg(i), HostState::Alive);
    for (auto name : guarded)
        QVERIFY2(!m_p->action(name)->isEnabled(), name);
    QTableView* lv = m_p->window->resultsView();
    lv->selectRow(1);
    QCOMPARE(m_p->window->selectedRow(), 1);
    for (auto name : guarded)
        QVERIFY2(m_p->action(name)->isEnabled(), name);
    // Delete in the list removes the row; the selection moves to the next one.
    lv->setFocus();
    QTest::keyClick(lv, Qt::Key_Delete);
    QCOMPARE(m_p->model.count(), 2);
    QCOMPARE(m_p->model.row(1).caption, QStringLiteral("10.0.0.3"));
    QCOMPARE(lv->selectionModel()->selectedRows().value(0).row(), 1);
    QVERIFY(m_p->action("removeAction")->isEnabled());
    // Delete inside an octet field edits the field, not the list.
    m_p->window->startAddressEdit()->focusField(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QCOMPARE(m_p->model.count(), 2);
    m_p->action("removeAllAction")->trigger();
    QCOMPARE(m_p->model.count(), 0);
    for (auto name : guarded)
        QVERIFY2(!m_p->action(name)->isEnabled(), name);
}

void TestMainWindow::customListModeEnablesCommands() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QAction* add = m_p->action("addAddressAction");
    QAction* save = m_p->action("saveCustomListAction");
    QVERIFY(!add->isEnabled() && !w->addAddressButton()->isEnabled() && !save->isEnabled());
    w->customListBox()->setChecked(true);
    QVERIFY(m_p->controller.customListMode());
    QVERIFY(!w->startAddressEdit()->isEnabled() && !w->endAddressEdit()->isEnabled());
    QVERIFY(add->isEnabled() && w->addAddressButton()->isEnabled());
    QVERIFY(!save->isEnabled());
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    QVERIFY(save->isEnabled());
    w->customListBox()->setChecked(false);
    QVERIFY(!m_p->controller.customListMode());
    QVERIFY(w->startAddressEdit()->isEnabled() && w->endAddressEdit()->isEnabled());
    QVERIFY(!add->isEnabled() && !save->isEnabled());
    QCOMPARE(m_p->model.count(), 1);
}

// The section an arrow is drawn on, and whether it points up.
static void clickHeader(QHeaderView* h, int section) {
    const int x = h->sectionViewportPosition(section) + h->sectionSize(section) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

void TestMainWindow::headerMarks() {
    QVERIFY(m_p->showAndActivate());
    for (const char* ip : {"10.0.0.20", "10.0.0.3", "10.0.0.100"})
        m_p->model.appendRow(ip, HostState::Alive);
    QHeaderView* h = m_p->window->resultsView()->horizontalHeader();
    QVERIFY(!h->isSortIndicatorShown());
    // The header draws an up arrow for Qt's DescendingOrder.
    clickHeader(h, 0);
    QVERIFY(h->isSortIndicatorShown());
    QCOMPARE(h->sortIndicatorSection(), 0);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(m_p->model.row(0).caption, QStringLiteral("10.0.0.3"));
    clickHeader(h, 0);
    QCOMPARE(h->sortIndicatorSection(), 0);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(m_p->model.row(0).caption, QStringLiteral("10.0.0.100"));
    clickHeader(h, 2);
    QCOMPARE(h->sortIndicatorSection(), 2);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    m_p->model.resetSort();
    QVERIFY(!h->isSortIndicatorShown());
    // A row appended where the sort puts it keeps the arrow; one out of
    // place (Add New IP of a lower address) takes it away.
    clickHeader(h, 0);
    QVERIFY(h->isSortIndicatorShown());
    m_p->model.appendRow("10.0.0.200", HostState::Dead);
    QVERIFY(h->isSortIndicatorShown());
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    QVERIFY(!h->isSortIndicatorShown());
    QCOMPARE(m_p->model.headerMark(0), HeaderMark::None);
}

// Drags the right edge of the section by dx, as the user does.
static void dragSectionEdge(QHeaderView* h, int section, int dx) {
    const QPoint from(h->sectionViewportPosition(section) + h->sectionSize(section) - 1,
                      h->height() / 2);
    const QPoint to = from + QPoint(dx, 0);
    QWidget* v = h->viewport();
    auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, v->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(v, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(dx / 2, 0), Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void TestMainWindow::headerLayoutText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read"); // written back; empty: not a layout
    QTest::newRow("whole") << "0:110,8:70,1:110,2:100,3:75,4:160*,5:120,6:70,7:100;2:asc"
                           << "0:110,8:70,1:110,2:100,3:75,4:160*,5:120,6:70,7:100;2:asc";
    QTest::newRow("some columns, descending") << "4:90*,0:110;4:desc"
                                              << "4:90*,0:110;4:desc";
    QTest::newRow("blanks") << " 0 : 110 , 1:90 "
                            << "0:110,1:90";
    QTest::newRow("a sort of no column") << "0:110;10:asc"
                                         << "0:110";
    QTest::newRow("a sort of no direction") << "0:110;2:up"
                                            << "0:110";
    QTest::newRow("a column twice") << "0:110,0:90"
                                    << "";
    QTest::newRow("no such column") << "10:100"
                                    << "";
    QTest::newRow("no width") << "0:0"
                              << "";
    QTest::newRow("too wide") << "0:99999"
                              << "";
    QTest::newRow("not a number") << "0:abc"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("more parts") << "0:110;1:asc;x"
                                << "";
}

void TestMainWindow::headerLayoutText() {
    QFETCH(QString, text);
    QFETCH(QString, read);
    const std::optional<HeaderLayout> layout =
        HeaderLayout::fromText(text, ResultsModel::ColumnCount);
    QCOMPARE(layout.has_value(), !read.isEmpty());
    if (layout)
        QCOMPARE(layout->toText(), read);
}

// Widths, order and sort survive a restart, in a key of their own at the
// end of the window's section.
void TestMainWindow::headerKeptBetweenRuns() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QHeaderView* h = w->resultsView()->horizontalHeader();
    for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
        m_p->model.appendRow(ip, HostState::Alive);
        m_p->model.setCell(m_p->model.count() - 1, ResultsModel::CellHostName, ip);
    }
    const int mac = ResultsModel::ColMac;
    const int before = h->sectionSize(mac);
    dragSectionEdge(h, mac, 60);
    const int wider = h->sectionSize(mac);
    QVERIFY2(wider > before, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(wider)));
    QVERIFY(w->columnSizedByUser(mac));
    QVERIFY(!w->columnSizedByUser(ResultsModel::ColVendor));
    QVERIFY(h->sectionsMovable());
    h->moveSection(h->visualIndex(ResultsModel::ColHostName), 1);
    clickHeader(h, ResultsModel::ColHostName);
    clickHeader(h, ResultsModel::ColHostName);
    QCOMPARE(m_p->model.headerMark(ResultsModel::ColHostName), HeaderMark::Down);
    const QList<int> order = w->shownColumns();
    QCOMPARE(order.value(1), int(ResultsModel::ColHostName));
    w->close();

    QFile f(options());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    f.close();
    const qsizetype key = text.indexOf("\r\nColumns=");
    QVERIFY2(key > text.indexOf("\r\nHeight="), text.constData());
    QVERIFY2(key > text.indexOf("[Window]"), text.constData());
    // The section's last line, and the file's.
    QCOMPARE(text.indexOf("\r\n", key + 2), text.size() - 2);
    QVERIFY2(text.contains(QStringLiteral("%1:%2*").arg(mac).arg(wider).toLatin1()),
             text.constData());

    m_p.reset();
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    w = m_p->window.get();
    h = w->resultsView()->horizontalHeader();
    QCOMPARE(w->shownColumns(), order);
    QCOMPARE(h->sectionSize(mac), wider);
    QVERIFY(w->columnSizedByUser(mac));
    QCOMPARE(m_p->model.sortColumn(), int(ResultsModel::ColHostName));
    QCOMPARE(m_p->model.headerMark(ResultsModel::ColHostName), HeaderMark::Down);
    QVERIFY(h->isSortIndicatorShown());
    QCOMPARE(h->sortIndicatorSection(), int(ResultsModel::ColHostName));
    // A file another version wrote wrongly changes nothing.
    m_p.reset();
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(text).replace("Columns=", "Columns=0:1,0:2,"));
    f.close();
    m_p = std::make_unique<WindowProgram>(options());
    QCOMPARE(m_p->window->shownColumns().value(1), int(ResultsModel::ColChange));
}

void TestMainWindow::olderHeaderGainsSeenBy_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<int>("macWidth");
    QTest::addColumn<int>("sortColumn");
    // Eight columns, as written before Seen By: Port was 6, Change 7. Both
    // Seen By and Services join.
    QTest::newRow("eight columns")
        << "0:110,7:70,1:110,2:100,3:75,4:160*,5:120,6:100;6:desc"
        << QList<int>{0, 9, 1, 2, 3, 4, 5, 6, 7, 8} << 160 << int(ResultsModel::ColPort);
    QTest::newRow("eight columns, vendor moved first")
        << "5:130,0:110,7:70,1:110,2:100,3:75,4:161*,6:100;7:asc"
        << QList<int>{5, 6, 7, 0, 9, 1, 2, 3, 4, 8} << 161 << int(ResultsModel::ColChange);
    // Nine columns, as written before Services: Port was 7, Change 8.
    // Services joins after Seen By, wherever that stands.
    QTest::newRow("nine columns") << "0:110,8:70,1:110,2:100,3:75,4:162*,7:100,5:120,6:90;6:asc"
                                  << QList<int>{0, 9, 1, 2, 3, 4, 8, 5, 6, 7} << 162
                                  << int(ResultsModel::ColSeenBy);
    QTest::newRow("nine columns, sorted by port")
        << "6:70,0:110,8:70,1:110,2:100,3:75,4:164*,5:120,7:100;7:desc"
        << QList<int>{6, 7, 0, 9, 1, 2, 3, 4, 5, 8} << 164 << int(ResultsModel::ColPort);
    // A layout of today's ten columns is taken as it is.
    QTest::newRow("ten columns") << "0:110,9:70,1:110,2:100,3:75,4:163*,8:100,5:120,6:90,7:80;7:asc"
                                 << QList<int>{0, 9, 1, 2, 3, 4, 8, 5, 6, 7} << 163
                                 << int(ResultsModel::ColServices);
}

// A layout stored before the Seen By column keeps what the user set, and
// the new column joins it after Vendor at its designed width.
void TestMainWindow::olderHeaderGainsSeenBy() {
    QFETCH(QString, stored);
    QFETCH(QList<int>, shown);
    QFETCH(int, macWidth);
    QFETCH(int, sortColumn);
    m_p.reset();
    QFile f(options());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Window]\r\nColumns=" + stored.toLatin1() + "\r\n");
    f.close();
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QHeaderView* h = w->resultsView()->horizontalHeader();
    QCOMPARE(w->shownColumns(), shown);
    QCOMPARE(h->sectionSize(ResultsModel::ColMac), macWidth);
    QVERIFY(w->columnSizedByUser(ResultsModel::ColMac));
    QVERIFY(!w->columnSizedByUser(ResultsModel::ColSeenBy));
    QVERIFY(h->sectionSize(ResultsModel::ColSeenBy) >= 70);
    QVERIFY(!w->columnSizedByUser(ResultsModel::ColServices));
    QVERIFY(h->sectionSize(ResultsModel::ColServices) >= 70);
    QCOMPARE(m_p->model.sortColumn(), sortColumn);
    QVERIFY(m_p->model.headerMark(sortColumn) != HeaderMark::None);
}

// After a scan MAC Address and Vendor show their cells whole, unless the
// user has sized them.
void TestMainWindow::macAndVendorFitAfterScan() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QTableView* lv = w->resultsView();
    m_p->model.appendRow("10.0.0.1", HostState::Alive);
    m_p->model.setCell(0, ResultsModel::CellMac, "B8-27-EB-12-34-56");
    m_p->model.setCell(0, ResultsModel::CellVendor, "Raspberry Pi Foundation");
    m_p->model.appendRow("10.0.0.2", HostState::Alive);
    // A scan ends: the rescan of a loopback row, stopped at once.
    m_p->model.appendRow("127.0.0.1", HostState::Alive);
    const auto scanEnds = [&] {
        const uint64_t id = m_p->model.rowId(m_p->model.indexOfCaption("127.0.0.1"));
        m_p->controller.report(m_p->controller.rescanHost(id));
        QVERIFY(m_p->controller.scanInProgress());
        m_p->controller.stop();
    };
    const QFontMetrics fm(lv->font());
    // What the view itself asks for its cells (public on the base class).
    const QAbstractItemView* view = lv;
    auto whole = [&](int column, const QString& text) {
        return lv->columnWidth(column) >= view->sizeHintForColumn(column) &&
               lv->columnWidth(column) > fm.horizontalAdvance(text);
    };
    scanEnds();
    QVERIFY(whole(ResultsModel::ColMac, "B8-27-EB-12-34-56"));
    QVERIFY(whole(ResultsModel::ColVendor, "Raspberry Pi Foundation"));
    w->grab().save(shotPath("columns-fitted"));

    // A width the user chose stays; the other column still fits.
    QHeaderView* h = lv->horizontalHeader();
    dragSectionEdge(h, ResultsModel::ColMac, -30);
    const int chosen = h->sectionSize(ResultsModel::ColMac);
    QVERIFY(w->columnSizedByUser(ResultsModel::ColMac));
    m_p->model.setCell(1, ResultsModel::CellVendor, "Hewlett Packard Enterprise Company");
    scanEnds();
    QCOMPARE(h->sectionSize(ResultsModel::ColMac), chosen);
    QVERIFY(whole(ResultsModel::ColVendor, "Hewlett Packard Enterprise Company"));
    // Auto Size Columns hands the widths back to the cells.
    m_p->action("autoSizeColumnsAction")->trigger();
    QVERIFY(!w->columnSizedByUser(ResultsModel::ColMac));
    QVERIFY(whole(ResultsModel::ColMac, "B8-27-EB-12-34-56"));
}

void TestMainWindow::gridLinesToggle() {
    QVERIFY(m_p->showAndActivate());
    QAction* grid = m_p->action("showGridLinesAction");
    QTableView* lv = m_p->window->resultsView();
    QVERIFY(!grid->isChecked() && !lv->showGrid() && !m_p->settings.showGridLines);
    grid->trigger();
    QVERIFY(grid->isChecked() && lv->showGrid() && m_p->settings.showGridLines);
    grid->trigger();
    QVERIFY(!grid->isChecked() && !lv->showGrid() && !m_p->settings.showGridLines);
}

void TestMainWindow::autoSizeFitsCellsAndCaptions() {
    QVERIFY(m_p->showAndActivate());
    const int r = m_p->model.appendRow("1.1.1.1", HostState::Alive);
    (void)r;
    m_p->model.setCell(0, ResultsModel::CellHostName, QString(60, QChar('W')));
    QTableView* lv = m_p->window->resultsView();
    lv->horizontalHeader()->resizeSection(1, 400);
    m_p->action("autoSizeColumnsAction")->trigger();
    // "WorkGroup Name" is longer than its empty cells: the column shrinks
    // to its caption, and no further.
    const int caption = lv->horizontalHeader()->fontMetrics().horizontalAdvance("WorkGroup Name");
    QVERIFY(lv->columnWidth(1) > caption);
    QVERIFY(lv->columnWidth(1) < 2 * caption);
    QVERIFY(lv->columnWidth(2) > lv->fontMetrics().horizontalAdvance(QString(60, QChar('W'))));
}

void TestMainWindow::toolbarHints() {
    const QStringList expect{"Start Scanning",           "Open custom IP list",
                             "Remove the selected item", "Remove all items",
                             "Copy Start IP to End IP",  "",
                             "Options (Ctrl + O)",       "Online help",
                             "Korvane Website",          "Exit the program"};
    QStringList got;
    for (QAction* a : m_p->window->toolBar()->actions())
        if (!a->isSeparator())
            got << a->toolTip();
    QCOMPARE(got, expect);
}

void TestMainWindow::startRange_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::newRow("no file") << QByteArray() << "127.0.0.1"
                             << "127.0.0.255";
    QTest::newRow("stored zeros") << QByteArray("[Options]\r\nFirstIP=0.0.0.0\r\nEndIP=0.0.0.0\r\n")
                                  << "127.0.0.1"
                                  << "127.0.0.255";
    QTest::newRow("stored range")
        << QByteArray("[Options]\r\nFirstIP=192.168.0.10\r\nEndIP=192.168.0.20\r\n")
        << "192.168.0.10"
        << "192.168.0.20";
    QTest::newRow("only end stored")
        << QByteArray("[Options]\r\nFirstIP=0.0.0.0\r\nEndIP=10.0.0.9\r\n") << "0.0.0.0"
        << "10.0.0.9";
}

void TestMainWindow::startRange() {
    QFETCH(QByteArray, file);
    QFETCH(QString, start);
    QFETCH(QString, end);
    m_p.reset();
    if (!file.isEmpty())
        writeFile(options(), file);
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    QCOMPARE(m_p->window->startAddressEdit()->address(), start);
    QCOMPARE(m_p->window->endAddressEdit()->address(), end);
    QCOMPARE(m_p->controller.startText(), start);
    QCOMPARE(m_p->controller.endText(), end);
    QVERIFY(!m_p->controller.refreshTimer().isActive());
}

void TestMainWindow::badStoredRangeIsReported() {
    m_p.reset();
    writeFile(options(), "[Options]\r\nFirstIP=10..0.1\r\nEndIP=10.0.0.2\r\nAutoRefresh=1\r\n");
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    QCOMPARE(m_p->messages, QStringList{"'' is not a valid integer value"});
    QCOMPARE(m_p->window->endAddressEdit()->address(), QStringLiteral("0.0.0.0"));
    // The timer step after the failing one is skipped.
    QVERIFY(!m_p->controller.refreshTimer().isActive());
}

void TestMainWindow::rangeSavedAtCloseAndRestored() {
    QVERIFY(m_p->showAndActivate());
    QVERIFY(m_p->window->startAddressEdit()->setAddress("10.0.0.5"));
    m_p->window->endAddressEdit()->field(2)->setText("07"); // shown as typed, stored as shown
    m_p->window->close();
    QFile f(options());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("FirstIP=10.0.0.5\r\n"), text.constData());
    QVERIFY2(text.contains("EndIP=127.07.0.255\r\n"), text.constData());
    QVERIFY(text.indexOf("[Options]") < text.indexOf("[Window]"));
    m_p.reset();
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    QCOMPARE(m_p->window->startAddressEdit()->address(), QStringLiteral("10.0.0.5"));
    QCOMPARE(m_p->window->endAddressEdit()->address(), QStringLiteral("127.7.0.255"));
}

void TestMainWindow::maximisedStateRestored() {
    m_p.reset();
    writeFile(options(), "[Options]\r\n[Window]\r\nState=3\r\n");
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    QTRY_VERIFY(m_p->window->isMaximized());
    m_p->window->close();
    QFile f(options());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("State=3\r\n"));
}

void TestMainWindow::closePromptForCustomList() {
    QVERIFY(m_p->showAndActivate());
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    // Range mode never asks.
    m_p->window->saveSettings();
    QCOMPARE(m_p->questions.size(), 0);

    m_p.reset();
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    m_p->window->customListBox()->setChecked(true);
    m_p->window->close();
    QCOMPARE(m_p->questions, QStringList{"Do you want to save the custom IP list?"});

    // Yes, to a file that cannot be written: the window still closes, says
    // why the list was not saved, and keeps its options.
    m_p.reset();
    QFile::remove(options());
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    m_p->window->customListBox()->setChecked(true);
    m_p->window->dialogs().askYesNo = [](const QString&, bool) { return true; };
    const QString unwritable = m_dir->filePath(QStringLiteral("no-such-folder/hosts.lst"));
    m_p->window->dialogs().saveFileName = [&](const QString&, const QString&, const QString&) {
        return unwritable;
    };
    m_p->window->close();
    QVERIFY(!m_p->window->isVisible());
    QCOMPARE(m_p->messages.size(), 1);
    QVERIFY2(m_p->messages.first().contains(unwritable), qPrintable(m_p->messages.first()));
    QVERIFY(QFile::exists(options()));
}

void TestMainWindow::scanStartStopFinish() {
    m_p->settings.pingOnly = true;
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    m_p->setRange("127.0.0.1", "127.0.0.40");
    QSignalSpy finished(&m_p->controller, &ScanController::scanFinished);
    QTest::mouseClick(w->startButton(), Qt::LeftButton);
    if (skipWithoutIcmp())
        QSKIP("no ICMP right for this user");
    QVERIFY(!w->startButton()->isVisible());
    QVERIFY(w->stopButton()->isVisible());
    QVERIFY(w->progressBar()->isVisible());
    w->grab().save(shotPath("window-scanning"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_p->model.count(), 40);
    QCOMPARE(w->scanStatusBar()->findChildren<QLabel*>().value(0)->text(),
             QStringLiteral("Scan Finish!"));
    QVERIFY(w->startButton()->isVisible());
    QVERIFY(!w->stopButton()->isVisible());
    QVERIFY(!w->progressBar()->isVisible());
    w->resultsView()->selectRow(2);
    w->grab().save(shotPath("window-finished"));

    // A stop puts the window back at once.
    m_p->setRange("127.0.0.1", "127.0.255.254");
    m_p->settings.echoesInFlight = 2;
    w->startScan();
    QVERIFY(w->stopButton()->isVisible());
    QTest::mouseClick(w->stopButton(), Qt::LeftButton);
    QVERIFY(w->startButton()->isVisible());
    QVERIFY(!w->progressBar()->isVisible());
}

void TestMainWindow::menuItemTogglesStartStop() {
    m_p->settings.pingOnly = true;
    m_p->settings.echoesInFlight = 2;
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    m_p->setRange("127.0.0.1", "127.0.255.254");
    QAction* startItem = m_p->action("startAction");
    startItem->trigger();
    if (skipWithoutIcmp())
        QSKIP("no ICMP right for this user");
    QCOMPARE(startItem->text(), QStringLiteral("Stop Scanning"));
    QVERIFY(w->stopButton()->isVisible());
    startItem->trigger();
    QVERIFY(w->startButton()->isVisible());
    QCOMPARE(startItem->text(), QStringLiteral("&Start Scanning"));
}

void TestMainWindow::closeDuringScan() {
    m_p->settings.pingOnly = true;
    QVERIFY(m_p->showAndActivate());
    m_p->setRange("127.0.0.1", "127.0.255.254");
    m_p->window->startScan();
    if (skipWithoutIcmp())
        QSKIP("no ICMP right for this user");
    QTRY_VERIFY_WITH_TIMEOUT(m_p->model.count() > 200, 20000);
    QElapsedTimer t;
    t.start();
    m_p->window->close();
    m_p.reset(); // window, controller and model go; no worker may touch them now
    QVERIFY2(t.elapsed() < 30000, "closing must not hang");
}

void TestMainWindow::activationRestoresMinimised() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    w->showMinimized();
    QTRY_VERIFY(w->isMinimized());
    w->activateFromOtherInstance();
    QTRY_VERIFY(!w->isMinimized());
    QVERIFY(w->isVisible());
}

void TestMainWindow::optionsFileLocation() {
    // A folder we can write to keeps the file beside the program.
    QCOMPARE(MainWindow::defaultOptionsPath(m_dir->path()), m_dir->filePath("options.ini"));
    // An installed program's folder (here: one we cannot write into because
    // it does not exist) sends it to the user's configuration folder.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir->filePath("cfg").toLocal8Bit());
    const QString elsewhere = MainWindow::defaultOptionsPath("/nonexistent/korvane/bin");
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(elsewhere, m_dir->filePath("cfg/korvane/options.ini"));
    // The window creates that folder when it saves.
    m_p.reset();
    m_p = std::make_unique<WindowProgram>(elsewhere);
    QVERIFY(m_p->showAndActivate());
    m_p->window->close();
    QVERIFY(QFile::exists(elsewhere));
}

void TestMainWindow::placementFitted_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("expect");
    const QRect screen(0, 0, 800, 600);
    QTest::newRow("inside: kept") << QRect(10, 20, 400, 300) << screen << QRect(10, 20, 400, 300);
    QTest::newRow("filling the area: kept") << screen << screen << screen;
    QTest::newRow("over the right and bottom edges")
        << QRect(600, 500, 400, 300) << screen << QRect(400, 300, 400, 300);
    QTest::newRow("over the left and top edges")
        << QRect(-500, -50, 400, 300) << screen << QRect(0, 0, 400, 300);
    QTest::newRow("larger than the area") << QRect(-10, -10, 3000, 2000) << screen << screen;
    QTest::newRow("wider only") << QRect(100, 100, 1000, 300) << screen << QRect(0, 100, 800, 300);
    QTest::newRow("on a screen that is gone")
        << QRect(5000, 3000, 640, 480) << screen << QRect(160, 120, 640, 480);
    // A panel at the top and left of a scaled screen.
    QTest::newRow("area with an offset")
        << QRect(0, 0, 648, 480) << QRect(100, 30, 1180, 770) << QRect(100, 30, 648, 480);
    QTest::newRow("second screen to the right")
        << QRect(1900, 100, 400, 300) << QRect(1920, 0, 1280, 1024) << QRect(1920, 100, 400, 300);
}

void TestMainWindow::placementFitted() {
    QFETCH(QRect, stored);
    QFETCH(QRect, area);
    QFETCH(QRect, expect);
    QCOMPARE(MainWindowPlacement::fitted(stored, area, QSize(130, 32)), expect);
}

void TestMainWindow::storedPlacementFitsScreen_data() {
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QRect>("kept"); // empty: moved or cut to fit
    QTest::newRow("larger than the screen")
        << QByteArray("State=1\r\nLeft=-100\r\nTop=-100\r\nWidth=5000\r\nHeight=4000\r\n")
        << QRect();
    QTest::newRow("off to the right")
        << QByteArray("State=1\r\nLeft=5000\r\nTop=100\r\nWidth=400\r\nHeight=300\r\n") << QRect();
    QTest::newRow("above the top")
        << QByteArray("State=1\r\nLeft=10\r\nTop=-250\r\nWidth=400\r\nHeight=300\r\n") << QRect();
    QTest::newRow("inside") << QByteArray(
                                   "State=1\r\nLeft=10\r\nTop=20\r\nWidth=600\r\nHeight=400\r\n")
                            << QRect(10, 20, 600, 400);
    // Stored when the window could be smaller: it opens at its least size.
    QTest::newRow("below the least size")
        << QByteArray("State=1\r\nLeft=10\r\nTop=20\r\nWidth=100\r\nHeight=40\r\n") << QRect();
}

void TestMainWindow::storedPlacementFitsScreen() {
    QFETCH(QByteArray, window);
    QFETCH(QRect, kept);
    m_p.reset();
    writeFile(options(), "[Options]\r\n[Window]\r\n" + window);
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    const QRect area = w->screen()->availableGeometry();
    QVERIFY2(area.contains(w->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(w->frameGeometry().x())
                                                               .arg(w->frameGeometry().y())
                                                               .arg(w->frameGeometry().width())
                                                               .arg(w->frameGeometry().height())));
    if (!kept.isNull())
        QCOMPARE(QRect(w->pos(), w->size()), kept);
    QVERIFY(w->width() >= w->minimumWidth() && w->height() >= w->minimumHeight());
    QVERIFY(w->minimumWidth() > 100);
}

void TestMainWindow::startMenuKeepsAccelerator() {
    m_p->settings.pingOnly = true;
    QVERIFY(m_p->showAndActivate());
    m_p->setRange("127.0.0.1", "127.0.0.3");
    QAction* startItem = m_p->action("startAction");
    QSignalSpy finished(&m_p->controller, &ScanController::scanFinished);
    startItem->trigger();
    if (skipWithoutIcmp())
        QSKIP("no ICMP right for this user");
    QVERIFY(finished.count() > 0 || finished.wait(20000));
    QVERIFY(m_p->window->startButton()->isVisible());
    QCOMPARE(startItem->text(), QStringLiteral("&Start Scanning"));
}

// The menu item's caption and picture come from the window, the display
// state only says which of the two commands it offers.
void TestMainWindow::startMenuFollowsDisplay() {
    QAction* startItem = m_p->action("startAction");
    const auto showsImage = [startItem](int image) {
        return startItem->icon().pixmap(16, 16).toImage() ==
               CommandImages::commandPixmap(image).toImage();
    };
    QCOMPARE(startItem->text(), QStringLiteral("&Start Scanning"));
    QVERIFY(showsImage(CommandImages::Start));
    m_p->display.setMenuOffersStop(true);
    QCOMPARE(startItem->text(), QStringLiteral("Stop Scanning"));
    QVERIFY(showsImage(CommandImages::Stop));
    m_p->display.setMenuOffersStop(false);
    QCOMPARE(startItem->text(), QStringLiteral("&Start Scanning"));
    QVERIFY(showsImage(CommandImages::Start));
}

void TestMainWindow::closeForSignalSavesWithoutAsking() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QVERIFY(w->startAddressEdit()->setAddress("10.0.0.5"));
    // A hand-made custom list would be offered for saving on Exit.
    w->customListBox()->setChecked(true);
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    bool dialogWasOpen = false;
    bool dialogClosed = false;
    QTimer::singleShot(0, w, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        dialogWasOpen = dialog && dialog != w;
        w->closeForSignal();
        dialogClosed = dialog && !dialog->isVisible();
    });
    // The signal arrives while the Options dialog is open.
    w->showOptions();
    QVERIFY(dialogWasOpen);
    QVERIFY(dialogClosed);
    QVERIFY(!w->isVisible());
    QCOMPARE(m_p->questions, QStringList());
    QFile f(options());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("FirstIP=10.0.0.5\r\n"), text.constData());
    QVERIFY2(text.contains("[Window]\r\n"), text.constData());
}

void TestMainWindow::countsPanelAndStoppedStatus() {
    m_p->settings.pingOnly = true;
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QList<QLabel*> panels = w->scanStatusBar()->findChildren<QLabel*>();
    // The history's message stands beside the two panels, hidden until needed.
    panels.removeIf([w](QLabel* l) { return l == w->historyMessage(); });
    QCOMPARE(panels.size(), 2);
    QVERIFY(!w->historyMessage()->isVisible());
    QLabel* counts = panels[1];
    QVERIFY(counts->text().isEmpty());
    m_p->setRange("127.0.0.1", "127.0.0.40");
    QSignalSpy finished(&m_p->controller, &ScanController::scanFinished);
    w->startScan();
    if (skipWithoutIcmp())
        QSKIP("no ICMP right for this user");
    QCOMPARE(counts->text(), QStringLiteral("0 of 40 \u00B7 0 alive"));
    // The counts are whole and beside the bar, not under it.
    QVERIFY(w->progressBar()->isVisible());
    QVERIFY(counts->width() >= counts->sizeHint().width());
    const int countsRight = counts->mapTo(w->centralWidget(), QPoint(counts->width(), 0)).x();
    QVERIFY2(w->progressBar()->geometry().left() >= countsRight,
             qPrintable(QStringLiteral("bar at %1, counts end at %2")
                            .arg(w->progressBar()->geometry().left())
                            .arg(countsRight)));
    QVERIFY(finished.wait(20000));
    QCOMPARE(panels[0]->text(), QStringLiteral("Scan Finish!"));
    // Then the panel describes the list, and follows it.
    QCOMPARE(counts->text(), QStringLiteral("40 listed \u00B7 40 alive"));
    m_p->model.deleteRow(0);
    m_p->model.deleteRow(0);
    QCOMPARE(counts->text(), QStringLiteral("38 listed \u00B7 38 alive"));

    // A stopped scan is not finished; the list's counts stay in view.
    m_p->setRange("127.0.0.1", "127.0.255.254");
    m_p->settings.echoesInFlight = 2;
    w->startScan();
    QVERIFY2(counts->text().contains(QStringLiteral(" of 65,534 \u00B7 ")),
             qPrintable(counts->text()));
    QTest::mouseClick(w->stopButton(), Qt::LeftButton);
    QCOMPARE(panels[0]->text(), QStringLiteral("Scan stopped"));
    QCOMPARE(counts->text(), ScanDisplayState::tableCountsTextFor(
                                 uint64_t(m_p->model.count()), uint64_t(m_p->model.aliveCount())));
    w->grab().save(shotPath("window-stopped"));
}

// An options file that cannot be used: the window opens with the defaults,
// says so once it is up, and leaves the file as it was when it closes.
void TestMainWindow::unusableOptionsFileTold() {
    m_p.reset();
    const QByteArray binary("[Options]\r\nScan Thread=7\0\x01", 26);
    {
        QFile f(options());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(binary);
    }
    m_p = std::make_unique<WindowProgram>(options());
    QVERIFY(m_p->showAndActivate());
    QCOMPARE(m_p->messages,
             QStringList{"The options file \"" + options() + "\" is not a text file."});
    QCOMPARE(m_p->settings.echoesInFlight, 256);
    m_p->window->close();
    QFile f(options());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), binary);
}

// A history that cannot be saved is told once, in the status bar; the
// scans' rows stay.
void TestMainWindow::historyFailureInStatusBar() {
    m_p->settings.pingOnly = true;
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    HistoryRecorder recorder(m_p->controller, [](const QString&) {
        return Result<std::unique_ptr<HistoryRecorder::Saver>>(
            failure(QStringLiteral("the disk is full")));
    });
    recorder.showFailure = [w](const QString& m) { w->showHistoryMessage(m); };
    QSignalSpy failed(&recorder, &HistoryRecorder::saveFailed);
    m_p->setRange("127.0.0.1", "127.0.0.2");
    for (int i = 1; i <= 2; ++i) {
        w->startScan();
        if (skipWithoutIcmp())
            QSKIP("no ICMP right for this user");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), i, 20000);
    }
    QVERIFY(w->historyMessage()->isVisible());
    QCOMPARE(w->historyMessage()->text(),
             QStringLiteral("Scan history not saved: the disk is full"));
    QCOMPARE(m_p->model.count(), 2);
    QVERIFY(m_p->messages.isEmpty());
    m_p->controller.shutdown();
}

// A range typed high to low is swept low to high, and the status bar says
// so; the next start in order takes the note away.
void TestMainWindow::reversedRangeTold() {
    m_p->settings.pingOnly = true;
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QLabel* note = w->historyMessage();
    QSignalSpy finished(&m_p->controller, &ScanController::scanFinished);
    m_p->setRange("127.0.0.50", "127.0.0.10");
    w->startScan();
    if (skipWithoutIcmp())
        QSKIP("no ICMP right for this user");
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("Range taken from low to high: 127.0.0.10 - 127.0.0.50"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_p->model.count(), 41);
    QVERIFY(note->isVisible());

    m_p->setRange("127.0.0.1", "127.0.0.2");
    finished.clear();
    w->startScan();
    QVERIFY(!note->isVisible());
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_p->model.count(), 2);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
