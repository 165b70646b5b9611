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

std::optional<int> MainWindowPlacement::showCommand() const {
    if (m_window.isMinimized())
        return 2;
    if (m_window.isMaximized())
        return 3;
    return 1;
}
