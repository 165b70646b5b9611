// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusPhase.h"

#include "hostinfo/NodeStatusClient.h"

std::unique_ptr<InfoPhase> makeNbtPhase(const ScanContext& context) {
    return std::make_unique<NodeStatusClient>(context);
}
