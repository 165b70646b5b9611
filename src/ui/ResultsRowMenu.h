// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMenu>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class ResultsModel;

// The menu of one row of the results table: copy its address or its cells,
// open the host in a browser, a shell login or the file manager, and ask for
// a new scan of that host alone. It holds the row's id, not its position, so
// a row sorted or removed while the menu is open is never mistaken for
// another. Each open port of the row that serves web pages (by its number or
// its name in the services database) gets an item of its own.
class ResultsRowMenu : public QMenu {
    Q_OBJECT
public:
    ResultsRowMenu(ResultsModel& model, QWidget* parent);

    // Readies the items for the row with this id. The open items are offered
    // only for a caption that passes the checks of Open the IP.
    void prepare(uint64_t rowId, bool canRescan);
    uint64_t rowId() const { return m_rowId; }

    QAction* copyAddressAction() const { return m_copyAddress; }
    QAction* copyRowAction() const { return m_copyRow; }
    QAction* rescanAction() const { return m_rescan; }
    // The items for the row's web ports other than 80 and 443, in the Port
    // cell's order.
    const QList<QAction*>& webPortActions() const { return m_webPorts; }

    // The columns the table shows, in its order, for Copy Row; unset: all
    // of the model's, in its order.
    std::function<QList<int>()> columnOrder;

signals:
    void rescanRequested(uint64_t rowId);

private:
    // The row's present index, or -1 when it is gone.
    int row() const;
    void copyAddress();
    void copyRow();
    void openWith(const QString& scheme);
    void openUrl(const QUrl& url);
    void prepareWebPorts(int row);

    ResultsModel& m_model;
    uint64_t m_rowId = 0;
    QAction* m_copyAddress = nullptr;
    QAction* m_copyRow = nullptr;
    QList<QAction*> m_openers;
    QList<QAction*> m_webPorts;
    // The separator after the open items: web port items go before it.
    QAction* m_openersEnd = nullptr;
    QAction* m_rescan = nullptr;
};
