// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Name and address lookups of the local host, through the system resolver and
// the adapter table.
namespace HostAddress {
// The host's name, or empty.
QString localHostName();
// First IPv4 address the name resolves to, dotted, or empty.
QString resolveFirstIPv4(const QString& name);
// First IPv6 address the name resolves to, as text (with "%interface" for a
// link-local one that came with its scope), or empty.
QString resolveFirstIPv6(const QString& name);
// First IPv4 address of the first adapter that is not a loopback adapter, or empty.
QString firstNonLoopbackIPv4();
} // namespace HostAddress
