// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "model/CustomListFile.h"
#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "platform/KorvaneError.h"
#include "platform/ProductInfo.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "ui/CommandImages.h"
#include "ui/CustomListCommands.h"
#include "ui/ExportCommand.h"
#include "ui/HeaderLayout.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainCommands.h"
#include "ui/OctetEdit.h"
#include "ui/RecentRanges.h"
#include "ui/ResultsFilterProxy.h"
#include "ui/ResultsRowMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kZero = QStringLiteral("0.0.0.0");
constexpr int kPanel0Width = 200;
constexpr int kPanel1Width = 50;
constexpr int kColumnWidths[ResultsModel::ColumnCount] = {110, 110, 100, 75, 120, 120, 100, 70};
} // namespace

MainWindow::MainWindow(ScanController& controller, QString optionsPath, QWidget* parent)
    : QMainWindow(parent), m_controller(controller), m_optionsPath(std::move(optionsPath)),
      m_dialogs(this), m_placement(*this) {
    localHostLookup = [] { return localHostAddress(); };
    setObjectName(QStringLiteral("frmMain"));
    // The window takes the desktop's font; its layouts, not fixed places,
    // decide its least size, so no caption is cut and the start button
    // always stays in view.
    buildMenus();
    buildClient();
    buildToolBar();
    buildLayout();
    bindDisplay();
    bindSelection();
    bindKeys();
    resize(QSize(648, 436 + menuBar()->sizeHint().height()).expandedTo(minimumSizeHint()));
    restoreSettings();
    updateActions();
}

MainWindow::~MainWindow() = default;

ResultsModel& MainWindow::model() {
    return m_controller.model();
}

QString MainWindow::defaultOptionsPath(const QString& exeDir) {
    return OptionsFilePath(exeDir);
}

QAction* MainWindow::makeAction(const char* name, const QString& text, int image,
                                void (MainWindow::*slot)()) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString::fromLatin1(name));
    if (image >= 0)
        a->setIcon(CommandImages::command(image));
    connect(a, &QAction::triggered, this, slot);
    return a;
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(MainWindow::tr("&File"));
    m_miStartScan = makeAction("miStartScan", MainWindow::tr("&Start Scanning"),
                               CommandImages::Start, &MainWindow::toggleScan);
    m_miStartScan->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    file->addAction(m_miStartScan);
    file->addSeparator();
    file->addAction(makeAction("miLoadCustomList", MainWindow::tr("&Load Custom List..."), -1,
                               &MainWindow::loadCustomList));
    file->addAction(makeAction("miImportAddressList", MainWindow::tr("&Import Address List..."), -1,
                               &MainWindow::importAddressList));
    m_miSaveCustomList = makeAction("miSaveCustomList", MainWindow::tr("Save &Custom List..."), -1,
                                    &MainWindow::saveCustomList);
    file->addAction(m_miSaveCustomList);
    file->addSeparator();
    file->addAction(
        makeAction("miExport", MainWindow::tr("&Export..."), -1, &MainWindow::exportReport));
    m_scanTimes = new ScanTimes(m_controller.display(), this);
    file->addSeparator();
    file->addAction(makeAction("miExit", MainWindow::tr("E&xit"), CommandImages::Exit,
                               &MainWindow::exitApplication));

    QMenu* edit = menuBar()->addMenu(MainWindow::tr("&Edit"));
    m_aRemoveItem = makeAction("aRemoveItem", MainWindow::tr("&Remove Selected Item"), -1,
                               &MainWindow::removeSelected);
    m_aRemoveItem->setShortcut(QKeySequence(Qt::Key_Delete));
    edit->addAction(m_aRemoveItem);
    edit->addAction(makeAction("miRemoveAllItems", MainWindow::tr("R&emove All Items"),
                               CommandImages::RemoveAll, &MainWindow::removeAll));
    edit->addSeparator();
    m_aAddNewIP = makeAction("aAddNewIP", MainWindow::tr("&Add New IP"), CommandImages::AddAddress,
                             &MainWindow::addAddress);
    edit->addAction(m_aAddNewIP);
    edit->addSeparator();
    edit->addAction(makeAction("miCopyStartIP", MainWindow::tr("&Copy Start IP"),
                               CommandImages::CopyStartAddress, &MainWindow::copyStartAddress));
    edit->addAction(makeAction("miFillIP", MainWindow::tr("&Fill IP by local host"), -1,
                               &MainWindow::fillAddress));
    // Filled from the settings whenever it opens; the drop-down beside the
    // range fields shows the same menu.
    m_recentMenu = new QMenu(MainWindow::tr("Recent &Ranges"), this);
    m_recentMenu->setObjectName(QStringLiteral("miRecentRanges"));
    connect(m_recentMenu, &QMenu::aboutToShow, this, &MainWindow::fillRecentRangesMenu);
    edit->addMenu(m_recentMenu);
    edit->addSeparator();
    QAction* options = makeAction("miOptions", MainWindow::tr("&Options..."),
                                  CommandImages::Options, &MainWindow::showOptions);
    options->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    edit->addAction(options);

    QMenu* view = menuBar()->addMenu(MainWindow::tr("&View"));
    m_miShowGridLines = makeAction("miShowGridLines", MainWindow::tr("Show &Grid Lines"), -1,
                                   &MainWindow::toggleGridLines);
    m_miShowGridLines->setCheckable(true);
    view->addAction(m_miShowGridLines);
    view->addSeparator();
    m_aOpenIP = makeAction("aOpenIP", MainWindow::tr("&Open the IP..."), CommandImages::OpenAddress,
                           &MainWindow::openAddress);
    view->addAction(m_aOpenIP);
    view->addSeparator();
    view->addAction(makeAction("miAutoSize", MainWindow::tr("&Auto Size Columns"), -1,
                               &MainWindow::autoSizeColumns));

    QMenu* help = menuBar()->addMenu(MainWindow::tr("&Help"));
    help->addAction(makeAction("aHelp", MainWindow::tr("Online &Help"), CommandImages::Help,
                               &MainWindow::openHelp));
    help->addSeparator();
    help->addAction(makeAction("miHomepage", MainWindow::tr("Home&page"), CommandImages::HomePage,
                               &MainWindow::openHomepage));
    help->addSeparator();
    help->addAction(makeAction("miAbout", MainWindow::tr("&About..."), -1, &MainWindow::showAbout));
}

