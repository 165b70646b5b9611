// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A mount namespace of the test's own, entered by the calling thread
// (threads it starts later inherit it), in which /etc/hosts,
// /etc/resolv.conf and /etc/nsswitch.conf are files of the test: every name
// lookup there, through the system resolver or any other, reads them.
// Mounts stay inside (the namespace's mounts are private). On destruction
// the thread goes back to its own namespace when it can. Needs root.
class ResolverFilesGuard {
public:
    ResolverFilesGuard() = default;
    ~ResolverFilesGuard();
    ResolverFilesGuard(const ResolverFilesGuard&) = delete;
    ResolverFilesGuard& operator=(const ResolverFilesGuard&) = delete;

    // The hosts file and resolv.conf as given; nsswitch.conf: "files dns".
    bool enter(const QByteArray& hosts, const QByteArray& resolvConf);
    // Rewrites a file in place (the mount follows it).
    bool setHosts(const QByteArray& text) { return write(QStringLiteral("hosts"), text); }
    bool setResolvConf(const QByteArray& text) {
        return write(QStringLiteral("resolv.conf"), text);
    }
    const QString& error() const { return m_error; }

private:
    bool write(const QString& name, const QByteArray& text);
    bool bind(const QString& name);

    QTemporaryDir m_dir;
    int m_origFd = -1;
    QString m_error;
};
