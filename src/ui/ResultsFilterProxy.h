// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// Between the results model and the table: shows the rows whose cells
// contain the filter text (ignoring case), or only live rows, or only rows
// that changed since the previous scan, and gives the Port cell a tooltip
// with each port's service name. It never sorts: the
// results model keeps its own order (header clicks sort the model), and the
// list itself is untouched, so export, save and remove still see every row.
class ResultsFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ResultsFilterProxy(QObject* parent = nullptr);

    const QString& filterText() const { return m_text; }
    void setFilterText(const QString& text);
    bool aliveOnly() const { return m_aliveOnly; }
    void setAliveOnly(bool on);
    // Only rows whose change against the previous scan is not None, and
    // rows with an address conflict.
    bool changesOnly() const { return m_changesOnly; }
    void setChangesOnly(bool on);
    // True while a row of the model may be hidden.
    bool isFiltering() const { return m_aliveOnly || m_changesOnly || !m_text.isEmpty(); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Keeps the model's order whatever a caller asks.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_text;
    bool m_aliveOnly = false;
    bool m_changesOnly = false;
};
