// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Properties the INI reader keeps for any input, shared by the fuzz target
// and the test that replays its corpus.

#include "platform/ProfileFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// The value readString() gives back for a value written with writeString().
inline QString expectedProfileValue(QString v) {
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    v = v.trimmed();
    if (v.size() >= 2 &&
        ((v.startsWith(u'"') && v.endsWith(u'"')) || (v.startsWith(u'\'') && v.endsWith(u'\''))))
        v = v.mid(1, v.size() - 2);
    if (v.size() > ProfileFile::MaxValueLength)
        v.truncate(v[ProfileFile::MaxValueLength - 1].isHighSurrogate()
                       ? ProfileFile::MaxValueLength - 1
                       : ProfileFile::MaxValueLength);
    return v;
}

// Returns what went wrong, or nullptr when every property holds.
inline const char* checkProfileFile(const QByteArray& input) {
    ProfileFile f{QString()};
    f.parse(input);
    const QByteArray saved = f.contents();
    ProfileFile again{QString()};
    again.parse(saved);
    // What is saved reads back as the same lines and saves the same again.
    if (again.contents() != saved)
        return "a saved file does not save the same";
    if (again.lines() != f.lines())
        return "a saved file does not read back its lines";
    const QStringList before = f.lines();
    for (const char* key : {"Count", "1"}) {
        if (f.readString(QStringLiteral("IP List"), QLatin1String(key), QStringLiteral("<d>")) !=
            again.readString(QStringLiteral("IP List"), QLatin1String(key), QStringLiteral("<d>")))
            return "a saved file reads another value";
    }

    // A value written (here: the input itself as text) reads back, before and
    // after a save, and costs exactly one line (two with a new section).
    const QString value = QString::fromUtf8(input.left(3000));
    const QString expected = expectedProfileValue(value);
    struct Target {
        const char* section;
        const char* key;
    };
    for (const Target t :
         {Target{"IP List", "Count"}, Target{"Options", "Port"}, Target{"IP List", "7"}}) {
        const QString section = QLatin1String(t.section);
        const QString key = QLatin1String(t.key);
        const bool hadSection = f.hasSection(section);
        const bool hadKey = f.hasKey(section, key);
        const qsizetype lines = f.lines().size();
        f.writeString(section, key, value);
        if (f.readString(section, key, QString()) != expected)
            return "a written value does not read back";
        const qsizetype added = (hadKey ? 0 : 1) + (hadSection ? 0 : 1);
        if (f.lines().size() != lines + added)
            return "a write changed the number of lines";
        ProfileFile back{QString()};
        back.parse(f.contents());
        if (back.readString(section, key, QString()) != expected)
            return "a written value does not survive a save";
        if (back.lines() != f.lines())
            return "a written file does not read back its lines";
    }
    // Lines that hold no written key are kept as they were: at most the
    // three written keys' lines are gone.
    QHash<QString, qsizetype> left;
    for (const QString& line : f.lines())
        ++left[line];
    qsizetype gone = 0;
    for (const QString& line : before) {
        qsizetype& n = left[line];
        if (n > 0)
            --n;
        else
            ++gone;
    }
    if (gone > 3)
        return "a write changed other lines";
    return nullptr;
}
