// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the history location parser (the first line) and
// to the options file reader (the whole input), then saves and reads the
// settings back (see HistorySettingsCheck.h).
#include "HistorySettingsCheck.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The options file is at most 1 MB; far shorter inputs find as much.
    if (size > 65536)
        return 0;
    // In memory where it can be: every save is synced to disk.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/korvane-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/korvane-fuzz-XXXXXX"));
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const char* failure = HistorySettingsCheck::check(input, dir.filePath("options.ini"),
                                                          dir.filePath("saved.ini"))) {
        std::fprintf(stderr, "%s\n", failure);
        std::abort();
    }
    return 0;
}
