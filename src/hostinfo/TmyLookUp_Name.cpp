#include "hostinfo/TmyLookUp_Name.h"

#include "core/ResultsModel.h"
#include "discovery/ScanController.h"
#include "hostinfo/LookUpHostName.h"

TmyLookUp_Name::TmyLookUp_Name(ScanController& controller, uint64_t scanId, uint64_t rowId,
                               QString ip)
    : m_controller(controller), m_scanId(scanId), m_itemId(rowId), m_ip(std::move(ip)) {}

void TmyLookUp_Name::Execute() {
    m_ip = LookUpHostName(m_ip);
}

void TmyLookUp_Name::UpdateItem() {
    if (m_controller.currentScanId() != m_scanId)
        return;
    ResultsModel& model = m_controller.model();
    const int index = model.indexOfId(m_itemId);
    if (index < 0)
        return;
    model.setCell(index, ResultsModel::CellHostName, m_ip);
}
