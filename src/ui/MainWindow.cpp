// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "model/CustomListFile.h"
#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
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
constexpr int kStatusWidth = 200;
constexpr int kCountsWidth = 50;
constexpr int kColumnWidths[ResultsModel::ColumnCount] = {110, 110, 100, 75,  120,
                                                          100, 70,  70,  100, 70};
// A command's failure for the error box; whether it did anything is not
// needed there.
template <class T> Result<void> withoutValue(Result<T> result) {
    if (!result)
        return Unexpected(std::move(result).error());
    return {};
}

} // namespace

MainWindow::MainWindow(ScanController& controller, QString optionsPath, QWidget* parent)
    : QMainWindow(parent), m_controller(controller), m_optionsPath(std::move(optionsPath)),
      m_dialogs(this), m_placement(*this) {
    localHostLookup = [] { return localHostAddress(); };
    setObjectName(QStringLiteral("mainWindow"));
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
    return optionsFilePath(exeDir);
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
    m_startAction = makeAction("startAction", MainWindow::tr("&Start Scanning"),
                               CommandImages::Start, &MainWindow::toggleScan);
    m_startAction->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    file->addAction(m_startAction);
    file->addSeparator();
    file->addAction(makeAction("loadCustomListAction", MainWindow::tr("&Load Custom List..."), -1,
                               &MainWindow::loadCustomList));
    file->addAction(makeAction("importAddressListAction", MainWindow::tr("&Import Address List..."),
                               -1, &MainWindow::importAddressList));
    m_saveCustomListAction =
        makeAction("saveCustomListAction", MainWindow::tr("Save &Custom List..."), -1,
                   &MainWindow::saveCustomList);
    file->addAction(m_saveCustomListAction);
    file->addSeparator();
    file->addAction(
        makeAction("exportAction", MainWindow::tr("&Export..."), -1, &MainWindow::exportReport));
    m_scanTimes = new ScanTimes(m_controller.display(), this);
    file->addSeparator();
    file->addAction(makeAction("exitAction", MainWindow::tr("E&xit"), CommandImages::Exit,
                               &MainWindow::exitApplication));

    QMenu* edit = menuBar()->addMenu(MainWindow::tr("&Edit"));
    m_removeAction = makeAction("removeAction", MainWindow::tr("&Remove Selected Item"), -1,
                                &MainWindow::removeSelected);
    m_removeAction->setShortcut(QKeySequence(Qt::Key_Delete));
    edit->addAction(m_removeAction);
    edit->addAction(makeAction("removeAllAction", MainWindow::tr("R&emove All Items"),
                               CommandImages::RemoveAll, &MainWindow::removeAll));
    edit->addSeparator();
    m_addAddressAction = makeAction("addAddressAction", MainWindow::tr("&Add New IP"),
                                    CommandImages::AddAddress, &MainWindow::addAddress);
    edit->addAction(m_addAddressAction);
    edit->addSeparator();
    edit->addAction(makeAction("copyStartAddressAction", MainWindow::tr("&Copy Start IP"),
                               CommandImages::CopyStartAddress, &MainWindow::copyStartAddress));
    edit->addAction(makeAction("fillAddressAction", MainWindow::tr("&Fill IP by local host"), -1,
                               &MainWindow::fillAddress));
    // Filled from the settings whenever it opens; the drop-down beside the
    // range fields shows the same menu.
    m_recentMenu = new QMenu(MainWindow::tr("Recent &Ranges"), this);
    m_recentMenu->setObjectName(QStringLiteral("recentRangesMenu"));
    connect(m_recentMenu, &QMenu::aboutToShow, this, &MainWindow::fillRecentRangesMenu);
    edit->addMenu(m_recentMenu);
    edit->addSeparator();
    QAction* options = makeAction("optionsAction", MainWindow::tr("&Options..."),
                                  CommandImages::Options, &MainWindow::showOptions);
    options->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    edit->addAction(options);

    QMenu* view = menuBar()->addMenu(MainWindow::tr("&View"));
    m_showGridLinesAction = makeAction("showGridLinesAction", MainWindow::tr("Show &Grid Lines"),
                                       -1, &MainWindow::toggleGridLines);
    m_showGridLinesAction->setCheckable(true);
    view->addAction(m_showGridLinesAction);
    view->addSeparator();
    m_openAddressAction = makeAction("openAddressAction", MainWindow::tr("&Open the IP..."),
                                     CommandImages::OpenAddress, &MainWindow::openAddress);
    view->addAction(m_openAddressAction);
    view->addSeparator();
    view->addAction(makeAction("autoSizeColumnsAction", MainWindow::tr("&Auto Size Columns"), -1,
                               &MainWindow::autoSizeColumns));

    QMenu* help = menuBar()->addMenu(MainWindow::tr("&Help"));
    help->addAction(makeAction("helpAction", MainWindow::tr("Online &Help"), CommandImages::Help,
                               &MainWindow::openHelp));
    help->addSeparator();
    help->addAction(makeAction("homepageAction", MainWindow::tr("Home&page"),
                               CommandImages::HomePage, &MainWindow::openHomepage));
    help->addSeparator();
    help->addAction(
        makeAction("aboutAction", MainWindow::tr("&About..."), -1, &MainWindow::showAbout));
}

