#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// A network namespace of the test's own, with only its loopback link up and
// optional nft rules, that the calling thread enters (threads it starts later
// start inside it too). Leaves it and removes it when destroyed, also when the
// test fails half-way.
class TestNetns {
public:
    static bool canCreate() { return ::geteuid() == 0; }

    explicit TestNetns(const QString& tag) {
        m_name = QStringLiteral("kvp%1%2").arg(QCoreApplication::applicationPid()).arg(tag);
        if (QFile::exists(QStringLiteral("/run/netns/") + m_name))
            run({"ip", "netns", "del", m_name}); // a leftover of a crashed run
        if (run({"ip", "netns", "add", m_name}) != 0)
            return;
        m_created = true;
        if (run({"ip", "-n", m_name, "link", "set", "lo", "up"}) != 0)
            return;
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const QByteArray path = QStringLiteral("/run/netns/%1").arg(m_name).toLocal8Bit();
        const int ns = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (m_home < 0 || ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            if (ns >= 0)
                ::close(ns);
            return;
        }
        ::close(ns);
        m_entered = true;
    }

    ~TestNetns() {
        if (m_entered)
            (void)::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0)
            ::close(m_home);
        if (m_created)
            run({"ip", "netns", "del", m_name});
    }

    TestNetns(const TestNetns&) = delete;
    TestNetns& operator=(const TestNetns&) = delete;

    bool ok() const { return m_entered; }
    const QString& name() const { return m_name; }

    // Loads an nft ruleset into the namespace.
    bool nft(const QString& rules) {
        QTemporaryFile f;
        if (!f.open())
            return false;
        f.write(rules.toUtf8());
        f.flush();
        return run({"ip", "netns", "exec", m_name, "nft", "-f", f.fileName()}) == 0;
    }

    // Drops the TCP SYNs sent to addr:port inside the namespace: the port
    // never answers.
    bool dropSyn(const QString& addr, int port) {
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

private:
    static int run(QStringList args) {
        const QString program = args.takeFirst();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        if (!p.waitForFinished(20000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString m_name;
    bool m_created = false;
    bool m_entered = false;
    int m_home = -1;
};
