// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/HostAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace HostAddress {

QString localHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buf);
}

QString resolveFirstIPv4(const QString& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &res) != 0 || !res)
        return QString();
    QString out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
            out = QString::fromLatin1(text);
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

QString resolveFirstIPv6(const QString& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &res) != 0 || !res)
        return QString();
    QString out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET6)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
        inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
        out = QString::fromLatin1(text);
        char zone[IF_NAMESIZE] = {};
        if (sin6->sin6_scope_id != 0 && if_indextoname(sin6->sin6_scope_id, zone))
            out += QLatin1Char('%') + QString::fromLocal8Bit(zone);
        break;
    }
    freeaddrinfo(res);
    return out;
}

QString firstNonLoopbackIPv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return QString();
    QString out;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr, text,
                  sizeof text);
        out = QString::fromLatin1(text);
        break;
    }
    freeifaddrs(list);
    return out;
}

} // namespace HostAddress