void MainWindow::buildToolBar() {
    m_toolBar = new QToolBar(m_client);
    m_toolBar->setObjectName(QStringLiteral("ToolBar1"));
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    auto add = [this](const char* name, int image, const QString& hint,
                      void (MainWindow::*slot)()) {
        QAction* a = makeAction(name, QString(), image, slot);
        a->setToolTip(hint);
        m_toolBar->addAction(a);
        return a;
    };
    // The toolbar's start button always starts; only the menu item toggles.
    add("tbStartScan", CommandImages::Start, MainWindow::tr("Start Scanning"),
        &MainWindow::startScan);
    m_toolBar->addSeparator();
    add("tbLoadCustomList", CommandImages::OpenList, tr("Open custom IP list"),
        &MainWindow::loadCustomList);
    m_toolBar->addSeparator();
    m_tbRemoveItem = add("tbRemoveItem", CommandImages::RemoveSelected,
                         tr("Remove the selected item"), &MainWindow::removeSelected);
    add("tbRemoveAll", CommandImages::RemoveAll, MainWindow::tr("Remove all items"),
        &MainWindow::removeAll);
    m_toolBar->addSeparator();
    add("tbCopyStartIP", CommandImages::CopyStartAddress, MainWindow::tr("Copy Start IP to End IP"),
        &MainWindow::copyStartAddress);
    m_toolBar->addSeparator();
    m_tbOpenIP = add("tbOpenIP", CommandImages::OpenAddress, QString(), &MainWindow::openAddress);
    add("tbOptions", CommandImages::Options, MainWindow::tr("Options (Ctrl + O)"),
        &MainWindow::showOptions);
    m_toolBar->addSeparator();
    add("tbHelp", CommandImages::Help, MainWindow::tr("Online help"), &MainWindow::openHelp);
    add("tbHomepage", CommandImages::HomePage, MainWindow::tr("Korvane Website"),
        &MainWindow::openHomepage);
    m_toolBar->addSeparator();
    add("tbExit", CommandImages::Exit, MainWindow::tr("Exit the program"),
        &MainWindow::exitApplication);
}

