// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a desktop logout), SIGINT and SIGHUP as a Qt signal on the thread
// that made this object. The handlers only write the signal's number into a
// pipe, which is safe inside a handler; the event loop reads it. Each handler
// runs once: a second signal of the same kind ends the process the default
// way, should closing hang. A signal ignored at start (nohup) stays ignored.
// One object at a time.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe could not be made; the signals then act as before.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
