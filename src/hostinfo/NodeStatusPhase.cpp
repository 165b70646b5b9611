// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/NodeStatusPhase.h"

#include "hostinfo/NodeStatusClient.h"

std::unique_ptr<InfoPhase> MakeNbtPhase(const ScanContext& context) {
    return std::make_unique<NodeStatusClient>(context);
}
