#include "ports/PortList.h"

#include <QSet>

#include <bitset>
#include <memory>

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

class Parser {
public:
    explicit Parser(QStringList* dropped) : m_dropped(dropped) {}

    void single(const QString& digits) {
        const int v = digitsValue(digits);
        if (v < 0) {
            drop(digits);
            return;
        }
        if (m_texts.contains(digits))
            return;
        m_texts.insert(digits);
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
        for (int v = a; v <= b; ++v) {
            if (m_values.test(size_t(v)))
                continue;
            const QString t = QString::number(v);
            m_values.set(size_t(v));
            m_texts.insert(t);
            m_out.append(t);
        }
    }

    QStringList take() { return std::move(m_out); }

private:
    void drop(const QString& t) {
        if (m_dropped)
            m_dropped->append(t);
    }

    QStringList* m_dropped;
    QStringList m_out;
    QSet<QString> m_texts;
    std::bitset<MaxPort + 1> m_values;
};

} // namespace

QStringList ParsePortList(const QString& text, QStringList* dropped) {
    auto parser = std::make_unique<Parser>(dropped);
    QString current;
    QString rangeStart;
    bool rangePending = false;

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
    return parser->take();
}

int PortEntryValue(const QString& entry) {
    if (entry.isEmpty())
        return -1;
    for (QChar c : entry)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return digitsValue(entry);
}
