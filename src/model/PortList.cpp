// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/PortList.h"

#include <QSet>

#include <bitset>
#include <memory>
#include <utility>

namespace {

constexpr int MaxPort = 65535;

// Value of a digit run, or -1 when it lies above the port space. Leading zeros
// do not count towards the length, so 0000080 is 80.
int digitsValue(const QString& digits) {
    int value = 0;
    for (QChar c : digits) {
        value = value * 10 + (c.unicode() - '0');
        if (value > MaxPort)
            return -1;
    }
    return value;
}

// Plain decimal text of a port number (QString::number costs several times more).
QString decimal(int v) {
    QChar buf[5];
    int at = 5;
    do {
        buf[--at] = QChar(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    return QString(buf + at, 5 - at);
}

// The characters that separate entries without being left out of them.
bool isSeparator(QChar c) {
    return c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('-') || c.isSpace();
}

class Parser {
public:
    Parser(QStringList* dropped, QStringList* leftOut) : m_dropped(dropped), m_leftOut(leftOut) {}

    void single(const QString& digits) {
        const int v = digitsValue(digits);
        if (v < 0) {
            drop(digits);
            return;
        }
        // Texts in plain decimal form are tracked by value, which also covers
        // range members; only texts with leading zeros need a set of their own.
        const bool plain = digits.size() == 1 || digits.front() != QLatin1Char('0');
        if (plain) {
            if (m_plainTexts.test(size_t(v)))
                return;
            m_plainTexts.set(size_t(v));
        } else {
            if (m_zeroPadded.contains(digits))
                return;
            m_zeroPadded.insert(digits);
        }
        m_values.set(size_t(v));
        m_out.append(digits);
    }

    void range(const QString& fromDigits, const QString& toDigits) {
        int a = digitsValue(fromDigits);
        int b = digitsValue(toDigits);
        // A range reaching past the port space keeps its members that are
        // ports; the numbers above 65535 are reported once, as the end text.
        if (a < 0 && b < 0) {
            drop(fromDigits + QLatin1Char('-') + toDigits);
            return;
        }
        if (a < 0 || b < 0) {
            drop(a < 0 ? fromDigits : toDigits);
            (a < 0 ? a : b) = MaxPort;
        }
        if (a > b)
            std::swap(a, b);
        m_out.reserve(m_out.size() + (b - a + 1));
        for (int v = a; v <= b; ++v) {
            if (m_values.test(size_t(v)))
                continue;
            m_values.set(size_t(v));
            m_plainTexts.set(size_t(v));
            m_out.append(decimal(v));
        }
    }

    QStringList take() { return std::move(m_out); }

private:
    void drop(const QString& t) {
        if (m_dropped)
            m_dropped->append(t);
        if (m_leftOut)
            m_leftOut->append(t);
    }

    QStringList* m_dropped;
    QStringList* m_leftOut;
    QStringList m_out;
    // Values of all entries (the range members' duplicate test).
    std::bitset<MaxPort + 1> m_values;
    // Values whose plain decimal text is an entry (the single entries' test).
    std::bitset<MaxPort + 1> m_plainTexts;
    QSet<QString> m_zeroPadded;
};

QStringList parse(const QString& text, QStringList* dropped, QStringList* leftOut) {
    auto parser = std::make_unique<Parser>(dropped, leftOut);
    QString current;
    QString rangeStart;
    bool rangePending = false;
    // A run of characters that are no part of any entry, as typed.
    QString junk;
    auto endJunk = [&] {
        if (!junk.isEmpty())
            leftOut->append(std::exchange(junk, QString()));
    };

    auto finish = [&] {
        if (rangePending)
            parser->range(rangeStart, current);
        else
            parser->single(current);
        current.clear();
        rangeStart.clear();
        rangePending = false;
    };

    for (QChar c : text) {
        if (leftOut) {
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            if (digit || isSeparator(c))
                endJunk();
            else
                junk.append(c);
        }
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            current.append(c);
        } else if (current.isEmpty()) {
            continue;
        } else if (c == QLatin1Char('-')) {
            // A second range start replaces the first: "21-25-30" is 25..30.
            rangeStart = current;
            rangePending = true;
            current.clear();
        } else {
            finish();
        }
    }
    if (!current.isEmpty())
        finish();
    if (leftOut)
        endJunk();
    return parser->take();
}

} // namespace

QStringList parsePortList(const QString& text, QStringList* dropped) {
    return parse(text, dropped, nullptr);
}

QStringList portListLeftOut(const QString& text) {
    QStringList leftOut;
    parse(text, nullptr, &leftOut);
    return leftOut;
}

int portEntryValue(const QString& entry) {
    if (entry.isEmpty())
        return -1;
    for (QChar c : entry)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return digitsValue(entry);
}
