// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ResultsFilterProxy.h"

#include "model/ResultsModel.h"
#include "ports/PortServiceNames.h"

ResultsFilterProxy::ResultsFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // Rows are filtered again when their cells or state image change, so a
    // host that answers later appears under "Alive only".
    setDynamicSortFilter(true);
}

void ResultsFilterProxy::setFilterText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    invalidateRowsFilter();
}

void ResultsFilterProxy::setAliveOnly(bool on) {
    if (on == m_aliveOnly)
        return;
    m_aliveOnly = on;
    invalidateRowsFilter();
}

void ResultsFilterProxy::setChangesOnly(bool on) {
    if (on == m_changesOnly)
        return;
    m_changesOnly = on;
    invalidateRowsFilter();
}

void ResultsFilterProxy::sort(int, Qt::SortOrder) {}

bool ResultsFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* model = sourceModel();
    if (!model)
        return true;
    if (m_aliveOnly && model->index(sourceRow, ResultsModel::ColIP, sourceParent)
                               .data(ResultsModel::StateRole)
                               .toInt() != int(HostState::Alive))
        return false;
    if (m_changesOnly) {
        const QModelIndex first = model->index(sourceRow, ResultsModel::ColIP, sourceParent);
        // An address conflict is worth a look as much as a change is.
        if (first.data(ResultsModel::ChangeRole).toInt() == int(HostChange::None) &&
            !first.data(ResultsModel::ConflictRole).toBool())
            return false;
    }
    if (m_text.isEmpty())
        return true;
    // Every column the model has, also those added after these were written.
    const int columns = model->columnCount(sourceParent);
    for (int c = 0; c < columns; ++c) {
        const QString cell = model->index(sourceRow, c, sourceParent).data().toString();
        if (cell.contains(m_text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QVariant ResultsFilterProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::ToolTipRole && index.isValid() && index.column() == ResultsModel::ColPort) {
        const QString ports = QSortFilterProxyModel::data(index, Qt::DisplayRole).toString();
        const QString seen =
            QSortFilterProxyModel::data(index, ResultsModel::SeenTextRole).toString();
        if (ports.isEmpty())
            return seen.isEmpty() ? QVariant() : QVariant(seen);
        const QString services = portServicesText(ports);
        return seen.isEmpty() ? services : services + u'\n' + seen;
    }
    return QSortFilterProxyModel::data(index, role);
}
