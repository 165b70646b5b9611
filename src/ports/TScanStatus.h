#pragma once

#include <QString>

// What the probe thread tells the window about one probe: the host as
// formatted from its numeric address (not the row's own text) and the port
// entry's text as listed.
struct TScanStatus {
    QString IP;
    QString Port;
};
