#include "ui/CustomListFile.h"

#include "core/KorvaneError.h"
#include "core/ResultsModel.h"
#include "platform/ProfileFile.h"
#include "ui/DialogHooks.h"

#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

const QString CustomListFile::Section = QStringLiteral("IP List");

namespace {

const QString kCount = QStringLiteral("Count");
const QString kDefaultEntry = QStringLiteral("0.0.0.0");

// The same line rules as ProfileFile, applied in one pass so lists of many
// thousand entries load and save in linear time.
bool isSectionLine(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(u'[') && t.indexOf(u']') > 0;
}

QString sectionName(const QString& line) {
    const QString t = line.trimmed();
    return t.mid(1, t.indexOf(u']') - 1).trimmed();
}

struct SectionIndex {
    int header = -1;
    int end = 0;
    // Case-folded key -> line of its first occurrence.
    QHash<QString, int> keys;
};

SectionIndex indexSection(const QStringList& lines, const QString& section) {
    SectionIndex idx;
    for (int i = 0; i < lines.size(); ++i) {
        if (isSectionLine(lines[i]) &&
            sectionName(lines[i]).compare(section, Qt::CaseInsensitive) == 0) {
            idx.header = i;
            break;
        }
    }
    if (idx.header < 0)
        return idx;
    int i = idx.header + 1;
    for (; i < lines.size() && !isSectionLine(lines[i]); ++i) {
        const int eq = lines[i].indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = lines[i].left(eq).trimmed();
        if (name.startsWith(u';'))
            continue;
        const QString folded = name.toCaseFolded();
        if (!idx.keys.contains(folded)) // the first one counts
            idx.keys.insert(folded, i);
    }
    idx.end = i;
    return idx;
}

QString valueOf(const QString& line) {
    QString v = line.mid(line.indexOf(u'=') + 1).trimmed();
    if (v.size() >= 2 &&
        ((v.startsWith(u'"') && v.endsWith(u'"')) || (v.startsWith(u'\'') && v.endsWith(u'\''))))
        v = v.mid(1, v.size() - 2);
    if (v.size() > ProfileFile::MaxValueLength)
        v.truncate(ProfileFile::MaxValueLength);
    return v;
}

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
    const QStringList& lines = file.lines();
    const SectionIndex idx = indexSection(lines, Section);
    c.entries.reserve(c.count);
    for (int i = 1; i <= c.count; ++i) {
        const auto it = idx.keys.constFind(QString::number(i));
        c.entries << (it == idx.keys.cend() ? kDefaultEntry : valueOf(lines[*it]));
    }
    return c;
}

void CustomListFile::write(const QString& path, const QStringList& captions) {
    ProfileFile file(path);
    file.load();
    QStringList lines = file.lines();
    const SectionIndex idx = indexSection(lines, Section);

    QStringList added;
    auto put = [&](const QString& key, const QString& value) {
        const auto it = idx.keys.constFind(key.toCaseFolded());
        if (it == idx.keys.cend()) {
            added << key + u'=' + value;
            return;
        }
        // Keep the key's spelling as the file has it.
        QString& line = lines[*it];
        line = line.left(line.indexOf(u'=')).trimmed() + u'=' + value;
    };
    put(kCount, QString::number(captions.size()));
    for (int i = 0; i < captions.size(); ++i)
        put(QString::number(i + 1), captions[i]);

    if (idx.header < 0) {
        lines << u'[' + Section + u']';
        lines << added;
    } else {
        // After the section's last non-blank line, so blank separators stay.
        int at = idx.end;
        while (at - 1 > idx.header && lines[at - 1].trimmed().isEmpty())
            --at;
        for (int i = 0; i < added.size(); ++i)
            lines.insert(at + i, added[i]);
    }

    QByteArray data;
    for (const QString& l : lines) {
        data += l.toUtf8();
        data += "\r\n";
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        out.cancelWriting();
        throw KorvaneError(QStringLiteral("Unable to write to %1").arg(path));
    }
}

bool miSaveCustomListClick(const ResultsModel& model, DialogHooks& hooks) {
    const QString path =
        hooks.chooseSaveFile(QStringLiteral("Save Custom IP List"),
                             QStringLiteral("IP List files (*.lst)|*.lst"), QStringLiteral(".lst"));
    if (path.isEmpty())
        return false;
    QStringList captions;
    captions.reserve(model.count());
    for (int i = 0; i < model.count(); ++i)
        captions << model.row(i).caption;
    CustomListFile::write(path, captions);
    return true;
}

bool miLoadCustomListClick(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                           const std::function<void()>& tickCustomList,
                           const std::function<void()>& startScan) {
    const QString path =
        hooks.openFileName(QStringLiteral("IP List files(*.lst)|*.lst| Any file(*.*)|*.*"));
    if (path.isEmpty())
        return false;
    const CustomListFile::Contents list = CustomListFile::read(path);
    loadedListCount = list.count;
    if (list.count <= 0)
        return false;
    model.clearRows();
    if (tickCustomList)
        tickCustomList();
    for (const QString& caption : list.entries)
        model.appendRow(caption, 0);
    if (startScan)
        startScan();
    return true;
}

void OfferSaveCustomListOnClose(bool customListMode, const ResultsModel& model, int loadedListCount,
                                DialogHooks& hooks) {
    if (!customListMode || model.count() == 0)
        return;
    if (loadedListCount != 0 && loadedListCount == model.count())
        return;
    if (hooks.askYesNo(QStringLiteral("Do you want to save the custom ip list?"), false))
        miSaveCustomListClick(model, hooks);
}