void MainWindow::buildToolBar() {
    m_toolBar = new QToolBar(m_client);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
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
    add("startToolAction", CommandImages::Start, MainWindow::tr("Start Scanning"),
        &MainWindow::startScan);
    m_toolBar->addSeparator();
    add("loadCustomListToolAction", CommandImages::OpenList, tr("Open custom IP list"),
        &MainWindow::loadCustomList);
    m_toolBar->addSeparator();
    m_removeToolAction = add("removeToolAction", CommandImages::RemoveSelected,
                             tr("Remove the selected item"), &MainWindow::removeSelected);
    add("removeAllToolAction", CommandImages::RemoveAll, MainWindow::tr("Remove all items"),
        &MainWindow::removeAll);
    m_toolBar->addSeparator();
    add("copyStartAddressToolAction", CommandImages::CopyStartAddress,
        MainWindow::tr("Copy Start IP to End IP"), &MainWindow::copyStartAddress);
    m_toolBar->addSeparator();
    m_openAddressToolAction = add("openAddressToolAction", CommandImages::OpenAddress, QString(),
                                  &MainWindow::openAddress);
    add("optionsToolAction", CommandImages::Options, MainWindow::tr("Options (Ctrl + O)"),
        &MainWindow::showOptions);
    m_toolBar->addSeparator();
    add("helpToolAction", CommandImages::Help, MainWindow::tr("Online help"),
        &MainWindow::openHelp);
    add("homepageToolAction", CommandImages::HomePage, MainWindow::tr("Korvane Website"),
        &MainWindow::openHomepage);
    m_toolBar->addSeparator();
    add("exitToolAction", CommandImages::Exit, MainWindow::tr("Exit the program"),
        &MainWindow::exitApplication);
}

