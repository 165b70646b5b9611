// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the INI reader as a file's contents, then writes
// keys into it and reads them back (see ProfileFileCheck.h).
#include "ProfileFileCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs far longer than any options file add nothing but time.
    if (size > 65536)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const char* failure = checkProfileFile(input)) {
        std::fprintf(stderr, "%s\n", failure);
        std::abort();
    }
    return 0;
}
