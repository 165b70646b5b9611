#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Address list files (".lst"): an INI file whose section "IP List" holds
// "Count" and the entries 1..Count. Writing updates the file in place, as the
// options file does: keys already there keep their line, new ones go to the
// end of the section and everything else stays, so a shorter list saved over
// a longer one leaves the old entries beyond Count, where reading never looks.
class CustomListFile {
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
        // "Count" as the file gives it (0 when missing or unreadable).
        int count = 0;
        // Count entries when Count > 0, a missing key giving "0.0.0.0".
        QStringList entries;
    };

    // Throws KorvaneError when Count exceeds MaxEntries or the file
    // MaxFileSize. An unreadable file reads as Count 0.
    static Contents read(const QString& path);
    // Throws KorvaneError("Unable to write to <path>"); the old file then stays whole.
    static void write(const QString& path, const QStringList& captions);
};
