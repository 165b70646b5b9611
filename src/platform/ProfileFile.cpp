#include "platform/ProfileFile.h"

#include "platform/AtomicFile.h"

#include <QFile>

#include <limits>

namespace {

QString sectionName(const QString& line) {
    const QString t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(u'[')) {
        const int close = t.indexOf(u']');
        if (close > 0)
            return t.mid(1, close - 1).trimmed();
    }
    return QString();
}

bool isSectionLine(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(u'[') && t.indexOf(u']') > 0;
}

} // namespace

bool ParseProfileInteger(const QString& text, int* value) {
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t = t.mid(1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty())
        return false;
    for (QChar c : t) {
        const bool ok =
            base == 10 ? (c >= u'0' && c <= u'9') : QString("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return false;
    }
    bool ok = false;
    const qint64 magnitude = t.toLongLong(&ok, base);
    if (!ok)
        return false;
    const qint64 v = negative ? -magnitude : magnitude;
    // Hexadecimal values fill the 32 bits as the unsigned form does ($FFFFFFFF is -1).
    if (base == 16 && !negative && v > std::numeric_limits<int>::max() && v <= 0xFFFFFFFFLL) {
        *value = static_cast<int>(static_cast<quint32>(v));
        return true;
    }
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(v);
    return true;
}

ProfileFile::ProfileFile(QString path) : m_path(std::move(path)) {
    m_blocks.push_back(Block{});
}

void ProfileFile::indexLine(Block& block, int index) {
    const QString& l = block.lines[index];
    const int eq = l.indexOf(u'=');
    if (eq < 0)
        return;
    const QString name = l.left(eq).trimmed();
    if (name.startsWith(u';'))
        return;
    // The first occurrence of a key is the one that counts.
    const QString folded = name.toCaseFolded();
    if (!block.keys.contains(folded))
        block.keys.insert(folded, index);
}

void ProfileFile::load() {
    m_blocks.clear();
    m_blocks.push_back(Block{});
    m_sections.clear();
    m_bom = false;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = f.readAll();
    // Editors on other systems like to start UTF-8 files with a byte order
    // mark; without stripping it the first section would not be recognised.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        m_bom = true;
        bytes.remove(0, 3);
    }
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    // A final line break leaves one empty piece behind.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& l : lines) {
        if (l.endsWith(u'\r'))
            l.chop(1);
        if (isSectionLine(l)) {
            m_blocks.push_back(Block{l, {}, {}});
            continue;
        }
        Block& b = m_blocks.back();
        b.lines.append(l);
        indexLine(b, b.lines.size() - 1);
    }
    // A section that appears twice: the first one is the one read and written.
    m_sections.clear();
    for (int i = int(m_blocks.size()) - 1; i > 0; --i)
        m_sections.insert(sectionName(m_blocks[i].header).toCaseFolded(), i);
}

QStringList ProfileFile::lines() const {
    QStringList out;
    for (const Block& b : m_blocks) {
        if (&b != &m_blocks.front())
            out.append(b.header);
        out.append(b.lines);
    }
    return out;
}

QByteArray ProfileFile::contents() const {
    QByteArray out;
    if (m_bom)
        out += "\xEF\xBB\xBF";
    for (const QString& l : lines()) {
        out += l.toUtf8();
        out += "\r\n";
    }
    return out;
}

bool ProfileFile::save(QString* errorText) const {
    return WriteFileAtomically(m_path, contents(), errorText);
}

const ProfileFile::Block* ProfileFile::findBlock(const QString& section) const {
    const auto it = m_sections.constFind(section.toCaseFolded());
    return it == m_sections.cend() ? nullptr : &m_blocks[*it];
}

const QString* ProfileFile::rawValue(const QString& section, const QString& key) const {
    const Block* b = findBlock(section);
    if (!b)
        return nullptr;
    const auto it = b->keys.constFind(key.trimmed().toCaseFolded());
    return it == b->keys.cend() ? nullptr : &b->lines[*it];
}

bool ProfileFile::hasSection(const QString& section) const {
    return findBlock(section) != nullptr;
}

bool ProfileFile::hasKey(const QString& section, const QString& key) const {
    return rawValue(section, key) != nullptr;
}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& def) const {
    const QString* line = rawValue(section, key);
    if (!line)
        return def;
    QString v = line->mid(line->indexOf(u'=') + 1).trimmed();
    // A value wrapped in quotes is read without them.
    if (v.size() >= 2 &&
        ((v.startsWith(u'"') && v.endsWith(u'"')) || (v.startsWith(u'\'') && v.endsWith(u'\''))))
        v = v.mid(1, v.size() - 2);
    if (v.size() > MaxValueLength) {
        int cut = MaxValueLength;
        // Never keep half of a surrogate pair.
        if (v[cut - 1].isHighSurrogate())
            --cut;
        v.truncate(cut);
    }
    return v;
}

int ProfileFile::readInteger(const QString& section, const QString& key, int def) const {
    if (!rawValue(section, key))
        return def;
    int v = 0;
    return ParseProfileInteger(readString(section, key, QString()), &v) ? v : def;
}

bool ProfileFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& text) {
    // A line break inside a value would start a new line of the file and
    // could forge a key or a section; a value is one line.
    QString value = text;
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    const auto found = m_sections.constFind(section.toCaseFolded());
    if (found == m_sections.cend()) {
        m_sections.insert(section.toCaseFolded(), int(m_blocks.size()));
        m_blocks.push_back(Block{u'[' + section + u']', {}, {}});
    }
    Block& b = m_blocks[m_sections.value(section.toCaseFolded())];
    const auto k = b.keys.constFind(key.trimmed().toCaseFolded());
    if (k != b.keys.cend()) {
        // Keep the key's spelling as the file has it.
        QString& old = b.lines[*k];
        old = old.left(old.indexOf(u'=')).trimmed() + u'=' + value;
        return;
    }
    // After the section's last non-blank line, so blank separators stay
    // between sections. Only blank lines move, so no indexed key shifts.
    int at = b.lines.size();
    while (at > 0 && b.lines[at - 1].trimmed().isEmpty())
        --at;
    b.lines.insert(at, key + u'=' + value);
    indexLine(b, at);
}

void ProfileFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void ProfileFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
