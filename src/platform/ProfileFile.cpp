#include "platform/ProfileFile.h"

#include <QFile>
#include <QSaveFile>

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

ProfileFile::ProfileFile(QString path) : m_path(std::move(path)) {}

void ProfileFile::load() {
    m_lines.clear();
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
    const QString text = QString::fromUtf8(bytes);
    m_lines = text.split(u'\n');
    // A final line break leaves one empty piece behind.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
    for (QString& l : m_lines) {
        if (l.endsWith(u'\r'))
            l.chop(1);
    }
}

QByteArray ProfileFile::contents() const {
    QByteArray out;
    if (m_bom)
        out += "\xEF\xBB\xBF";
    for (const QString& l : m_lines) {
        out += l.toUtf8();
        out += "\r\n";
    }
    return out;
}

bool ProfileFile::save(QString* errorText) const {
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (errorText)
            *errorText = f.errorString();
        return false;
    }
    const QByteArray data = contents();
    // flush() before commit(): a write that fails while the buffer is being
    // flushed (a full disk) is not reported by commit(), which would then put
    // the cut file in place of the old one.
    if (f.write(data) != data.size() || !f.flush() || !f.commit()) {
        if (errorText)
            *errorText = f.errorString();
        f.cancelWriting();
        return false;
    }
    return true;
}

int ProfileFile::findSection(const QString& section) const {
    for (int i = 0; i < m_lines.size(); ++i) {
        if (isSectionLine(m_lines[i]) &&
            sectionName(m_lines[i]).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int ProfileFile::sectionEnd(int header) const {
    int i = header + 1;
    while (i < m_lines.size() && !isSectionLine(m_lines[i]))
        ++i;
    return i;
}

int ProfileFile::findKey(int header, const QString& key) const {
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const QString& l = m_lines[i];
        const int eq = l.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = l.left(eq).trimmed();
        if (name.startsWith(u';'))
            continue;
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const QString* ProfileFile::rawValue(const QString& section, const QString& key) const {
    const int header = findSection(section);
    if (header < 0)
        return nullptr;
    const int k = findKey(header, key);
    if (k < 0)
        return nullptr;
    return &m_lines[k];
}

bool ProfileFile::hasSection(const QString& section) const {
    return findSection(section) >= 0;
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
    const QString* line = rawValue(section, key);
    if (!line)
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
    const QString line = key + u'=' + value;
    int header = findSection(section);
    if (header < 0) {
        m_lines.append(u'[' + section + u']');
        m_lines.append(line);
        return;
    }
    const int k = findKey(header, key);
    if (k >= 0) {
        // Keep the key's spelling as the file has it.
        const QString& old = m_lines[k];
        m_lines[k] = old.left(old.indexOf(u'=')).trimmed() + u'=' + value;
        return;
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    int at = sectionEnd(header);
    while (at - 1 > header && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(at, line);
}

void ProfileFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void ProfileFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
