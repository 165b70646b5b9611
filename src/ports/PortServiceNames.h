// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Names from the system's services database (/etc/services through
// getservbyport), for showing beside port numbers. Looked up once per port
// and kept: the table asks again every time a tooltip shows. Any thread.

// The name of a TCP port ("ssh" for 22), or empty when the database has none
// or the number is no port.
QString tcpServiceName(int port);

// A Port cell ("22,80") as one line per port: the number and its name
// ("22 ssh"), or the number alone when it has no name. Entries that are not
// port numbers are shown as they stand. Empty for an empty cell.
QString portServicesText(const QString& portCell);
