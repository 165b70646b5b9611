// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the end-to-end tests of korvane-scan share beyond running programs:
// where the program is, and reading a report's rows.

#include "support/ProgramRunner.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ScanProgramSupport {

using namespace ProgramRunner;

inline const QString ScanPath = QStringLiteral(KORVANE_SCAN_PATH);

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
