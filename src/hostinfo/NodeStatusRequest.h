#pragma once

#include <QByteArray>

// The NetBIOS node status request (NBSTAT query for the wildcard name "*"),
// 50 bytes, sent unchanged to every host: transaction id 0, a directed
// (non-broadcast) query. Replies are matched by source address, not by id.
const QByteArray& NodeStatusRequest();
