// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary datagrams to the node status parser. The input is copied
// into a buffer of exactly its size, so any read past the received bytes is
// caught by AddressSanitizer.
#include "hostinfo/NodeStatusReply.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The socket never hands over more than its 500-byte buffer.
    if (size > 500)
        return 0;
    const std::vector<uint8_t> exact(data, data + size);
    const NodeStatusReply r = NodeStatusReply::parse(exact.data(), exact.size());
    for (const auto* name : {&r.workGroup, &r.hostName, &r.user}) {
        // At most the 15 name bytes, their padding dropped.
        if (*name &&
            ((*name)->size() > NodeStatusReply::NameLength || (*name)->endsWith(QLatin1Char(' '))))
            std::abort();
        // No control character may reach a cell or a printed report.
        if (*name) {
            for (const QChar c : **name) {
                if (c.category() == QChar::Other_Control)
                    std::abort();
            }
        }
    }
    if (r.mac && r.mac->size() != 17)
        std::abort();
    return 0;
}
