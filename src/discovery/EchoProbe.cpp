// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/EchoProbe.h"

#include "platform/IcmpEcho.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

QString EchoProbe::handleErrorMessage(int error) {
    char buffer[256];
    QString message = QStringLiteral("Unable to get ping handle\n") +
                      QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
    // How to grant the right helps only when the right is what is missing.
    if (IcmpEcho::isMissingRight(error))
        message += QLatin1Char('\n') + IcmpEcho::grantHint();
    return message;
}

bool EchoProbe::numericAddress(const QString& text, uint32_t* address) {
    *address = inet_addr(text.toUtf8().constData());
    return *address != INADDR_NONE;
}
