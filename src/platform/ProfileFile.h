// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

// An INI ("profile") file: [Section] lines followed by key=value lines.
//
// Section and key names match without regard to case. Reading a missing file,
// section or key gives the caller's default. Writing replaces a key's value in
// place, appends a new key at the end of its section and a new section at the
// end of the file; every other line stays as it was, byte for byte. Lines end
// in CR LF, LF or CR alone when read and in CR LF when written; text is UTF-8.
// save() writes a temporary file beside the target and renames it over the
// old one, so an interrupted save never leaves half a file.
//
// Memory stays a small multiple of the file's size: the file's bytes are kept
// once, lines that hold no key (blank lines, comments, text) cost nothing
// beyond them, and only a changed or added line is kept as text of its own.
class ProfileFile {
public:
    // Longest value returned by readString(); longer values are cut.
    static constexpr int MaxValueLength = 2047;
    // The largest file load() reads at all.
    static constexpr qint64 MaxLoadSize = qint64(1) << 30;

    enum class LoadStatus {
        Loaded,
        // No file: reads as empty, save() creates it.
        Missing,
        // A folder, device, FIFO or socket: not opened for reading, so a FIFO
        // never blocks and a device is never read without bound.
        NotRegular,
        // Larger than the bound given to load().
        TooLarge,
        // The system refused to open or read it (errorString() says why).
        Unreadable,
    };

    explicit ProfileFile(QString path);

    // Reads the file; anything but Loaded leaves it empty.
    LoadStatus load(qint64 maxSize = MaxLoadSize);
    // Parses bytes as the file's contents (load() without the file).
    void parse(const QByteArray& bytes);
    bool save(QString* errorText = nullptr) const;

    const QString& path() const { return m_path; }
    // The system's reason when load() gave Unreadable.
    const QString& errorString() const { return m_error; }
    // False when the bytes read cannot be this program's text: a NUL byte or
    // a UTF-16 byte order mark.
    bool isText() const { return m_isText; }

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Integer in decimal, or hexadecimal with a "0x" or "$" prefix; anything
    // else (or a value out of the 32-bit range) gives def.
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    // The file's lines as they would be saved.
    QStringList lines() const;
    QByteArray contents() const;

private:
    // One entry of a section: an untouched key line, a changed or added line,
    // or a run of lines that hold no key (kept as the file's bytes).
    struct Item {
        enum Kind : quint8 { KeyLine, Text, BlankRun, OtherRun };
        quint32 start = 0;
        quint32 length = 0;
        // For Text: index into m_texts.
        qint32 text = -1;
        Kind kind = OtherRun;
    };
    // The lines under one section header; the first block holds the lines
    // before any header and is never found by name. Keys are indexed, so
    // reading and writing a key costs no walk over the file and a list of
    // many thousand entries loads and saves in linear time.
    struct Block {
        Item header;
        std::vector<Item> items;
        // Case-folded key name (kept in m_names) -> index in items of its
        // first occurrence.
        QHash<QStringView, int> keys;
    };

    void clear();
    QString itemText(const Item& item) const;
    QByteArray itemBytes(const Item& item) const;
    void appendLine(quint32 start, quint32 length);
    void indexKey(Block& block, int index, QStringView line);
    QStringView keepName(const QString& folded);
    const Block* findBlock(const QString& section) const;
    const Item* keyItem(const QString& section, const QString& key) const;

    QString m_path;
    QString m_error;
    QByteArray m_data;
    // Offset of the first byte after a UTF-8 byte order mark.
    qsizetype m_dataStart = 0;
    std::vector<Block> m_blocks;
    std::vector<QString> m_texts;
    // Case-folded section name -> index in m_blocks of its first occurrence.
    QHash<QStringView, int> m_sections;
    // Storage of the folded names the indexes refer to: fixed chunks that
    // never move, so the views stay valid.
    std::vector<std::unique_ptr<char16_t[]>> m_nameChunks;
    qsizetype m_nameUsed = 0;
    qsizetype m_nameCapacity = 0;
    bool m_isText = true;
};

// Parses an integer as the options file stores it: optional blanks and sign,
// decimal digits, or hexadecimal after "0x"/"$". Nothing when it is none.
std::optional<int> parseProfileInteger(const QString& text);
