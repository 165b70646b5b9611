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

void ScanDisplayState::setStartMenu(const QString& caption, int image) {
    if (caption == m_menuCaption && image == m_menuImage)
        return;
    m_menuCaption = caption;
    m_menuImage = image;
    emit startMenuChanged(caption, image);
}
