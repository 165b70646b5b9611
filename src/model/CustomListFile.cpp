// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/CustomListFile.h"

#include "platform/ProfileFile.h"

#include <QCoreApplication>

#include <algorithm>

const QString CustomListFile::Section = QStringLiteral("IP List");

namespace {
const QString kCount = QStringLiteral("Count");

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

Unexpected listError(const QString& format, const QString& path) {
    return failure(format.arg(path));
}
} // namespace

Result<CustomListFile::Contents> CustomListFile::read(const QString& path) {
    ProfileFile file(path);
    switch (file.load(MaxFileSize)) {
    case ProfileFile::LoadStatus::Loaded:
        break;
    case ProfileFile::LoadStatus::Missing:
        return listError(tr("The list file \"%1\" does not exist."), path);
    case ProfileFile::LoadStatus::NotRegular:
        return listError(tr("The list file \"%1\" is not a regular file."), path);
    case ProfileFile::LoadStatus::TooLarge:
        return failure(
            tr("The list file \"%1\" is larger than %2 MB.").arg(path).arg(MaxFileSize >> 20));
    case ProfileFile::LoadStatus::Unreadable:
        return failure(tr("Cannot read the list file \"%1\": %2").arg(path, file.errorString()));
    }
    if (!file.hasSection(Section))
        return listError(tr("The file \"%1\" holds no IP list."), path);
    if (!file.hasKey(Section, kCount))
        return listError(tr("The list file \"%1\" gives no entry count."), path);
    Contents c;
    const QString countText = file.readString(Section, kCount, QString());
    const std::optional<int> count = parseProfileInteger(countText);
    if (!count || *count < 0)
        return failure(
            tr("The list file \"%1\" gives an invalid entry count: \"%2\".").arg(path, countText));
    c.count = *count;
    if (c.count > MaxEntries)
        return failure(tr("The list file \"%1\" claims %2 entries; a list holds at most %3.")
                           .arg(path)
                           .arg(c.count)
                           .arg(MaxEntries));
    c.entries.reserve(c.count);
    for (int i = 1; i <= c.count; ++i) {
        const QString key = QString::number(i);
        if (!file.hasKey(Section, key)) {
            ++c.missing;
            continue;
        }
        QString entry = file.readString(Section, key, QString());
        if (hasControlCharacter(entry)) {
            if (c.skipped++ < MaxNamedSkipped)
                c.firstSkipped.push_back({i, entry});
        } else
            c.entries << std::move(entry);
    }
    return c;
}

Result<void> CustomListFile::write(const QString& path, const QStringList& captions) {
    ProfileFile file(path);
    const ProfileFile::LoadStatus status = file.load(MaxFileSize);
    // A file that cannot be read cannot be updated in place: replacing it
    // would lose whatever else it holds.
    if (status == ProfileFile::LoadStatus::TooLarge ||
        status == ProfileFile::LoadStatus::Unreadable)
        return failure(tr("Unable to write to %1").arg(path));
    file.writeInteger(Section, kCount, int(captions.size()));
    for (int i = 0; i < captions.size(); ++i)
        file.writeString(Section, QString::number(i + 1), captions[i]);
    if (!file.save())
        return failure(tr("Unable to write to %1").arg(path));
    return {};
}

QString CustomListFile::skippedMessage(const QString& path, int skipped) {
    return skipped == 1 ? tr("1 entry of the list file \"%1\" holds control characters "
                             "and was skipped.")
                              .arg(path)
                        : tr("%1 entries of the list file \"%2\" hold control characters "
                             "and were skipped.")
                              .arg(skipped)
                              .arg(path);
}

QString CustomListFile::skippedEntries(const Contents& contents) {
    QStringList lines;
    for (const Contents::Skipped& e : contents.firstSkipped) {
        QString shown;
        for (const QChar ch : e.text) {
            if (ch.category() != QChar::Other_Control)
                shown += ch;
            else if (ch.unicode() < 0x100)
                shown += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
            else
                shown += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        }
        lines << tr("Entry %1: %2").arg(e.key).arg(shown);
    }
    const int more = contents.skipped - int(contents.firstSkipped.size());
    if (more > 0)
        lines << tr("... and %1 more").arg(more);
    return lines.join(u'\n');
}

QString CustomListFile::missingMessage(const QString& path, int count, int missing) {
    return QCoreApplication::translate("CustomListFile",
                                       "The list file \"%1\" gives %2 entries but lacks %3 of "
                                       "them; the missing ones were skipped.")
        .arg(path)
        .arg(count)
        .arg(missing);
}
