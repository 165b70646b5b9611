// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the end-to-end tests of korvane-scan share beyond running programs:
// where the program is, and reading a report's rows and CSV records.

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

// The fields of one CSV record (RFC 4180, CR LF ends, quoted fields).
inline QList<QStringList> readCsv(const QByteArray& bytes) {
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record << QString::fromUtf8(field);
            field.clear();
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
            record << QString::fromUtf8(field);
            records << record;
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return records;
}

} // namespace ScanProgramSupport
