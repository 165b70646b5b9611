// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM, brought to the event loop: the handler only writes one
// byte to a pipe that a socket notifier watches.
class ScanSignals : public QObject {
    Q_OBJECT
public:
    explicit ScanSignals(QObject* parent = nullptr);

    // False when the pipe or a handler cannot be set up.
    bool install();
    // Whether a signal has arrived, also one the event loop has not seen
    // yet (the main thread was busy): received() is emitted then, first.
    bool arrived();

signals:
    // The first signal. The handlers are back at their defaults by then, so
    // a second signal ends the program at once.
    void received();

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
};
