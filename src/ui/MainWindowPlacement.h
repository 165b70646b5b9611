// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSettings.h"

class QWidget;

// The main window as the options file sees it: position, size and show state.
// Sizes are the window's own (without the frame), so a stored size comes back
// unchanged whatever the window manager adds around it.
class MainWindowPlacement : public WindowPlacement {
public:
    explicit MainWindowPlacement(QWidget& window) : m_window(window) {}

    QSize screenSize() const override;
    QRect bounds() const override;
    void setLeft(int left) override;
    void setTop(int top) override;
    void setWidth(int width) override;
    void setHeight(int height) override;
    std::optional<int> showCommand() const override;

    // Moves and shrinks the window just enough that it lies inside the
    // available area of the screen it opens on (the one it overlaps most,
    // else the primary screen). A window already inside is left alone.
    void fitIntoScreen();
    // `bounds` moved, then cut, to lie inside `area`; never below `minimum`.
    static QRect fitted(const QRect& bounds, const QRect& area, const QSize& minimum = QSize());

private:
    QWidget& m_window;
};
