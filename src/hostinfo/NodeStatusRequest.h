// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>

// The NetBIOS node status request (NBSTAT query for the wildcard name "*"),
// 50 bytes: a directed (non-broadcast) query with the given transaction id.
// Only the id differs from one request to the next; a reply carries it back.
QByteArray nodeStatusRequest(uint16_t transactionId = 0);