void MainWindow::buildClient() {
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);

    m_rangeFromLabel = new QLabel(MainWindow::tr("IP Range From"), m_client);
    m_rangeFromLabel->setObjectName(QStringLiteral("rangeFromLabel"));
    m_startAddress = new Ipv4Edit(m_client);
    m_startAddress->setObjectName(QStringLiteral("startAddressEdit"));
    m_rangeToLabel = new QLabel(MainWindow::tr("To"), m_client);
    m_rangeToLabel->setObjectName(QStringLiteral("rangeToLabel"));
    m_endAddress = new Ipv4Edit(m_client);
    m_endAddress->setObjectName(QStringLiteral("endAddressEdit"));
    for (Ipv4Edit* e : {m_startAddress, m_endAddress}) {
        static_cast<void>(e->setAddress(kZero));
        connect(e, &Ipv4Edit::changed, this, &MainWindow::syncRange);
        // Enter in an address field starts the scan of the range typed.
        for (int n = 1; n <= 4; ++n)
            connect(e->field(n), &QLineEdit::returnPressed, this, &MainWindow::startIfOffered);
    }
    m_recentRangesButton = new QToolButton(m_client);
    m_recentRangesButton->setObjectName(QStringLiteral("recentRangesButton"));
    m_recentRangesButton->setToolTip(MainWindow::tr("Recent Ranges"));
    m_recentRangesButton->setArrowType(Qt::DownArrow);
    m_recentRangesButton->setPopupMode(QToolButton::InstantPopup);
    m_recentRangesButton->setMenu(m_recentMenu);

    m_startButton = new QPushButton(CommandImages::command(CommandImages::Start),
                                    MainWindow::tr("Start Scanning"), m_client);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    connect(m_startButton, &QPushButton::clicked, this, &MainWindow::startScan);
    m_stopButton = new QPushButton(CommandImages::command(CommandImages::Stop),
                                   MainWindow::tr("Stop Scanning"), m_client);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->hide();
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopScan);

    m_customListBox = new QCheckBox(MainWindow::tr("Customize IP List"), m_client);
    m_customListBox->setObjectName(QStringLiteral("customListBox"));
    connect(m_customListBox, &QCheckBox::toggled, this, &MainWindow::applyCustomListMode);
    m_addAddressButton = new QPushButton(CommandImages::command(CommandImages::AddAddress),
                                         MainWindow::tr("&Add New IP"), m_client);
    m_addAddressButton->setObjectName(QStringLiteral("addAddressButton"));
    connect(m_addAddressButton, &QPushButton::clicked, this, &MainWindow::addAddress);

    m_filterEdit = new QLineEdit(m_client);
    m_filterEdit->setObjectName(QStringLiteral("filterEdit"));
    m_filterEdit->setPlaceholderText(MainWindow::tr("Filter"));
    m_filterEdit->setClearButtonEnabled(true);
    connect(m_filterEdit, &QLineEdit::textChanged, this, &MainWindow::applyFilter);
    m_aliveOnlyBox = new QCheckBox(MainWindow::tr("Alive only"), m_client);
    m_aliveOnlyBox->setObjectName(QStringLiteral("aliveOnlyBox"));
    connect(m_aliveOnlyBox, &QCheckBox::toggled, this, &MainWindow::applyFilter);
    m_changesOnlyBox = new QCheckBox(MainWindow::tr("Changes only"), m_client);
    m_changesOnlyBox->setObjectName(QStringLiteral("changesOnlyBox"));
    m_changesOnlyBox->setToolTip(
        MainWindow::tr("Only hosts that are new, gone or changed since the previous scan, "
                       "and addresses more than one MAC answered for"));
    connect(m_changesOnlyBox, &QCheckBox::toggled, this, &MainWindow::applyFilter);

    m_filter = new ResultsFilterProxy(this);
    m_filter->setSourceModel(&model());
    m_resultsView = new QTableView(m_client);
    m_resultsView->setObjectName(QStringLiteral("resultsView"));
    m_resultsView->setModel(m_filter);
    m_resultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_resultsView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_resultsView, &QWidget::customContextMenuRequested, this, &MainWindow::showRowMenu);
    m_rowMenu = new ResultsRowMenu(model(), this);
    connect(m_rowMenu, &ResultsRowMenu::rescanRequested, this, &MainWindow::rescanHostRequested);
    m_rowMenu->columnOrder = [this] { return shownColumns(); };
    // Only while the list has the focus: elsewhere Ctrl+C copies the text
    // of the field that has it.
    m_copyRowsAction = new QAction(this);
    m_copyRowsAction->setObjectName(QStringLiteral("copyRowsAction"));
    m_copyRowsAction->setShortcut(QKeySequence::Copy);
    m_copyRowsAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copyRowsAction, &QAction::triggered, this, &MainWindow::copySelectedRows);
    m_resultsView->addAction(m_copyRowsAction);
    m_resultsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultsView->setWordWrap(false);
    m_resultsView->setIconSize(QSize(16, 16));
    m_resultsView->verticalHeader()->hide();
    m_resultsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // 18 pixels, or more where the font is taller.
    m_resultsView->verticalHeader()->setDefaultSectionSize(qMax(
        18, qMax(m_resultsView->fontMetrics().height(), m_resultsView->iconSize().height()) + 2));
    QHeaderView* header = m_resultsView->horizontalHeader();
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
            [this](int column, int, int) { noteColumnResized(column); });
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::sortByColumn);
    model().setStateDecorations(CommandImages::state(0), CommandImages::state(1));
    model().setWaitingDecoration(CommandImages::state(CommandImages::Waiting));
    // Hosts that went away are greyed, their picture too, so they stand
    // apart from the dead rows of this scan.
    model().setGoneStyle(QColor(128, 128, 128),
                         QIcon(CommandImages::state(0).pixmap(QSize(16, 16), QIcon::Disabled)));

    m_statusBar = new QStatusBar(m_client);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusLabel = new QLabel(m_statusBar);
    m_statusLabel->setFixedWidth(kStatusWidth);
    m_countsLabel = new QLabel(m_statusBar);
    m_countsLabel->setFixedWidth(kCountsWidth);
    for (QLabel* l : {m_statusLabel, m_countsLabel}) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_statusBar->addWidget(l);
    }
    m_historyMessage = new QLabel(m_statusBar);
    m_historyMessage->setObjectName(QStringLiteral("historyMessageLabel"));
    m_historyMessage->hide();
    m_statusBar->addWidget(m_historyMessage, 1);
    m_progressBar = new QProgressBar(m_client);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, ScanDisplayState::ProgressMax);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();
}

