// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgressLine.h"

#include "scan/ScanDisplayState.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

void ProgressLine::update(const QString& status, int progress) {
    if (!m_enabled)
        return;
    const int percent = progress / 100;
    if (percent == m_percent && status == m_status)
        return;
    m_percent = percent;
    m_status = status;
    constexpr int Width = 30;
    const int filled = std::clamp(progress * Width / ScanDisplayState::ProgressMax, 0, Width);
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(Width - filled, '-');
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.constData(), percent, qPrintable(status));
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressLine::clear() {
    if (m_drawn)
        std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_drawn = false;
}
