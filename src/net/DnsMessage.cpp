// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/DnsMessage.h"

#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"
#include "platform/ControlCharacters.h"

#include <cstring>

namespace {

constexpr size_t HeaderSize = 12;
constexpr size_t MaxLabel = 63;
constexpr size_t MaxNameWire = 255;
// The least a question (root name, type, class) and a record (root name,
// type, class, TTL, data length) take on the wire.
constexpr size_t MinQuestionSize = 5;
constexpr size_t MinRecordSize = 11;
constexpr uint16_t TopClassBit = 0x8000;

QString labelText(const uint8_t* bytes, size_t length) {
    const QString raw = blankControlCharacters(
        QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(length)));
    QString text;
    text.reserve(raw.size());
    for (const QChar c : raw) {
        if (c == u'.' || c == u'\\')
            text += u'\\';
        text += c;
    }
    return text;
}

// The name that starts at pos. end is set to the first byte after the name
// where it sits (after its first pointer, if any). A pointer must lead
// strictly before the run of labels it ends (and past the header), so every
// jump goes further back and no chain of pointers can come round again.
std::optional<QString> readName(const ByteReader& r, size_t pos, size_t* end) {
    QString text;
    size_t wire = 1; // the root's zero byte
    size_t cur = pos;
    size_t runStart = pos;
    int jumps = 0;
    bool jumped = false;
    // Each pass either moves forward over a label (at most 127 fit in 255
    // bytes) or jumps back (at most MaxPointerJumps times).
    for (;;) {
        const std::optional<uint8_t> len = r.u8(cur);
        if (!len)
            return std::nullopt;
        if (*len == 0) {
            if (!jumped)
                *end = cur + 1;
            break;
        }
        if ((*len & 0xC0) == 0xC0) {
            const std::optional<uint8_t> low = r.u8(cur + 1);
            if (!low)
                return std::nullopt;
            const size_t target = (size_t(*len & 0x3F) << 8) | *low;
            // No name lives in the header.
            if (target < HeaderSize || target >= runStart || ++jumps > DnsMessage::MaxPointerJumps)
                return std::nullopt;
            if (!jumped)
                *end = cur + 2;
            jumped = true;
            cur = runStart = target;
            continue;
        }
        // 0x40 and 0x80: label types nobody uses, with no length to skip by.
        if ((*len & 0xC0) != 0 || *len > MaxLabel)
            return std::nullopt;
        wire += 1 + size_t(*len);
        if (wire > MaxNameWire)
            return std::nullopt;
        const uint8_t* bytes = r.bytes(cur + 1, *len);
        if (!bytes)
            return std::nullopt;
        if (!text.isEmpty())
            text += u'.';
        text += labelText(bytes, *len);
        cur += 1 + size_t(*len);
    }
    return text.isEmpty() ? QStringLiteral(".") : text;
}

// A name from record data: it must end exactly where the data does.
std::optional<QString> readNameIn(const ByteReader& r, size_t pos, size_t dataEnd) {
    size_t end = 0;
    std::optional<QString> name = readName(r, pos, &end);
    if (!name || end != dataEnd)
        return std::nullopt;
    return name;
}

