// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RecentRanges.h"

#include "model/Ipv4Address.h"

#include <optional>

namespace RecentRanges {

namespace {
QString normalized(const QString& text) {
    const std::optional<Ipv4Address> address = Ipv4Address::fromDottedQuad(text.trimmed());
    return address ? address->toString() : QString();
}
} // namespace

QString entry(const QString& first, const QString& last) {
    const QString a = normalized(first);
    const QString b = normalized(last);
    if (a.isEmpty() || b.isEmpty())
        return QString();
    return a + u'-' + b;
}

bool split(const QString& text, QString* first, QString* last) {
    const QStringList parts = text.split(u'-');
    if (parts.size() != 2)
        return false;
    const QString a = normalized(parts[0]);
    const QString b = normalized(parts[1]);
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (first)
        *first = a;
    if (last)
        *last = b;
    return true;
}

QStringList remember(const QStringList& recent, const QString& newest) {
    QStringList out;
    QString a;
    QString b;
    if (split(newest, &a, &b))
        out << a + u'-' + b;
    for (const QString& e : recent) {
        if (out.size() >= MaxCount)
            break;
        if (!split(e, &a, &b))
            continue;
        const QString clean = a + u'-' + b;
        if (!out.contains(clean))
            out << clean;
    }
    return out;
}

} // namespace RecentRanges
