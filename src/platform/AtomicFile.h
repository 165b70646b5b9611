// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Writes data to path. A regular file (or a new one) is written through a
// temporary file beside it, ".NAME.korvane-tmpXXXXXX", that is renamed over
// the old one, so a failed or interrupted write leaves the previous file
// whole; the new file keeps the old one's permissions (and owner, where the
// system allows). Temporary files of that name left by an earlier, killed
// save are removed first. Anything else that exists under the name (a
// character device, a FIFO, a terminal, a pipe through /dev/stdout) is never
// replaced: the data is written straight into it. So is a file reached as
// /dev/stdout, /dev/fd/N or /proc/self/fd/N: it is appended to, as the
// descriptor the program was given.
//
// Such a target is opened without blocking: a FIFO that finds no reader
// within some seconds is not written. While its reader is slow the data is
// waited for, until a signal that the program handles arrives: that ends
// the write with EINTR ("Interrupted system call").
//
// An existing file that the program may not write is refused, as writing it
// in place would be. Returns false with the system's reason (strerror) in
// errorText when it cannot write.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* errorText = nullptr);

// The same write a piece at a time, for data too large to hold whole: open(),
// write() as often as needed, then commit(). A regular file appears (renamed
// into place) only at a commit that succeeds; one that is destroyed or
// abandoned before it leaves the previous file as it was. A target written
// in place (a FIFO, a device) has what was written so far. After a failed
// write every later call fails with the same reason.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool open(const QString& path, QString* errorText = nullptr);
    bool write(const QByteArray& data, QString* errorText = nullptr);
    bool commit(QString* errorText = nullptr);
    // Gives the write up: the temporary file goes, the target stays as it was.
    void abandon();

private:
    int m_fd = -1;
    int m_error = 0;
    // The temporary file and the file it replaces; empty when written in place.
    QByteArray m_temp;
    QByteArray m_target;
};

// The prefix of the temporary files that writeFileAtomically uses for the
// file called fileName (a name without folders).
QString atomicTemporaryPrefix(const QString& fileName);
