// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running the test bed's scripts and other programs from a test, with a bound
// on how long each may take.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ProgramRunner {

inline const QString TestbedDir = QStringLiteral(KORVANE_TESTBED_DIR);

// Runs tests/testbed/SCRIPT with the arguments; true when it exits 0.
inline bool runScript(const QString& script, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList{TestbedDir + QLatin1Char('/') + script} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A finished run of a program.
struct Result {
    int rc = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program with the arguments in env and waits for its end; one that
// does not end within timeoutMs is killed, and its run has rc -1.
inline Result
runProgram(const QString& program, const QStringList& args, int timeoutMs = 120000,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The same, with the program and its arguments in one list.
inline Result run(const QStringList& program, int timeoutMs = 120000) {
    return runProgram(program.first(), program.mid(1), timeoutMs);
}

} // namespace ProgramRunner
