// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

// The window's pictures, painted in code at 16 x 16: the twelve command
// images and the three row-state images.
class CommandImages {
public:
    enum Command {
        Exit = 0,
        RemoveSelected = 1,
        RemoveAll = 2,
        OpenAddress = 3,
        HomePage = 4,
        Start = 5,
        Options = 6,
        Stop = 7,
        Help = 8,
        CopyStartAddress = 9,
        AddAddress = 10,
        OpenList = 11,
    };
    static constexpr int CommandCount = 12;

    static QIcon command(int index);
    // 0: red cross (no answer), 1: green check (live), Waiting: grey
    // ring (the probe has not ended yet).
    static constexpr int Waiting = 2;
    static QIcon state(int image);
    static QPixmap commandPixmap(int index);
    static QPixmap statePixmap(int image);
};
