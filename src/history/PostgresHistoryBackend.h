// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryStoreBackend.h"

// The history in a PostgreSQL database that several machines share. A save
// takes one lock for the whole history, so two machines saving at once
// compare with each other's scans in order; waiting for any lock ends
// after a few seconds with an error instead of hanging a scan, and so does
// every other wait for the server.
class PostgresHistoryBackend final : public HistoryStore::Backend {
public:
    explicit PostgresHistoryBackend(HistoryLocation location);

    static constexpr int LockTimeoutMs = 5000;
    // The server cancels a statement that runs longer (a history's
    // statements take well under a second each)...
    static constexpr int StatementTimeoutMs = 15000;
    // ...and a call that has waited longer than this for any answer is
    // given up by the program itself, so a server that stopped answering
    // costs a scan at most this long.
    static constexpr int AnswerTimeoutMs = StatementTimeoutMs + 5000;
    static constexpr int ConnectTimeoutS = 10;
    static constexpr int KeepaliveIdleS = 10;
    static constexpr int KeepaliveIntervalS = 5;
    static constexpr int KeepaliveCount = 2;

protected:
    QString driverName() const override;
    QString driverPackage() const override;
    Result<void> prepare(QSqlDatabase& db) override;
    void startSession() override;
    QString idColumn() const override;
    QStringList beginWrite() const override;
    QString reason(const QSqlError& error) const override;
};
