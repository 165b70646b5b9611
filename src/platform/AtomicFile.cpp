// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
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
// Only our own are touched (another user's file of that name is theirs),
// and only those nobody holds: a save in progress keeps its temporary file
// locked until the rename, so a concurrent writer's is left alone.
void removeStaleTemporaries(const QString& dir, const QString& prefix) {
    const QStringList stale =
        QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : stale) {
        if (name.size() != prefix.size() + RandomPart)
            continue;
        const QByteArray file = QFile::encodeName(QDir(dir).filePath(name));
        const int fd =
            ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat held = {};
        struct stat named = {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.constData(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(file.constData());
        ::close(fd);
    }
}

// A temporary file beside the target, locked (see removeStaleTemporaries).
// A cleaner may unlink it between its creation and the lock; then it is
// made again.
int createLockedTemporary(const QString& dir, const QString& prefix, QByteArray& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = QFile::encodeName(QDir(dir).filePath(prefix)) + QByteArray(RandomPart, 'X');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat st = {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

bool refuse(QString* errorText, const QString& text) {
    if (errorText)
        *errorText = text;
    return false;
}

// Resolves every symbolic link of path as the kernel does with
// fs.protected_symlinks: a link in a sticky folder that everyone may write
// (/tmp) is followed only when it belongs to the writer or to the folder's
// owner, so another user cannot point our report at a file of ours. Gives
// the path without links; a last component that does not exist is kept.
std::optional<QByteArray> resolveOwnLinks(const QByteArray& given, QString* errorText) {
    QByteArray start = given;
    if (!start.startsWith('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            fail(errorText, errno);
            return std::nullopt;
        }
        start = QByteArray(cwd) + '/' + start;
    }
    QList<QByteArray> pending = start.split('/');
    std::reverse(pending.begin(), pending.end());
    QByteArray resolved;
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeLast();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            resolved.truncate(std::max<qsizetype>(resolved.lastIndexOf('/'), 0));
            continue;
        }
        const QByteArray next = resolved + '/' + part;
        struct stat st = {};
        if (::lstat(next.constData(), &st) != 0) {
            if (errno == ENOENT && pending.isEmpty())
                return next;
            fail(errorText, errno);
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > 40) {
            fail(errorText, ELOOP);
            return std::nullopt;
        }
        const QByteArray folder = resolved.isEmpty() ? QByteArray("/") : resolved;
        struct stat dir = {};
        if (::stat(folder.constData(), &dir) != 0) {
            fail(errorText, errno);
            return std::nullopt;
        }
        const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
        if (shared && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid) {
            refuse(errorText, QCoreApplication::translate(
                                  "WriteFileAtomically",
                                  "%1 is a symbolic link that another user made in the shared "
                                  "folder %2; it is not followed")
                                  .arg(QFile::decodeName(next), QFile::decodeName(folder)));
            return std::nullopt;
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(next.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size()) {
            fail(errorText, n < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        target.truncate(n);
        if (target.startsWith('/'))
            resolved.clear();
        QList<QByteArray> parts = target.split('/');
        for (auto it = parts.crbegin(); it != parts.crend(); ++it)
            pending.append(*it);
    }
    return resolved.isEmpty() ? QByteArray("/") : resolved;
}

} // namespace

QString atomicTemporaryPrefix(const QString& fileName) {
    return u'.' + fileName + QStringLiteral(".korvane-tmp");
}

AtomicFileWriter::~AtomicFileWriter() {
    abandon();
}

void AtomicFileWriter::abandon() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
    m_target.clear();
}

bool AtomicFileWriter::open(const QString& path, QString* errorText) {
    abandon();
    m_error = 0;
    QByteArray native = QFile::encodeName(path);
    // Through a symbolic link the file it names is written, not the link;
    // /dev/stdout and its kin are the program's own descriptors (below).
    if (!isDescriptorPath(path)) {
        const std::optional<QByteArray> resolved = resolveOwnLinks(native, errorText);
        if (!resolved)
            return false;
        native = *resolved;
    }
    struct stat st = {};
    const bool exists = ::stat(native.constData(), &st) == 0;
    const int statError = errno;
    if (exists && S_ISDIR(st.st_mode))
        return fail(errorText, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        m_fd = openInPlace(native, 0, errorText);
        return m_fd >= 0;
    }
    // /dev/stdout and its kin name the program's own descriptors: a file the
    // shell opened for it is written where the shell left it (appended to,
    // so ">>" keeps what was there), never renamed over.
    // A closed one is never made a file in /dev.
    if (isDescriptorPath(path)) {
        if (!exists)
            return fail(errorText, statError);
        m_fd = openInPlace(native, O_APPEND, errorText);
        return m_fd >= 0;
    }
    // As writing in place would be: a read-only file stays as it is unless
    // the program may write it anyway (root).
    if (exists && ::access(native.constData(), W_OK) != 0)
        return fail(errorText, errno);
    const QString target = QFile::decodeName(native);
    const QFileInfo info(target);
    const QString dir = info.absolutePath();
    const QString prefix = atomicTemporaryPrefix(info.fileName());
    removeStaleTemporaries(dir, prefix);

    QByteArray temp;
    const int fd = createLockedTemporary(dir, prefix, temp);
    if (fd < 0)
        return fail(errorText, errno);
    m_fd = fd;
    m_temp = temp;
    m_target = native;
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (exists && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Keeping the owner is best effort; the permissions below still hold.
    }
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        abandon();
        return fail(errorText, error);
    }
    return true;
}

bool AtomicFileWriter::write(const QByteArray& data, QString* errorText) {
    if (m_fd < 0 && m_error == 0)
        m_error = EBADF;
    if (m_error == 0 && !writeAll(m_fd, data))
        m_error = errno;
    return m_error == 0 || fail(errorText, m_error);
}

bool AtomicFileWriter::commit(QString* errorText) {
    if (m_fd < 0 && m_error == 0)
        m_error = EBADF;
    if (m_error != 0) {
        const int error = m_error;
        abandon();
        return fail(errorText, error);
    }
    int error = 0;
    if (!m_temp.isEmpty()) {
        if (::fsync(m_fd) != 0)
            error = errno;
        // Renamed while still locked, so no cleaner takes it in between.
        if (error == 0 && ::rename(m_temp.constData(), m_target.constData()) != 0)
            error = errno;
        if (error == 0)
            m_temp.clear();
    }
    if (::close(m_fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    m_fd = -1;
    abandon();
    if (error != 0)
        return fail(errorText, error);
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* errorText) {
    AtomicFileWriter file;
    return file.open(path, errorText) && file.write(data, errorText) && file.commit(errorText);
}
