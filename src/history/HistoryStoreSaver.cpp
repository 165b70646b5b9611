// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStoreSaver.h"

#include "history/HistoryStore.h"

HistoryStoreSaver::HistoryStoreSaver(std::unique_ptr<HistoryStore> store)
    : m_store(std::move(store)) {}

HistoryStoreSaver::~HistoryStoreSaver() = default;

std::variant<ScanChanges, QString> HistoryStoreSaver::save(const ScanSnapshot& scan, int keep) {
    auto saved = m_store->save(scan, keep);
    if (auto* error = std::get_if<HistoryStore::Error>(&saved))
        return error->message;
    return std::get<ScanChanges>(std::move(saved));
}

HistoryRecorder::SaverFactory HistoryStoreSaver::factory() {
    return [](const QString& location)
               -> std::variant<std::unique_ptr<HistoryRecorder::Saver>, QString> {
        auto opened = HistoryStore::open(location);
        if (auto* error = std::get_if<HistoryStore::Error>(&opened))
            return error->message;
        return std::make_unique<HistoryStoreSaver>(
            std::get<std::unique_ptr<HistoryStore>>(std::move(opened)));
    };
}
