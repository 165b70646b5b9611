#include "hostinfo/NbtPhase.h"

#include "hostinfo/TNbt.h"

std::unique_ptr<InfoPhase> MakeNbtPhase(const ScanContext& context) {
    return std::make_unique<TNbt>(context);
}
