#pragma once

#include "history/HistoryStoreBackend.h"

// The history in a PostgreSQL database that several machines share. A save
// takes one lock for the whole history, so two machines saving at once
// compare with each other's scans in order; waiting for any lock ends
// after a few seconds with an error instead of hanging a scan.
class PostgresHistoryBackend final : public HistoryStore::Backend {
public:
    explicit PostgresHistoryBackend(HistoryLocation location);

    static constexpr int LockTimeoutMs = 5000;
    static constexpr int StatementTimeoutMs = 120000;
    static constexpr int ConnectTimeoutS = 10;

protected:
    QString driverName() const override;
    QString driverPackage() const override;
    std::optional<QString> prepare(QSqlDatabase& db) override;
    void startSession() override;
    QString idColumn() const override;
    QStringList beginWrite() const override;
    QString reason(const QSqlError& error) const override;
};
