// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/NetnsGuard.h"

#include <QString>
#include <QStringList>

// The statuses a sweep showed are some of its attempts, in the order they
// were started, ending with the last one (each batch shows its latest).
inline bool shownInOrder(const QStringList& shown, const QStringList& attempts) {
    if (shown.isEmpty() || attempts.isEmpty() || shown.last() != attempts.last())
        return false;
    qsizetype at = 0;
    for (const QString& s : shown) {
        at = attempts.indexOf(s, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

// Drops the SYNs to the given loopback ports (nft set syntax, "40001-40100"):
// those ports never answer.
inline bool dropSyns(const NetnsGuard& ns, const QString& ports) {
    return ns.nft(QStringLiteral("table ip kvp_silent {\n"
                                 "  chain out {\n"
                                 "    type filter hook output priority 0; policy accept;\n"
                                 "    ip daddr 127.0.0.0/8 tcp dport { %1 } "
                                 "tcp flags & (syn | ack) == syn drop\n"
                                 "  }\n"
                                 "}\n")
                      .arg(ports));
}
