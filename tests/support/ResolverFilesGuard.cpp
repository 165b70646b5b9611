// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResolverFilesGuard.h"

#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ResolverFilesGuard::~ResolverFilesGuard() {
    if (m_origFd >= 0) {
        // Fails while a thread started inside still runs: the thread then
        // stays where it is, which only this test process sees.
        ::setns(m_origFd, CLONE_NEWNS);
        ::close(m_origFd);
    }
}

bool ResolverFilesGuard::write(const QString& name, const QByteArray& text) {
    QFile f(m_dir.filePath(name));
    // Truncated, not replaced: the bind mount holds the file itself.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate) || f.write(text) != text.size()) {
        m_error = QStringLiteral("cannot write %1").arg(f.fileName());
        return false;
    }
    return true;
}

bool ResolverFilesGuard::bind(const QString& name) {
    const QByteArray source = QFile::encodeName(m_dir.filePath(name));
    const QByteArray target = "/etc/" + name.toLatin1();
    if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = QStringLiteral("cannot bind %1: %2")
                      .arg(QString::fromLatin1(target), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool ResolverFilesGuard::enter(const QByteArray& hosts, const QByteArray& resolvConf) {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!write(QStringLiteral("hosts"), hosts) ||
        !write(QStringLiteral("resolv.conf"), resolvConf) ||
        !write(QStringLiteral("nsswitch.conf"), "hosts: files dns\n"))
        return false;
    m_origFd = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (m_origFd < 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_error = QStringLiteral("cannot make a mount namespace: %1")
                      .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return bind(QStringLiteral("hosts")) && bind(QStringLiteral("resolv.conf")) &&
           bind(QStringLiteral("nsswitch.conf"));
}
