#include "app/Engine.h"

#include "discovery/ScanController.h"

#if __has_include("hostinfo/NbtPhase.h")
#include "hostinfo/NbtPhase.h"
#define KORVANE_WITH_NBT 1
#endif
#if __has_include("ports/PortSweep.h")
#include "ports/PortSweep.h"
#define KORVANE_WITH_PORTS 1
#endif

void InstallScanPhases(ScanController& controller) {
#ifdef KORVANE_WITH_NBT
    controller.setInfoPhaseFactory([](ScanController& c) { return MakeNbtPhase(c); });
#endif
#ifdef KORVANE_WITH_PORTS
    controller.setPortPhase(MakePortSweep(controller));
#endif
    (void)controller;
}
