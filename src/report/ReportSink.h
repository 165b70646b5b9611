// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Where a report goes while it is made: its bytes are passed on in pieces
// of a bounded size, so a large list is never held whole as text.
class ReportSink {
public:
    virtual ~ReportSink() = default;

    // Adds bytes; passes on what is held once it reaches the piece size.
    // False once a piece could not be written (then nothing more is).
    bool add(const QByteArray& bytes);
    // Passes on what is held. False when any piece could not be written.
    bool finish();
    bool failed() const { return m_failed; }

    // The size of a piece passed on, but the last.
    static constexpr qsizetype PieceSize = 64 * 1024;

protected:
    // Writes one piece; false when it could not.
    virtual bool deliver(const QByteArray& piece) = 0;

private:
    bool pass();

    QByteArray m_held;
    bool m_failed = false;
};

// The whole report in memory, for the window's export and for tests.
class ByteArraySink : public ReportSink {
public:
    QByteArray bytes;

protected:
    bool deliver(const QByteArray& piece) override {
        bytes += piece;
        return true;
    }
};