// Decodes the data of rec's type from [pos, pos + length); false when it
// does not read exactly or would take the message past its kept-data budget.
bool readData(const ByteReader& r, size_t pos, size_t length, DnsRecord& rec, size_t& kept) {
    const size_t end = pos + length;
    switch (rec.type) {
    case DnsType::A: {
        const uint8_t* b = r.bytes(pos, length);
        if (length != 4 || !b)
            return false;
        std::memcpy(&rec.address, b, 4);
        return true;
    }
    case DnsType::AAAA: {
        const uint8_t* b = r.bytes(pos, length);
        if (length != 16 || !b)
            return false;
        std::memcpy(rec.address6.data(), b, 16);
        return true;
    }
    case DnsType::PTR: {
        std::optional<QString> target = readNameIn(r, pos, end);
        if (!target)
            return false;
        rec.target = *target;
        return true;
    }
    case DnsType::SRV: {
        const auto priority = r.u16be(pos);
        const auto weight = r.u16be(pos + 2);
        const auto port = r.u16be(pos + 4);
        if (length < 7 || !priority || !weight || !port)
            return false;
        std::optional<QString> target = readNameIn(r, pos + 6, end);
        if (!target)
            return false;
        rec.priority = *priority;
        rec.weight = *weight;
        rec.port = *port;
        rec.target = *target;
        return true;
    }
    case DnsType::TXT: {
        if (length > DnsMessage::MaxKeptDataBytes - kept)
            return false;
        std::vector<QByteArray> strings;
        size_t cur = pos;
        // Each pass takes at least the length byte, so at most length passes.
        while (cur < end) {
            const std::optional<uint8_t> n = r.u8(cur);
            if (!n || end - cur - 1 < *n)
                return false;
            const uint8_t* b = r.bytes(cur + 1, *n);
            if (!b)
                return false;
            strings.emplace_back(reinterpret_cast<const char*>(b), qsizetype(*n));
            cur += 1 + size_t(*n);
        }
        kept += length;
        rec.strings = std::move(strings);
        return true;
    }
    default: {
        const uint8_t* b = r.bytes(pos, length);
        if (!b || length > DnsMessage::MaxKeptDataBytes - kept)
            return false;
        kept += length;
        rec.rdata = QByteArray(reinterpret_cast<const char*>(b), qsizetype(length));
        return true;
    }
    }
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_r(data, size) {}

    std::optional<DnsMessage> read() {
        DnsMessage m;
        const auto id = m_r.u16be(0);
        const auto flags = m_r.u16be(2);
        const auto qd = m_r.u16be(4);
        const auto an = m_r.u16be(6);
        const auto ns = m_r.u16be(8);
        const auto ar = m_r.u16be(10);
        if (!id || !flags || !qd || !an || !ns || !ar)
            return std::nullopt;
        m.id = *id;
        m.flags = *flags;
        for (uint16_t count : {*qd, *an, *ns, *ar}) {
            if (count > DnsMessage::MaxRecordsPerSection)
                return std::nullopt;
        }
        // Counts the data cannot hold are refused before anything is read.
        const size_t room = m_r.size() - HeaderSize;
        if (size_t(*qd) * MinQuestionSize + (size_t(*an) + *ns + *ar) * MinRecordSize > room)
            return std::nullopt;
        m_pos = HeaderSize;
        for (uint16_t i = 0; i < *qd; ++i) {
            std::optional<DnsQuestion> q = question();
            if (!q)
                return std::nullopt;
            m.questions.push_back(std::move(*q));
        }
        const std::pair<uint16_t, std::vector<DnsRecord>*> sections[] = {
            {*an, &m.answers}, {*ns, &m.authorities}, {*ar, &m.additionals}};
        for (const auto& [count, records] : sections) {
            for (uint16_t i = 0; i < count; ++i) {
                DnsRecord rec;
                bool good = false;
                if (!record(rec, good))
                    return std::nullopt;
                if (good)
                    records->push_back(std::move(rec));
                else
                    ++m.droppedRecords;
            }
        }
        return m;
    }

private:
    std::optional<DnsQuestion> question() {
        size_t end = 0;
        std::optional<QString> name = readName(m_r, m_pos, &end);
        if (!name)
            return std::nullopt;
        const auto type = m_r.u16be(end);
        const auto klass = m_r.u16be(end + 2);
        if (!type || !klass)
            return std::nullopt;
        m_pos = end + 4;
        return DnsQuestion{*name, *type, uint16_t(*klass & ~TopClassBit),
                           (*klass & TopClassBit) != 0};
    }

    // False when the framing breaks; good tells whether the data read too.
    bool record(DnsRecord& rec, bool& good) {
        size_t end = 0;
        std::optional<QString> name = readName(m_r, m_pos, &end);
        if (!name)
            return false;
        const auto type = m_r.u16be(end);
        const auto klass = m_r.u16be(end + 2);
        const auto ttlHigh = m_r.u16be(end + 4);
        const auto ttlLow = m_r.u16be(end + 6);
        const auto length = m_r.u16be(end + 8);
        if (!type || !klass || !ttlHigh || !ttlLow || !length || !m_r.fits(end + 10, *length))
            return false;
        rec.name = *name;
        rec.type = *type;
        rec.klass = uint16_t(*klass & ~TopClassBit);
        rec.cacheFlush = (*klass & TopClassBit) != 0;
        rec.ttl = (uint32_t(*ttlHigh) << 16) | *ttlLow;
        good = readData(m_r, end + 10, *length, rec, m_kept);
        m_pos = end + 10 + *length;
        return true;
    }

    ByteReader m_r;
    size_t m_pos = 0;
    size_t m_kept = 0;
};

