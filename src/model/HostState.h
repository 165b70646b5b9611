// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// Whether a host of the results list answered its probe. The values are the
// ones ResultsModel::StateRole gives views.
enum class HostState : uint8_t { Dead = 0, Alive = 1 };
