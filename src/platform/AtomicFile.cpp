#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkstemp() replaces these six characters.
constexpr int RandomPart = 6;
// How long a FIFO is given to find a reader, and how often it is looked at.
constexpr int ReaderWaitMs = 10000;
constexpr long ReaderPollMs = 50;

bool fail(QString* errorText, int error) {
    if (errorText)
        *errorText = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

// On a descriptor opened without blocking (a FIFO, a device) a full buffer
// is waited for in poll(), which a signal the program handles always
// interrupts (it is never restarted): then the write fails with EINTR.
bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return false;
            pollfd out = {fd, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0)
                return false;
            continue;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Devices, FIFOs and pipes are written in place: renaming a file over them
// would replace the device node or leave a FIFO's reader with nothing.
// Opened without blocking: a FIFO nobody reads would otherwise hold the
// program in open() for good, past any signal (open is restarted). A FIFO
// without a reader is tried again for a while; a signal ends the wait.
int openInPlace(const QByteArray& native, int flags, QString* errorText) {
    for (long waited = 0;; waited += ReaderPollMs) {
        const int fd =
            ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags);
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error != ENXIO) {
            fail(errorText, error);
            return -1;
        }
        if (waited >= ReaderWaitMs) {
            if (errorText)
                *errorText = QStringLiteral("No program read from it within %1 seconds")
                                 .arg(ReaderWaitMs / 1000);
            return -1;
        }
        const timespec pause = {0, ReaderPollMs * 1000000L};
        if (::nanosleep(&pause, nullptr) != 0) {
            fail(errorText, errno);
            return -1;
        }
    }
}

bool writeInPlace(const QByteArray& native, const QByteArray& data, QString* errorText,
                  int flags = 0) {
    const int fd = openInPlace(native, flags, errorText);
    if (fd < 0)
        return false;
    if (!writeAll(fd, data)) {
        const int e = errno;
        ::close(fd);
        return fail(errorText, e);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errorText, errno);
    return true;
}

bool isDescriptorPath(const QString& path) {
    static const QRegularExpression descriptor(QStringLiteral(
        "^(/dev/(stdout|stderr|fd/[0-9]+)|/proc/(self|thread-self|[0-9]+)/fd/[0-9]+)$"));
    return descriptor.match(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).hasMatch();
}

mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// Leftovers of saves of this file that were killed before their rename.
void removeStaleTemporaries(const QString& dir, const QString& prefix) {
    const QStringList stale =
        QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : stale) {
        if (name.size() == prefix.size() + RandomPart)
            QFile::remove(QDir(dir).filePath(name));
    }
}

} // namespace

QString AtomicTemporaryPrefix(const QString& fileName) {
    return u'.' + fileName + QStringLiteral(".korvane-tmp");
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* errorText) {
    QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    const bool exists = ::stat(native.constData(), &st) == 0;
    const int statError = errno;
    if (exists && S_ISDIR(st.st_mode))
        return fail(errorText, EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        return writeInPlace(native, data, errorText);
    // /dev/stdout and its kin name the program's own descriptors: a file the
    // shell opened for it is written where the shell left it (appended to,
    // so ">>" keeps what was there), never renamed over.
    // A closed one is never made a file in /dev.
    if (isDescriptorPath(path))
        return exists ? writeInPlace(native, data, errorText, O_APPEND)
                      : fail(errorText, statError);
    if (exists) {
        // Through a symbolic link the file it names is replaced, not the link.
        char resolved[PATH_MAX];
        if (::realpath(native.constData(), resolved))
            native = QByteArray(resolved);
        // As writing in place would be: a read-only file stays as it is
        // unless the program may write it anyway (root).
        if (::access(native.constData(), W_OK) != 0)
            return fail(errorText, errno);
    }
    const QString target = QFile::decodeName(native);
    const QFileInfo info(target);
    const QString dir = info.absolutePath();
    const QString prefix = AtomicTemporaryPrefix(info.fileName());
    removeStaleTemporaries(dir, prefix);

    QByteArray temp = QFile::encodeName(QDir(dir).filePath(prefix)) + QByteArray(RandomPart, 'X');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errorText, errno);
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    int error = 0;
    if (exists && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Keeping the owner is best effort; the permissions below still hold.
    }
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(temp.constData(), native.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        return fail(errorText, error);
    }
    return true;
}
