// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Where a host's name came from: a NetBIOS node status answer, a multicast
// DNS answer, or the ordinary resolver's reverse lookup.
enum class NameSource { NetBios, Mdns, Dns };

// The names a host gave, one per source.
struct HostNames {
    QString netbios, mdns, dns; // empty: that source gave none
    bool empty() const;
    // The name of that source.
    const QString& of(NameSource source) const;
    QString& of(NameSource source);
    // NetBIOS, else mDNS, else DNS; empty when no source gave one.
    QString best() const;
    bool operator==(const HostNames&) const = default;
};

// One service instance a host announces over DNS-SD.
struct HostService {
    QString type;        // "_ipp._tcp"
    QString name;        // instance label, "Office Printer"
    uint16_t port = 0;   // 0: unknown
    QStringList details; // "ty=HP LaserJet 400", "md=...", ...
    bool operator==(const HostService&) const = default;
};

// "_ipp._tcp" -> "ipp", "_googlecast._tcp" -> "googlecast"; anything else as it is.
QString shortServiceName(const QString& type);
