// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Ipv4Address.h"

#include <QString>

#include <cstdint>
#include <optional>

// What the ping sweep's echo probes share: the text their requests carry,
// the message of a probe that cannot open, and which address texts are
// probed without a lookup.
class EchoProbe {
public:
    static constexpr const char* PayloadText = "Echo probe data from the network host scanner";

    // The message of the failure when no echo socket opens: the
    // system's reason on its own line, then how to grant the right when the
    // right is what is missing.
    static QString handleErrorMessage(int error);

    // The address of text in a form the system resolver reads as a number
    // (Ipv4Address::fromNumericName), all ones aside; such text is never
    // looked up by name.
    static std::optional<Ipv4Address> numericAddress(const QString& text);
};
