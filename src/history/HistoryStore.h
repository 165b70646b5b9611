// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSnapshot.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>
#include <vector>

// The scan history: every saved scan of every target set, in an SQLite file
// (the default) or a PostgreSQL database shared by several machines.
//
// A store belongs to the thread that opened it (a Qt SQL connection is bound
// to its thread); open one per thread. Every call that fails leaves what was
// saved before as it was: a save is one transaction.
//
// Times read back from the history (seen times, a saved scan's times) are
// in UTC; show them with toLocalTime().
//
// A call that fails gives an Error worded for the user: what could not be
// done, why, and where (the file, or the URL without any password).
class HistoryStore {
public:
    // One saved scan, as the list of scans shows it.
    struct SavedScan {
        qint64 id = 0;
        QDateTime started;
        QDateTime finished;
        bool stopped = false;
        QStringList targets;
        int aliveCount = 0;
    };

    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // The default location: korvane/history.sqlite in the user's data folder
    // ($XDG_DATA_HOME, by default ~/.local/share).
    static QString defaultLocation();

    // Opens (creating it, and its folder, when missing) and brings its schema
    // up to date. location is a file path, or a postgresql:// URL; empty
    // means defaultLocation(). A URL that carries a password is refused: the
    // password belongs in ~/.pgpass (or PGPASSFILE), never in the options
    // file or a command line.
    //
    // Every call waits a bounded time for the database: a server that stops
    // answering makes the call fail after a while. A stop requested through
    // `stop` (the program is ending) makes the call in progress, and every
    // later one, fail at once.
    static Result<std::unique_ptr<HistoryStore>> open(const QString& location,
                                                      std::stop_token stop = {});

    // Saves the scan, removes the oldest scans of the same targets beyond
    // `keep`, and gives what the scan changed against the previous scan of
    // the same targets: all in one transaction.
    //
    // A stopped scan is saved (marked stopped) but is never the previous
    // scan that a later one is compared with, and reports no host gone: it
    // did not reach all its addresses, so what it missed says nothing.
    Result<ScanChanges> save(const ScanSnapshot& scan, int keep);

    // The same save in two steps, for a caller that reports the changes
    // before it writes anything: beginSave() takes the write lock and gives
    // the changes; commitSave() then saves the scan, given again (the
    // store keeps no copy of a large list), marked stopped as it says,
    // whatever the snapshot said, and ends the transaction. Between the two
    // the lock is held: keep it short. A store destroyed in between saves
    // nothing.
    Result<ScanChanges> beginSave(const ScanSnapshot& scan);
    Result<void> commitSave(const ScanSnapshot& scan, bool stopped, int keep);

    // What the scan would change against the last saved scan of its targets,
    // without saving anything.
    Result<ScanChanges> compare(const ScanSnapshot& scan);

    // The saved scans, newest first (at most `limit`).
    Result<std::vector<SavedScan>> scans(int limit);

    // The schema version of the open database.
    int schemaVersion() const;

    // The database behind the store: SQLite or PostgreSQL.
    class Backend;

private:
    explicit HistoryStore(std::unique_ptr<Backend> backend);
    std::unique_ptr<Backend> m_backend;
};
