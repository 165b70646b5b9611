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

// Lenient conversion for keys: the value, or 256 when it is not a number.
int lenientField(const QString& field) {
    const QString t = field.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || t.isEmpty())
        return 256;
    if (v > 255)
        return 256;
    return static_cast<int>(v);
}

QString trimBlanksAndControls(const QString& s) {
    int b = 0;
    int e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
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

QString IPNumToStr(uint32_t n) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((n >> 24) & 255)
        .arg((n >> 16) & 255)
        .arg((n >> 8) & 255)
        .arg(n & 255);
}

QString IPSortKey(const QString& text) {
    QString s = trimBlanksAndControls(text);
    int octet[4] = {0, 0, 0, 0};
    int count = 0;
    while (!s.isEmpty() && count < 4) {
        const int dot = s.indexOf(u'.');
        const QString field = dot < 0 ? s : s.left(dot);
        const int v = lenientField(field);
        // Negative fields cannot be typed; a list file can hold them. They are no address.
        if (v > 255 || v < 0)
            return QString();
        octet[count++] = v;
        s = dot < 0 ? QString() : s.mid(dot + 1);
    }
    return QStringLiteral("%1.%2.%3.%4")
        .arg(octet[0], 3)
        .arg(octet[1], 3)
        .arg(octet[2], 3)
        .arg(octet[3], 3);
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

QString GetLocalHostAddress(const LocalHostLookups& lookups) {
    const QString name = lookups.hostName();
    if (name.isEmpty())
        return QString();
    QString addr = lookups.resolveFirstIPv4(name);
    if (addr.isEmpty())
        return QString();
    // Linux often maps its own name to a loopback address; the adapter's
    // address is what the user means by "this host".
    if (addr.startsWith(QLatin1String("127."))) {
        const QString adapter = lookups.firstNonLoopbackIPv4();
        if (!adapter.isEmpty())
            addr = adapter;
    }
    return addr;
}

QString GetLocalHostAddress() {
    return GetLocalHostAddress(LocalHostLookups{&HostAddress::localHostName,
                                                &HostAddress::resolveFirstIPv4,
                                                &HostAddress::firstNonLoopbackIPv4});
}
