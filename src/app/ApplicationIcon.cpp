// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ApplicationIcon.h"

QIcon applicationIcon() {
    // A static library's resources are registered by hand.
    Q_INIT_RESOURCE(icons);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}
