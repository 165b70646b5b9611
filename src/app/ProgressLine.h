// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A one-line progress bar with the phase's status text on standard error,
// redrawn in place.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : m_enabled(enabled) {}
    void update(const QString& status, int progress);
    void clear();

private:
    bool m_enabled;
    bool m_drawn = false;
    int m_percent = -1;
    QString m_status;
};
