// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusRequest.h"

#include "platform/ByteWriter.h"

QByteArray nodeStatusRequest(uint16_t transactionId) {
    // First-level encoding of "*" followed by fifteen NULs: each half byte
    // becomes 'A' + nibble, so 0x2A gives "CK" and every 0x00 gives "AA".
    QByteArray encodedName = "CK";
    encodedName.append(QByteArray(30, 'A'));

    ByteWriter w;
    w.u16be(transactionId) // NAME_TRN_ID
        .u16be(0x0000)     // request, query, no flags
        .u16be(0x0001)     // QDCOUNT
        .u16be(0x0000)     // ANCOUNT
        .u16be(0x0000)     // NSCOUNT
        .u16be(0x0000)     // ARCOUNT
        .u8(0x20)
        .bytes(encodedName)
        .u8(0x00)       // root label, no scope
        .u16be(0x0021)  // NBSTAT
        .u16be(0x0001); // IN
    return w.data();
}
