// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Tells the user something happened while they may be looking elsewhere (a
// desktop notification). Implementations decide how, or drop it when the
// desktop offers no way.
class ChangeNotifier {
public:
    virtual ~ChangeNotifier() = default;
    virtual void notify(const QString& title, const QString& body) = 0;
};
