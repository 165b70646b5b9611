// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProfileFile.h"

#include "platform/AtomicFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest chunk of the folded-name store, in UTF-16 units.
constexpr qsizetype NameChunk = 1 << 16;

bool isSectionLine(const QString& trimmed) {
    return trimmed.startsWith(u'[') && trimmed.indexOf(u']') > 0;
}

QString sectionName(const QString& trimmed) {
    return trimmed.mid(1, trimmed.indexOf(u']') - 1).trimmed();
}

// Length of the line that starts at `from` (up to CR, LF or the end) and the
// offset where the next one starts.
qsizetype lineEnd(const char* data, qsizetype size, qsizetype from, qsizetype* next) {
    qsizetype i = from;
    while (i < size && data[i] != '\r' && data[i] != '\n')
        ++i;
    qsizetype n = i;
    if (n < size)
        n += (data[n] == '\r' && n + 1 < size && data[n + 1] == '\n') ? 2 : 1;
    *next = n;
    return i - from;
}

// Calls fn(start, length) for every line of the file's data[from, end): CR
// LF, LF and CR alone end a line, and a final line break starts no further one.
template <typename Fn>
void forEachFileLine(const char* data, qsizetype from, qsizetype end, Fn fn) {
    qsizetype at = from;
    while (at < end) {
        qsizetype next = 0;
        fn(at, lineEnd(data, end, at, &next));
        at = next;
    }
}

// The lines of a run kept as one span: from its first line's start to its
// last line's end, so it holds one line more than it holds line breaks.
template <typename Fn>
void forEachRunLine(const char* data, qsizetype from, qsizetype size, Fn fn) {
    const qsizetype end = from + size;
    qsizetype at = from;
    for (;;) {
        qsizetype next = 0;
        const qsizetype len = lineEnd(data, end, at, &next);
        fn(at, len);
        if (at + len >= end)
            return;
        at = next;
    }
}

} // namespace

