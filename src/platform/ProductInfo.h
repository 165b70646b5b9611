// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/BuildConfig.h"

#include <QString>

// The program's built-in addresses and version, in one place.
namespace ProductInfo {
inline const QString ProductName = QStringLiteral("Korvane");
// The one home page, named alike by the About box, the report banner and the
// commands; the other pages lie under it.
inline const QString ProductPageAddress = QStringLiteral(KORVANE_HOMEPAGE);
inline const QString HelpPageAddress = ProductPageAddress + QStringLiteral("help/");
inline const QString PortDetailsPageAddress = ProductPageAddress + QStringLiteral("ports/");
inline const QString ProductVersion = QStringLiteral(KORVANE_VERSION);
inline const QString ProductBuild = QStringLiteral("20261215");
// Key of the single-instance channel.
inline const QString InstanceClassName = QStringLiteral("Korvane Made by Tarnik Software");
} // namespace ProductInfo
