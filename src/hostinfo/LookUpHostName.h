// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UnknownHostName.h"

#include <QString>

// The name the system resolver has registered for a dotted address (parsed as
// inet_addr() does), its control characters blanked, or UnknownHostName().
// Blocking; callable from any thread.
QString LookUpHostName(const QString& address);
