// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/ScanPhases.h"

#include <memory>

struct ScanContext;

// The host information phase of the engine (the NetBIOS component, NodeStatusClient),
// made with the context of the scan that first needs it.
std::unique_ptr<InfoPhase> makeNbtPhase(const ScanContext& context);