void MainWindow::buildClient() {
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);

    m_lbRangeFrom = new QLabel(MainWindow::tr("IP Range From"), m_client);
    m_lbRangeFrom->setObjectName(QStringLiteral("lbRangeFrom"));
    m_reStartIP = new Ipv4Edit(m_client);
    m_reStartIP->setObjectName(QStringLiteral("reStartIP"));
    m_lbRangeTo = new QLabel(MainWindow::tr("To"), m_client);
    m_lbRangeTo->setObjectName(QStringLiteral("lbRangeTo"));
    m_reEndIP = new Ipv4Edit(m_client);
    m_reEndIP->setObjectName(QStringLiteral("reEndIP"));
    for (Ipv4Edit* e : {m_reStartIP, m_reEndIP}) {
        e->setAddress(kZero);
        connect(e, &Ipv4Edit::changed, this, &MainWindow::syncRange);
        // Enter in an address field starts the scan of the range typed.
        for (int n = 1; n <= 4; ++n)
            connect(e->field(n), &QLineEdit::returnPressed, this, &MainWindow::startIfOffered);
    }
    m_bRecentRanges = new QToolButton(m_client);
    m_bRecentRanges->setObjectName(QStringLiteral("bRecentRanges"));
    m_bRecentRanges->setToolTip(MainWindow::tr("Recent Ranges"));
    m_bRecentRanges->setArrowType(Qt::DownArrow);
    m_bRecentRanges->setPopupMode(QToolButton::InstantPopup);
    m_bRecentRanges->setMenu(m_recentMenu);

    m_bStartScan = new QPushButton(CommandImages::command(CommandImages::Start),
                                   MainWindow::tr("Start Scanning"), m_client);
    m_bStartScan->setObjectName(QStringLiteral("bStartScan"));
    connect(m_bStartScan, &QPushButton::clicked, this, &MainWindow::startScan);
    m_bStopScan = new QPushButton(CommandImages::command(CommandImages::Stop),
                                  MainWindow::tr("Stop Scanning"), m_client);
    m_bStopScan->setObjectName(QStringLiteral("bStopScan"));
    m_bStopScan->hide();
    connect(m_bStopScan, &QPushButton::clicked, this, &MainWindow::stopScan);

    m_cbCustomIPList = new QCheckBox(MainWindow::tr("Customize IP List"), m_client);
    m_cbCustomIPList->setObjectName(QStringLiteral("cbCustomIPList"));
    connect(m_cbCustomIPList, &QCheckBox::toggled, this, &MainWindow::applyCustomListMode);
    m_bAddNewIP = new QPushButton(CommandImages::command(CommandImages::AddAddress),
                                  MainWindow::tr("&Add New IP"), m_client);
    m_bAddNewIP->setObjectName(QStringLiteral("bAddNewIP"));
    connect(m_bAddNewIP, &QPushButton::clicked, this, &MainWindow::addAddress);

    m_edFilter = new QLineEdit(m_client);
    m_edFilter->setObjectName(QStringLiteral("edFilter"));
    m_edFilter->setPlaceholderText(MainWindow::tr("Filter"));
    m_edFilter->setClearButtonEnabled(true);
    connect(m_edFilter, &QLineEdit::textChanged, this, &MainWindow::applyFilter);
    m_cbAliveOnly = new QCheckBox(MainWindow::tr("Alive only"), m_client);
    m_cbAliveOnly->setObjectName(QStringLiteral("cbAliveOnly"));
    connect(m_cbAliveOnly, &QCheckBox::toggled, this, &MainWindow::applyFilter);
    m_chkChangesOnly = new QCheckBox(MainWindow::tr("Changes only"), m_client);
    m_chkChangesOnly->setObjectName(QStringLiteral("chkChangesOnly"));
    m_chkChangesOnly->setToolTip(
        MainWindow::tr("Only hosts that are new, gone or changed since the previous scan"));
    connect(m_chkChangesOnly, &QCheckBox::toggled, this, &MainWindow::applyFilter);

    m_filter = new ResultsFilterProxy(this);
    m_filter->setSourceModel(&model());
    m_lvMain = new QTableView(m_client);
    m_lvMain->setObjectName(QStringLiteral("lvMain"));
    m_lvMain->setModel(m_filter);
    m_lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lvMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lvMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_lvMain, &QWidget::customContextMenuRequested, this, &MainWindow::showRowMenu);
    m_rowMenu = new ResultsRowMenu(model(), this);
    connect(m_rowMenu, &ResultsRowMenu::rescanRequested, this, &MainWindow::rescanHostRequested);
    m_rowMenu->columnOrder = [this] { return shownColumns(); };
    // Only while the list has the focus: elsewhere Ctrl+C copies the text
    // of the field that has it.
    m_aCopyRows = new QAction(this);
    m_aCopyRows->setObjectName(QStringLiteral("aCopyRows"));
    m_aCopyRows->setShortcut(QKeySequence::Copy);
    m_aCopyRows->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_aCopyRows, &QAction::triggered, this, &MainWindow::copySelectedRows);
    m_lvMain->addAction(m_aCopyRows);
    m_lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lvMain->setWordWrap(false);
    m_lvMain->setIconSize(QSize(16, 16));
    m_lvMain->verticalHeader()->hide();
    m_lvMain->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // 18 pixels, or more where the font is taller.
    m_lvMain->verticalHeader()->setDefaultSectionSize(
        qMax(18, qMax(m_lvMain->fontMetrics().height(), m_lvMain->iconSize().height()) + 2));
    QHeaderView* header = m_lvMain->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The designed widths, or wider where a larger font needs it.
    for (int c = 0; c < ResultsModel::ColumnCount; ++c)
        header->resizeSection(c, qMax(kColumnWidths[c], captionWidth(c)));
    // What changed since the last scan is shown beside the address, where it
    // is seen without scrolling; the list's own columns keep their order.
    header->moveSection(header->visualIndex(ResultsModel::ColChange), 1);
    // The last column takes what the others leave of the window's width.
    header->setStretchLastSection(true);
    // The user may order the columns; the order is kept with the widths.
    header->setSectionsMovable(true);
    m_userSized = QList<bool>(ResultsModel::ColumnCount, false);
    header->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int) { onSectionResized(column); });
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::sortByColumn);
    model().setStateDecorations(CommandImages::state(0), CommandImages::state(1));
    model().setWaitingDecoration(CommandImages::state(CommandImages::Waiting));
    // Hosts that went away are greyed, their picture too, so they stand
    // apart from the dead rows of this scan.
    model().setGoneStyle(QColor(128, 128, 128),
                         QIcon(CommandImages::state(0).pixmap(QSize(16, 16), QIcon::Disabled)));

    m_statusBar = new QStatusBar(m_client);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusPanel0 = new QLabel(m_statusBar);
    m_statusPanel0->setFixedWidth(kPanel0Width);
    m_statusPanel1 = new QLabel(m_statusBar);
    m_statusPanel1->setFixedWidth(kPanel1Width);
    for (QLabel* l : {m_statusPanel0, m_statusPanel1}) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_statusBar->addWidget(l);
    }
    m_historyMessage = new QLabel(m_statusBar);
    m_historyMessage->setObjectName(QStringLiteral("lbHistoryMessage"));
    m_historyMessage->hide();
    m_statusBar->addWidget(m_historyMessage, 1);
    m_progressBar = new QProgressBar(m_client);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setRange(0, ScanDisplayState::ProgressMax);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();
}

