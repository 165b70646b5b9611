#include "hostinfo/VendorRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>

const QString VendorRegistry::RandomText = QStringLiteral("(random)");

QString VendorRegistry::defaultFolder() {
    const QString env = qEnvironmentVariable(FolderVariable);
    return env.isEmpty() ? QStringLiteral("/usr/share/ieee-data") : env;
}

VendorRegistry::VendorRegistry(QString folder) : m_folder(std::move(folder)) {}

namespace {

// Splits CSV content into records of fields (quoted fields may hold commas,
// doubled quotes and line breaks). Calls take(fields) for each record.
template <typename Take> void forEachRecord(const QByteArray& text, Take take) {
    std::vector<QByteArray> fields;
    QByteArray field;
    bool quoted = false;
    bool any = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            any = true;
            break;
        case ',':
            fields.push_back(field);
            field.clear();
            any = true;
            break;
        case '\r':
            break;
        case '\n':
            if (any || !field.isEmpty()) {
                fields.push_back(field);
                take(fields);
            }
            fields.clear();
            field.clear();
            any = false;
            break;
        default:
            field += c;
            any = true;
            break;
        }
    }
    if (any || !field.isEmpty()) {
        fields.push_back(field);
        take(fields);
    }
}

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
    QHash<QString, uint32_t> known;
    forEachRecord(content, [&](const std::vector<QByteArray>& fields) {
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
        auto it = known.constFind(name);
        if (it == known.constEnd()) {
            it = known.insert(name, uint32_t(m_names.size()));
            m_names.push_back(name);
        }
        m_blocks[size_t(table - PrefixBits.begin())].push_back({prefix, it.value()});
    });
}

void VendorRegistry::finish() {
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
        for (const char* name : {"oui36.csv", "iab.csv", "mam.csv", "oui.csv"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            if (f.open(QIODevice::ReadOnly))
                addCsv(f.readAll());
        }
        finish();
        m_loaded.store(true, std::memory_order_release);
    });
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
