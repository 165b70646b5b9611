// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryCallGuard.h"
#include "history/HistoryLocation.h"
#include "history/HistoryStore.h"
#include "history/ScanComparison.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// The store's work in SQL that both drivers understand. A driver's class
// opens the connection, sets up its session and words its errors.
class HistoryStore::Backend {
public:
    explicit Backend(HistoryLocation location);
    virtual ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Before open(): a stop requested through it makes every call fail.
    void setStopToken(std::stop_token stop) { m_stop = std::move(stop); }
    // Connects, sets up the session and brings the schema up to date.
    Result<void> open();

    Result<ScanChanges> save(const ScanSnapshot& scan, int keep);
    Result<ScanChanges> beginSave(const ScanSnapshot& scan);
    Result<void> commitSave(const ScanSnapshot& scan, bool stopped, int keep);
    Result<ScanChanges> compare(const ScanSnapshot& scan);
    Result<std::vector<SavedScan>> scans(int limit);
    int schemaVersion() const { return m_version; }

    const HistoryLocation& location() const { return m_location; }

protected:
    // A statement failed: why, worded for the user.
    struct Failure {
        QString reason;
    };

    // The Qt SQL driver, and the Debian package that brings it.
    virtual QString driverName() const = 0;
    virtual QString driverPackage() const = 0;
    // Before the connection opens: names, options, files. The error's
    // message is the reason alone; open() names the history.
    virtual Result<void> prepare(QSqlDatabase& db) = 0;
    // After it opened: the session's settings. Throws Failure.
    virtual void startSession() = 0;
    // An id column that numbers its rows by itself.
    virtual QString idColumn() const = 0;
    // Starts a transaction that may write, once no other writer holds one.
    virtual QStringList beginWrite() const = 0;
    // A failed statement's error, worded for the user.
    virtual QString reason(const QSqlError& error) const = 0;

    // Runs a statement; throws Failure.
    void exec(const QString& sql);
    void exec(QSqlQuery& query);
    QSqlQuery prepared(const QString& sql);
    // Ends the transaction and throws Failure with the query's error.
    [[noreturn]] void fail(const QSqlQuery& query);
    [[noreturn]] void fail(const QSqlError& error);
    // A call is about to start; throws Failure when the store was told to stop.
    void beginCall();
    // After reading a query's rows: throws as fail() does when the rows
    // ended on an error (a connection lost halfway) rather than at the end.
    void checkRead(const QSqlQuery& query);
    QSqlDatabase& db() { return m_db; }
    // Every later call is bounded: after `limit` without an answer, or at
    // once on a stop request, cut is run (from another thread) to make the
    // call in progress fail. For a driver whose calls can wait on a server.
    void guardCalls(std::chrono::milliseconds limit, std::function<void()> cut);
    // A host's open ports as the hosts table stores them: "22,80".
    static QString portsText(const QList<int>& ports);

    // The bulk of a save, for a driver with a faster way than QSqlQuery.
    // The hosts of the scan scanId, each with its address record (seen
    // false when it has none), appended to before.addresses as inPrevious.
    // Throws Failure.
    virtual void readPreviousHosts(qint64 scanId, HistoryBefore& before);
    // Inserts the scan's hosts at `rows` as the scan scanId's. Throws Failure.
    virtual void insertHosts(qint64 scanId, const ScanSnapshot& scan,
                             const std::vector<size_t>& rows);

private:
    // Ends the guard's watch when an operation of the store is over.
    class Calls;
    // The reason of a failed call: the cut's when the guard cut it.
    QString reasonOf(const QSqlError& error) const;
    // The previous scan's changes, with the write lock taken.
    ScanChanges begin(const QString& key, const ScanSnapshot& scan);
    void commit(const QString& key, const ScanSnapshot& scan, bool stopped, int keep);

    // Reads what the history knew before the scan and compares.
    ScanChanges changesOf(const QString& key, const ScanSnapshot& scan, const QDateTime& seenAt);
    // Fills the gone hosts' records from the scan that saw them.
    // scanHosts: how many hosts that scan saved.
    void readGoneHosts(qint64 scanId, qsizetype scanHosts, std::vector<HostSnapshot>& gone);
    // The address records of addresses, appended to before.addresses.
    void readAddresses(const std::vector<AddressKey>& addresses, HistoryBefore& before);
    qint64 insertScan(const QString& key, const ScanSnapshot& scan, bool stopped,
                      const std::vector<size_t>& alive);
    void updateAddresses(qint64 scanId, qint64 seenAt);
    void removeOldScans(const QString& key, int keep);
    int readVersion();
    void migrate();
    void rollback();

    HistoryLocation m_location;
    QString m_connectionName;
    QSqlDatabase m_db;
    int m_version = 0;
    std::stop_token m_stop;
    std::unique_ptr<HistoryCallGuard> m_guard;
    // The targets of the save that beginSave() began, until commitSave().
    std::optional<QString> m_pending;
};
