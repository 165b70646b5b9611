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

std::variant<std::unique_ptr<HistoryStore>, HistoryStore::Error>
HistoryStore::open(const QString& location, std::stop_token stop) {
    std::variant<historyLocation, QString> parsed =
        historyLocation::parse(location, defaultLocation());
    if (const QString* why = std::get_if<QString>(&parsed))
        return Error{*why};
    historyLocation& loc = std::get<historyLocation>(parsed);
    std::unique_ptr<Backend> backend;
    if (loc.kind == historyLocation::Kind::Postgres)
        backend = std::make_unique<PostgresHistoryBackend>(std::move(loc));
    else
        backend = std::make_unique<SqliteHistoryBackend>(std::move(loc));
    backend->setStopToken(std::move(stop));
    if (std::optional<Error> failed = backend->open())
        return *failed;
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(backend)));
}

std::variant<ScanChanges, HistoryStore::Error> HistoryStore::save(const ScanSnapshot& scan,
                                                                  int keep) {
    return m_backend->save(scan, keep);
}

std::variant<ScanChanges, HistoryStore::Error> HistoryStore::beginSave(const ScanSnapshot& scan) {
    return m_backend->beginSave(scan);
}

std::optional<HistoryStore::Error> HistoryStore::commitSave(const ScanSnapshot& scan, bool stopped,
                                                            int keep) {
    return m_backend->commitSave(scan, stopped, keep);
}

std::variant<ScanChanges, HistoryStore::Error> HistoryStore::compare(const ScanSnapshot& scan) {
    return m_backend->compare(scan);
}

std::variant<std::vector<HistoryStore::SavedScan>, HistoryStore::Error>
HistoryStore::scans(int limit) {
    return m_backend->scans(limit);
}

int HistoryStore::schemaVersion() const {
    return m_backend->schemaVersion();
}
