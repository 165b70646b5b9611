#pragma once

#include "core/BuildConfig.h"

#include <QString>

// The program's built-in addresses and version, in one place.
namespace ProductInfo {
inline const QString ProductName = QStringLiteral("Korvane");
inline const QString ProductPageAddress = QStringLiteral("https://korvane.example.org/");
inline const QString HelpPageAddress = QStringLiteral("https://korvane.example.org/help/");
inline const QString MakerWebAddress = QStringLiteral("https://tarnik.example.org/");
inline const QString PortDetailsPageAddress = QStringLiteral("https://korvane.example.org/ports/");
inline const QString ProductVersion = QStringLiteral(KORVANE_VERSION);
inline const QString ProductBuild = QStringLiteral("20261215");
// Key of the single-instance channel.
inline const QString InstanceClassName = QStringLiteral("Korvane Made by Tarnik Software");
} // namespace ProductInfo
