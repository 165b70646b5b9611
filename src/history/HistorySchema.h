// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One step of the history's schema: the statements that bring a database
// from version - 1 to version. Steps are never edited once released: a
// change is a new step.
struct HistoryMigration {
    int version = 0;
    QStringList statements;
};

class HistorySchema {
public:
    // The steps in order. idColumn is how the driver spells an id column that
    // numbers its rows by itself; every other text is the same for SQLite and
    // PostgreSQL.
    static std::vector<HistoryMigration> migrations(const QString& idColumn);
    // The version the last step gives.
    static int latestVersion();
};
