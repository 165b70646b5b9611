// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary datagrams to the DNS message reader.
#include "DnsMessageCheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* failure = CheckDnsMessage(data, size)) {
        (void)failure;
        std::abort();
    }
    return 0;
}