void MainWindow::buildLayout() {
    // Start and stop share one place: both keep their room while hidden,
    // so the one shown never moves the others.
    auto* startStop = new QGridLayout;
    for (QPushButton* b : {m_bStartScan, m_bStopScan}) {
        QSizePolicy keep = b->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        b->setSizePolicy(keep);
        startStop->addWidget(b, 0, 0);
    }

    auto* range = new QHBoxLayout;
    range->addWidget(m_lbRangeFrom);
    range->addWidget(m_reStartIP);
    range->addWidget(m_lbRangeTo);
    range->addWidget(m_reEndIP);
    range->addWidget(m_bRecentRanges);
    range->addSpacing(8);
    range->addLayout(startStop);
    range->addStretch(1);

    auto* custom = new QHBoxLayout;
    custom->addWidget(m_cbCustomIPList);
    custom->addWidget(m_bAddNewIP);
    custom->addStretch(1);
    custom->addWidget(m_edFilter);
    custom->addWidget(m_cbAliveOnly);
    custom->addWidget(m_chkChangesOnly);

    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(8, 0, 8, 0);
    controls->setSpacing(4);
    controls->addLayout(range);
    controls->addLayout(custom);

    // As tall as its panels need, however small the window.
    m_statusBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // However small the window, the list shows its header and a few rows.
    m_lvMain->setMinimumHeight(m_lvMain->horizontalHeader()->sizeHint().height() +
                               3 * m_lvMain->verticalHeader()->defaultSectionSize() +
                               m_lvMain->horizontalScrollBar()->sizeHint().height() +
                               2 * m_lvMain->frameWidth());

    auto* page = new QVBoxLayout(m_client);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_toolBar);
    page->addLayout(controls);
    page->addSpacing(10);
    page->addWidget(m_lvMain, 1);
    page->addWidget(m_statusBar);
    // The progress bar lies over the status bar, so it follows that bar.
    m_statusBar->installEventFilter(this);
}

void MainWindow::bindDisplay() {
    ScanDisplayState& d = m_controller.display();
    connect(&d, &ScanDisplayState::statusTextChanged, m_statusPanel0, &QLabel::setText);
    connect(&d, &ScanDisplayState::countsTextChanged, this, &MainWindow::showCounts);
    connect(&d, &ScanDisplayState::progressChanged, m_progressBar, &QProgressBar::setValue);
    connect(&d, &ScanDisplayState::progressVisibleChanged, m_progressBar, &QWidget::setVisible);
    connect(&d, &ScanDisplayState::startOfferedChanged, this, [this](bool offered) {
        m_bStartScan->setVisible(offered);
        m_bStopScan->setVisible(!offered);
        // Whatever started it (a button, a key, the menu, auto refresh).
        if (!offered) {
            rememberRange();
            noteRangeOrder();
        }
        m_aStartKey->setEnabled(offered);
        m_aStopKey->setEnabled(!offered);
    });
    connect(&d, &ScanDisplayState::menuOffersStopChanged, this, &MainWindow::showStartMenu);
    connect(this, &MainWindow::rescanHostRequested, &m_controller, [this](uint64_t rowId) {
        m_controller.runGuarded(
            [this, rowId] { m_controller.report(m_controller.rescanHost(rowId)); });
    });
    connect(&m_controller, &ScanController::scanFinished, this, &MainWindow::fitContentColumns);
    connect(&m_controller, &ScanController::restoreWindowRequested, this, [this] {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
    });
    m_statusPanel0->setText(d.statusText());
    showCounts(d.countsText());
    m_progressBar->setValue(d.progress());
    m_progressBar->setVisible(d.progressVisible());
    showStartMenu(d.menuOffersStop());
}

void MainWindow::showStartMenu(bool offersStop) {
    // The menu item keeps its accelerator only in its Start form.
    m_miStartScan->setText(offersStop ? MainWindow::tr("Stop Scanning")
                                      : MainWindow::tr("&Start Scanning"));
    m_miStartScan->setIcon(
        CommandImages::command(offersStop ? CommandImages::Stop : CommandImages::Start));
}

