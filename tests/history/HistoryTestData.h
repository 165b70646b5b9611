// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Scans written short for the history's tests: "1=aa-bb,3" is 10.0.0.1
// alive with MAC aa-bb and 10.0.0.3 alive; "!5" is 10.0.0.5 listed dead.
// A text with a dot or a colon is taken as written: "2001:db8::1=aa".

#include "history/HistoryStore.h"
#include "model/ScanSnapshot.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>

namespace historytest {

inline QString address(const QString& n) {
    return n.contains(u'.') || n.contains(u':') ? n : QStringLiteral("10.0.0.") + n;
}

inline HostSnapshot host(const QString& item) {
    HostSnapshot h;
    QString s = item.trimmed();
    h.alive = !s.startsWith(u'!');
    if (!h.alive)
        s.remove(0, 1);
    const qsizetype eq = s.indexOf(u'=');
    h.address = address(eq < 0 ? s : s.left(eq));
    if (eq >= 0)
        h.mac = s.mid(eq + 1);
    h.hostName = QStringLiteral("host-") + h.address.section(u'.', 3);
    return h;
}

inline QDateTime when(int minute) {
    return QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minute);
}

inline ScanSnapshot scan(const QStringList& targets, const QString& hosts, int minute = 0) {
    ScanSnapshot s;
    s.started = when(minute);
    s.finished = when(minute).addSecs(20);
    s.targets = targets;
    s.settings = QStringLiteral("Timeout=1000\nPorts=80");
    for (const QString& item : hosts.split(u',', Qt::SkipEmptyParts))
        s.hosts.push_back(host(item));
    return s;
}

inline void sortByAddress(QStringList& items) {
    std::sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return a.mid(1) < b.mid(1) || (a.mid(1) == b.mid(1) && a < b);
    });
}

// The changes as a sorted text: "+10.0.0.3 -10.0.0.2 ~10.0.0.1(aa)".
inline QString describe(const ScanChanges& c) {
    QStringList out;
    for (auto it = c.changes.cbegin(); it != c.changes.cend(); ++it) {
        switch (it.value()) {
        case HostChange::New:
            out << u'+' + it.key();
            break;
        case HostChange::Gone:
            out << u'-' + it.key();
            break;
        case HostChange::Changed:
            out << u'~' + it.key() + u'(' + c.previousMac.value(it.key()) + u')';
            break;
        case HostChange::None:
            out << u'?' + it.key();
            break;
        }
    }
    sortByAddress(out);
    return out.join(u' ');
}

// A save's or comparison's result: "first " before the changes of a scan
// that had no previous one, or the error.
inline QString describe(const Result<ScanChanges>& result) {
    if (const Error* e = result ? nullptr : &result.error())
        return QStringLiteral("error: ") + e->message;
    const ScanChanges& c = result.value();
    return (c.hasPrevious ? QString() : QStringLiteral("first ")) + describe(c);
}

// The expected text with short addresses: "+3 -2 ~1(aa)".
inline QString expected(const QString& shortText) {
    QStringList out;
    for (const QString& item : shortText.split(u' ', Qt::SkipEmptyParts)) {
        const QChar sign = item.front();
        QString rest = item.mid(1);
        const qsizetype paren = rest.indexOf(u'(');
        const QString tail = paren < 0 ? QString() : rest.mid(paren);
        out << sign + address(paren < 0 ? rest : rest.left(paren)) + tail;
    }
    sortByAddress(out);
    return out.join(u' ');
}

} // namespace historytest
