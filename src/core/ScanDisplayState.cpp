#include "core/ScanDisplayState.h"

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

void ScanDisplayState::setCounts(uint64_t done, uint64_t total, uint64_t alive) {
    m_done = done;
    m_total = total;
    const QString text = countsTextFor(done, total, alive);
    if (text == m_counts)
        return;
    m_counts = text;
    emit countsTextChanged(m_counts);
}

void ScanDisplayState::clearCounts() {
    m_done = 0;
    m_total = 0;
    if (m_counts.isEmpty())
        return;
    m_counts.clear();
    emit countsTextChanged(m_counts);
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
