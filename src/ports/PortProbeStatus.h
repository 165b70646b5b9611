// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

// What the probe thread tells the window about one probe: the host as
// formatted from its numeric address (not the row's own text), the port
// entry's text as listed, and the id of the row being probed (0: none).
struct PortProbeStatus {
    QString ip;
    QString port;
    uint64_t rowId = 0;
};
