// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The process's limit on open files. Each TCP connection attempt in flight
// holds a socket of its own, so a port sweep with many attempts at once needs
// more than the usual soft limit of 1024.
namespace OpenFileLimit {

// Raises the soft limit to the hard limit; false when the system refused.
bool raiseToHardLimit();

} // namespace OpenFileLimit
