// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

// A small LAN of network namespaces for the NetBIOS tests, with no link to
// the real network (tests/testbed/lan-up.sh):
//   <prefix>-scan  10.79.0.1/24, where the test program itself runs
//   <prefix>-h2    10.79.0.2 (and 10.79.0.60): the test's scripted responder
//   <prefix>-h3    10.79.0.3: nothing on UDP 137, answers port-unreachable
//                  (to every request: no ICMP rate limit)
//   <prefix>-h4    10.79.0.4: drops UDP 137 silently
//   <prefix>-h5    10.79.0.5: Samba's nmbd as KVHOST5 in KVGROUP
//   <prefix>-h6    10.79.0.6: a host that sends what nobody asked for; also
//                  10.81.0.6 on a second LAN, a direct link to the scanner's
//                  eth1 (10.81.0.1/24)
// The scanner also has 10.82.0.1/24 on an interface that is down. Its hosts
// file names 10.80.5.5 "far5.kv" for reverse lookups and nothing else: not
// the LAN's hosts (a local host without a NetBIOS name is looked up too, and
// finds none), nor the machine's own host name, as in a container that does
// not know its name.
//
// The test program re-runs itself inside <prefix>-scan with `ip netns exec`,
// so name lookups there read that namespace's hosts file and resolv.conf.
namespace NbtTestBed {

inline const char* EnvVar = "KORVANE_NBT_TESTBED";
inline const QString Net = QStringLiteral("10.79.0");
inline const QString ScannerAddress = QStringLiteral("10.79.0.1");
inline const QString ResponderHost = QStringLiteral("10.79.0.2");
inline const QString ForeignAddress = QStringLiteral("10.79.0.60");
inline const QString RefusingHost = QStringLiteral("10.79.0.3");
inline const QString SilentHost = QStringLiteral("10.79.0.4");
inline const QString NmbdHost = QStringLiteral("10.79.0.5");
inline const QString ForgerHost = QStringLiteral("10.79.0.6");
inline const QString SecondLanScanner = QStringLiteral("10.81.0.1");
inline const QString SecondLanHost = QStringLiteral("10.81.0.6");
inline const QString DownSubnetHost = QStringLiteral("10.82.0.9");
inline const QString FarNamed = QStringLiteral("10.80.5.5");
inline const QString FarNamedName = QStringLiteral("far5.kv");
inline const QString FarUnnamed = QStringLiteral("10.80.5.6");

// Inside the test bed: its namespace prefix, else empty.
inline QString prefix() {
    return qEnvironmentVariable(EnvVar);
}
inline bool inside() {
    return !prefix().isEmpty();
}
inline QString ns(const QString& host) {
    return prefix() + "-" + host;
}

inline int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline QString testbedDir() {
    const QString src = qEnvironmentVariable("KORVANE_SOURCE_DIR");
    return src.isEmpty() ? QStringLiteral(KORVANE_TESTBED_DIR) : src + "/tests/testbed";
}

// Builds the LAN, runs argv inside it, tears everything down again (also
// when the child fails or crashes) and returns the child's exit code.
inline int runInside(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pre = QStringLiteral("kvc%1").arg(QCoreApplication::applicationPid());
    const QString bed = testbedDir();
    QTemporaryDir nmbdDir;
    qint64 nmbdPid = 0;
    bool nmbdReady = false;
    int rc = 1;
    const auto down = [&] {
        if (nmbdPid > 0) {
            ::kill(pid_t(nmbdPid), SIGTERM);
            for (int k = 0; k < 50 && ::kill(pid_t(nmbdPid), 0) == 0; ++k)
                QThread::msleep(100);
            if (::kill(pid_t(nmbdPid), 0) == 0)
                ::kill(pid_t(nmbdPid), SIGKILL);
        }
        run(bed + "/lan-down.sh", {pre});
    };
    if (run(bed + "/lan-up.sh", {pre, "5", Net}) != 0) {
        std::fprintf(stderr, "could not build the test LAN\n");
        down();
        return 1;
    }
    const auto in = [&](const QString& host, const QStringList& cmd) {
        return run("ip", QStringList{"netns", "exec", pre + "-" + host} + cmd);
    };
    bool ok = in("h2", {"ip", "addr", "add", ForeignAddress + "/24", "dev", "eth0"}) == 0;
    // Every request to the refusing host gets its port-unreachable, however
    // many come at once (the kernel limits them per peer by default).
    ok = ok && in("h3", {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=0"}) == 0;
    ok = ok &&
         in("h4", {"nft", "add table ip kvc; add chain ip kvc in { type filter hook input "
                          "priority 0; policy accept; }; add rule ip kvc in udp dport 137 drop"}) ==
             0;
    const QString scanNs = pre + "-scan";
    const QString h6 = pre + "-h6";
    ok = ok &&
         run("ip", {"-n", scanNs, "link", "add", "eth1", "type", "veth", "peer", "name", "eth1",
                    "netns", h6}) == 0 &&
         run("ip", {"-n", scanNs, "addr", "add", SecondLanScanner + "/24", "dev", "eth1"}) == 0 &&
         run("ip", {"-n", h6, "addr", "add", SecondLanHost + "/24", "dev", "eth1"}) == 0 &&
         run("ip", {"-n", scanNs, "link", "set", "eth1", "up"}) == 0 &&
         run("ip", {"-n", h6, "link", "set", "eth1", "up"}) == 0;
    // A veth pair left down (no dummy links in every kernel).
    ok = ok &&
         run("ip", {"-n", scanNs, "link", "add", "kvdown", "type", "veth", "peer", "name",
                    "kvdown1"}) == 0 &&
         run("ip", {"-n", scanNs, "addr", "add", "10.82.0.1/24", "dev", "kvdown"}) == 0;
    QFile hosts("/etc/netns/" + pre + "-scan/hosts");
    ok = ok && hosts.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
        hosts.write(QStringLiteral("127.0.0.1\tlocalhost\n%1\t%2\n")
                        .arg(FarNamed, FarNamedName)
                        .toLatin1());
        hosts.close();
    }
    QByteArray out;
    if (ok &&
        run(bed + "/nbt-nmbd.sh", {pre + "-h5", "KVHOST5", "KVGROUP", nmbdDir.path()}, &out) == 0) {
        nmbdPid = out.trimmed().toLongLong();
        // nmbd answers node status once it has registered its names.
        QElapsedTimer t;
        t.start();
        bool ready = false;
        while (!ready && t.elapsed() < 30000) {
            ready =
                run("ip", {"netns", "exec", pre + "-scan", "nmblookup", "-A", NmbdHost}, &out) == 0;
            if (!ready)
                QThread::msleep(500);
        }
        nmbdReady = ready;
    }
    if (!ok) {
        std::fprintf(stderr, "could not set up the test LAN\n");
        down();
        return 1;
    }
    QStringList args{"netns", "exec", pre + "-scan", QCoreApplication::applicationFilePath()};
    for (int k = 1; k < argc; ++k)
        args << QString::fromLocal8Bit(argv[k]);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(EnvVar, pre);
    if (nmbdReady)
        env.insert("KORVANE_NBT_NMBD", "1");
    child.setProcessEnvironment(env);
    child.start("ip", args);
    if (child.waitForFinished(500000))
        rc = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    else
        child.kill();
    down();
    return rc;
}

} // namespace NbtTestBed