void MainWindow::buildLayout() {
    // Start and stop share one place: both keep their room while hidden,
    // so the one shown never moves the others.
    auto* startStop = new QGridLayout;
    for (QPushButton* b : {m_startButton, m_stopButton}) {
        QSizePolicy keep = b->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        b->setSizePolicy(keep);
        startStop->addWidget(b, 0, 0);
    }

    auto* range = new QHBoxLayout;
    range->addWidget(m_rangeFromLabel);
    range->addWidget(m_startAddress);
    range->addWidget(m_rangeToLabel);
    range->addWidget(m_endAddress);
    range->addWidget(m_recentRangesButton);
    range->addSpacing(8);
    range->addLayout(startStop);
    range->addStretch(1);

    auto* custom = new QHBoxLayout;
    custom->addWidget(m_customListBox);
    custom->addWidget(m_addAddressButton);
    custom->addStretch(1);
    custom->addWidget(m_filterEdit);
    custom->addWidget(m_aliveOnlyBox);
    custom->addWidget(m_changesOnlyBox);

    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(8, 0, 8, 0);
    controls->setSpacing(4);
    controls->addLayout(range);
    controls->addLayout(custom);

    // As tall as its panels need, however small the window.
    m_statusBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // However small the window, the list shows its header and a few rows.
    m_resultsView->setMinimumHeight(m_resultsView->horizontalHeader()->sizeHint().height() +
                                    3 * m_resultsView->verticalHeader()->defaultSectionSize() +
                                    m_resultsView->horizontalScrollBar()->sizeHint().height() +
                                    2 * m_resultsView->frameWidth());

    auto* page = new QVBoxLayout(m_client);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_toolBar);
    page->addLayout(controls);
    page->addSpacing(10);
    page->addWidget(m_resultsView, 1);
    page->addWidget(m_statusBar);
    // The progress bar lies over the status bar, so it follows that bar.
    m_statusBar->installEventFilter(this);
}

void MainWindow::bindDisplay() {
    ScanDisplayState& d = m_controller.display();
    connect(&d, &ScanDisplayState::statusTextChanged, m_statusLabel, &QLabel::setText);
    connect(&d, &ScanDisplayState::countsTextChanged, this, &MainWindow::showCounts);
    connect(&d, &ScanDisplayState::progressChanged, m_progressBar, &QProgressBar::setValue);
    connect(&d, &ScanDisplayState::progressVisibleChanged, m_progressBar, &QWidget::setVisible);
    connect(&d, &ScanDisplayState::startOfferedChanged, this, [this](bool offered) {
        m_startButton->setVisible(offered);
        m_stopButton->setVisible(!offered);
        // Whatever started it (a button, a key, the menu, auto refresh).
        if (!offered) {
            rememberRange();
            noteRangeOrder();
        }
        m_startKeyAction->setEnabled(offered);
        m_stopKeyAction->setEnabled(!offered);
    });
    connect(&d, &ScanDisplayState::menuOffersStopChanged, this, &MainWindow::showStartMenu);
    connect(this, &MainWindow::rescanHostRequested, &m_controller,
            [this](uint64_t rowId) { m_controller.report(m_controller.rescanHost(rowId)); });
    connect(&m_controller, &ScanController::scanFinished, this, &MainWindow::fitContentColumns);
    connect(&m_controller, &ScanController::restoreWindowRequested, this, [this] {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
    });
    m_statusLabel->setText(d.statusText());
    showCounts(d.countsText());
    m_progressBar->setValue(d.progress());
    m_progressBar->setVisible(d.progressVisible());
    showStartMenu(d.menuOffersStop());
}