std::optional<int> parseProfileInteger(const QString& text) {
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
        return std::nullopt;
    for (QChar c : t) {
        const bool ok =
            base == 10 ? (c >= u'0' && c <= u'9') : QString("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    const qint64 magnitude = t.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const qint64 v = negative ? -magnitude : magnitude;
    // Hexadecimal values fill the 32 bits as the unsigned form does ($FFFFFFFF is -1).
    if (base == 16 && !negative && v > std::numeric_limits<int>::max() && v <= 0xFFFFFFFFLL) {
        return static_cast<int>(static_cast<quint32>(v));
    }
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

ProfileFile::ProfileFile(QString path) : m_path(std::move(path)) {
    clear();
}

void ProfileFile::clear() {
    m_data.clear();
    m_dataStart = 0;
    m_blocks.clear();
    m_blocks.push_back(Block{});
    m_texts.clear();
    m_sections.clear();
    m_nameChunks.clear();
    m_nameUsed = m_nameCapacity = 0;
    m_isText = true;
    m_error.clear();
}

QStringView ProfileFile::keepName(const QString& folded) {
    const qsizetype n = folded.size();
    // "=value" has a key of no name; it needs no storage (nor a first chunk).
    if (n == 0)
        return QStringView(u"");
    if (m_nameUsed + n > m_nameCapacity) {
        // Small for the usual file of a few keys, growing for a long list.
        m_nameCapacity =
            std::max(n, std::min(NameChunk, std::max<qsizetype>(256, m_nameCapacity * 2)));
        m_nameChunks.push_back(std::make_unique_for_overwrite<char16_t[]>(size_t(m_nameCapacity)));
        m_nameUsed = 0;
    }
    char16_t* at = m_nameChunks.back().get() + m_nameUsed;
    std::copy(folded.utf16(), folded.utf16() + n, at);
    m_nameUsed += n;
    return QStringView(at, n);
}

void ProfileFile::indexKey(Block& block, int index, QStringView line) {
    const qsizetype eq = line.indexOf(u'=');
    const QString folded = line.left(eq).trimmed().toString().toCaseFolded();
    // The first occurrence of a key is the one that counts.
    if (!block.keys.contains(QStringView(folded)))
        block.keys.insert(keepName(folded), index);
}

void ProfileFile::appendLine(quint32 start, quint32 length) {
    const QString line = QString::fromUtf8(m_data.constData() + start, length);
    const QString trimmed = line.trimmed();
    if (isSectionLine(trimmed)) {
        Block b;
        b.header = Item{start, length, -1, Item::KeyLine};
        const QString folded = sectionName(trimmed).toCaseFolded();
        // A section that appears twice: the first one is the one read and written.
        if (!m_sections.contains(QStringView(folded)))
            m_sections.insert(keepName(folded), int(m_blocks.size()));
        m_blocks.push_back(std::move(b));
        return;
    }
    Block& b = m_blocks.back();
    const qsizetype eq = line.indexOf(u'=');
    const bool isKey = eq >= 0 && !QStringView(line).left(eq).trimmed().startsWith(u';');
    if (isKey) {
        b.items.push_back(Item{start, length, -1, Item::KeyLine});
        indexKey(b, int(b.items.size()) - 1, line);
        return;
    }
    // Lines without a key merge into one run of their kind: they cost
    // nothing but the file's own bytes.
    const Item::Kind kind = trimmed.isEmpty() ? Item::BlankRun : Item::OtherRun;
    if (!b.items.empty() && b.items.back().kind == kind) {
        Item& run = b.items.back();
        run.length = start + length - run.start;
        return;
    }
    b.items.push_back(Item{start, length, -1, kind});
}

void ProfileFile::parse(const QByteArray& bytes) {
    clear();
    // One shared text; each line refers to it by offsets.
    if (bytes.size() >= qsizetype(std::numeric_limits<quint32>::max()))
        return;
    m_data = bytes;
    // Editors on other systems like to start UTF-8 files with a byte order
    // mark; it is skipped when reading and written back.
    if (m_data.startsWith("\xEF\xBB\xBF"))
        m_dataStart = 3;
    m_isText =
        !m_data.contains('\0') && !m_data.startsWith("\xFF\xFE") && !m_data.startsWith("\xFE\xFF");
    forEachFileLine(
        m_data.constData(), m_dataStart, m_data.size(),
        [this](qsizetype start, qsizetype len) { appendLine(quint32(start), quint32(len)); });
}

ProfileFile::LoadStatus ProfileFile::load(qint64 maxSize) {
    clear();
    maxSize = std::min(maxSize, MaxLoadSize);
    // Non-blocking, so that a FIFO in place of the file does not wait for a
    // writer; what is not a regular file is refused before any read.
    const QByteArray native = QFile::encodeName(m_path);
    // Looked at before opening too: opening some devices has effects of its own.
    struct stat before = {};
    if (::stat(native.constData(), &before) == 0) {
        if (!S_ISREG(before.st_mode))
            return LoadStatus::NotRegular;
        if (before.st_size > maxSize)
            return LoadStatus::TooLarge;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A path through a plain file names no file either.
        if (errno == ENOENT || errno == ENOTDIR)
            return LoadStatus::Missing;
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return LoadStatus::Unreadable;
    }
    struct stat st = {};
    LoadStatus status = LoadStatus::Loaded;
    QByteArray bytes;
    if (::fstat(fd, &st) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        status = LoadStatus::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        status = LoadStatus::NotRegular;
    } else if (st.st_size > maxSize) {
        status = LoadStatus::TooLarge;
    } else {
        // A file that grows while it is read is cut at the bound plus one
        // byte, which tells that it went past.
        bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        while (status == LoadStatus::Loaded) {
            if (got == bytes.size()) {
                if (got > maxSize) {
                    status = LoadStatus::TooLarge;
                    break;
                }
                bytes.resize(std::min<qsizetype>(got * 2, qsizetype(maxSize) + 1));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n > 0) {
                got += n;
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                m_error = QString::fromLocal8Bit(std::strerror(errno));
                status = LoadStatus::Unreadable;
            }
        }
        if (got > maxSize)
            status = LoadStatus::TooLarge;
        bytes.truncate(got);
    }
    ::close(fd);
    if (status == LoadStatus::Loaded)
        parse(bytes);
    return status;
}

QString ProfileFile::itemText(const Item& item) const {
    if (item.kind == Item::Text)
        return m_texts[size_t(item.text)];
    return QString::fromUtf8(m_data.constData() + item.start, item.length);
}

QByteArray ProfileFile::itemBytes(const Item& item) const {
    if (item.kind == Item::Text)
        return m_texts[size_t(item.text)].toUtf8();
    return QByteArray(m_data.constData() + item.start, item.length);
}

QStringList ProfileFile::lines() const {
    QStringList out;
    auto add = [&](const Item& item) {
        if (item.kind == Item::BlankRun || item.kind == Item::OtherRun) {
            forEachRunLine(m_data.constData(), item.start, item.length,
                           [&](qsizetype start, qsizetype len) {
                               out.append(QString::fromUtf8(m_data.constData() + start, len));
                           });
            return;
        }
        out.append(itemText(item));
    };
    for (const Block& b : m_blocks) {
        if (&b != &m_blocks.front())
            add(b.header);
        for (const Item& item : b.items)
            add(item);
    }
    return out;
}

QByteArray ProfileFile::contents() const {
    QByteArray out;
    out.reserve(m_data.size() + 64);
    out += m_data.left(m_dataStart);
    auto add = [&](const Item& item) {
        if (item.kind == Item::BlankRun || item.kind == Item::OtherRun) {
            forEachRunLine(m_data.constData(), item.start, item.length,
                           [&](qsizetype start, qsizetype len) {
                               out.append(m_data.constData() + start, len);
                               out += "\r\n";
                           });
            return;
        }
        out += itemBytes(item);
        out += "\r\n";
    };
    for (const Block& b : m_blocks) {
        if (&b != &m_blocks.front())
            add(b.header);
        for (const Item& item : b.items)
            add(item);
    }
    return out;
}

bool ProfileFile::save(QString* errorText) const {
    return writeFileAtomically(m_path, contents(), errorText);
}

const ProfileFile::Block* ProfileFile::findBlock(const QString& section) const {
    const QString folded = section.toCaseFolded();
    const auto it = m_sections.constFind(QStringView(folded));
    return it == m_sections.cend() ? nullptr : &m_blocks[size_t(*it)];
}

const ProfileFile::Item* ProfileFile::keyItem(const QString& section, const QString& key) const {
    const Block* b = findBlock(section);
    if (!b)
        return nullptr;
    const QString folded = key.trimmed().toCaseFolded();
    const auto it = b->keys.constFind(QStringView(folded));
    return it == b->keys.cend() ? nullptr : &b->items[size_t(*it)];
}

bool ProfileFile::hasSection(const QString& section) const {
    return findBlock(section) != nullptr;
}

bool ProfileFile::hasKey(const QString& section, const QString& key) const {
    return keyItem(section, key) != nullptr;
}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& def) const {
    const Item* item = keyItem(section, key);
    if (!item)
        return def;
    const QString line = itemText(*item);
    QString v = line.mid(line.indexOf(u'=') + 1).trimmed();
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
    if (!keyItem(section, key))
        return def;
    return parseProfileInteger(readString(section, key, QString())).value_or(def);
}

bool ProfileFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& text) {
    // A line break inside a value would start a new line of the file and
    // could forge a key or a section; a value is one line.
    QString value = text;
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString folded = section.toCaseFolded();
    int blockIndex = m_sections.value(QStringView(folded), -1);
    if (blockIndex < 0) {
        m_texts.push_back(u'[' + section + u']');
        Block b;
        b.header = Item{0, 0, qint32(m_texts.size() - 1), Item::Text};
        blockIndex = int(m_blocks.size());
        m_sections.insert(keepName(folded), blockIndex);
        m_blocks.push_back(std::move(b));
    }
    Block& b = m_blocks[size_t(blockIndex)];
    const QString foldedKey = key.trimmed().toCaseFolded();
    const auto k = b.keys.constFind(QStringView(foldedKey));
    if (k != b.keys.cend()) {
        // Keep the key's spelling as the file has it.
        Item& old = b.items[size_t(*k)];
        const QString line = itemText(old);
        QString replaced = line.left(line.indexOf(u'=')).trimmed() + u'=' + value;
        if (old.kind == Item::Text) {
            m_texts[size_t(old.text)] = std::move(replaced);
        } else {
            m_texts.push_back(std::move(replaced));
            old = Item{0, 0, qint32(m_texts.size() - 1), Item::Text};
        }
        return;
    }
    // After the section's last non-blank line, so blank separators stay
    // between sections. Only blank runs follow, so no indexed key shifts.
    size_t at = b.items.size();
    while (at > 0 && b.items[at - 1].kind == Item::BlankRun)
        --at;
    m_texts.push_back(key + u'=' + value);
    b.items.insert(b.items.begin() + qsizetype(at),
                   Item{0, 0, qint32(m_texts.size() - 1), Item::Text});
    indexKey(b, int(at), m_texts.back());
}

void ProfileFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void ProfileFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