void MainWindow::bindSelection() {
    ResultsModel& m = model();
    QItemSelectionModel* selection = m_lvMain->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this,
            &MainWindow::syncSelectionToModel);
    connect(selection, &QItemSelectionModel::currentChanged, this,
            &MainWindow::syncSelectionToModel);
    // Rows hidden by the filter or removed leave the selection.
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &MainWindow::syncSelectionToModel);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &MainWindow::syncSelectionToModel);
    connect(&m, &ResultsModel::selectedIndexChanged, this, [this](int index) {
        if (!m_syncingSelection) {
            const QModelIndex shown =
                index < 0 ? QModelIndex() : m_filter->mapFromSource(model().index(index, 0));
            selectShownRow(shown.isValid() ? shown.row() : -1);
            // A row the filter hides cannot stay selected: nothing would show it.
            if (index >= 0 && !shown.isValid())
                syncSelectionToModel();
        }
        updateActions();
    });
    connect(&m, &ResultsModel::sortStateChanged, this, &MainWindow::updateHeaderMarks);
    connect(&m, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateActions);
    connect(&m, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateActions);
    connect(&m, &QAbstractItemModel::modelReset, this, &MainWindow::updateActions);
}

void MainWindow::bindKeys() {
    // Window-wide, but enabled only when they have something to do, so the
    // keys reach the widgets otherwise.
    m_aStartKey = new QAction(this);
    m_aStartKey->setObjectName(QStringLiteral("aStartScanKey"));
    m_aStartKey->setShortcut(QKeySequence(Qt::Key_F5));
    connect(m_aStartKey, &QAction::triggered, this, &MainWindow::startIfOffered);
    addAction(m_aStartKey);
    m_aStopKey = new QAction(this);
    m_aStopKey->setObjectName(QStringLiteral("aStopScanKey"));
    m_aStopKey->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_aStopKey, &QAction::triggered, this, [this] {
        if (m_controller.scanInProgress())
            stopScan();
    });
    addAction(m_aStopKey);
    const bool offered = m_controller.display().startOffered();
    m_aStartKey->setEnabled(offered);
    m_aStopKey->setEnabled(!offered);
}

void MainWindow::startIfOffered() {
    if (!m_controller.scanInProgress())
        startScan();
}

int MainWindow::currentModelRow() const {
    const QItemSelectionModel* selection = m_lvMain->selectionModel();
    QModelIndex at = selection->currentIndex();
    if (!at.isValid() || !selection->isRowSelected(at.row(), QModelIndex())) {
        at = QModelIndex();
        for (const QModelIndex& r : selection->selectedRows())
            if (!at.isValid() || r.row() < at.row())
                at = r;
    }
    return at.isValid() ? m_filter->mapToSource(at).row() : -1;
}

void MainWindow::syncSelectionToModel() {
    if (m_syncingSelection)
        return;
    m_syncingSelection = true;
    model().selectIndex(currentModelRow());
    m_syncingSelection = false;
    updateActions();
}

