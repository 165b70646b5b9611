#include "hostinfo/NodeStatusPhase.h"

#include "hostinfo/NodeStatusClient.h"

std::unique_ptr<InfoPhase> MakeNbtPhase(const ScanContext& context) {
    return std::make_unique<NodeStatusClient>(context);
}
