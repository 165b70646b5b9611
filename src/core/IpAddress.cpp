// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/IpAddress.h"

#include "core/KorvaneError.h"
#include "platform/HostAddress.h"

namespace {

// Whole decimal number with an optional sign and surrounding blanks, as the
// strict conversion of a typed field accepts; anything else is an error.
int64_t strictInteger(const QString& field) {
    const QString t = field.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || t.isEmpty() || v < INT32_MIN || v > INT32_MAX)
        throw ConvertError(field);
    return v;
}

// Lenient conversion of one key field, without allocating: the value of an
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

} // namespace

uint32_t IPStrToNum(const QString& text) {
    QString s = text;
    uint32_t result = 0;
    for (int shift : {24, 16, 8}) {
        const int dot = s.indexOf(u'.');
        const QString field = dot < 0 ? QString() : s.left(dot);
        result += static_cast<uint32_t>(strictInteger(field)) << shift;
        if (dot >= 0)
            s.remove(0, dot + 1);
    }
    result += static_cast<uint32_t>(strictInteger(s));
    return result;
}

// Written out by hand: the sweeps and the results list make this text for
// every address, and four passes over a format string cost more than the rest.
int writeDottedQuad(uint32_t n, char (&text)[16]) {
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned field = (n >> shift) & 0xFF;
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

QString IPNumToStr(uint32_t n) {
    char text[16];
    const int length = writeDottedQuad(n, text);
    return QString::fromLatin1(text, length);
}

QString IPRangeToStr(uint32_t first, uint32_t last) {
    return IPNumToStr(first) + u'-' + IPNumToStr(last);
}

int64_t IPSortValue(const QString& text) {
    // Blanks and control characters around the text do not count.
    QStringView s(text);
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

QString IPSortKey(const QString& text) {
    const int64_t v = IPSortValue(text);
    if (v < 0)
        return QString();
    return QStringLiteral("%1.%2.%3.%4")
        .arg((v >> 24) & 255, 3)
        .arg((v >> 16) & 255, 3)
        .arg((v >> 8) & 255, 3)
        .arg(v & 255, 3);
}

int CompareIPSortKeys(const QString& a, const QString& b) {
    // Keys hold only blanks, digits and dots at fixed places, so the plain
    // character order is the collation order.
    return QString::compare(a, b, Qt::CaseSensitive);
}

IPRange OrderStartEnd(const QString& startText, const QString& endText) {
    const QString kS = IPSortKey(startText);
    const QString kE = IPSortKey(endText);
    IPRange r;
    if (CompareIPSortKeys(kS, kE) < 0) {
        r.first = IPStrToNum(startText);
        r.last = IPStrToNum(endText);
    } else {
        r.first = IPStrToNum(endText);
        r.last = IPStrToNum(startText);
    }
    return r;
}

std::optional<uint32_t> ParseDottedQuad(const QString& text) {
    uint32_t value = 0;
    int fields = 0;
    int digits = 0;
    int field = 0;
    for (QChar c : text) {
        if (c == u'.') {
            if (digits == 0 || fields == 3)
                return std::nullopt;
            value = value << 8 | uint32_t(field);
            ++fields;
            digits = 0;
            field = 0;
        } else if (c >= u'0' && c <= u'9') {
            if (++digits > 3)
                return std::nullopt;
            field = field * 10 + (c.unicode() - u'0');
            if (field > 255)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (fields != 3 || digits == 0)
        return std::nullopt;
    return value << 8 | uint32_t(field);
}

void CheckScanRangeSize(const IPRange& range) {
    if (range.size() <= MaxScanRangeSize)
        return;
    throw KorvaneError(QStringLiteral("The range %1 - %2 holds %3 addresses; a scan takes at "
                                      "most %4 (a /8)")
                           .arg(IPNumToStr(range.first), IPNumToStr(range.last))
                           .arg(range.size())
                           .arg(MaxScanRangeSize));
}

QString GetLocalHostAddress(const LocalHostLookups& lookups) {
    const QString name = lookups.hostName();
    const QString addr = name.isEmpty() ? QString() : lookups.resolveFirstIPv4(name);
    // Linux often maps its own name to a loopback address, and containers and
    // fresh installs often do not know their own name at all; the adapter's
    // address is then what the user means by "this host".
    if (addr.isEmpty() || addr.startsWith(QLatin1String("127."))) {
        const QString adapter = lookups.firstNonLoopbackIPv4();
        if (!adapter.isEmpty())
            return adapter;
    }
    return addr;
}

QString GetLocalHostAddress() {
    return GetLocalHostAddress(LocalHostLookups{&HostAddress::localHostName,
                                                &HostAddress::resolveFirstIPv4,
                                                &HostAddress::firstNonLoopbackIPv4});
}
