// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary text to the port list parser and compares its list with a
// plain reading of the same rules over the raw bytes (slow, but obviously
// right): any byte that is not an ASCII digit separates, so the UTF-8 decoding
// of the input cannot change the result.
#include "model/PortList.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr long MaxPort = 65535;

// Value of a digit run, or -1 above the port space.
long valueOf(const std::string& digits) {
    long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > MaxPort)
            return -1;
    }
    return v;
}

struct Reference {
    std::vector<std::string> out;
    // Texts of the single entries, and the values that have an entry. A range
    // member's text is the plain decimal form of its value.
    std::set<std::string> singles;
    std::vector<bool> values = std::vector<bool>(MaxPort + 1);
    std::vector<bool> rangeMembers = std::vector<bool>(MaxPort + 1);

    static bool plain(const std::string& d) { return d.size() == 1 || d[0] != '0'; }

    void single(const std::string& d) {
        const long v = valueOf(d);
        if (v < 0 || singles.count(d) || (plain(d) && rangeMembers[size_t(v)]))
            return;
        out.push_back(d);
        singles.insert(d);
        values[size_t(v)] = true;
    }
    void range(const std::string& from, const std::string& to) {
        long a = valueOf(from);
        long b = valueOf(to);
        if (a < 0 && b < 0)
            return;
        if (a < 0)
            a = MaxPort;
        if (b < 0)
            b = MaxPort;
        if (a > b)
            std::swap(a, b);
        out.reserve(out.size() + size_t(b - a + 1));
        for (long v = a; v <= b; ++v) {
            if (values[size_t(v)])
                continue;
            out.push_back(std::to_string(v));
            values[size_t(v)] = true;
            rangeMembers[size_t(v)] = true;
        }
    }
};

std::vector<std::string> referenceParse(const uint8_t* data, size_t size) {
    Reference ref;
    std::string current, rangeStart;
    bool pending = false;
    auto finish = [&] {
        if (pending)
            ref.range(rangeStart, current);
        else
            ref.single(current);
        current.clear();
        pending = false;
    };
    for (size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c >= '0' && c <= '9')
            current += c;
        else if (current.empty())
            continue;
        else if (c == '-') {
            rangeStart = current;
            pending = true;
            current.clear();
        } else
            finish();
    }
    if (!current.empty())
        finish();
    return std::move(ref.out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The options file keeps at most 2047 characters of the setting.
    if (size > 2047)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList dropped;
    const QStringList ports = parsePortList(text, &dropped);
    // Without the left-out list the result is the same (checked where it is
    // cheap: a full range costs a moment under the sanitizers).
    if (ports.size() <= 4096 && parsePortList(text) != ports)
        std::abort();
    const std::vector<std::string> expected = referenceParse(data, size);
    if (size_t(ports.size()) != expected.size())
        std::abort();
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const std::string& e = expected[size_t(i)];
        if (ports[i] != QLatin1String(e.data(), qsizetype(e.size())))
            std::abort();
        const int v = portEntryValue(ports[i]);
        if (v < 0 || v > MaxPort)
            std::abort();
    }
    // Every left-out text names numbers, at least one of them past the port space.
    for (const QString& d : dropped) {
        bool above = false;
        for (const QString& part : d.split(QLatin1Char('-'))) {
            if (part.isEmpty())
                std::abort();
            for (QChar c : part)
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    std::abort();
            above = above || valueOf(part.toStdString()) < 0;
        }
        if (!above)
            std::abort();
    }
    return 0;
}
