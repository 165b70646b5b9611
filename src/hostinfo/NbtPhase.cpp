#include "hostinfo/NbtPhase.h"

#include "hostinfo/TNbt.h"

std::unique_ptr<InfoPhase> MakeNbtPhase(ScanController& controller) {
    return std::make_unique<TNbt>(controller);
}
