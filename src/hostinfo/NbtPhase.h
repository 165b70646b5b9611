#pragma once

#include "discovery/ScanPhases.h"

#include <memory>

class ScanController;

// The host information phase of the engine (the NetBIOS component, TNbt).
std::unique_ptr<InfoPhase> MakeNbtPhase(ScanController& controller);
