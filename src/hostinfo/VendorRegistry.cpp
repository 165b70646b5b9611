// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/VendorRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString VendorRegistry::RandomText = QStringLiteral("(random)");

QString VendorRegistry::defaultFolder() {
    const QString env = qEnvironmentVariable(FolderVariable);
    return env.isEmpty() ? QStringLiteral("/usr/share/ieee-data") : env;
}

VendorRegistry::VendorRegistry(QString folder) : m_folder(std::move(folder)) {}

VendorRegistry::~VendorRegistry() = default;

// Splits CSV text into records of fields (quoted fields may hold commas,
// doubled quotes and line breaks), fed in pieces of any size; calls
// take(fields) for each record. A record longer than MaxRecordBytes (no
// registry line comes near it) is skipped up to the end of its line, so a
// file of one huge line costs no more memory than a piece of it.
class VendorRegistry::CsvRecords {
public:
    static constexpr qsizetype MaxRecordBytes = 4096;

    template <typename Take> void feed(const char* text, qsizetype n, Take take) {
        for (qsizetype i = 0; i < n; ++i)
            step(text[i], take);
    }
    template <typename Take> void finish(Take take) {
        if (m_quoteSeen) {
            m_quoteSeen = false;
            m_quoted = false;
        }
        if (!m_skipping && (m_any || !m_field.isEmpty())) {
            m_fields.push_back(m_field);
            take(m_fields);
        }
        reset();
    }

private:
    template <typename Take> void step(char c, Take take) {
        if (m_skipping) {
            if (c == '\n')
                reset();
            return;
        }
        if (++m_bytes > MaxRecordBytes) {
            m_fields.clear();
            m_field.clear();
            m_skipping = true;
            if (c == '\n')
                reset();
            return;
        }
        if (m_quoteSeen) {
            m_quoteSeen = false;
            // A doubled quote is a quote; any other character ends the
            // quoted part and is read as it stands.
            if (c == '"') {
                m_field += '"';
                return;
            }
            m_quoted = false;
        } else if (m_quoted) {
            if (c == '"')
                m_quoteSeen = true;
            else
                m_field += c;
            return;
        }
        switch (c) {
        case '"':
            m_quoted = true;
            m_any = true;
            break;
        case ',':
            m_fields.push_back(m_field);
            m_field.clear();
            m_any = true;
            break;
        case '\r':
            break;
        case '\n':
            if (m_any || !m_field.isEmpty()) {
                m_fields.push_back(m_field);
                take(m_fields);
            }
            reset();
            break;
        default:
            m_field += c;
            m_any = true;
            break;
        }
    }
    void reset() {
        m_fields.clear();
        m_field.clear();
        m_quoted = false;
        m_quoteSeen = false;
        m_any = false;
        m_skipping = false;
        m_bytes = 0;
    }

    std::vector<QByteArray> m_fields;
    QByteArray m_field;
    bool m_quoted = false;
    bool m_quoteSeen = false;
    bool m_any = false;
    bool m_skipping = false;
    qsizetype m_bytes = 0;
};

