// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRecorder.h"

#include <memory>

class HistoryStore;

// The recorder's saver over the scan history's store.
class HistoryStoreSaver : public HistoryRecorder::Saver {
public:
    explicit HistoryStoreSaver(std::unique_ptr<HistoryStore> store);
    ~HistoryStoreSaver() override;
    Result<ScanChanges> save(const ScanSnapshot& scan, int keep) override;

    // Opens the store at the location it is given, on the thread that calls it.
    static HistoryRecorder::SaverFactory factory();

private:
    std::unique_ptr<HistoryStore> m_store;
};
