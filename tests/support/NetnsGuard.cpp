// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetnsGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {
int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

bool NetnsGuard::available(QString* why) {
    QString reason;
    if (geteuid() != 0)
        reason = QStringLiteral("needs root to create a network namespace");
    else if (run("ip", {"-V"}) != 0)
        reason = QStringLiteral("needs iproute2");
    if (why)
        *why = reason;
    return reason.isEmpty();
}

bool NetnsGuard::enterNamed(const QString& name) {
    const QByteArray path = ("/run/netns/" + name).toLocal8Bit();
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

bool NetnsGuard::enter(const QString& tag) {
    m_name = QStringLiteral("kv%1%2").arg(tag).arg(QCoreApplication::applicationPid());
    if (QFile::exists("/run/netns/" + m_name))
        run("ip", {"netns", "del", m_name});
    if (run("ip", {"netns", "add", m_name}) != 0)
        return false;
    if (run("ip", {"-n", m_name, "link", "set", "lo", "up"}) != 0)
        return false;
    // The entering thread's own namespace, which need not be the process's.
    m_origFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    return m_origFd >= 0 && enterNamed(m_name);
}

bool NetnsGuard::silence(const QStringList& addresses) {
    const QString set = addresses.join(", ");
    const QString rules = QStringLiteral("table ip kvtest {\n"
                                         "  chain input { type filter hook input priority 0; "
                                         "ip daddr { %1 } icmp type echo-request drop; }\n"
                                         "}\n")
                              .arg(set);
    QProcess p;
    p.start("ip", {"netns", "exec", m_name, "nft", "-f", "-"});
    p.write(rules.toUtf8());
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

bool NetnsGuard::nft(const QString& rules) const {
    QTemporaryFile f;
    if (!f.open())
        return false;
    f.write(rules.toUtf8());
    f.flush();
    return exec("nft", {"-f", f.fileName()}) == 0;
}

bool NetnsGuard::dropSyn(const QString& addr, int port) const {
    return nft(QStringLiteral("table ip kvp_filter {\n"
                              "  chain out {\n"
                              "    type filter hook output priority 0; policy accept;\n"
                              "    ip daddr %1 tcp dport %2 tcp flags & (syn | ack) == syn "
                              "drop\n"
                              "  }\n"
                              "}\n")
                   .arg(addr)
                   .arg(port));
}

int NetnsGuard::exec(const QString& program, const QStringList& args) const {
    return run("ip", QStringList{"netns", "exec", m_name, program} + args);
}

NetnsGuard::~NetnsGuard() {
    if (m_origFd >= 0) {
        setns(m_origFd, CLONE_NEWNET);
        close(m_origFd);
    }
    if (!m_name.isEmpty())
        run("ip", {"netns", "del", m_name});
    if (!m_etcDir.isEmpty())
        QDir(m_etcDir).removeRecursively();
}

bool NetnsGuard::isolateNameLookups() {
    if (m_name.isEmpty())
        return false;
    m_etcDir = QStringLiteral("/etc/netns/") + m_name;
    if (!QDir().mkpath(m_etcDir))
        return false;
    QFile hosts(m_etcDir + "/hosts");
    QFile resolv(m_etcDir + "/resolv.conf");
    return hosts.open(QIODevice::WriteOnly) && hosts.write("127.0.0.1 localhost\n") > 0 &&
           resolv.open(QIODevice::WriteOnly) && resolv.write("nameserver 127.0.0.1\n") > 0;
}
