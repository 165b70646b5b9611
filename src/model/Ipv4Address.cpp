// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Ipv4Address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>

namespace {

// Whole decimal number with an optional sign and surrounding blanks, as the
// typed conversion of a field accepts; anything else is an error.
Result<int64_t> strictInteger(const QString& field) {
    const QString t = field.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || t.isEmpty() || v < INT32_MIN || v > INT32_MAX)
        return Ipv4Address::notAnInteger(field);
    return int64_t(v);
}

// Lenient conversion of one sort field, without allocating: the value of an
// optionally signed decimal number between blanks, or 256 when it is none.
// Negative fields cannot be typed; a list file can hold them, and they make
// the text no address, like values above 255.
int lenientField(QStringView field) {
    field = field.trimmed();
    if (field.isEmpty())
        return 256;
    bool negative = false;
    if (field.front() == u'+' || field.front() == u'-') {
        negative = field.front() == u'-';
        field = field.mid(1);
        if (field.isEmpty())
            return 256;
    }
    int v = 0;
    for (QChar c : field) {
        if (c < u'0' || c > u'9')
            return 256;
        v = v * 10 + (c.unicode() - u'0');
        if (v > 255)
            return 256;
    }
    return negative && v != 0 ? -1 : v;
}

// Four fields of 0-255 of one to three ASCII digits joined by "."; with
// canonical, a field of more than one digit may not start with 0.
template <typename Char>
std::optional<Ipv4Address> dottedQuad(const Char* p, qsizetype size, bool canonical) {
    uint32_t number = 0;
    qsizetype i = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (i >= size || p[i] != Char('.'))
                return std::nullopt;
            ++i;
        }
        const qsizetype start = i;
        uint32_t value = 0;
        while (i < size && i - start < 3 && p[i] >= Char('0') && p[i] <= Char('9')) {
            value = value * 10 + uint32_t(p[i] - Char('0'));
            ++i;
        }
        const qsizetype digits = i - start;
        if (digits == 0 || value > 255 || (canonical && digits > 1 && p[start] == Char('0')))
            return std::nullopt;
        number = (number << 8) | value;
    }
    if (i != size)
        return std::nullopt;
    return Ipv4Address(number);
}

} // namespace

Ipv4Address Ipv4Address::fromNetworkOrder(uint32_t networkOrder) {
    return Ipv4Address(ntohl(networkOrder));
}

uint32_t Ipv4Address::toNetworkOrder() const {
    return htonl(m_value);
}

std::optional<Ipv4Address> Ipv4Address::fromDottedQuad(QStringView text) {
    return dottedQuad(text.utf16(), text.size(), false);
}

std::optional<Ipv4Address> Ipv4Address::fromCanonical(QStringView text) {
    return dottedQuad(text.utf16(), text.size(), true);
}

std::optional<Ipv4Address> Ipv4Address::fromCanonicalUtf8(const char* data, qsizetype size) {
    return dottedQuad(data, size, true);
}

Unexpected Ipv4Address::notAnInteger(const QString& text) {
    return failure(QStringLiteral("'%1' is not a valid integer value").arg(text), EINVAL);
}

Result<Ipv4Address> Ipv4Address::fromTypedText(const QString& text) {
    QString s = text;
    uint32_t result = 0;
    for (int shift : {24, 16, 8}) {
        const qsizetype dot = s.indexOf(u'.');
        const QString field = dot < 0 ? QString() : s.left(dot);
        const Result<int64_t> value = strictInteger(field);
        if (!value)
            return Unexpected(value.error());
        result += static_cast<uint32_t>(*value) << shift;
        if (dot >= 0)
            s.remove(0, dot + 1);
    }
    const Result<int64_t> value = strictInteger(s);
    if (!value)
        return Unexpected(value.error());
    result += static_cast<uint32_t>(*value);
    return Ipv4Address(result);
}

std::optional<Ipv4Address> Ipv4Address::fromNumericName(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    in_addr parsed{};
    if (::inet_aton(text.toUtf8().constData(), &parsed) == 0)
        return std::nullopt;
    return fromNetworkOrder(parsed.s_addr);
}

int64_t Ipv4Address::sortValue(QStringView s) {
    // Blanks and control characters around the text do not count.
    while (!s.isEmpty() && s.front().unicode() <= 32)
        s = s.mid(1);
    while (!s.isEmpty() && s.back().unicode() <= 32)
        s.chop(1);
    uint32_t value = 0;
    int count = 0;
    while (!s.isEmpty() && count < 4) {
        const qsizetype dot = s.indexOf(u'.');
        const int v = lenientField(dot < 0 ? s : s.left(dot));
        if (v > 255 || v < 0)
            return -1;
        value |= uint32_t(v) << (8 * (3 - count));
        ++count;
        s = dot < 0 ? QStringView() : s.mid(dot + 1);
    }
    return value;
}

QString Ipv4Address::sortKey(const QString& text) {
    const int64_t v = sortValue(text);
    if (v < 0)
        return QString();
    return QStringLiteral("%1.%2.%3.%4")
        .arg((v >> 24) & 255, 3)
        .arg((v >> 16) & 255, 3)
        .arg((v >> 8) & 255, 3)
        .arg(v & 255, 3);
}

// Written out by hand: the sweeps and the results list make this text for
// every address, and four passes over a format string cost more than the rest.
int Ipv4Address::writeDottedQuad(char (&text)[16]) const {
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned field = (m_value >> shift) & 0xFF;
        if (field >= 100)
            text[length++] = char('0' + field / 100);
        if (field >= 10)
            text[length++] = char('0' + field / 10 % 10);
        text[length++] = char('0' + field % 10);
        if (shift)
            text[length++] = '.';
    }
    return length;
}

QString Ipv4Address::toString() const {
    char text[16];
    const int length = writeDottedQuad(text);
    return QString::fromLatin1(text, length);
}
