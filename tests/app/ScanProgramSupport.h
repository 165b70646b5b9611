// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the end-to-end tests of korvane-scan share: where the program and the
// test bed scripts are, running a script, and reading a report's rows.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ScanProgramSupport {

inline const QString TestbedDir = QStringLiteral(KORVANE_TESTBED_DIR);
inline const QString ScanPath = QStringLiteral(KORVANE_SCAN_PATH);

// Runs tests/testbed/SCRIPT with the arguments; true when it exits 0.
inline bool runScript(const QString& script, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList{TestbedDir + QLatin1Char('/') + script} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A finished run of the program.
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

// The report's row captions (first field of every line after the header).
inline QStringList captions(const QByteArray& report) {
    const QList<QByteArray> lines = report.split('\n');
    QStringList out;
    for (int i = 7; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            out << QString::fromUtf8(line.left(20)).trimmed();
    }
    return out;
}

} // namespace ScanProgramSupport
