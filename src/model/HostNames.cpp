// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/HostNames.h"

#include <utility>

bool HostNames::empty() const {
    return netbios.isEmpty() && mdns.isEmpty() && dns.isEmpty();
}

const QString& HostNames::of(NameSource source) const {
    switch (source) {
    case NameSource::NetBios:
        return netbios;
    case NameSource::Mdns:
        return mdns;
    case NameSource::Dns:
        break;
    }
    return dns;
}

QString& HostNames::of(NameSource source) {
    return const_cast<QString&>(std::as_const(*this).of(source));
}

QString HostNames::best() const {
    if (!netbios.isEmpty())
        return netbios;
    if (!mdns.isEmpty())
        return mdns;
    return dns;
}

QString shortServiceName(const QString& type) {
    // "_name._tcp" or "_name._udp": the name between the underscore and the
    // protocol label, when there is one.
    for (const QLatin1String protocol : {QLatin1String("._tcp"), QLatin1String("._udp")}) {
        if (type.size() > protocol.size() + 1 && type.startsWith(u'_') &&
            type.endsWith(protocol, Qt::CaseInsensitive)) {
            const QString name = type.mid(1, type.size() - 1 - protocol.size());
            if (!name.contains(u'.') && !name.isEmpty())
                return name;
        }
    }
    return type;
}