// The labels of a name's text, its escapes undone; nothing when one is empty.
std::optional<std::vector<QByteArray>> labelsOf(const QString& name) {
    std::vector<QByteArray> labels;
    if (name.isEmpty() || name == QStringLiteral("."))
        return labels;
    QString label;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = name[i];
        if (c == u'\\' && i + 1 < n) {
            label += name[++i];
        } else if (c == u'.') {
            if (label.isEmpty())
                return std::nullopt;
            labels.push_back(label.toUtf8());
            label.clear();
        } else {
            label += c;
        }
    }
    // A trailing dot leaves nothing after it: the name was written absolute.
    if (!label.isEmpty())
        labels.push_back(label.toUtf8());
    else if (!name.endsWith(u'.'))
        return std::nullopt;
    return labels;
}

} // namespace

std::optional<DnsMessage> DnsMessage::parse(const uint8_t* data, size_t size) {
    if (size < HeaderSize)
        return std::nullopt;
    return Reader(data, size).read();
}

QByteArray DnsMessage::query(uint16_t id, const QString& name, uint16_t type,
                             bool unicastResponse) {
    const std::optional<std::vector<QByteArray>> labels = labelsOf(name);
    if (!labels)
        return {};
    ByteWriter w;
    w.u16be(id).u16be(0).u16be(1).u16be(0).u16be(0).u16be(0);
    size_t wire = 1;
    for (const QByteArray& label : *labels) {
        if (label.isEmpty() || size_t(label.size()) > MaxLabel)
            return {};
        wire += 1 + size_t(label.size());
        if (wire > MaxNameWire)
            return {};
        w.u8(uint8_t(label.size())).bytes(label);
    }
    w.u8(0).u16be(type).u16be(uint16_t(DnsClassIn | (unicastResponse ? TopClassBit : 0)));
    return w.data();
}

QString DnsMessage::reverseName(uint32_t ipv4NetworkOrder) {
    uint8_t b[4];
    std::memcpy(b, &ipv4NetworkOrder, 4);
    return QStringLiteral("%1.%2.%3.%4.in-addr.arpa").arg(b[3]).arg(b[2]).arg(b[1]).arg(b[0]);
}

QString DnsMessage::reverseName6(const std::array<uint8_t, 16>& bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    // 32 nibbles and their dots, then "ip6.arpa".
    char text[32 * 2 + 8];
    size_t at = 0;
    for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) {
        text[at++] = Hex[*b & 0x0F];
        text[at++] = '.';
        text[at++] = Hex[*b >> 4];
        text[at++] = '.';
    }
    std::memcpy(text + at, "ip6.arpa", 8);
    return QString::fromLatin1(text, qsizetype(sizeof text));
}

QString DnsMessage::foldedName(const QString& name) {
    QString folded = name;
    for (QChar& c : folded) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    // A final dot ends the name unless it is escaped (an odd run of
    // backslashes before it).
    if (folded.size() > 1 && folded.endsWith(u'.')) {
        qsizetype slashes = 0;
        for (qsizetype i = folded.size() - 2; i >= 0 && folded[i] == u'\\'; --i)
            ++slashes;
        if (slashes % 2 == 0)
            folded.chop(1);
    }
    return folded;
}
