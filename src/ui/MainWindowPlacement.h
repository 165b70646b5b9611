#pragma once

#include "core/OptionsSetting.h"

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

private:
    QWidget& m_window;
};
