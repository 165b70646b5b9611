// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/AddressKey.h"

#include "model/ResultsModel.h"
#include "model/ScanSnapshot.h"

#include <cstring>

AddressKey AddressKey::ofAddress(const IpAddress& address) {
    if (address.isIpv4())
        return ofAddress(address.ipv4());
    return AddressKey{Ipv6Rank, address.toString(), address.ipv6().bytes()};
}

AddressKey AddressKey::of(const QString& text) {
    if (const std::optional<IpAddress> a = IpAddress::fromCanonical(text)) {
        if (a->isIpv4())
            return ofAddress(a->ipv4());
        // The text is the address's own: kept, not written anew.
        return AddressKey{Ipv6Rank, text, a->ipv6().bytes()};
    }
    return AddressKey{TextRank, text, {}};
}

AddressKey AddressKey::ofUtf8(const char* data, qsizetype size) {
    if (const std::optional<Ipv4Address> a = Ipv4Address::fromCanonicalUtf8(data, size))
        return ofAddress(*a);
    QString text = QString::fromUtf8(data, size);
    if (data && std::memchr(data, ':', size_t(size)))
        return of(text);
    return AddressKey{TextRank, std::move(text), {}};
}

AddressKey AddressKey::ofHost(const ScanSnapshot& scan, size_t i) {
    if (scan.model) {
        if (const std::optional<IpAddress> a = scan.model->captionAddress(int(i))) {
            if (a->isIpv4())
                return ofAddress(a->ipv4());
            // The caption is the address's text as it writes it.
            return AddressKey{Ipv6Rank, scan.model->caption(int(i)), a->ipv6().bytes()};
        }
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
