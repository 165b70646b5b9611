// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Address list files (".lst"): an INI file whose section "IP List" holds
// "Count" and the entries 1..Count. Writing updates the file in place, as the
// options file does: keys already there keep their line, new ones go to the
// end of the section and everything else stays, so a shorter list saved over
// a longer one leaves the old entries beyond Count, where reading never looks.
class CustomListFile {
    Q_DECLARE_TR_FUNCTIONS(CustomListFile)

public:
    // Four times the rows of a whole /16 range scan (65,534), which no real
    // list reaches; a file that claims more is refused instead of filling
    // memory with "0.0.0.0" rows. At the bound a load takes about a second.
    static constexpr int MaxEntries = 1 << 18;
    // A list at MaxEntries takes some 5 MB; a larger file is refused before
    // it is read into memory.
    static constexpr qint64 MaxFileSize = qint64(64) << 20;
    static const QString Section;

    struct Contents {
        // "Count" as the file gives it, 0 to MaxEntries.
        int count = 0;
        // The entries 1..Count that the file holds, without those that hold
        // control characters.
        QStringList entries;
        // Keys of 1..Count the file lacks: left out rather than scanned as
        // "0.0.0.0".
        int missing = 0;
        // Entries left out because they hold control characters (a NUL, a
        // line feed...): no address or host name does.
        int skipped = 0;
        // The first MaxNamedSkipped of them: key and value.
        struct Skipped {
            int key = 0;
            QString text;
        };
        std::vector<Skipped> firstSkipped;
    };
    static constexpr int MaxNamedSkipped = 5;

    // Reads a list. Fails, naming the file, for anything that
    // is not a readable list: no regular file, larger than MaxFileSize (both
    // refused before the file is opened for reading), unreadable, without an
    // "IP List" section (or empty), with a missing, negative or unreadable
    // Count or one beyond MaxEntries. "Count=0" is an empty list.
    static Result<Contents> read(const QString& path);
    // Fails with "Unable to write to <path>"; the old file then stays whole.
    static Result<void> write(const QString& path, const QStringList& captions);

    // The one warning for Contents::skipped entries of the file at path.
    static QString skippedMessage(const QString& path, int skipped);
    // The one warning for Contents::missing entries of the file at path.
    static QString missingMessage(const QString& path, int count, int missing);
    // The entries skipped, one a line: "Entry KEY: VALUE", the control
    // characters shown as \xNN (\uNNNN), and how many more there are.
    static QString skippedEntries(const Contents& contents);
};
