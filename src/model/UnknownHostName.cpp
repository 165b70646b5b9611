// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/UnknownHostName.h"

#include <QCoreApplication>

namespace {
const char* const Context = "HostName";
//: The Host Name of an address that has no registered name
const char* const Marker = QT_TRANSLATE_NOOP("HostName", "[unknown]");
} // namespace

QString unknownHostName() {
    return QCoreApplication::translate(Context, Marker);
}

bool isUnknownHostName(const QString& cell) {
    return cell == QLatin1String(Marker) || cell == QStringLiteral(u"[不知]") ||
           cell == unknownHostName();
}
