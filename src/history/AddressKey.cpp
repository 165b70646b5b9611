// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/AddressKey.h"

#include "model/IpAddress.h"
#include "model/ResultsModel.h"
#include "model/ScanSnapshot.h"

AddressKey AddressKey::of(const QString& text) {
    if (const std::optional<Ipv4Address> a = Ipv4Address::fromCanonical(text))
        return ofAddress(*a);
    return AddressKey{TextRank, text};
}

AddressKey AddressKey::ofUtf8(const char* data, qsizetype size) {
    if (const std::optional<Ipv4Address> a = Ipv4Address::fromCanonicalUtf8(data, size))
        return ofAddress(*a);
    return AddressKey{TextRank, QString::fromUtf8(data, size)};
}

AddressKey AddressKey::ofHost(const ScanSnapshot& scan, size_t i) {
    if (scan.model) {
        if (const std::optional<Ipv4Address> a = scan.model->captionNumber(int(i)))
            return ofAddress(*a);
    }
    return of(scan.hostAddress(i));
}

QString AddressKey::toString() const {
    return isNumber() ? address().toString() : text;
}

int AddressKey::numberUtf8(char (&out)[16]) const {
    if (!isNumber())
        return -1;
    return address().writeDottedQuad(out);
}