void MainWindow::selectShownRow(int shownRow) {
    m_syncingSelection = true;
    QItemSelectionModel* selection = m_lvMain->selectionModel();
    if (shownRow < 0 || shownRow >= m_filter->rowCount())
        selection->clearSelection();
    else
        selection->setCurrentIndex(m_filter->index(shownRow, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncingSelection = false;
}

QList<int> MainWindow::selectedModelRows() const {
    QList<int> rows;
    for (const QModelIndex& r : m_lvMain->selectionModel()->selectedRows())
        rows << m_filter->mapToSource(r).row();
    // The filter keeps the model's order, so model order is the list's order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::copySelectedRows() {
    const QList<int> rows = selectedModelRows();
    if (rows.isEmpty())
        return;
    QApplication::clipboard()->setText(rowsAsText(model(), rows, true, shownColumns()));
}

void MainWindow::showRowMenu(const QPoint& pos) {
    QModelIndex at = m_lvMain->indexAt(pos);
    // The menu key: the current row, under no pointer.
    if (!at.isValid())
        at = m_lvMain->currentIndex();
    if (!at.isValid())
        return;
    const int row = m_filter->mapToSource(at).row();
    if (row < 0)
        return;
    const bool canRescan =
        m_controller.display().startOffered() &&
        isSignalConnected(QMetaMethod::fromSignal(&MainWindow::rescanHostRequested));
    m_rowMenu->prepare(model().row(row).id, canRescan);
    m_rowMenu->popup(m_lvMain->viewport()->mapToGlobal(pos));
}

void MainWindow::applyFilter() {
    m_filter->setFilterText(m_edFilter->text());
    m_filter->setAliveOnly(m_cbAliveOnly->isChecked());
    m_filter->setChangesOnly(m_chkChangesOnly->isChecked());
    syncSelectionToModel();
}

void MainWindow::rememberRange() {
    if (m_controller.customListMode())
        return;
    const QString entry = RecentRanges::entry(m_controller.startText(), m_controller.endText());
    if (entry.isEmpty())
        return;
    QStringList& recent = m_controller.settings().RecentRanges;
    recent = RecentRanges::remember(recent, entry);
    updateActions();
}

void MainWindow::noteRangeOrder() {
    // A range typed high to low is swept low to high: say so, so that the
    // count of addresses is no surprise.
    QString note;
    const QString& start = m_controller.startText();
    const QString& end = m_controller.endText();
    if (!m_controller.customListMode() && Ipv4Address::sortKey(start) > Ipv4Address::sortKey(end)) {
        // Else the start reports the field that is not a number.
        if (const Result<Ipv4Range> r = Ipv4Range::fromTypedEnds(start, end))
            note = tr("Range taken from low to high: %1 - %2")
                       .arg(r->first.toString(), r->last.toString());
    }
    if (!note.isEmpty())
        showHistoryMessage(note);
    else if (!m_rangeNote.isEmpty() && m_historyMessage->text() == m_rangeNote)
        showHistoryMessage(QString()); // only the earlier note goes, no other message
    m_rangeNote = note;
}

void MainWindow::fillRecentRangesMenu() {
    m_recentMenu->clear();
    for (const QString& entry : m_controller.settings().RecentRanges) {
        QString first;
        QString last;
        if (!RecentRanges::split(entry, &first, &last))
            continue;
        QAction* a = m_recentMenu->addAction(entry);
        connect(a, &QAction::triggered, this, [this, first, last] {
            m_controller.runGuarded([&] {
                m_reStartIP->setAddress(first);
                m_reEndIP->setAddress(last);
            });
        });
    }
}

void MainWindow::updateActions() {
    const bool selected = model().selectedIndex() >= 0;
    const bool custom = m_cbCustomIPList->isChecked();
    for (QAction* a : {m_aRemoveItem, m_tbRemoveItem, m_aOpenIP, m_tbOpenIP})
        a->setEnabled(selected);
    m_aAddNewIP->setEnabled(custom);
    m_bAddNewIP->setEnabled(custom);
    m_miSaveCustomList->setEnabled(custom && model().count() > 0);
    // The range fields take no range in custom-list mode.
    const bool ranges = !custom && !m_controller.settings().RecentRanges.isEmpty();
    m_recentMenu->setEnabled(ranges);
    m_bRecentRanges->setEnabled(ranges);
}

void MainWindow::updateHeaderMarks() {
    QHeaderView* header = m_lvMain->horizontalHeader();
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        const HeaderMark mark = model().headerMark(c);
        if (mark == HeaderMark::None)
            continue;
        // The header draws its up arrow for DescendingOrder, its down arrow
        // for AscendingOrder.
        header->setSortIndicatorShown(true);
        header->setSortIndicator(c,
                                 mark == HeaderMark::Up ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    header->setSortIndicatorShown(false);
}

void MainWindow::syncRange() {
    m_controller.setStartText(m_reStartIP->address());
    m_controller.setEndText(m_reEndIP->address());
}

// Start-up and close.

void MainWindow::restoreSettings() {
    ScanSettings& s = m_controller.settings();
    if (const Result<void> loaded = loadOptions(m_optionsPath, s, &m_placement); !loaded) {
        // A file that cannot be used leaves the defaults; say so once the
        // window is up and messages can be shown.
        QTimer::singleShot(
            0, this, [this, text = loaded.error().message] { m_controller.showMessage(text); });
    }
    if (s.WindowState == WindowShowState::Maximized) {
        // No stored placement: the designed size, centred, until maximised.
        const QSize screen = m_placement.screenSize();
        move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    }
    // A placement stored on another screen or at another scale factor must
    // not open the window partly off screen.
    m_placement.fitIntoScreen();
    applyHeaderLayout(s.ColumnLayout);
    m_miShowGridLines->setChecked(s.ShowGridLines);
    m_lvMain->setShowGrid(s.ShowGridLines);
    setWindowTitle(ProductInfo::ProductName);
    LastAddedAddress = kZero;
    LoadedListCount = 0;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    prepareFirstShow();
    // Activation comes once, after the window has appeared.
    QTimer::singleShot(0, this, &MainWindow::onFirstActivation);
}

void MainWindow::prepareFirstShow() {
    if (m_controller.settings().WindowState == WindowShowState::Maximized)
        QTimer::singleShot(0, this,
                           [this] { setWindowState(windowState() | Qt::WindowMaximized); });
    // Again now that the window system may have given the window its frame.
    m_placement.fitIntoScreen();
    LocalHostAddress = localHostLookup ? localHostLookup() : QString();
    m_controller.setLocalHostAddress(LocalHostAddress);
    layoutStatusBar();
}

void MainWindow::onFirstActivation() {
    // A window closed before its activation came round is not armed again.
    if (m_closed)
        return;
    m_controller.runGuarded([this] {
        const ScanSettings& s = m_controller.settings();
        if (s.FirstIP != kZero || s.EndIP != kZero) {
            m_reStartIP->setAddress(s.FirstIP);
            m_reEndIP->setAddress(s.EndIP);
        } else {
            m_reStartIP->setAddress(LocalHostAddress);
            m_reEndIP->setAddress(LocalHostAddress);
            m_reStartIP->setOctet(4, 1);
            m_reEndIP->setOctet(4, 255);
        }
        m_controller.armTimer();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveSettings();
    event->accept();
}

void MainWindow::saveSettings() {
    if (m_closed)
        return;
    m_closed = true;
    try {
        if (m_askOnClose)
            offerSaveCustomListOnClose(m_cbCustomIPList->isChecked(), model(), LoadedListCount,
                                       m_dialogs);
        ScanSettings& s = m_controller.settings();
        s.FirstIP = m_reStartIP->address();
        s.EndIP = m_reEndIP->address();
        s.ColumnLayout = headerLayoutText();
        QDir().mkpath(QFileInfo(m_optionsPath).absolutePath());
        static_cast<void>(saveOptions(m_optionsPath, s, &m_placement));
    } catch (...) {
        // Closing is never refused.
    }
}

void MainWindow::closeForSignal() {
    m_askOnClose = false;
    // Topmost first; each one cancelled leaves the next one on top.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    close();
}

void MainWindow::activateFromOtherInstance() {
    show();
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void MainWindow::startScanFromOtherInstance() {
    if (!m_controller.scanInProgress())
        startScan();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (m_lvMain && watched == m_lvMain->horizontalHeader()->viewport()) {
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
            m_headerPressed = true;
        else if (t == QEvent::MouseButtonRelease)
            m_headerPressed = false;
    }
    if (watched == m_statusBar &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        layoutStatusBar();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::layoutStatusBar() {
    // Everything else stands in the window's layout.
    if (!m_toolBar)
        return;
    const int sbTop = m_statusBar->y();
    // The bar covers the status bar right of the two panels, so the counts
    // stay readable while a scan runs. The panels stand where the status
    // bar's own layout puts them (with its spacing); before its first pass
    // only their widths are known.
    if (QLayout* panels = m_statusBar->layout())
        panels->activate();
    const int barLeft =
        std::max(kPanel0Width + m_statusPanel1->width(), m_statusPanel1->geometry().right() + 1);
    m_progressBar->setGeometry(barLeft, sbTop + 2, std::max(0, m_statusBar->width() - barLeft),
                               m_statusBar->height() - 2);
    m_progressBar->raise();
}

void MainWindow::showHistoryMessage(const QString& text) {
    m_historyMessage->setText(text);
    m_historyMessage->setToolTip(text);
    m_historyMessage->setVisible(!text.isEmpty());
}

void MainWindow::showCounts(const QString& text) {
    m_statusPanel1->setText(text);
    // The panel grows with its text (a whole address space gives long
    // numbers), so no font cuts it.
    const int width = std::max(kPanel1Width, m_statusPanel1->sizeHint().width());
    if (width == m_statusPanel1->width())
        return;
    m_statusPanel1->setFixedWidth(width);
    layoutStatusBar();
}

// Commands.

void MainWindow::startScan() {
    syncRange();
    m_controller.runGuarded([this] { m_controller.report(m_controller.start()); });
}

void MainWindow::stopScan() {
    m_controller.stop();
}

void MainWindow::toggleScan() {
    syncRange();
    m_controller.runGuarded([this] { m_controller.report(m_controller.toggle()); });
}

void MainWindow::loadCustomList() {
    m_controller.runGuarded([this] {
        ::loadCustomList(
            model(), m_dialogs, LoadedListCount, [this] { m_cbCustomIPList->setChecked(true); },
            [this] { startScan(); });
    });
}

void MainWindow::importAddressList() {
    m_controller.runGuarded([this] {
        ::importAddressList(
            model(), m_dialogs, LoadedListCount, [this] { m_cbCustomIPList->setChecked(true); },
            [this] { startScan(); });
    });
}

void MainWindow::saveCustomList() {
    m_controller.runGuarded([this] { ::saveCustomList(model(), m_dialogs); });
}

void MainWindow::exportReport() {
    m_controller.runGuarded([this] {
        const QString start = m_reStartIP->address();
        const QString end = m_reEndIP->address();
        ::exportReport(model(), start, end, m_dialogs,
                       m_scanTimes->record(model(), m_cbCustomIPList->isChecked(), start, end));
    });
}

void MainWindow::exitApplication() {
    close();
}

void MainWindow::removeSelected() {
    const QList<int> rows = selectedModelRows();
    if (rows.isEmpty())
        return;
    ResultsModel& m = model();
    if (rows.size() == m.count()) {
        m.removeAll();
        return;
    }
    // The selection then stays where the first removed row was shown, as it
    // does for one row.
    const int firstShown = m_filter->mapFromSource(m.index(rows.first(), 0)).row();
    m_syncingSelection = true;
    // From the bottom up, so the rows still to go keep their places.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        m.deleteRow(*it);
    m_syncingSelection = false;
    selectShownRow(std::min(firstShown, m_filter->rowCount() - 1));
    syncSelectionToModel();
}

void MainWindow::removeAll() {
    model().removeAll();
}

void MainWindow::addAddress() {
    if (!m_cbCustomIPList->isChecked())
        return;
    m_controller.runGuarded(
        [this] { ::addAddress(this, model(), LastAddedAddress, *m_reStartIP, m_dialogs); });
}

void MainWindow::copyStartAddress() {
    m_controller.runGuarded([this] { ::copyStartAddress(*m_reStartIP, *m_reEndIP); });
}

void MainWindow::fillAddress() {
    m_controller.runGuarded([this] { ::fillAddress(*m_reStartIP, *m_reEndIP, LocalHostAddress); });
}

void MainWindow::showOptions() {
    // The dialog's OK writes the file: the header goes with it as it stands.
    m_controller.settings().ColumnLayout = headerLayoutText();
    m_controller.runGuarded([this] {
        ::showOptions(this, m_controller.settings(), m_optionsPath, &m_placement,
                      [this] { m_controller.armTimer(); });
    });
}

void MainWindow::toggleGridLines() {
    const bool on = m_miShowGridLines->isChecked();
    m_lvMain->setShowGrid(on);
    m_controller.settings().ShowGridLines = on;
}

void MainWindow::openAddress() {
    ::openAddress(model(), this);
}

int MainWindow::captionWidth(int column) const {
    // Room for the sort arrow too, which a later sort may put beside it.
    QHeaderView* header = m_lvMain->horizontalHeader();
    QStyleOptionHeader caption;
    caption.initFrom(header);
    caption.state |= QStyle::State_Horizontal;
    caption.orientation = Qt::Horizontal;
    caption.section = column;
    caption.text = m_lvMain->model()->headerData(column, Qt::Horizontal).toString();
    caption.fontMetrics = header->fontMetrics();
    caption.sortIndicator = QStyleOptionHeader::SortDown;
    return header->style()
        ->sizeFromContents(QStyle::CT_HeaderSection, &caption, QSize(), header)
        .width();
}

int MainWindow::contentWidth(int column) const {
    const QFontMetrics fm(m_lvMain->font());
    const ResultsModel& m = m_controller.model();
    int widest = 0;
    // A cell column holds few distinct texts (marks, a workgroup): each is
    // measured once, not once a row.
    if (column > 0 && column < ResultsModel::ColChange) {
        for (const QString& text : m.cellTexts(column - 1))
            widest = qMax(widest, fm.horizontalAdvance(text));
        return widest + 12;
    }
    for (int r = 0; r < m.count(); ++r) {
        const QString text = column == 0 ? m.caption(r)
                             : column == ResultsModel::ColChange
                                 ? ResultsModel::changeText(m.change(r))
                                 : m.cell(r, column - 1);
        widest = qMax(widest, fm.horizontalAdvance(text));
    }
    if (column == 0)
        widest += m_lvMain->iconSize().width() + 4;
    return widest + 12;
}

void MainWindow::autoSizeColumns() {
    // Fits the widest cell, yet never cuts the caption. The user asked for
    // widths that follow the cells: later scans fit them again.
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        m_lvMain->horizontalHeader()->resizeSection(c, qMax(contentWidth(c), captionWidth(c)));
        m_userSized[c] = false;
    }
}

void MainWindow::fitContentColumns() {
    // Addresses and vendor names are long and read whole or not at all.
    for (int c : {int(ResultsModel::ColMac), int(ResultsModel::ColVendor)}) {
        if (!m_userSized[c])
            m_lvMain->horizontalHeader()->resizeSection(c, qMax(contentWidth(c), captionWidth(c)));
    }
}

bool MainWindow::columnSizedByUser(int column) const {
    return m_userSized.value(column, false);
}

void MainWindow::onSectionResized(int column) {
    if (!m_headerPressed || column < 0 || column >= m_userSized.size())
        return;
    // The stretched last column gives and takes what the others leave: no
    // width of the user's.
    const QHeaderView* header = m_lvMain->horizontalHeader();
    if (header->stretchLastSection() && header->visualIndex(column) == header->count() - 1)
        return;
    m_userSized[column] = true;
}

QList<int> MainWindow::shownColumns() const {
    const QHeaderView* header = m_lvMain->horizontalHeader();
    QList<int> columns;
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        if (!header->isSectionHidden(c))
            columns << c;
    }
    return columns;
}

QString MainWindow::headerLayoutText() const {
    const QHeaderView* header = m_lvMain->horizontalHeader();
    const ResultsModel& m = m_controller.model();
    HeaderLayout layout;
    for (int c : shownColumns())
        layout.columns << HeaderLayout::Column{c, header->sectionSize(c), m_userSized.value(c)};
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        if (m.headerMark(c) != HeaderMark::None) {
            layout.sortColumn = c;
            layout.sortDirection = m.sortDirection(c);
        }
    }
    return layout.toText();
}

void MainWindow::applyHeaderLayout(const QString& text) {
    const std::optional<HeaderLayout> layout =
        HeaderLayout::fromText(text, ResultsModel::ColumnCount);
    if (!layout)
        return;
    QHeaderView* header = m_lvMain->horizontalHeader();
    for (int i = 0; i < layout->columns.size(); ++i) {
        const HeaderLayout::Column& c = layout->columns[i];
        header->moveSection(header->visualIndex(c.index), i);
        header->resizeSection(c.index, std::max(c.width, header->minimumSectionSize()));
        m_userSized[c.index] = c.userSized;
    }
    if (layout->sortColumn >= 0)
        model().restoreSort(layout->sortColumn, layout->sortDirection);
}

void MainWindow::openHelp() {
    ::openHelp(this);
}
void MainWindow::openHomepage() {
    ::openHomepage(this);
}
void MainWindow::showAbout() {
    ::showAbout(this);
}

void MainWindow::sortByColumn(int column) {
    model().sortByColumn(column);
}

void MainWindow::applyCustomListMode() {
    const bool on = m_cbCustomIPList->isChecked();
    ::applyCustomListMode(on, *m_reStartIP, *m_reEndIP);
    m_controller.setCustomListMode(on);
    updateActions();
}
