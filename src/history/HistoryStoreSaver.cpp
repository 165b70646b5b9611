// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStoreSaver.h"

#include "history/HistoryStore.h"

HistoryStoreSaver::HistoryStoreSaver(std::unique_ptr<HistoryStore> store)
    : m_store(std::move(store)) {}

HistoryStoreSaver::~HistoryStoreSaver() = default;

Result<ScanChanges> HistoryStoreSaver::save(const ScanSnapshot& scan, int keep) {
    return m_store->save(scan, keep);
}

HistoryRecorder::SaverFactory HistoryStoreSaver::factory() {
    return [](const QString& location) -> Result<std::unique_ptr<HistoryRecorder::Saver>> {
        auto opened = HistoryStore::open(location);
        if (!opened)
            return Unexpected(std::move(opened).error());
        return std::make_unique<HistoryStoreSaver>(std::move(opened).value());
    };
}
