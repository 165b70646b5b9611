// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Properties the DNS message reader keeps for any datagram, shared by the
// fuzz target and the test that replays its corpus.

#include "net/DnsMessage.h"
#include "platform/ControlCharacters.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DnsMessageCheckDetail {

inline bool cleanName(const QString& name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (isControlCharacter(c.unicode()))
            return false;
    }
    return true;
}

inline bool sameRecords(const std::vector<DnsRecord>& a, const std::vector<DnsRecord>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].target != b[i].target ||
            a[i].strings != b[i].strings || a[i].rdata != b[i].rdata)
            return false;
    }
    return true;
}

} // namespace DnsMessageCheckDetail

// Returns what went wrong, or nullptr when every property holds.
inline const char* CheckDnsMessage(const uint8_t* data, size_t size) {
    using namespace DnsMessageCheckDetail;
    // A copy of exactly the datagram's size, so a read past it is caught by
    // AddressSanitizer.
    const std::vector<uint8_t> exact(data, data + size);
    const std::optional<DnsMessage> m = DnsMessage::parse(exact.data(), exact.size());
    if (!m)
        return nullptr;
    if (size < 12)
        return "a message shorter than its header accepted";
    const std::vector<const std::vector<DnsRecord>*> sections = {&m->answers, &m->authorities,
                                                                 &m->additionals};
    if (m->questions.size() > DnsMessage::MaxRecordsPerSection)
        return "too many questions kept";
    size_t kept = 0;
    for (const DnsQuestion& q : m->questions) {
        if (!cleanName(q.name))
            return "a question name with a control character";
        if (q.klass & 0x8000)
            return "the QU bit left in the class";
    }
    for (const auto* records : sections) {
        if (records->size() > DnsMessage::MaxRecordsPerSection)
            return "too many records kept";
        for (const DnsRecord& r : *records) {
            if (!cleanName(r.name))
                return "a record name with a control character";
            if (r.klass & 0x8000)
                return "the cache flush bit left in the class";
            if ((r.type == DnsType::PTR || r.type == DnsType::SRV) && !cleanName(r.target))
                return "a target with a control character";
            if (r.type != DnsType::PTR && r.type != DnsType::SRV && !r.target.isEmpty())
                return "a target on a record of another type";
            for (const QByteArray& s : r.strings) {
                if (s.size() > 255)
                    return "a TXT string over 255 bytes";
                kept += size_t(s.size()) + 1;
            }
            kept += size_t(r.rdata.size());
        }
    }
    if (kept > DnsMessage::MaxKeptDataBytes)
        return "more data kept than a message may keep";
    // Bytes after the last record change nothing.
    std::vector<uint8_t> longer = exact;
    longer.push_back(0xC0);
    longer.push_back(0x0C);
    const std::optional<DnsMessage> again = DnsMessage::parse(longer.data(), longer.size());
    if (!again || again->questions.size() != m->questions.size() ||
        !sameRecords(again->answers, m->answers) ||
        !sameRecords(again->authorities, m->authorities) ||
        !sameRecords(again->additionals, m->additionals) ||
        again->droppedRecords != m->droppedRecords)
        return "bytes after the last record changed the message";
    // Every question the writer can write reads back as it was.
    for (const DnsQuestion& q : m->questions) {
        const QByteArray query = DnsMessage::query(m->id, q.name, q.type, q.unicastResponse);
        if (query.isEmpty())
            continue;
        const auto* b = reinterpret_cast<const uint8_t*>(query.constData());
        const std::optional<DnsMessage> back = DnsMessage::parse(b, size_t(query.size()));
        if (!back || back->questions.size() != 1 || back->questions[0].name != q.name ||
            back->questions[0].type != q.type ||
            back->questions[0].unicastResponse != q.unicastResponse || back->id != m->id)
            return "a question does not write back to itself";
    }
    return nullptr;
}
