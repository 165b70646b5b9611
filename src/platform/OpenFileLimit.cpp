// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

namespace OpenFileLimit {

bool raiseToHardLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace OpenFileLimit
