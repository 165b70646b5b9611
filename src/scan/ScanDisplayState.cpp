// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/ScanDisplayState.h"

#include <algorithm>

void ScanDisplayState::setStatusText(const QString& text) {
    if (text == m_status)
        return;
    m_status = text;
    emit statusTextChanged(m_status);
}

void ScanDisplayState::setProgress(int value) {
    // Sweep steps are rounded, so their sum can pass the end of the bar.
    value = std::clamp(value, 0, ProgressMax);
    if (value == m_progress)
        return;
    m_progress = value;
    emit progressChanged(m_progress);
}

int ScanDisplayState::progressFor(uint64_t done, uint64_t total) {
    if (total == 0)
        return 0;
    // total is at most 2^32 (a whole address space), so the product fits.
    return static_cast<int>(std::min(done, total) * ProgressMax / total);
}

QString ScanDisplayState::groupedNumber(uint64_t n) {
    const QString digits = QString::number(n);
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

QString ScanDisplayState::countsTextFor(uint64_t done, uint64_t total, uint64_t alive) {
    return groupedNumber(std::min(done, total)) + QStringLiteral(" of ") + groupedNumber(total) +
           QStringLiteral(" \u00B7 ") + groupedNumber(alive) + QStringLiteral(" alive");
}

QString ScanDisplayState::tableCountsTextFor(uint64_t rows, uint64_t alive) {
    if (rows == 0)
        return QString();
    return tr("%1 listed \u00B7 %2 alive").arg(groupedNumber(rows), groupedNumber(alive));
}

QString ScanDisplayState::durationText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

QString ScanDisplayState::timesTextFor(qint64 elapsedMs, qint64 leftMs) {
    const QString elapsed = tr("%1 elapsed").arg(durationText(elapsedMs));
    if (leftMs < 0)
        return elapsed;
    // Rounded up: "0:00 left" would be wrong while anything is left.
    return tr("%1, about %2 left").arg(elapsed, durationText((leftMs + 999) / 1000 * 1000));
}

qint64 ScanDisplayState::estimateLeftMs(qint64 elapsedMs, int progress) {
    // Below a second or a hundredth of the way the pace says too little.
    if (elapsedMs < 1000 || progress < ProgressMax / 100)
        return -1;
    if (progress >= ProgressMax)
        return 0;
    return elapsedMs * (ProgressMax - progress) / progress;
}

void ScanDisplayState::refreshCounts() {
    QString text = m_scanCounts ? countsTextFor(m_done, m_total, m_scanAlive)
                                : tableCountsTextFor(m_rows, m_alive);
    if (m_timesShown) {
        if (!text.isEmpty())
            text += QStringLiteral(" \u00B7 ");
        text += timesTextFor(m_elapsedMs, m_leftMs);
    }
    if (text == m_counts)
        return;
    m_counts = text;
    emit countsTextChanged(m_counts);
}

void ScanDisplayState::setCounts(uint64_t done, uint64_t total, uint64_t alive) {
    m_scanCounts = true;
    m_done = done;
    m_total = total;
    m_scanAlive = alive;
    refreshCounts();
}

void ScanDisplayState::clearCounts() {
    m_scanCounts = false;
    refreshCounts();
}

void ScanDisplayState::setTableCounts(uint64_t rows, uint64_t alive) {
    if (rows == m_rows && alive == m_alive)
        return;
    m_rows = rows;
    m_alive = alive;
    // During the sweep the scan's own counts are shown; the text waits.
    if (!m_scanCounts)
        refreshCounts();
}

void ScanDisplayState::setTimes(qint64 elapsedMs, qint64 leftMs) {
    m_timesShown = true;
    m_elapsedMs = elapsedMs;
    m_leftMs = leftMs;
    refreshCounts();
}

void ScanDisplayState::clearTimes() {
    if (!m_timesShown)
        return;
    m_timesShown = false;
    refreshCounts();
}

void ScanDisplayState::setProgressVisible(bool visible) {
    if (visible == m_progressVisible)
        return;
    m_progressVisible = visible;
    emit progressVisibleChanged(visible);
}

void ScanDisplayState::setStartOffered(bool offered) {
    if (offered == m_startOffered)
        return;
    m_startOffered = offered;
    emit startOfferedChanged(offered);
}

void ScanDisplayState::setMenuOffersStop(bool stop) {
    if (stop == m_menuOffersStop)
        return;
    m_menuOffersStop = stop;
    emit menuOffersStopChanged(stop);
}