void MainWindow::showStartMenu(bool offersStop) {
    // The menu item keeps its accelerator only in its Start form.
    m_startAction->setText(offersStop ? MainWindow::tr("Stop Scanning")
                                      : MainWindow::tr("&Start Scanning"));
    m_startAction->setIcon(
        CommandImages::command(offersStop ? CommandImages::Stop : CommandImages::Start));
}

void MainWindow::bindSelection() {
    ResultsModel& m = model();
    // The selection is the view's own, over the filter's rows: a row the
    // filter hides or the model removes leaves it by itself.
    QItemSelectionModel* selection = m_resultsView->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, &MainWindow::updateActions);
    connect(selection, &QItemSelectionModel::currentChanged, this, &MainWindow::updateActions);
    connect(&m, &ResultsModel::sortStateChanged, this, &MainWindow::updateHeaderMarks);
    // The list's count (Save Custom List), and rows the filter hides or
    // shows again.
    for (const QAbstractItemModel* source :
         {static_cast<QAbstractItemModel*>(&m), static_cast<QAbstractItemModel*>(m_filter)}) {
        connect(source, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateActions);
        connect(source, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateActions);
        connect(source, &QAbstractItemModel::modelReset, this, &MainWindow::updateActions);
    }
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &MainWindow::updateActions);
}

void MainWindow::bindKeys() {
    // Window-wide, but enabled only when they have something to do, so the
    // keys reach the widgets otherwise.
    m_startKeyAction = new QAction(this);
    m_startKeyAction->setObjectName(QStringLiteral("startKeyAction"));
    m_startKeyAction->setShortcut(QKeySequence(Qt::Key_F5));
    connect(m_startKeyAction, &QAction::triggered, this, &MainWindow::startIfOffered);
    addAction(m_startKeyAction);
    m_stopKeyAction = new QAction(this);
    m_stopKeyAction->setObjectName(QStringLiteral("stopKeyAction"));
    m_stopKeyAction->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_stopKeyAction, &QAction::triggered, this, [this] {
        if (m_controller.scanInProgress())
            stopScan();
    });
    addAction(m_stopKeyAction);
    const bool offered = m_controller.display().startOffered();
    m_startKeyAction->setEnabled(offered);
    m_stopKeyAction->setEnabled(!offered);
}

void MainWindow::startIfOffered() {
    if (!m_controller.scanInProgress())
        startScan();
}

int MainWindow::selectedRow() const {
    const QItemSelectionModel* selection = m_resultsView->selectionModel();
    QModelIndex at = selection->currentIndex();
    if (!at.isValid() || !selection->isRowSelected(at.row(), QModelIndex())) {
        at = QModelIndex();
        for (const QModelIndex& r : selection->selectedRows())
            if (!at.isValid() || r.row() < at.row())
                at = r;
    }
    return at.isValid() ? m_filter->mapToSource(at).row() : -1;
}

void MainWindow::selectRow(int modelRow) {
    const QModelIndex shown = modelRow < 0 || modelRow >= model().count()
                                  ? QModelIndex()
                                  : m_filter->mapFromSource(model().index(modelRow, 0));
    selectShownRow(shown.isValid() ? shown.row() : -1);
}

