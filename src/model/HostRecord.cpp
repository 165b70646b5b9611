// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/HostRecord.h"

QString hostChangeName(HostChange change) {
    switch (change) {
    case HostChange::New:
        return QStringLiteral("new");
    case HostChange::Gone:
        return QStringLiteral("gone");
    case HostChange::Changed:
        return QStringLiteral("changed");
    case HostChange::None:
        break;
    }
    return QString();
}
