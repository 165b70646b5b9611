// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// A network namespace of the test's own, with only its loopback up, entered
// by the calling thread (threads it starts later inherit it). Everything a
// test sends from inside stays inside. On destruction the thread goes back
// where it was and the namespace is removed, also when the test failed
// half-way.
class NetnsGuard {
public:
    NetnsGuard() = default;
    ~NetnsGuard();
    NetnsGuard(const NetnsGuard&) = delete;
    NetnsGuard& operator=(const NetnsGuard&) = delete;

    static bool available(QString* why = nullptr);
    // CI sets KORVANE_REQUIRE_NETNS: there a missing namespace is a failure, not a skip.
    static bool required() { return qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"); }

    // Creates the namespace (name from tag and the process id) and enters it.
    bool enter(const QString& tag);
    // Drops ICMP echo requests to the given addresses or ranges (nft syntax,
    // e.g. "127.0.0.200-127.0.0.220").
    bool silence(const QStringList& addresses);
    // Loads an nft ruleset into the namespace.
    bool nft(const QString& rules) const;
    // Drops the TCP SYNs sent to addr:port inside the namespace: the port
    // never answers.
    bool dropSyn(const QString& addr, int port) const;
    // Runs a command inside the namespace; returns its exit code.
    int exec(const QString& program, const QStringList& args) const;
    const QString& name() const { return m_name; }
    // Gives programs started with `ip netns exec` inside it a hosts file with
    // localhost only and a resolver at 127.0.0.1, where nothing listens, so
    // no name lookup leaves the namespace. Removed with the namespace.
    bool isolateNameLookups();

    // Moves the calling thread into the existing namespace called name (one
    // a test bed script made); threads it starts later are in it too.
    static bool enterNamed(const QString& name);

private:
    QString m_name;
    int m_origFd = -1;
    QString m_etcDir;
};

// In a test function (QSKIP and QFAIL end the function they stand in):
// skips the test where no network namespace can be made here, and fails it
// instead where namespaces are required.
#define SKIP_WITHOUT_NETNS()                                                                       \
    do {                                                                                           \
        QString netnsWhy;                                                                          \
        if (!NetnsGuard::available(&netnsWhy)) {                                                   \
            if (NetnsGuard::required())                                                            \
                QFAIL(qPrintable(netnsWhy));                                                       \
            QSKIP(qPrintable(netnsWhy));                                                           \
        }                                                                                          \
    } while (false)