void MainWindow::selectShownRow(int shownRow) {
    QItemSelectionModel* selection = m_resultsView->selectionModel();
    if (shownRow < 0 || shownRow >= m_filter->rowCount())
        selection->clearSelection();
    else
        selection->setCurrentIndex(m_filter->index(shownRow, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<int> MainWindow::selectedModelRows() const {
    QList<int> rows;
    for (const QModelIndex& r : m_resultsView->selectionModel()->selectedRows())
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
    QModelIndex at = m_resultsView->indexAt(pos);
    // The menu key: the current row, under no pointer.
    if (!at.isValid())
        at = m_resultsView->currentIndex();
    if (!at.isValid())
        return;
    const int row = m_filter->mapToSource(at).row();
    if (row < 0)
        return;
    const bool canRescan =
        m_controller.display().startOffered() &&
        isSignalConnected(QMetaMethod::fromSignal(&MainWindow::rescanHostRequested));
    m_rowMenu->prepare(model().row(row).id, canRescan);
    m_rowMenu->popup(m_resultsView->viewport()->mapToGlobal(pos));
}

void MainWindow::applyFilter() {
    m_filter->setFilterText(m_filterEdit->text());
    m_filter->setAliveOnly(m_aliveOnlyBox->isChecked());
    m_filter->setChangesOnly(m_changesOnlyBox->isChecked());
}

void MainWindow::rememberRange() {
    if (m_controller.customListMode())
        return;
    const QString entry = RecentRanges::entry(m_controller.startText(), m_controller.endText());
    if (entry.isEmpty())
        return;
    QStringList& recent = m_controller.settings().recentRanges;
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
    for (const QString& entry : m_controller.settings().recentRanges) {
        QString first;
        QString last;
        if (!RecentRanges::split(entry, &first, &last))
            continue;
        QAction* a = m_recentMenu->addAction(entry);
        connect(a, &QAction::triggered, this, [this, first, last] {
            // The end field is left alone when the start text is no address.
            if (Result<void> set = m_startAddress->setAddress(first); !set)
                m_controller.report(set);
            else
                m_controller.report(m_endAddress->setAddress(last));
        });
    }
}

void MainWindow::updateActions() {
    const bool selected = selectedRow() >= 0;
    const bool custom = m_customListBox->isChecked();
    for (QAction* a :
         {m_removeAction, m_removeToolAction, m_openAddressAction, m_openAddressToolAction})
        a->setEnabled(selected);
    m_addAddressAction->setEnabled(custom);
    m_addAddressButton->setEnabled(custom);
    m_saveCustomListAction->setEnabled(custom && model().count() > 0);
    // The range fields take no range in custom-list mode.
    const bool ranges = !custom && !m_controller.settings().recentRanges.isEmpty();
    m_recentMenu->setEnabled(ranges);
    m_recentRangesButton->setEnabled(ranges);
}

void MainWindow::updateHeaderMarks() {
    QHeaderView* header = m_resultsView->horizontalHeader();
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
    m_controller.setStartText(m_startAddress->address());
    m_controller.setEndText(m_endAddress->address());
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
    if (s.windowState == WindowShowState::Maximized) {
        // No stored placement: the designed size, centred, until maximised.
        const QSize screen = m_placement.screenSize();
        move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    }
    // A placement stored on another screen or at another scale factor must
    // not open the window partly off screen.
    m_placement.fitIntoScreen();
    applyHeaderLayout(s.columnLayout);
    m_showGridLinesAction->setChecked(s.showGridLines);
    m_resultsView->setShowGrid(s.showGridLines);
    setWindowTitle(ProductInfo::ProductName);
    lastAddedAddress = kZero;
    loadedListCount = 0;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    prepareFirstShow();
    // Activation comes once, after the window has appeared.
    QTimer::singleShot(0, this, &MainWindow::fillRangeAndArmTimer);
}

void MainWindow::prepareFirstShow() {
    if (m_controller.settings().windowState == WindowShowState::Maximized)
        QTimer::singleShot(0, this,
                           [this] { setWindowState(windowState() | Qt::WindowMaximized); });
    // Again now that the window system may have given the window its frame.
    m_placement.fitIntoScreen();
    localAddress = localHostLookup ? localHostLookup() : QString();
    m_controller.setLocalHostAddress(localAddress);
    layoutStatusBar();
}

void MainWindow::fillRangeAndArmTimer() {
    // A window closed before its activation came round is not armed again.
    if (m_closed)
        return;
    const ScanSettings& s = m_controller.settings();
    const bool saved = s.firstAddress != kZero || s.lastAddress != kZero;
    const QString first = saved ? s.firstAddress : localAddress;
    const QString last = saved ? s.lastAddress : localAddress;
    // A range that does not read is shown, and the timer stays off until
    // the user gives one.
    if (Result<void> set = m_startAddress->setAddress(first); !set)
        return m_controller.report(set);
    if (Result<void> set = m_endAddress->setAddress(last); !set)
        return m_controller.report(set);
    if (!saved) {
        m_startAddress->setOctet(4, 1);
        m_endAddress->setOctet(4, 255);
    }
    m_controller.armTimer();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveSettings();
    event->accept();
}

void MainWindow::saveSettings() {
    if (m_closed)
        return;
    m_closed = true;
    // Closing is never refused: a list or options file that cannot be
    // written does not hold the window open. The user who asked for the list
    // to be saved is told when it was not; the options are written anyway.
    if (m_askOnClose)
        m_controller.report(offerSaveCustomListOnClose(m_customListBox->isChecked(), model(),
                                                       loadedListCount, m_dialogs));
    ScanSettings& s = m_controller.settings();
    s.firstAddress = m_startAddress->address();
    s.lastAddress = m_endAddress->address();
    s.columnLayout = headerLayoutText();
    QDir().mkpath(QFileInfo(m_optionsPath).absolutePath());
    static_cast<void>(saveOptions(m_optionsPath, s, &m_placement));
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
    if (m_resultsView && watched == m_resultsView->horizontalHeader()->viewport()) {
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
        std::max(kStatusWidth + m_countsLabel->width(), m_countsLabel->geometry().right() + 1);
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
    m_countsLabel->setText(text);
    // The panel grows with its text (a whole address space gives long
    // numbers), so no font cuts it.
    const int width = std::max(kCountsWidth, m_countsLabel->sizeHint().width());
    if (width == m_countsLabel->width())
        return;
    m_countsLabel->setFixedWidth(width);
    layoutStatusBar();
}

// Commands.

void MainWindow::startScan() {
    syncRange();
    m_controller.report(m_controller.start());
}

void MainWindow::stopScan() {
    m_controller.stop();
}

void MainWindow::toggleScan() {
    syncRange();
    m_controller.report(m_controller.toggle());
}

void MainWindow::loadCustomList() {
    m_controller.report(withoutValue(::loadCustomList(
        model(), m_dialogs, loadedListCount, [this] { m_customListBox->setChecked(true); },
        [this] { startScan(); })));
}

void MainWindow::importAddressList() {
    m_controller.report(withoutValue(::importAddressList(
        model(), m_dialogs, loadedListCount, [this] { m_customListBox->setChecked(true); },
        [this] { startScan(); })));
}

void MainWindow::saveCustomList() {
    m_controller.report(withoutValue(::saveCustomList(model(), m_dialogs)));
}

void MainWindow::exportReport() {
    const QString start = m_startAddress->address();
    const QString end = m_endAddress->address();
    m_controller.report(withoutValue(
        ::exportReport(model(), start, end, m_dialogs,
                       m_scanTimes->record(model(), m_customListBox->isChecked(), start, end))));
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
    // From the bottom up, so the rows still to go keep their places.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        m.deleteRow(*it);
    selectShownRow(std::min(firstShown, m_filter->rowCount() - 1));
}

void MainWindow::removeAll() {
    model().removeAll();
}

void MainWindow::addAddress() {
    if (!m_customListBox->isChecked())
        return;
    ::addAddress(this, model(), lastAddedAddress, *m_startAddress, m_dialogs);
}

void MainWindow::copyStartAddress() {
    m_controller.report(::copyStartAddress(*m_startAddress, *m_endAddress));
}

void MainWindow::fillAddress() {
    m_controller.report(::fillAddress(*m_startAddress, *m_endAddress, localAddress));
}

void MainWindow::showOptions() {
    // The dialog's OK writes the file: the header goes with it as it stands.
    m_controller.settings().columnLayout = headerLayoutText();
    ::showOptions(this, m_controller.settings(), m_optionsPath, &m_placement,
                  [this] { m_controller.armTimer(); });
}

void MainWindow::toggleGridLines() {
    const bool on = m_showGridLinesAction->isChecked();
    m_resultsView->setShowGrid(on);
    m_controller.settings().showGridLines = on;
}

void MainWindow::openAddress() {
    ::openAddress(model(), selectedRow(), this);
}

int MainWindow::captionWidth(int column) const {
    // Room for the sort arrow too, which a later sort may put beside it.
    QHeaderView* header = m_resultsView->horizontalHeader();
    QStyleOptionHeader caption;
    caption.initFrom(header);
    caption.state |= QStyle::State_Horizontal;
    caption.orientation = Qt::Horizontal;
    caption.section = column;
    caption.text = m_resultsView->model()->headerData(column, Qt::Horizontal).toString();
    caption.fontMetrics = header->fontMetrics();
    caption.sortIndicator = QStyleOptionHeader::SortDown;
    return header->style()
        ->sizeFromContents(QStyle::CT_HeaderSection, &caption, QSize(), header)
        .width();
}

int MainWindow::contentWidth(int column) const {
    const QFontMetrics fm(m_resultsView->font());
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
        const QString text = column == 0                         ? m.caption(r)
                             : column == ResultsModel::ColChange ? m.changeColumnText(r)
                                                                 : m.cell(r, column - 1);
        widest = qMax(widest, fm.horizontalAdvance(text));
    }
    if (column == 0)
        widest += m_resultsView->iconSize().width() + 4;
    return widest + 12;
}

void MainWindow::autoSizeColumns() {
    // Fits the widest cell, yet never cuts the caption. The user asked for
    // widths that follow the cells: later scans fit them again.
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        m_resultsView->horizontalHeader()->resizeSection(c, qMax(contentWidth(c), captionWidth(c)));
        m_userSized[c] = false;
    }
}

void MainWindow::fitContentColumns() {
    // Addresses and vendor names are long and read whole or not at all.
    for (int c : {int(ResultsModel::ColMac), int(ResultsModel::ColVendor)}) {
        if (!m_userSized[c])
            m_resultsView->horizontalHeader()->resizeSection(
                c, qMax(contentWidth(c), captionWidth(c)));
    }
}

bool MainWindow::columnSizedByUser(int column) const {
    return m_userSized.value(column, false);
}

void MainWindow::noteColumnResized(int column) {
    if (!m_headerPressed || column < 0 || column >= m_userSized.size())
        return;
    // The stretched last column gives and takes what the others leave: no
    // width of the user's.
    const QHeaderView* header = m_resultsView->horizontalHeader();
    if (header->stretchLastSection() && header->visualIndex(column) == header->count() - 1)
        return;
    m_userSized[column] = true;
}

QList<int> MainWindow::shownColumns() const {
    const QHeaderView* header = m_resultsView->horizontalHeader();
    QList<int> columns;
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        if (!header->isSectionHidden(c))
            columns << c;
    }
    return columns;
}

QString MainWindow::headerLayoutText() const {
    const QHeaderView* header = m_resultsView->horizontalHeader();
    const ResultsModel& m = m_controller.model();
    HeaderLayout layout;
    for (int c : shownColumns())
        layout.columns << HeaderLayout::Column{c, header->sectionSize(c), m_userSized.value(c)};
    for (int c = 0; c < ResultsModel::ColumnCount; ++c) {
        if (m.headerMark(c) != HeaderMark::None) {
            layout.sortColumn = c;
            layout.sortOrder = m.sortOrder(c).value_or(Qt::AscendingOrder);
        }
    }
    return layout.toText();
}

void MainWindow::applyHeaderLayout(const QString& text) {
    std::optional<HeaderLayout> layout = HeaderLayout::fromText(text, ResultsModel::ColumnCount);
    if (!layout)
        return;
    QHeaderView* header = m_resultsView->horizontalHeader();
    // Saved before the table had its Seen By column, or its Services column:
    // each column it lacks joins at its designed place and width, and the
    // saved ones keep theirs.
    if (layout->listsExactly(ResultsModel::ColumnCount - 2))
        layout->insertColumn(ResultsModel::ColSeenBy, header->sectionSize(ResultsModel::ColSeenBy));
    if (layout->listsExactly(ResultsModel::ColumnCount - 1))
        layout->insertColumn(ResultsModel::ColServices,
                             header->sectionSize(ResultsModel::ColServices));
    for (int i = 0; i < layout->columns.size(); ++i) {
        const HeaderLayout::Column& c = layout->columns[i];
        header->moveSection(header->visualIndex(c.index), i);
        header->resizeSection(c.index, std::max(c.width, header->minimumSectionSize()));
        m_userSized[c.index] = c.userSized;
    }
    if (layout->sortColumn >= 0)
        model().restoreSort(layout->sortColumn, layout->sortOrder);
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
    const bool on = m_customListBox->isChecked();
    ::applyCustomListMode(on, *m_startAddress, *m_endAddress);
    m_controller.setCustomListMode(on);
    updateActions();
}
