// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The IEEE registries of MAC address blocks (the CSV files of Debian's
// ieee-data: MA-S oui36.csv and iab.csv, MA-M mam.csv, MA-L oui.csv), for
// naming the maker of an adapter. Read once, on first load(); looked up by
// binary search in one sorted table per prefix length, longest prefix first.
// Without the files every lookup gives nothing; that is no error.
class VendorRegistry {
public:
    // Names the folder of the files instead of the system's one.
    static constexpr const char* FolderVariable = "KORVANE_IEEE_DATA";
    static QString defaultFolder();
    // Shown for a locally administered address, which no maker owns.
    static const QString RandomText;

    explicit VendorRegistry(QString folder = defaultFolder());
    ~VendorRegistry();
    VendorRegistry(const VendorRegistry&) = delete;
    VendorRegistry& operator=(const VendorRegistry&) = delete;

    const QString& folder() const { return m_folder; }
    // Reads the files the first time; later calls return at once. Safe from
    // any thread; reads some megabytes, so keep it off the UI thread.
    void load();
    bool loaded() const { return m_loaded.load(std::memory_order_acquire); }
    // Blocks known, over all prefix lengths (0 before load()).
    size_t size() const;

    // The maker of mac: "(random)" for a locally administered address, the
    // registry's name for the longest prefix that is listed, or empty (also
    // before load(): a lookup never reads files).
    QString vendorOf(const std::array<uint8_t, 6>& mac) const;
    // The same for a MAC text of six hexadecimal pairs joined by "-" or ":";
    // empty for any other text and for the all-zeros address.
    QString vendorOfText(const QString& mac) const;
    // The six bytes of such a MAC text, or nullopt.
    static std::optional<std::array<uint8_t, 6>> parseMac(const QString& mac);

    // Adds the blocks of one registry file's content (header line, then
    // Registry,Assignment,Organization Name,Organization Address); the
    // prefix length follows from the assignment's length. A record longer
    // than some kilobytes is skipped to the end of its line. Before load()
    // only.
    void addCsv(const QByteArray& content);

private:
    struct Block {
        uint64_t prefix = 0;
        uint32_t name = 0;
    };
    // 36-bit, 28-bit, 24-bit prefixes.
    static constexpr std::array<int, 3> PrefixBits{36, 28, 24};

    void finish();
    // One file, read in pieces, when it is a regular file.
    void addFile(const QString& path);
    void addCsvPart(const char* text, qsizetype n);
    void endCsv();
    void addRecord(const std::vector<QByteArray>& fields);

    const QString m_folder;
    std::once_flag m_once;
    std::atomic<bool> m_loaded{false};
    std::array<std::vector<Block>, 3> m_blocks;
    std::vector<QString> m_names;
    // While loading: each maker's index in m_names, and the CSV reader.
    QHash<QString, uint32_t> m_known;
    class CsvRecords;
    std::unique_ptr<CsvRecords> m_csv;
};
