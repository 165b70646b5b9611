// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/AddressKey.h"

#include "core/ScanSnapshot.h"
#include "core/IpAddress.h"
#include "core/ResultsModel.h"

#include <optional>

namespace {

// Four fields of 0-255, one to three digits each without a leading zero,
// joined by "." and nothing else: exactly the texts IPNumToStr writes.
template <typename Char> std::optional<uint32_t> canonicalNumber(const Char* p, qsizetype size) {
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
        if (digits == 0 || value > 255 || (digits > 1 && p[start] == Char('0')))
            return std::nullopt;
        number = (number << 8) | value;
    }
    if (i != size)
        return std::nullopt;
    return number;
}

} // namespace

AddressKey AddressKey::of(const QString& text) {
    if (const std::optional<uint32_t> n = canonicalNumber(text.utf16(), text.size()))
        return ofNumber(*n);
    return AddressKey{TextRank, text};
}

AddressKey AddressKey::ofUtf8(const char* data, qsizetype size) {
    if (const std::optional<uint32_t> n = canonicalNumber(data, size))
        return ofNumber(*n);
    return AddressKey{TextRank, QString::fromUtf8(data, size)};
}

AddressKey AddressKey::ofHost(const ScanSnapshot& scan, size_t i) {
    if (scan.model) {
        if (const std::optional<uint32_t> n = scan.model->captionNumber(int(i)))
            return ofNumber(*n);
    }
    return of(scan.hostAddress(i));
}

QString AddressKey::toString() const {
    return isNumber() ? IPNumToStr(uint32_t(rank)) : text;
}

int AddressKey::numberUtf8(char (&out)[16]) const {
    if (!isNumber())
        return -1;
    return writeDottedQuad(uint32_t(rank), out);
}
