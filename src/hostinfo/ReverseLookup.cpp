// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/ReverseLookup.h"

#include "model/ResultsModel.h"
#include "scan/ScanContext.h"

ReverseLookup::ReverseLookup(std::shared_ptr<const ScanContext> context, uint64_t rowId, QString ip)
    : m_context(std::move(context)), m_itemId(rowId), m_ip(std::move(ip)) {}

void ReverseLookup::updateItem() {
    if (!m_context->isCurrent())
        return;
    ResultsModel& model = m_context->model;
    const int index = model.indexOfId(m_itemId);
    if (index < 0)
        return;
    model.setCell(index, ResultsModel::CellHostName, m_ip);
}
