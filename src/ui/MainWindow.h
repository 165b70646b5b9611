// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/DialogHooks.h"
#include "ui/MainWindowPlacement.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;
class ResultsFilterProxy;
class ResultsModel;
class ResultsRowMenu;
class ScanController;
class ScanTimes;
class Ipv4Edit;

// The main window. It only wires widgets to the scan controller, the results
// model and the commands; the behaviour lives there.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Runs restoreSettings: loads the options from optionsPath.
    MainWindow(ScanController& controller, QString optionsPath, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The options file, as optionsFilePath finds it: beside the executable
    // when that folder holds one, or can take one and is not an install
    // folder; else $XDG_CONFIG_HOME/korvane/options.ini.
    static QString defaultOptionsPath(const QString& exeDir);

    Ipv4Edit* reStartIP() const { return m_reStartIP; }
    Ipv4Edit* reEndIP() const { return m_reEndIP; }
    QCheckBox* cbCustomIPList() const { return m_cbCustomIPList; }
    QTableView* lvMain() const { return m_lvMain; }
    QToolBar* toolBar() const { return m_toolBar; }
    QStatusBar* statusBar1() const { return m_statusBar; }
    QProgressBar* progressBar1() const { return m_progressBar; }
    QPushButton* bStartScan() const { return m_bStartScan; }
    QPushButton* bStopScan() const { return m_bStopScan; }
    QPushButton* bAddNewIP() const { return m_bAddNewIP; }
    QLineEdit* edFilter() const { return m_edFilter; }
    QCheckBox* cbAliveOnly() const { return m_cbAliveOnly; }
    QCheckBox* chkChangesOnly() const { return m_chkChangesOnly; }
    // A problem of the scan history, in the status bar beside the counts;
    // empty hides it.
    void showHistoryMessage(const QString& text);
    QLabel* historyMessage() const { return m_historyMessage; }
    // Between the model and lvMain; the table's rows are its rows.
    ResultsFilterProxy* filterProxy() const { return m_filter; }
    QToolButton* bRecentRanges() const { return m_bRecentRanges; }
    QMenu* recentRangesMenu() const { return m_recentMenu; }
    ResultsRowMenu* rowMenu() const { return m_rowMenu; }
    ScanController& controller() { return m_controller; }
    ResultsModel& model();
    DialogHooks& dialogs() { return m_dialogs; }
    const QString& optionsPath() const { return m_optionsPath; }

    int LoadedListCount = 0;
    QString LocalHostAddress;
    QString LastAddedAddress;
    // Finds LocalHostAddress at first showing.
    std::function<QString()> localHostLookup;

    void layoutStatusBar();
    // Stores the range, the columns and the placement in the options file
    // (once; asks about a hand-made custom list first, unless closing for a
    // signal). The engine is the application's to shut down.
    void saveSettings();

    // Command handlers.
    void startScan();
    void stopScan();
    void toggleScan();
    void loadCustomList();
    void importAddressList();
    void saveCustomList();
    void exportReport();
    void exitApplication();
    void removeSelected();
    void removeAll();
    void addAddress();
    void copyStartAddress();
    void fillAddress();
    void showOptions();
    void toggleGridLines();
    void openAddress();
    void autoSizeColumns();
    void openHelp();
    void openHomepage();
    void showAbout();
    void sortByColumn(int column);
    void applyCustomListMode();
    // Ctrl+C in the list: the selected rows, captions first, tab-separated.
    void copySelectedRows();
    // The row menu for the row at pos (viewport coordinates of lvMain).
    void showRowMenu(const QPoint& pos);
    void applyFilter();

    // Model rows of the list's selection, in the list's order.
    QList<int> selectedModelRows() const;
    // The model's columns as the table shows them, left to right.
    QList<int> shownColumns() const;
    // The user set the column's width by hand (dragging or double-clicking
    // its edge); a scan's end then leaves it alone.
    bool columnSizedByUser(int column) const;
    // MAC Address and Vendor fit their cells, unless the user sized them.
    void fitContentColumns();

    // A later start of the program asked for this window.
    void activateFromOtherInstance();
    // ... with --start: a scan starts as the Start command would, unless one runs.
    void startScanFromOtherInstance();
    // The session ends or the user interrupted the program (a termination
    // signal): open dialogs are cancelled and the window closes as Exit
    // does, saving the settings, but asks nothing, since nobody may be there
    // to answer.
    void closeForSignal();

signals:
    // "Rescan This Host" on a row. The row menu offers the item only while
    // something is connected here and no scan runs.
    void rescanHostRequested(uint64_t rowId);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreSettings();
    void prepareFirstShow();
    void onFirstActivation();
    void buildMenus();
    void buildToolBar();
    void buildClient();
    void buildLayout();
    void bindDisplay();
    void showCounts(const QString& text);
    void showStartMenu(bool offersStop);
    void bindSelection();
    void bindKeys();
    // The model's one selected row follows the list: its current row while
    // that is selected, else the first selected row, else none.
    void syncSelectionToModel();
    int currentModelRow() const;
    void selectShownRow(int shownRow);
    void rememberRange();
    void noteRangeOrder();
    void fillRecentRangesMenu();
    void startIfOffered();
    void updateActions();
    void updateHeaderMarks();
    // The width that shows column's caption whole.
    int captionWidth(int column) const;
    // The width that shows every cell of the column whole (not its caption).
    int contentWidth(int column) const;
    // The header as the options file keeps it, and back.
    QString headerLayoutText() const;
    void applyHeaderLayout(const QString& text);
    void onSectionResized(int column);
    void syncRange();
    QAction* makeAction(const char* name, const QString& text, int image,
                        void (MainWindow::*slot)());

    ScanController& m_controller;
    QString m_optionsPath;
    DialogHooks m_dialogs;
    MainWindowPlacement m_placement;
    // When the last scan ran, for the JSON export.
    ScanTimes* m_scanTimes = nullptr;
    bool m_shown = false;
    bool m_closed = false;
    bool m_askOnClose = true;
    bool m_syncingSelection = false;
    // A mouse button is down on the header: what it resizes, the user sizes.
    bool m_headerPressed = false;
    QList<bool> m_userSized;

    QWidget* m_client = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_lbRangeFrom = nullptr;
    Ipv4Edit* m_reStartIP = nullptr;
    QLabel* m_lbRangeTo = nullptr;
    Ipv4Edit* m_reEndIP = nullptr;
    QPushButton* m_bStartScan = nullptr;
    QPushButton* m_bStopScan = nullptr;
    QCheckBox* m_cbCustomIPList = nullptr;
    QPushButton* m_bAddNewIP = nullptr;
    QLineEdit* m_edFilter = nullptr;
    QCheckBox* m_cbAliveOnly = nullptr;
    QCheckBox* m_chkChangesOnly = nullptr;
    QToolButton* m_bRecentRanges = nullptr;
    QMenu* m_recentMenu = nullptr;
    QTableView* m_lvMain = nullptr;
    ResultsFilterProxy* m_filter = nullptr;
    ResultsRowMenu* m_rowMenu = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusPanel0 = nullptr;
    QLabel* m_statusPanel1 = nullptr;
    QLabel* m_historyMessage = nullptr;
    // The range-order note shown at the last start, empty when none.
    QString m_rangeNote;
    QProgressBar* m_progressBar = nullptr;

    QAction* m_miStartScan = nullptr;
    QAction* m_miSaveCustomList = nullptr;
    QAction* m_aRemoveItem = nullptr;
    QAction* m_aAddNewIP = nullptr;
    QAction* m_aOpenIP = nullptr;
    QAction* m_miShowGridLines = nullptr;
    QAction* m_tbRemoveItem = nullptr;
    QAction* m_tbOpenIP = nullptr;
    QAction* m_aCopyRows = nullptr;
    QAction* m_aStartKey = nullptr;
    QAction* m_aStopKey = nullptr;
};
