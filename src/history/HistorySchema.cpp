// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistorySchema.h"

std::vector<HistoryMigration> HistorySchema::migrations(const QString& idColumn) {
    std::vector<HistoryMigration> steps;

    // The scans and the alive hosts of each. Times are milliseconds since
    // 1970 UTC; target_key is the canonical target list that scans are
    // compared by; ports are numbers joined by ",".
    steps.push_back({1,
                     {
                         QStringLiteral("CREATE TABLE scans (id %1, started BIGINT NOT NULL, "
                                        "finished BIGINT NOT NULL, stopped INTEGER NOT NULL, "
                                        "target_key TEXT NOT NULL, targets TEXT NOT NULL, "
                                        "settings TEXT NOT NULL, alive_count INTEGER NOT NULL)")
                             .arg(idColumn),
                         QStringLiteral("CREATE INDEX scans_by_targets ON scans (target_key, id)"),
                         QStringLiteral("CREATE TABLE hosts (scan_id BIGINT NOT NULL REFERENCES "
                                        "scans (id) ON DELETE CASCADE, address TEXT NOT NULL, "
                                        "workgroup TEXT NOT NULL, host_name TEXT NOT NULL, "
                                        "user_name TEXT NOT NULL, mac TEXT NOT NULL, "
                                        "vendor TEXT NOT NULL, ports TEXT NOT NULL, "
                                        "PRIMARY KEY (scan_id, address))"),
                     }});

    // One row per address ever seen alive: when first and last, and the last
    // non-empty MAC, so a save looks these up instead of reading every
    // earlier scan. Filled from the scans already saved.
    steps.push_back(
        {2,
         {
             QStringLiteral("CREATE TABLE addresses (address TEXT NOT NULL PRIMARY KEY, "
                            "first_seen BIGINT NOT NULL, last_seen BIGINT NOT NULL, "
                            "last_mac TEXT NOT NULL)"),
             QStringLiteral(
                 "INSERT INTO addresses (address, first_seen, last_seen, last_mac) "
                 "SELECT address, MIN(seen), MAX(seen), "
                 "COALESCE(MAX(CASE WHEN newest = 1 AND mac <> '' THEN mac END), '') "
                 "FROM (SELECT h.address AS address, s.started AS seen, h.mac AS mac, "
                 "ROW_NUMBER() OVER (PARTITION BY h.address, CASE WHEN h.mac = '' THEN 0 "
                 "ELSE 1 END ORDER BY h.scan_id DESC) AS newest "
                 "FROM hosts h JOIN scans s ON s.id = h.scan_id) AS sightings "
                 "GROUP BY address"),
         }});
    return steps;
}

int HistorySchema::latestVersion() {
    return 2;
}
