#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// An INI ("profile") file: [Section] lines followed by key=value lines.
//
// Section and key names match without regard to case. Reading a missing file,
// section or key gives the caller's default. Writing replaces a key's value in
// place, appends a new key at the end of its section and a new section at the
// end of the file; every other line stays as it was. Lines end in CR LF, text
// is UTF-8. save() writes a temporary file beside the target and renames it
// over the old one, so an interrupted save never leaves half a file.
class ProfileFile {
public:
    // Longest value returned by readString(); longer values are cut.
    static constexpr int MaxValueLength = 2047;

    explicit ProfileFile(QString path);

    // Reads the file; a missing or unreadable file reads as empty.
    void load();
    bool save(QString* errorText = nullptr) const;

    const QString& path() const { return m_path; }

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
    // The lines under one section header; the first block holds the lines
    // before any header and is never found by name. Keys are indexed, so
    // reading and writing a key costs no walk over the file and a list of
    // many thousand entries loads and saves in linear time.
    struct Block {
        QString header;
        QStringList lines;
        // Case-folded key name -> index in lines of its first occurrence.
        QHash<QString, int> keys;
    };

    void indexLine(Block& block, int index);
    const Block* findBlock(const QString& section) const;
    const QString* rawValue(const QString& section, const QString& key) const;

    QString m_path;
    std::vector<Block> m_blocks;
    // Case-folded section name -> index in m_blocks of its first occurrence.
    QHash<QString, int> m_sections;
    // The file began with a UTF-8 byte order mark; it is written back.
    bool m_bom = false;
};

// Parses an integer as the options file stores it: optional blanks and sign,
// decimal digits, or hexadecimal after "0x"/"$". Returns false when it is none.
bool ParseProfileInteger(const QString& text, int* value);
