#include "core/CustomListFile.h"

#include "core/KorvaneError.h"
#include "platform/ProfileFile.h"

#include <QFileInfo>

const QString CustomListFile::Section = QStringLiteral("IP List");

namespace {
const QString kCount = QStringLiteral("Count");
const QString kDefaultEntry = QStringLiteral("0.0.0.0");
} // namespace

CustomListFile::Contents CustomListFile::read(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile() && info.size() > MaxFileSize)
        throw KorvaneError(QStringLiteral("The list file \"%1\" is larger than %2 MB.")
                               .arg(path)
                               .arg(MaxFileSize >> 20));
    ProfileFile file(path);
    file.load();
    Contents c;
    c.count = file.readInteger(Section, kCount, 0);
    if (c.count > MaxEntries)
        throw KorvaneError(
            QStringLiteral("The list file \"%1\" claims %2 entries; a list holds at most %3.")
                .arg(path)
                .arg(c.count)
                .arg(MaxEntries));
    if (c.count <= 0)
        return c;
    c.entries.reserve(c.count);
    for (int i = 1; i <= c.count; ++i)
        c.entries << file.readString(Section, QString::number(i), kDefaultEntry);
    return c;
}

void CustomListFile::write(const QString& path, const QStringList& captions) {
    ProfileFile file(path);
    file.load();
    file.writeInteger(Section, kCount, int(captions.size()));
    for (int i = 0; i < captions.size(); ++i)
        file.writeString(Section, QString::number(i + 1), captions[i]);
    if (!file.save())
        throw KorvaneError(QStringLiteral("Unable to write to %1").arg(path));
}
