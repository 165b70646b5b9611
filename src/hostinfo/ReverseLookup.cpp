// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/ReverseLookup.h"

#include "model/HostNames.h"
#include "model/ResultsModel.h"
#include "model/UnknownHostName.h"
#include "scan/ScanContext.h"

ReverseLookup::ReverseLookup(std::shared_ptr<const ScanContext> context, uint64_t rowId, QString ip,
                             bool markUnknown)
    : m_context(std::move(context)), m_itemId(rowId), m_ip(std::move(ip)),
      m_markUnknown(markUnknown) {}

void ReverseLookup::updateItem() {
    if (!m_context->isCurrent())
        return;
    ResultsModel& model = m_context->model;
    const int index = model.indexOfId(m_itemId);
    if (index < 0)
        return;
    if (!isUnknownHostName(m_ip)) {
        model.setName(index, NameSource::Dns, m_ip);
        return;
    }
    if (!m_markUnknown || !model.names(index).empty())
        return;
    const QString own = model.ownName(index);
    model.setCell(index, ResultsModel::CellHostName, own.isEmpty() ? m_ip : own);
}
