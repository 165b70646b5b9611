// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

// The program's icon in every size it is drawn in, from the program's own
// resources: no size is scaled from another and no image plug-in is needed.
QIcon applicationIcon();
