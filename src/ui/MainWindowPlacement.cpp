// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QSize MainWindowPlacement::screenSize() const {
    QScreen* s = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry().size() : QSize(1024, 768);
}

QRect MainWindowPlacement::bounds() const {
    // A maximised or minimised window keeps the place it returns to.
    if (m_window.isMaximized() || m_window.isMinimized()) {
        const QRect n = m_window.normalGeometry();
        if (n.isValid())
            return n;
    }
    return QRect(m_window.pos(), m_window.size());
}

void MainWindowPlacement::setLeft(int left) {
    m_window.move(left, m_window.pos().y());
}
void MainWindowPlacement::setTop(int top) {
    m_window.move(m_window.pos().x(), top);
}
void MainWindowPlacement::setWidth(int width) {
    m_window.resize(width, m_window.height());
}
void MainWindowPlacement::setHeight(int height) {
    m_window.resize(m_window.width(), height);
}

QRect MainWindowPlacement::fitted(const QRect& bounds, const QRect& area, const QSize& minimum) {
    const QSize size = bounds.size().boundedTo(area.size()).expandedTo(minimum);
    int x = bounds.x();
    int y = bounds.y();
    if (x + size.width() > area.x() + area.width())
        x = area.x() + area.width() - size.width();
    if (y + size.height() > area.y() + area.height())
        y = area.y() + area.height() - size.height();
    x = qMax(x, area.x());
    y = qMax(y, area.y());
    return QRect(QPoint(x, y), size);
}

void MainWindowPlacement::fitIntoScreen() {
    if (m_window.isMaximized() || m_window.isFullScreen())
        return;
    // The frame counts once the window system has put one around the window.
    const QSize frame = m_window.frameGeometry().size() - m_window.size();
    const QRect outer(m_window.pos(), m_window.size() + frame.expandedTo(QSize(0, 0)));
    QScreen* best = nullptr;
    qint64 bestOverlap = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->availableGeometry().intersected(outer);
        const qint64 overlap = qint64(common.width()) * common.height();
        if (overlap > bestOverlap) {
            best = s;
            bestOverlap = overlap;
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    if (!best)
        return;
    const QSize margins = outer.size() - m_window.size();
    const QRect fit = fitted(outer, best->availableGeometry(), m_window.minimumSize() + margins);
    if (fit == outer)
        return;
    m_window.resize(fit.size() - margins);
    m_window.move(fit.topLeft());
}

std::optional<int> MainWindowPlacement::showCommand() const {
    if (m_window.isMinimized())
        return 2;
    if (m_window.isMaximized())
        return 3;
    return 1;
}
