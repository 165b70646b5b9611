#include "hostinfo/TmyLookUp_Name.h"

#include "core/ResultsModel.h"
#include "core/ScanContext.h"
#include "hostinfo/LookUpHostName.h"

TmyLookUp_Name::TmyLookUp_Name(std::shared_ptr<const ScanContext> context, uint64_t rowId,
                               QString ip)
    : m_context(std::move(context)), m_itemId(rowId), m_ip(std::move(ip)) {}

void TmyLookUp_Name::Execute() {
    m_ip = LookUpHostName(m_ip);
}

void TmyLookUp_Name::UpdateItem() {
    if (!m_context->isCurrent())
        return;
    ResultsModel& model = m_context->model;
    const int index = model.indexOfId(m_itemId);
    if (index < 0)
        return;
    model.setCell(index, ResultsModel::CellHostName, m_ip);
}
