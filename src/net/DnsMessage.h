// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The record types the program asks for or reads.
namespace DnsType {
constexpr uint16_t A = 1;
constexpr uint16_t PTR = 12;
constexpr uint16_t TXT = 16;
constexpr uint16_t AAAA = 28;
constexpr uint16_t SRV = 33;
constexpr uint16_t ANY = 255;
} // namespace DnsType

constexpr uint16_t DnsClassIn = 1;

// Names are given as text: labels joined by '.', without a trailing dot, the
// root alone as ".". Labels are read as UTF-8 (as multicast DNS sends them);
// control characters (C0, DEL, C1) in a label become blanks, so they never
// reach a cell or a terminal. A '.' inside a label is escaped as "\." and a
// backslash as "\\", so a name's text always splits back into its labels;
// the query writer reads those escapes the same way.
struct DnsQuestion {
    QString name;
    uint16_t type = 0;
    uint16_t klass = 0;
    // The top bit of the class: a multicast DNS asker wants a unicast reply.
    bool unicastResponse = false;
};

struct DnsRecord {
    QString name;
    uint16_t type = 0;
    uint16_t klass = 0;
    // The top bit of the class in a multicast DNS answer.
    bool cacheFlush = false;
    uint32_t ttl = 0;

    // PTR and SRV: the name pointed to.
    QString target;
    // SRV.
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    // TXT: each string as it came, without its length byte.
    std::vector<QByteArray> strings;
    // A: network order.
    uint32_t address = 0;
    // AAAA.
    std::array<uint8_t, 16> address6{};
    // Any other type: the data as it came.
    QByteArray rdata;
};

struct DnsMessage {
    // At most this many entries in each section; a message claiming more is
    // rejected.
    static constexpr size_t MaxRecordsPerSection = 256;
    // TXT strings and the data of other types kept from one message, added
    // up; a record past it is dropped.
    static constexpr size_t MaxKeptDataBytes = 64 * 1024;
    // Pointers followed while reading one name.
    static constexpr int MaxPointerJumps = 64;

    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<DnsQuestion> questions;
    std::vector<DnsRecord> answers;
    std::vector<DnsRecord> authorities;
    std::vector<DnsRecord> additionals;
    // Records whose own data did not read (a PTR target that loops, an A of
    // the wrong size, a TXT string running past its record, ...) but whose
    // framing did, so the rest of the message still stands.
    size_t droppedRecords = 0;

    bool isResponse() const { return (flags & 0x8000) != 0; }
    uint8_t opcode() const { return uint8_t((flags >> 11) & 0x0F); }
    uint8_t rcode() const { return uint8_t(flags & 0x0F); }

    // Nothing when the message's framing does not hold: the header or a
    // question or record running past the data, an owner or question name
    // that does not read (a pointer loop, a forward pointer, a label over 63
    // bytes, a name over 255 bytes), or more entries than a section may have.
    // Bytes after the last record are ignored.
    static std::optional<DnsMessage> parse(const uint8_t* data, size_t size);

    // A query with one question of class IN, its QU bit set when asked for;
    // flags zero. Empty when the name cannot be written (an empty label, a
    // label over 63 bytes, a name over 255 bytes).
    static QByteArray query(uint16_t id, const QString& name, uint16_t type, bool unicastResponse);

    // "d.c.b.a.in-addr.arpa" for a.b.c.d, given in network order.
    static QString reverseName(uint32_t ipv4NetworkOrder);
    // The ip6.arpa name of an IPv6 address given as its 16 bytes: one label
    // per nibble, the last nibble first, in lower-case hexadecimal.
    static QString reverseName6(const std::array<uint8_t, 16>& bytes);

    // A name as compared: ASCII letters lower-cased (DNS ignores their case,
    // and only theirs), a trailing dot dropped.
    static QString foldedName(const QString& name);
    static bool sameName(const QString& a, const QString& b) {
        return foldedName(a) == foldedName(b);
    }
};
