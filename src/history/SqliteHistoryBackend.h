// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryStoreBackend.h"

// The history in an SQLite file: WAL journal (readers never wait for the
// writer), a busy timeout, foreign keys on. Its folder and the file are
// made readable by the user alone when the store creates them.
class SqliteHistoryBackend final : public HistoryStore::Backend {
public:
    explicit SqliteHistoryBackend(HistoryLocation location);

    // How long a save waits for another program's write to end.
    static constexpr int BusyTimeoutMs = 5000;

protected:
    QString driverName() const override;
    QString driverPackage() const override;
    Result<void> prepare(QSqlDatabase& db) override;
    void startSession() override;
    QString idColumn() const override;
    QStringList beginWrite() const override;
    QString reason(const QSqlError& error) const override;
    void readPreviousHosts(qint64 scanId, HistoryBefore& before) override;
    void insertHosts(qint64 scanId, const ScanSnapshot& scan,
                     const std::vector<size_t>& rows) override;

private:
    class Statement;
};
