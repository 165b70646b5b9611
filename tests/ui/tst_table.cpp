// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "ports/PortServiceNames.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/NetnsGuard.h"
#include "support/WindowProgram.h"
#include "ui/AboutDialog.h"
#include "ui/AddAddressDialog.h"
#include "ui/CommandImages.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainWindow.h"
#include "ui/OctetEdit.h"
#include "ui/RecentRanges.h"
#include "ui/ResultsFilterProxy.h"
#include "ui/ResultsRowMenu.h"
#include "ui/ShellOpener.h"

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <netdb.h>

#include <memory>

namespace {

// The shared window program, with the table's view of it.
struct Program : WindowProgram {
    using WindowProgram::WindowProgram;

    QTableView* table() const { return window->resultsView(); }
    // The captions the table shows, top to bottom.
    QStringList shown() const {
        QStringList out;
        const QAbstractItemModel* m = table()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString();
        return out;
    }
    QStringList captions() const {
        QStringList out;
        for (int i = 0; i < model.count(); ++i)
            out << model.row(i).caption;
        return out;
    }
    // Five hosts; the odd ones live.
    void fill() {
        const char* rows[][3] = {{"10.0.0.1", "alpha", "22,80"},
                                 {"10.0.0.2", "Beta", ""},
                                 {"10.0.0.3", "gamma", "443"},
                                 {"10.0.0.4", "ALPHABET", ""},
                                 {"10.0.0.5", "delta", "139,445"}};
        for (int i = 0; i < 5; ++i) {
            model.appendRow(QString::fromLatin1(rows[i][0]),
                            i % 2 == 0 ? HostState::Alive : HostState::Dead);
            model.setCell(i, ResultsModel::CellHostName, QString::fromLatin1(rows[i][1]));
            model.setCell(i, ResultsModel::CellPort, QString::fromLatin1(rows[i][2]));
        }
    }
    // A click on the row as the table shows it, with keyboard modifiers.
    void clickRow(int shownRow, Qt::KeyboardModifiers mods = {}) {
        QTableView* lv = table();
        const QRect r = lv->visualRect(lv->model()->index(shownRow, 1));
        QTest::mouseClick(lv->viewport(), Qt::LeftButton, mods, r.center());
    }
    // The row menu as a right click on the row brings it up.
    ResultsRowMenu* rowMenuAt(int shownRow) {
        QTableView* lv = table();
        const QPoint at = lv->visualRect(lv->model()->index(shownRow, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, lv->viewport()->mapToGlobal(at));
        QApplication::sendEvent(lv->viewport(), &event);
        return window->rowMenu();
    }
};

QString shotPath(const QString& name) {
    const QString dir = qEnvironmentVariable("KORVANE_BINARY_DIR", QDir::tempPath());
    QDir().mkpath(dir + "/screenshots");
    return dir + "/screenshots/" + name + ".png";
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Clicks the item as a user would, on the menu that popped up.
void clickMenuItem(QMenu* menu, QAction* item) {
    QVERIFY(menu->isVisible());
    QVERIFY(item->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

} // namespace

class TestTable : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void filterShowsMatchingRows_data();
    void filterShowsMatchingRows();
    void filterFollowsLaterChangesAndSorting();
    void filterLeavesListWhole();
    void changesOnlyFilter_data();
    void changesOnlyFilter();
    void removeMovesSelectionToNextRow_data();
    void removeMovesSelectionToNextRow();
    void removeActsOnSelection();
    void openActsOnCurrentRow();
    void copySelectionWithHeader();
    void rowMenuOpensHost_data();
    void rowMenuOpensHost();
    void rowMenuOpensWebPorts_data();
    void rowMenuOpensWebPorts();
    void waitingRowsShowNeutralMark();
    void rowMenuTellsWhenNothingOpens();
    void rowMenuCopiesAndRescans();
    void portTooltip_data();
    void portTooltip();
    void rememberRange_data();
    void rememberRange();
    void recentRangesInWindowAndFile();
    void recentRangesRead();
    void keysStartAndStopScan();
    void dialogsEnterAndEscape_data();
    void dialogsEnterAndEscape();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Program> m_p;
    QString options() const { return m_dir->filePath("options.ini"); }
};

void TestTable::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_p = std::make_unique<Program>(options());
}

void TestTable::cleanup() {
    m_p.reset();
    m_dir.reset();
    ShellOpener::setHandler(nullptr);
    ShellOpener::setNotice(nullptr);
}

void TestTable::filterShowsMatchingRows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("aliveOnly");
    QTest::addColumn<QStringList>("shown");
    const QStringList all{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    QTest::newRow("nothing") << "" << false << all;
    QTest::newRow("letter case ignored") << "alpha" << false << QStringList{"10.0.0.1", "10.0.0.4"};
    QTest::newRow("upper case text") << "BETA" << false << QStringList{"10.0.0.2"};
    QTest::newRow("address column") << "0.0.3" << false << QStringList{"10.0.0.3"};
    QTest::newRow("port column") << "445" << false << QStringList{"10.0.0.5"};
    QTest::newRow("no match") << "zeta" << false << QStringList{};
    QTest::newRow("alive only") << "" << true << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.5"};
    QTest::newRow("text and alive") << "alpha" << true << QStringList{"10.0.0.1"};
}

void TestTable::filterShowsMatchingRows() {
    QFETCH(QString, text);
    QFETCH(bool, aliveOnly);
    QFETCH(QStringList, shown);
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    MainWindow* w = m_p->window.get();
    QCOMPARE(w->filterEdit()->placeholderText(), QStringLiteral("Filter"));
    QCOMPARE(w->aliveOnlyBox()->text(), QStringLiteral("Alive only"));
    QTest::keyClicks(w->filterEdit(), text);
    if (aliveOnly)
        QTest::mouseClick(w->aliveOnlyBox(), Qt::LeftButton, {},
                          QPoint(4, w->aliveOnlyBox()->height() / 2));
    QCOMPARE(w->aliveOnlyBox()->isChecked(), aliveOnly);
    QCOMPARE(m_p->shown(), shown);
    // The list itself is untouched.
    QCOMPARE(m_p->model.count(), 5);
    // Clearing the filter shows every row again.
    w->filterEdit()->clear();
    w->aliveOnlyBox()->setChecked(false);
    QCOMPARE(m_p->shown(), m_p->captions());
}

void TestTable::filterFollowsLaterChangesAndSorting() {
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    MainWindow* w = m_p->window.get();
    w->aliveOnlyBox()->setChecked(true);
    QCOMPARE(m_p->shown(), (QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.5"}));
    // A host that answers later appears; new rows are filtered as they come.
    m_p->model.setState(1, HostState::Alive);
    m_p->model.appendRow("10.0.0.6", HostState::Dead);
    m_p->model.appendRow("10.0.0.7", HostState::Alive);
    QCOMPARE(m_p->shown(),
             (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.5", "10.0.0.7"}));
    // Header clicks sort the model; the table follows its order, filtered.
    QHeaderView* h = m_p->table()->horizontalHeader();
    const int x = h->sectionViewportPosition(0) + h->sectionSize(0) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    QCOMPARE(m_p->model.sortOrder(0), Qt::DescendingOrder);
    QCOMPARE(m_p->captions().first(), QStringLiteral("10.0.0.7"));
    QCOMPARE(m_p->shown(),
             (QStringList{"10.0.0.7", "10.0.0.5", "10.0.0.3", "10.0.0.2", "10.0.0.1"}));
    // The table never sorts by itself.
    m_p->table()->sortByColumn(2, Qt::AscendingOrder);
    QCOMPARE(m_p->shown().first(), QStringLiteral("10.0.0.7"));
}

void TestTable::changesOnlyFilter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("aliveOnly");
    // Two MACs answered for 10.0.0.5.
    QTest::addColumn<bool>("conflict");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("changes only") << "" << false << false
                                  << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.9"};
    QTest::newRow("and alive only") << "" << true << false << QStringList{"10.0.0.1", "10.0.0.3"};
    QTest::newRow("and text") << "printer" << false << false << QStringList{"10.0.0.9"};
    QTest::newRow("by the column's text") << "changed" << false << false << QStringList{"10.0.0.3"};
    QTest::newRow("an address conflict too")
        << "" << false << true << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.5", "10.0.0.9"};
    QTest::newRow("a conflict by the column's text")
        << "conflict" << false << true << QStringList{"10.0.0.5"};
}

// "Changes only" shows the rows that are new, gone or changed, in the
// table as the user sees it, with the other filters; gone hosts are grey.
void TestTable::changesOnlyFilter() {
    QFETCH(QString, text);
    QFETCH(bool, aliveOnly);
    QFETCH(bool, conflict);
    QFETCH(QStringList, shown);
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    if (conflict)
        m_p->model.setConflict(m_p->model.indexOfCaption("10.0.0.5"),
                               {"02:00:00:00:00:01", "02:00:00:00:00:02"});
    MainWindow* w = m_p->window.get();
    ScanChanges c;
    c.hasPrevious = true;
    c.changes.insert("10.0.0.1", HostChange::New);
    c.changes.insert("10.0.0.3", HostChange::Changed);
    HostSnapshot gone;
    gone.address = "10.0.0.9";
    gone.alive = true;
    gone.hostName = "printer";
    gone.ports = {9100};
    c.gone.push_back(gone);
    const QDateTime when(QDate(2026, 12, 16), QTime(10, 42), Qt::LocalTime);
    c.seen.insert("10.0.0.5", {when.toUTC(), when.toUTC()});
    m_p->model.applyChanges(c);

    QCheckBox* box = w->findChild<QCheckBox*>("changesOnlyBox");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Changes only"));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    QVERIFY(box->isChecked());
    QTest::keyClicks(w->filterEdit(), text);
    w->aliveOnlyBox()->setChecked(aliveOnly);
    QCOMPARE(m_p->shown(), shown);
    QCOMPARE(m_p->model.count(), 6);
    box->setChecked(false);
    w->filterEdit()->clear();
    w->aliveOnlyBox()->setChecked(false);
    QCOMPARE(m_p->shown(), m_p->captions());

    const QAbstractItemModel* view = m_p->table()->model();
    QCOMPARE(view->headerData(ResultsModel::ColChange, Qt::Horizontal).toString(),
             QStringLiteral("Change"));
    QCOMPARE(view->index(5, ResultsModel::ColChange).data().toString(), QStringLiteral("Gone"));
    QCOMPARE(view->index(5, ResultsModel::ColHostName).data().toString(),
             QStringLiteral("printer"));
    const QColor grey = view->index(5, 0).data(Qt::ForegroundRole).value<QColor>();
    QVERIFY(grey.isValid());
    QCOMPARE(grey.saturation(), 0);
    QVERIFY(!view->index(0, 0).data(Qt::ForegroundRole).isValid());
    // The seen times follow the port cell's own tooltip too.
    const QString seen =
        QStringLiteral("First seen: 2026-12-16 10:42  Last seen: 2026-12-16 10:42");
    QCOMPARE(view->index(4, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("10.0.0.5\n") + seen);
    QVERIFY(view->index(4, ResultsModel::ColPort)
                .data(Qt::ToolTipRole)
                .toString()
                .endsWith(u'\n' + seen));
    // The Change column is wide enough for its caption.
    QHeaderView* h = m_p->table()->horizontalHeader();
    QVERIFY(h->sectionSize(ResultsModel::ColChange) > 0);
    // It stands beside the address, in sight at the window's designed width.
    QCOMPARE(h->visualIndex(ResultsModel::ColChange), 1);
    QVERIFY(h->sectionViewportPosition(ResultsModel::ColChange) +
                h->sectionSize(ResultsModel::ColChange) <=
            m_p->table()->viewport()->width());
    w->grab().save(shotPath("changes"));
}

void TestTable::filterLeavesListWhole() {
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    MainWindow* w = m_p->window.get();
    QVERIFY(w->startAddressEdit()->setAddress("10.0.0.1"));
    QVERIFY(w->endAddressEdit()->setAddress("10.0.0.5"));
    QTest::keyClicks(w->filterEdit(), "gamma");
    QCOMPARE(m_p->shown(), QStringList{"10.0.0.3"});
    w->grab().save(shotPath("window-filtered"));

    QString chosen = m_dir->filePath("report");
    w->dialogs().saveFileName = [&](const QString&, const QString&, const QString&) {
        return chosen;
    };
    m_p->action("exportAction")->trigger();
    const QByteArray report = readAll(chosen + ".txt");
    for (const QString& c : m_p->captions())
        QVERIFY2(report.contains(c.toLatin1()), report.constData());

    w->customListBox()->setChecked(true);
    chosen = m_dir->filePath("list");
    m_p->action("saveCustomListAction")->trigger();
    const QByteArray list = readAll(chosen + ".lst");
    QVERIFY2(list.contains("Count=5"), list.constData());
    QVERIFY2(list.contains("10.0.0.1") && list.contains("10.0.0.5"), list.constData());
    QCOMPARE(m_p->messages, QStringList());
}

void TestTable::removeMovesSelectionToNextRow_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("newSelection");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("only row") << 1 << 0 << -1 << QStringList();
    QTest::newRow("last of five") << 5 << 4 << 3 << QStringList({"r0", "r1", "r2", "r3"});
    QTest::newRow("row 1 of five") << 5 << 1 << 1 << QStringList({"r0", "r2", "r3", "r4"});
    QTest::newRow("first of five") << 5 << 0 << 0 << QStringList({"r1", "r2", "r3", "r4"});
    QTest::newRow("last of two") << 2 << 1 << 0 << QStringList({"r0"});
    QTest::newRow("nothing selected")
        << 5 << -1 << -1 << QStringList({"r0", "r1", "r2", "r3", "r4"});
}

void TestTable::removeMovesSelectionToNextRow() {
    QFETCH(int, rows);
    QFETCH(int, selected);
    QFETCH(int, newSelection);
    QFETCH(QStringList, left);
    for (int i = 0; i < rows; ++i)
        m_p->model.appendRow(QStringLiteral("r%1").arg(i), HostState::Alive);
    m_p->window->selectRow(selected);
    QCOMPARE(m_p->window->selectedRow(), selected);
    m_p->window->removeSelected();
    QCOMPARE(m_p->captions(), left);
    QCOMPARE(m_p->window->selectedRow(), newSelection);
    if (newSelection >= 0) {
        // The selection is a row, not a number: it stays on that row.
        const QString held = m_p->model.row(newSelection).caption;
        m_p->model.sortByColumn(ResultsModel::ColIP);
        m_p->model.sortByColumn(ResultsModel::ColIP);
        QCOMPARE(m_p->model.row(m_p->window->selectedRow()).caption, held);
    }
}

void TestTable::removeActsOnSelection() {
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    QTableView* lv = m_p->table();
    // Two rows by Ctrl+click: both go, the selection moves to the row that
    // took the first one's place.
    m_p->clickRow(1);
    m_p->clickRow(3, Qt::ControlModifier);
    QCOMPARE(lv->selectionModel()->selectedRows().size(), 2);
    QCOMPARE(m_p->window->selectedRow(), 3);
    QVERIFY(m_p->action("removeAction")->isEnabled());
    lv->setFocus();
    QTest::keyClick(lv, Qt::Key_Delete);
    QCOMPARE(m_p->captions(), (QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.5"}));
    QCOMPARE(m_p->window->selectedRow(), 1);
    QCOMPARE(lv->selectionModel()->selectedRows().size(), 1);

    // Under a filter only what is selected goes; hidden rows stay.
    m_p->window->aliveOnlyBox()->setChecked(true);
    m_p->model.appendRow("10.0.0.8", HostState::Dead);
    m_p->model.appendRow("10.0.0.9", HostState::Alive);
    QCOMPARE(m_p->shown(), (QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.5", "10.0.0.9"}));
    m_p->clickRow(2);
    m_p->clickRow(3, Qt::ShiftModifier);
    m_p->action("removeAction")->trigger();
    QCOMPARE(m_p->captions(), (QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.8"}));
    // The last shown rows went: the new last shown row is selected.
    QCOMPARE(m_p->window->selectedRow(), 1);

    // A selected row the filter then hides is no longer selected.
    m_p->window->aliveOnlyBox()->setChecked(false);
    m_p->clickRow(2);
    QCOMPARE(m_p->window->selectedRow(), 2);
    m_p->window->aliveOnlyBox()->setChecked(true);
    QCOMPARE(m_p->window->selectedRow(), -1);
    QVERIFY(!m_p->action("removeAction")->isEnabled());

    // Everything selected: the list empties.
    lv->selectAll();
    m_p->action("removeAction")->trigger();
    QCOMPARE(m_p->captions(), QStringList{"10.0.0.8"});
    m_p->window->aliveOnlyBox()->setChecked(false);
    lv->selectAll();
    m_p->action("removeAction")->trigger();
    QCOMPARE(m_p->model.count(), 0);
    QVERIFY(!m_p->action("removeAction")->isEnabled());
}

void TestTable::openActsOnCurrentRow() {
    QList<QUrl> opened;
    ShellOpener::setHandler([&](const QUrl& u) { opened << u; });
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    m_p->clickRow(4);
    m_p->clickRow(1, Qt::ControlModifier);
    m_p->action("openAddressAction")->trigger();
    QCOMPARE(opened, QList<QUrl>{QUrl("smb://10.0.0.2/")});
    // A row selected by the program is the list's one selected row.
    m_p->window->selectRow(2);
    QCOMPARE(m_p->table()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(m_p->table()->currentIndex().row(), 2);
}

void TestTable::copySelectionWithHeader() {
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    // A cell with a tab or a line break must not split its row.
    m_p->model.setCell(4, ResultsModel::CellUser, "a\tb\nc");
    QApplication::clipboard()->setText("before");
    QTableView* lv = m_p->table();
    m_p->clickRow(4);
    m_p->clickRow(0, Qt::ControlModifier);
    lv->setFocus();
    QTest::keyClick(lv, Qt::Key_C, Qt::ControlModifier);
    // In the table's order of columns: Change stands beside the address.
    const QString expected =
        "IP Address\tChange\tWorkGroup Name\tHost Name\tUser\tMAC Address\tVendor\tSeen By\t"
        "Services\tPort\n"
        "10.0.0.1\t\t\talpha\t\t\t\t\t\t22,80\n"
        "10.0.0.5\t\t\tdelta\ta b c\t\t\t\t\t139,445\n";
    QCOMPARE(QApplication::clipboard()->text(), expected);
    // A column the user moved is copied where it stands.
    QHeaderView* h = lv->horizontalHeader();
    h->moveSection(h->visualIndex(ResultsModel::ColPort), 1);
    QTest::keyClick(lv, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QApplication::clipboard()->text().startsWith(
        "IP Address\tPort\tChange\tWorkGroup Name\tHost Name\tUser\tMAC Address\tVendor\tSeen By\t"
        "Services\n"
        "10.0.0.1\t22,80\t\t\talpha\t\t\t\t\t\n"));
    ResultsRowMenu* menu = m_p->rowMenuAt(0);
    clickMenuItem(menu, menu->copyRowAction());
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("10.0.0.1\t22,80\t\t\talpha\t\t\t\t\t\n"));
    // Ctrl+C elsewhere copies that widget's text, not the rows.
    QLineEdit* filter = m_p->window->filterEdit();
    filter->setText("10.0.0");
    filter->setFocus();
    filter->selectAll();
    QTest::keyClick(filter, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0"));
}

void TestTable::rowMenuOpensHost_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("url"); // empty: the item is disabled
    QTest::newRow("http") << "10.0.0.7"
                          << "openHttpAction"
                          << "http://10.0.0.7/";
    QTest::newRow("https") << "10.0.0.7"
                           << "openHttpsAction"
                           << "https://10.0.0.7/";
    QTest::newRow("ssh") << "10.0.0.7"
                         << "openSshAction"
                         << "ssh://10.0.0.7";
    QTest::newRow("smb") << "10.0.0.7"
                         << "openSmbAction"
                         << "smb://10.0.0.7/";
    QTest::newRow("leading zeros dropped") << "10.07.0.1"
                                           << "openHttpAction"
                                           << "http://10.7.0.1/";
    QTest::newRow("host name") << "fileserver"
                               << "openSshAction"
                               << "ssh://fileserver";
    QTest::newRow("not a host") << "a b/../c"
                                << "openHttpAction"
                                << "";
    QTest::newRow("address with a path") << "10.0.0.1/x"
                                         << "openSmbAction"
                                         << "";
}

void TestTable::rowMenuOpensHost() {
    QFETCH(QString, caption);
    QFETCH(QString, item);
    QFETCH(QString, url);
    QList<QUrl> opened;
    ShellOpener::setHandler([&](const QUrl& u) { opened << u; });
    QVERIFY(m_p->showAndActivate());
    m_p->model.appendRow("10.0.0.1", HostState::Alive);
    m_p->model.appendRow(caption, HostState::Alive);
    ResultsRowMenu* menu = m_p->rowMenuAt(1);
    QVERIFY(menu->isVisible());
    QCOMPARE(menu->rowId(), m_p->model.row(1).id);
    QAction* a = menu->findChild<QAction*>(item);
    QVERIFY(a);
    if (url.isEmpty()) {
        QVERIFY(!a->isEnabled());
        QVERIFY(menu->copyAddressAction()->isEnabled());
        menu->close();
        return;
    }
    clickMenuItem(menu, a);
    QCOMPARE(opened, QList<QUrl>{QUrl(url)});
    QVERIFY(!menu->isVisible());
}

void TestTable::rowMenuOpensWebPorts_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QStringList>("urls"); // the items offered, in order
    QTest::newRow("8080 serves http by its name")
        << "10.0.0.7"
        << "22,8080" << QStringList{"http://10.0.0.7:8080/"};
    QTest::newRow("8443 by its number") << "10.0.0.7"
                                        << "8443" << QStringList{"https://10.0.0.7:8443/"};
    QTest::newRow("80 and 443 have their items already") << "10.0.0.7"
                                                         << "80,443" << QStringList{};
    QTest::newRow("in the cell's order, each once")
        << "10.0.0.7"
        << " 8443 ,8080,8443,22" << QStringList{"https://10.0.0.7:8443/", "http://10.0.0.7:8080/"};
    QTest::newRow("no web port") << "10.0.0.7"
                                 << "22,139,445" << QStringList{};
    QTest::newRow("host name") << "printer"
                               << "8080" << QStringList{"http://printer:8080/"};
    QTest::newRow("not a host") << "a b/../c"
                                << "8080" << QStringList{};
}

// Every open port that serves web pages gets an item that opens its page
// through the desktop.
void TestTable::rowMenuOpensWebPorts() {
    QFETCH(QString, caption);
    QFETCH(QString, ports);
    QFETCH(QStringList, urls);
    const QString name8080 = tcpServiceName(8080);
    if (name8080 != QLatin1String("http-alt") && name8080 != QLatin1String("http"))
        QSKIP("the services database does not name 8080 as a web port");
    QList<QUrl> opened;
    ShellOpener::setHandler([&](const QUrl& u) { opened << u; });
    QVERIFY(m_p->showAndActivate());
    m_p->model.appendRow(caption, HostState::Alive);
    m_p->model.setCell(0, ResultsModel::CellPort, ports);
    ResultsRowMenu* menu = m_p->rowMenuAt(0);
    QStringList offered;
    for (QAction* a : menu->webPortActions())
        offered << a->text();
    QStringList texts;
    for (const QString& u : urls)
        texts << "Open " + u;
    QCOMPARE(offered, texts);
    // They stand with the other open items, before Rescan.
    const QList<QAction*> items = menu->actions();
    for (QAction* a : menu->webPortActions())
        QVERIFY(items.indexOf(a) < items.indexOf(menu->rescanAction()) &&
                items.indexOf(a) > items.indexOf(menu->findChild<QAction*>("openSmbAction")));
    if (urls.isEmpty()) {
        menu->close();
        return;
    }
    clickMenuItem(menu, menu->webPortActions().last());
    QCOMPARE(opened, QList<QUrl>{QUrl(urls.last())});
    // The next row's menu offers that row's ports only.
    m_p->model.appendRow("10.0.0.8", HostState::Alive);
    menu = m_p->rowMenuAt(1);
    QVERIFY(menu->webPortActions().isEmpty());
    menu->close();
}

// A row whose probe has not ended shows neither the live nor the dead mark.
void TestTable::waitingRowsShowNeutralMark() {
    QVERIFY(m_p->showAndActivate());
    m_p->window->customListBox()->setChecked(true);
    m_p->model.appendRow("10.0.0.1", HostState::Dead);
    m_p->model.appendRow("10.0.0.2", HostState::Alive);
    const QAbstractItemModel* view = m_p->table()->model();
    auto image = [&](int row) {
        return view->index(row, 0)
            .data(Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(QSize(16, 16))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    auto state = [](int image) {
        return CommandImages::statePixmap(image).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QCOMPARE(image(0), state(CommandImages::Waiting));
    QVERIFY(image(0) != state(0));
    QCOMPARE(image(1), state(1));
    // Its probe ended without an answer: now it is dead.
    m_p->model.setWaiting(0, false);
    QCOMPARE(image(0), state(0));
}

void TestTable::rowMenuTellsWhenNothingOpens() {
    QStringList notices;
    ShellOpener::setOpener([](const QUrl&) { return false; });
    ShellOpener::setNotice([&](QWidget*, const QString& text) { notices << text; });
    QVERIFY(m_p->showAndActivate());
    m_p->model.appendRow("10.0.0.7", HostState::Alive);
    ResultsRowMenu* menu = m_p->rowMenuAt(0);
    clickMenuItem(menu, menu->findChild<QAction*>("openHttpsAction"));
    QCOMPARE(notices, QStringList{"Unable to open https://10.0.0.7/"});
}

void TestTable::rowMenuCopiesAndRescans() {
    QVERIFY(m_p->showAndActivate());
    m_p->fill();
    MainWindow* w = m_p->window.get();
    ResultsRowMenu* menu = m_p->rowMenuAt(2);
    clickMenuItem(menu, menu->copyAddressAction());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0.3"));
    menu = m_p->rowMenuAt(0);
    clickMenuItem(menu, menu->copyRowAction());
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("10.0.0.1\t\t\talpha\t\t\t\t\t\t22,80\n"));

    // The controller rescans a host: offered while no scan runs.
    menu = m_p->rowMenuAt(2);
    QCOMPARE(menu->rescanAction()->text(), QStringLiteral("Rescan &This Host"));
    QVERIFY(menu->rescanAction()->isEnabled());
    menu->close();
    // Nothing here may really probe 10.0.0.3: from here on the spy alone listens.
    QVERIFY(QObject::disconnect(w, &MainWindow::rescanHostRequested, &m_p->controller, nullptr));
    menu = m_p->rowMenuAt(2);
    QVERIFY(!menu->rescanAction()->isEnabled());
    menu->close();
    QSignalSpy rescan(w, &MainWindow::rescanHostRequested);
    const uint64_t id = m_p->model.row(2).id;
    menu = m_p->rowMenuAt(2);
    QVERIFY(menu->rescanAction()->isEnabled());
    // The menu holds the row, not its place: a sort meanwhile changes nothing.
    m_p->model.sortByColumn(ResultsModel::ColHostName);
    clickMenuItem(menu, menu->rescanAction());
    QCOMPARE(rescan.size(), 1);
    QCOMPARE(rescan.first().first().value<uint64_t>(), id);
    // Not while a scan runs.
    m_p->display.setStartOffered(false);
    menu = m_p->rowMenuAt(0);
    QVERIFY(!menu->rescanAction()->isEnabled());
    menu->close();
    m_p->display.setStartOffered(true);
    // Below the last row: no menu.
    QTableView* lv = m_p->table();
    const QPoint below(10, lv->viewport()->height() - 2);
    QVERIFY(!lv->indexAt(below).isValid());
    QContextMenuEvent event(QContextMenuEvent::Mouse, below, lv->viewport()->mapToGlobal(below));
    QApplication::sendEvent(lv->viewport(), &event);
    QVERIFY(!w->rowMenu()->isVisible());
}

void TestTable::portTooltip_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QVariant>("tip");
    QTest::newRow("named ports") << "22,80" << QVariant("22 ssh\n80 http");
    QTest::newRow("a port without a name") << "22,65000" << QVariant("22 ssh\n65000");
    QTest::newRow("blanks around") << " 80 , 22" << QVariant("80 http\n22 ssh");
    QTest::newRow("not a port") << "x,99999" << QVariant("x\n99999");
    QTest::newRow("empty cell") << "" << QVariant();
}

void TestTable::portTooltip() {
    QFETCH(QString, cell);
    QFETCH(QVariant, tip);
    if (!getservbyport(htons(22), "tcp") || getservbyport(htons(65000), "tcp"))
        QSKIP("the services database does not name 22 alone");
    m_p->model.appendRow("10.0.0.1", HostState::Alive);
    m_p->model.setCell(0, ResultsModel::CellPort, cell);
    const QAbstractItemModel* shown = m_p->table()->model();
    const QModelIndex port = shown->index(0, ResultsModel::ColPort);
    QCOMPARE(port.data(Qt::ToolTipRole), tip);
    QCOMPARE(port.data().toString(), cell);
    QCOMPARE(portServicesText(cell), tip.toString());
    // Other cells keep their own text as tooltip.
    QCOMPARE(shown->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("10.0.0.1"));
}

void TestTable::rememberRange_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("first") << QStringList{} << "10.0.0.1-10.0.0.254"
                           << QStringList{"10.0.0.1-10.0.0.254"};
    QTest::newRow("newest first") << QStringList{"10.0.0.1-10.0.0.9"} << "10.0.1.1-10.0.1.9"
                                  << QStringList{"10.0.1.1-10.0.1.9", "10.0.0.1-10.0.0.9"};
    QTest::newRow("again: moved to the front")
        << QStringList{"1.1.1.1-1.1.1.2", "2.2.2.1-2.2.2.2", "3.3.3.1-3.3.3.2"} << "3.3.3.1-3.3.3.2"
        << QStringList{"3.3.3.1-3.3.3.2", "1.1.1.1-1.1.1.2", "2.2.2.1-2.2.2.2"};
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QStringLiteral("10.0.%1.1-10.0.%1.2").arg(i);
    QStringList capped = ten.mid(0, 9);
    capped.prepend("192.168.0.1-192.168.0.9");
    QTest::newRow("at most ten") << ten << "192.168.0.1-192.168.0.9" << capped;
    QTest::newRow("hand-edited entries dropped")
        << QStringList{"junk", "1.2.3.4", "10.0.0.1-10.0.0.300", "5.5.5.5-6.6.6.6"}
        << "1.1.1.1-1.1.1.1" << QStringList{"1.1.1.1-1.1.1.1", "5.5.5.5-6.6.6.6"};
    QTest::newRow("written as numbers") << QStringList{"10.0.0.1-10.0.0.2"} << "010.0.0.1-10.0.0.02"
                                        << QStringList{"10.0.0.1-10.0.0.2"};
}

void TestTable::rememberRange() {
    QFETCH(QStringList, before);
    QFETCH(QString, entry);
    QFETCH(QStringList, after);
    QCOMPARE(RecentRanges::remember(before, entry), after);
}

void TestTable::recentRangesInWindowAndFile() {
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    QMenu* menu = w->recentRangesMenu();
    QVERIFY(!menu->isEnabled() && !w->recentRangesButton()->isEnabled());
    // A scan start records the range; the display's switch to Stop stands
    // for the controller's start here.
    const auto scanned = [&](const QString& a, const QString& b) {
        QVERIFY(w->startAddressEdit()->setAddress(a));
        QVERIFY(w->endAddressEdit()->setAddress(b));
        m_p->display.setStartOffered(false);
        m_p->display.setStartOffered(true);
    };
    scanned("10.0.0.1", "10.0.0.254");
    scanned("192.168.1.07", "192.168.1.20");
    scanned("10.0.0.1", "10.0.0.254");
    QCOMPARE(m_p->settings.recentRanges,
             (QStringList{"10.0.0.1-10.0.0.254", "192.168.1.7-192.168.1.20"}));
    QVERIFY(menu->isEnabled() && w->recentRangesButton()->isEnabled());
    QCOMPARE(w->recentRangesButton()->menu(), menu);
    // A custom list's scan is no range.
    w->customListBox()->setChecked(true);
    QVERIFY(!menu->isEnabled());
    m_p->display.setStartOffered(false);
    m_p->display.setStartOffered(true);
    w->customListBox()->setChecked(false);
    QCOMPARE(m_p->settings.recentRanges.size(), 2);

    emit menu->aboutToShow();
    QStringList items;
    for (QAction* a : menu->actions())
        items << a->text();
    QCOMPARE(items, m_p->settings.recentRanges);
    menu->actions().at(1)->trigger();
    QCOMPARE(w->startAddressEdit()->address(), QStringLiteral("192.168.1.7"));
    QCOMPARE(w->endAddressEdit()->address(), QStringLiteral("192.168.1.20"));
    QCOMPARE(m_p->controller.startText(), QStringLiteral("192.168.1.7"));

    // Stored after the other keys of [Options], read back in order.
    w->close();
    const QByteArray file = readAll(options());
    QVERIFY2(file.contains("Parallel Probes=64\r\nRecent Ranges=10.0.0.1-10.0.0.254;"
                           "192.168.1.7-192.168.1.20\r\nHistory Retention=200\r\n"),
             file.constData());
    m_p.reset();
    m_p = std::make_unique<Program>(options());
    QCOMPARE(m_p->settings.recentRanges,
             (QStringList{"10.0.0.1-10.0.0.254", "192.168.1.7-192.168.1.20"}));

    // A file that never had a range does not gain the key.
    m_p.reset();
    QFile::remove(options());
    m_p = std::make_unique<Program>(options());
    QVERIFY(m_p->showAndActivate());
    m_p->window->close();
    QVERIFY(!readAll(options()).contains("Recent Ranges"));
}

// What a hand-edited file holds: blanks and empty entries go, at most ten
// are read, in the file's order; the menu leaves out what is no range.
void TestTable::recentRangesRead() {
    // The window of init() would write its own list over the file at close.
    m_p.reset();
    QStringList stored;
    for (int i = 1; i <= 12; ++i)
        stored << QStringLiteral(" 10.0.%1.1-10.0.%1.2 ").arg(i);
    stored.insert(1, QString());
    stored.insert(2, QStringLiteral("junk"));
    QFile f(options());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Options]\r\nRecent Ranges=" + stored.join(u';').toLatin1() + "\r\n");
    f.close();
    ScanSettings s;
    QVERIFY(loadOptions(options(), s, nullptr));
    QStringList expected{"10.0.1.1-10.0.1.2", "junk"};
    for (int i = 2; i <= 9; ++i)
        expected << QStringLiteral("10.0.%1.1-10.0.%1.2").arg(i);
    QCOMPARE(s.recentRanges, expected);

    m_p = std::make_unique<Program>(options());
    QMenu* menu = m_p->window->recentRangesMenu();
    emit menu->aboutToShow();
    QCOMPARE(menu->actions().size(), 9);
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("10.0.2.1-10.0.2.2"));
}

void TestTable::keysStartAndStopScan() {
    // A scan of its own loopback range, in a namespace of its own.
    NetnsGuard ns;
    QString why;
    if (!NetnsGuard::available(&why) || !ns.enter(QStringLiteral("table"))) {
        if (NetnsGuard::required())
            QFAIL(qPrintable("no namespace: " + why));
        QSKIP("needs a network namespace of its own (root)");
    }
    m_p.reset();
    m_p = std::make_unique<Program>(options());
    m_p->settings.pingOnly = true;
    m_p->settings.echoesInFlight = 2;
    QVERIFY(m_p->showAndActivate());
    MainWindow* w = m_p->window.get();
    ScanDisplayState& d = m_p->display;
    QVERIFY(w->startAddressEdit()->setAddress("127.0.0.1"));
    QVERIFY(w->endAddressEdit()->setAddress("127.0.255.254"));

    // Enter in the filter box is no start.
    w->filterEdit()->setFocus();
    QTest::keyClick(w->filterEdit(), Qt::Key_Return);
    QVERIFY(d.startOffered());

    OctetEdit* field = w->endAddressEdit()->field(3);
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Return);
    for (const QString& m : m_p->messages)
        if (m.startsWith("Unable to get ping handle"))
            QSKIP("no ICMP right for this user");
    QVERIFY(!d.startOffered());
    const uint64_t first = m_p->controller.currentScanId();
    // Enter and F5 during a scan start nothing new.
    QTest::keyClick(field, Qt::Key_Enter);
    QTest::keyClick(field, Qt::Key_F5);
    QCOMPARE(m_p->controller.currentScanId(), first);
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(d.startOffered());
    QVERIFY(w->startButton()->isVisible());

    m_p->table()->setFocus();
    QTest::keyClick(m_p->table(), Qt::Key_F5);
    QVERIFY(!d.startOffered());
    QVERIFY(m_p->controller.currentScanId() > first);
    QTest::keyClick(m_p->table(), Qt::Key_Escape);
    QVERIFY(d.startOffered());
    QCOMPARE(m_p->settings.recentRanges, QStringList{"127.0.0.1-127.0.255.254"});
    // Close while still in the namespace: the scan's threads end here.
    m_p.reset();
}

void TestTable::dialogsEnterAndEscape_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("About, Return") << "about" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("About, Escape") << "about" << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("Add New IP, Return in the address")
        << "add" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Add New IP, keypad Enter")
        << "add" << int(Qt::Key_Enter) << int(QDialog::Accepted);
    QTest::newRow("Add New IP, Escape") << "add" << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void TestTable::dialogsEnterAndEscape() {
    QFETCH(QString, dialog);
    QFETCH(int, key);
    QFETCH(int, result);
    std::unique_ptr<QDialog> dlg;
    AddAddressDialog* add = nullptr;
    if (dialog == "about") {
        dlg = std::make_unique<AboutDialog>();
    } else {
        dlg = std::make_unique<AddAddressDialog>(nullptr, m_p->model, "0.0.0.0", "10.0.0.9");
        add = static_cast<AddAddressDialog*>(dlg.get());
    }
    dlg->show();
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    QWidget* target = add ? static_cast<QWidget*>(add->addressEdit()->field(4)) : dlg.get();
    if (add) {
        add->addressEdit()->focusField(4);
        QTRY_VERIFY(target->hasFocus());
    }
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target,
                    Qt::Key(key));
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), result);
    if (add && result == QDialog::Accepted)
        QCOMPARE(add->address(), QStringLiteral("10.0.0.9"));
}

QTEST_MAIN(TestTable)
#include "tst_table.moc"
