// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStore.h"

#include "history/HistoryLocation.h"
#include "history/PostgresHistoryBackend.h"
#include "history/SqliteHistoryBackend.h"

#include <QDir>
#include <QStandardPaths>

HistoryStore::HistoryStore(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

HistoryStore::~HistoryStore() = default;

QString HistoryStore::defaultLocation() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("korvane/history.sqlite"));
}

Result<std::unique_ptr<HistoryStore>> HistoryStore::open(const QString& location,
                                                         std::stop_token stop) {
    Result<HistoryLocation> parsed = HistoryLocation::parse(location, defaultLocation());
    if (!parsed)
        return Unexpected(std::move(parsed).error());
    HistoryLocation& loc = *parsed;
    std::unique_ptr<Backend> backend;
    if (loc.kind == HistoryLocation::Kind::Postgres)
        backend = std::make_unique<PostgresHistoryBackend>(std::move(loc));
    else
        backend = std::make_unique<SqliteHistoryBackend>(std::move(loc));
    backend->setStopToken(std::move(stop));
    if (Result<void> opened = backend->open(); !opened)
        return Unexpected(std::move(opened).error());
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(backend)));
}

Result<ScanChanges> HistoryStore::save(const ScanSnapshot& scan, int keep) {
    return m_backend->save(scan, keep);
}

Result<ScanChanges> HistoryStore::beginSave(const ScanSnapshot& scan) {
    return m_backend->beginSave(scan);
}

Result<void> HistoryStore::commitSave(const ScanSnapshot& scan, bool stopped, int keep) {
    return m_backend->commitSave(scan, stopped, keep);
}

Result<ScanChanges> HistoryStore::compare(const ScanSnapshot& scan) {
    return m_backend->compare(scan);
}

Result<std::vector<HistoryStore::SavedScan>> HistoryStore::scans(int limit) {
    return m_backend->scans(limit);
}

int HistoryStore::schemaVersion() const {
    return m_backend->schemaVersion();
}
