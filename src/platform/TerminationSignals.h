// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a desktop logout), SIGINT and SIGHUP turned into a quit request on
// the thread that made this object. The handler only writes the signal's
// number into a pipe, which is safe inside a handler; the event loop reads it
// and emits quitRequested. The first signal puts all three back to their
// default action, so a second one ends the process at once should the orderly
// end hang. A signal ignored at start (nohup) stays ignored. One object at a
// time: a second one watches nothing.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe could not be made; the signals then act as before.
    bool isWatching() const { return m_notifier != nullptr; }
    // Whether a signal has come, also one the event loop has not seen yet
    // (the thread was busy): quitRequested is emitted for it then, first.
    bool arrived();

signals:
    // Once, for the first signal.
    void quitRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_arrived = false;
};