namespace {

// The assignment's hexadecimal digits as a number; false unless all are hex.
bool parseHex(const QByteArray& text, uint64_t& value) {
    value = 0;
    for (const char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        value = (value << 4) | uint64_t(d);
    }
    return !text.isEmpty();
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

uint64_t macValue(const std::array<uint8_t, 6>& mac) {
    uint64_t v = 0;
    for (uint8_t b : mac)
        v = (v << 8) | b;
    return v;
}

} // namespace

void VendorRegistry::addCsv(const QByteArray& content) {
    addCsvPart(content.constData(), content.size());
    endCsv();
}

void VendorRegistry::endCsv() {
    m_csv->finish([this](const std::vector<QByteArray>& fields) { addRecord(fields); });
}

void VendorRegistry::addCsvPart(const char* text, qsizetype n) {
    if (!m_csv)
        m_csv = std::make_unique<CsvRecords>();
    m_csv->feed(text, n, [this](const std::vector<QByteArray>& fields) { addRecord(fields); });
}

void VendorRegistry::addRecord(const std::vector<QByteArray>& fields) {
    if (fields.size() < 3)
        return;
    const QByteArray assignment = fields[1].trimmed();
    uint64_t prefix = 0;
    // The header line and anything else that is no block fail here.
    if (!parseHex(assignment, prefix))
        return;
    const int bits = int(assignment.size()) * 4;
    const auto table = std::find(PrefixBits.begin(), PrefixBits.end(), bits);
    if (table == PrefixBits.end())
        return;
    const QString name = QString::fromUtf8(fields[2]).simplified();
    if (name.isEmpty())
        return;
    // Many blocks share a maker; its name is kept once.
    auto it = m_known.constFind(name);
    if (it == m_known.constEnd()) {
        it = m_known.insert(name, uint32_t(m_names.size()));
        m_names.push_back(name);
    }
    m_blocks[size_t(table - PrefixBits.begin())].push_back({prefix, it.value()});
}

void VendorRegistry::finish() {
    m_known = QHash<QString, uint32_t>();
    m_csv.reset();
    for (auto& blocks : m_blocks) {
        // A block listed twice keeps the entry that came first.
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const Block& a, const Block& b) { return a.prefix < b.prefix; });
        blocks.erase(
            std::unique(blocks.begin(), blocks.end(),
                        [](const Block& a, const Block& b) { return a.prefix == b.prefix; }),
            blocks.end());
        blocks.shrink_to_fit();
    }
}

void VendorRegistry::load() {
    std::call_once(m_once, [this] {
        const QDir dir(m_folder);
        for (const char* name : {"oui36.csv", "iab.csv", "mam.csv", "oui.csv"})
            addFile(dir.filePath(QString::fromLatin1(name)));
        finish();
        m_loaded.store(true, std::memory_order_release);
    });
}

void VendorRegistry::addFile(const QString& path) {
    // Regular files only, checked on the open file: a FIFO would wait for
    // a writer for good, and a device may never end (/dev/zero). Opened
    // without blocking for that reason.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        addCsvPart(buffer.data(), qsizetype(n));
    }
    ::close(fd);
    endCsv();
}

size_t VendorRegistry::size() const {
    if (!loaded())
        return 0;
    size_t n = 0;
    for (const auto& blocks : m_blocks)
        n += blocks.size();
    return n;
}

QString VendorRegistry::vendorOf(const std::array<uint8_t, 6>& mac) const {
    if (mac[0] & 0x02)
        return RandomText;
    if (!loaded())
        return QString();
    const uint64_t value = macValue(mac);
    for (size_t t = 0; t < m_blocks.size(); ++t) {
        const uint64_t prefix = value >> (48 - PrefixBits[t]);
        const auto& blocks = m_blocks[t];
        const auto it = std::lower_bound(blocks.begin(), blocks.end(), prefix,
                                         [](const Block& b, uint64_t p) { return b.prefix < p; });
        if (it != blocks.end() && it->prefix == prefix)
            return m_names[it->name];
    }
    return QString();
}

std::optional<std::array<uint8_t, 6>> VendorRegistry::parseMac(const QString& mac) {
    if (mac.size() != 17)
        return std::nullopt;
    std::array<uint8_t, 6> bytes{};
    for (int k = 0; k < 6; ++k) {
        if (k > 0 && mac[3 * k - 1] != u'-' && mac[3 * k - 1] != u':')
            return std::nullopt;
        const int high = hexDigit(mac[3 * k]);
        const int low = hexDigit(mac[3 * k + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[size_t(k)] = uint8_t(high << 4 | low);
    }
    return bytes;
}

QString VendorRegistry::vendorOfText(const QString& mac) const {
    const auto bytes = parseMac(mac);
    if (!bytes || std::all_of(bytes->begin(), bytes->end(), [](uint8_t b) { return b == 0; }))
        return QString();
    return vendorOf(*bytes);
}
