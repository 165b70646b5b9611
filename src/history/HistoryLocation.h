// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>

// Where a scan history lives: an SQLite file, or a PostgreSQL database named
// by a URL postgresql://[user@]host[:port]/database[?host=/socket/folder].
struct HistoryLocation {
    enum class Kind { SqliteFile, Postgres };
    Kind kind = Kind::SqliteFile;

    // SqliteFile: the file's absolute path.
    QString path;

    // Postgres: what libpq is given. host may be a socket folder.
    QString host;
    std::optional<int> port;
    QString user;
    QString database;
    QString sslMode;

    // The location as messages show it: the file, or the URL (it never
    // carries a password), cut to MaxShownLength characters ending in "…".
    QString display;
    static constexpr qsizetype MaxShownLength = 200;
    // A text for a message: one longer than MaxShownLength is cut (a name of
    // 100 KB would bury the message), never inside a character.
    static QString shortened(const QString& text);

    // Reads a location as the options or the command line give it; empty
    // means `defaultFile`. A URL with a password is refused, with a message
    // that does not show the password.
    static Result<HistoryLocation> parse(const QString& text, const QString& defaultFile);
};
