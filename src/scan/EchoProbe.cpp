// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/EchoProbe.h"

#include "net/IcmpEcho.h"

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

std::optional<Ipv4Address> EchoProbe::numericAddress(const QString& text) {
    const std::optional<Ipv4Address> a = Ipv4Address::fromNumericName(text);
    // All ones is the probe's mark for "no address" (as inet_addr's failure
    // value once was), so that text goes to the resolver like a name.
    if (!a || *a == Ipv4Address(INADDR_NONE))
        return std::nullopt;
    return a;
}
