// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/LookUpHostName.h"

#include "platform/ControlCharacters.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

QString LookUpHostName(const QString& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ::inet_addr(address.toLatin1().constData());
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return UnknownHostName();
    // A hosts file or a name server can hand back any bytes.
    return blankControlCharacters(QString::fromUtf8(host));
}
