// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/EchoProbe.h"

#include "platform/ControlCharacters.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace {

// Error codes the probe reports, in the numbering its callers know.
constexpr int InvalidHostAddressError = 11018;
constexpr int HostNotFoundError = 11001;
constexpr int TryAgainError = 11002;
constexpr int NoRecoveryError = 11003;
constexpr int NoDataError = 11004;

int lookupErrorCode(int eai) {
    switch (eai) {
    case EAI_AGAIN:
        return TryAgainError;
    case EAI_FAIL:
        return NoRecoveryError;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return NoDataError;
#endif
    default:
        return HostNotFoundError;
    }
}

} // namespace

EchoProbe::EchoProbe() : EchoProbe(IcmpEcho::Preference::Auto) {}

EchoProbe::EchoProbe(IcmpEcho::Preference preference) : m_echo(std::make_unique<IcmpEcho>()) {
    if (!m_echo->open(preference))
        throw EchoProbeError(handleErrorMessage(m_echo->lastError()));
}

QString EchoProbe::handleErrorMessage(int error) {
    char buffer[256];
    QString message = QStringLiteral("Unable to get ping handle\n") +
                      QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
    // How to grant the right helps only when the right is what is missing.
    if (IcmpEcho::isMissingRight(error))
        message += QLatin1Char('\n') + IcmpEcho::grantHint();
    return message;
}

EchoProbe::~EchoProbe() = default;

const IcmpEcho& EchoProbe::Icmp() const {
    return *m_echo;
}

void EchoProbe::setAddress(const QString& address) {
    if (address == m_address)
        return;
    m_address = address;
    m_resolved = false;
}

std::optional<Ipv4Address> EchoProbe::numericAddress(const QString& text) {
    const std::optional<Ipv4Address> a = Ipv4Address::fromNumericName(text);
    // All ones is the probe's mark for "no address" (as inet_addr's failure
    // value once was), so that text goes to the resolver like a name.
    if (!a || *a == Ipv4Address(INADDR_NONE))
        return std::nullopt;
    return a;
}

bool EchoProbe::lookUp(const QString& text, uint32_t* address, QString* hostName, int* error) {
    const QByteArray bytes = text.toUtf8();
    // Numeric text is never looked up by name.
    if (const std::optional<Ipv4Address> numeric = numericAddress(text)) {
        *address = numeric->toNetworkOrder();
        *hostName = text;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const int rc =
        bytes.isEmpty() ? EAI_NONAME : getaddrinfo(bytes.constData(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        if (result)
            freeaddrinfo(result);
        *error = lookupErrorCode(rc);
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    *hostName = result->ai_canonname
                    ? blankControlCharacters(QString::fromUtf8(result->ai_canonname))
                    : text;
    freeaddrinfo(result);
    return true;
}

void EchoProbe::resolve() {
    if (!lookUp(m_address, &m_addr, &m_hostName, &m_lastError)) {
        m_addr = INADDR_NONE;
        if (OnDisplay)
            OnDisplay(*this, QStringLiteral("Unable to resolve ") + m_address);
        return;
    }
    in_addr a{};
    a.s_addr = m_addr;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    m_hostIP = QString::fromLatin1(dotted);
    m_resolved = true;
}

int EchoProbe::ping(std::stop_token stop) {
    m_lastError = 0;
    if (!m_resolved)
        resolve();
    if (!m_resolved || m_addr == INADDR_NONE) {
        m_lastError = InvalidHostAddressError;
        if (OnDisplay)
            OnDisplay(*this, QStringLiteral("Invalid host address"));
        return 0;
    }
    static const QByteArray payload(PayloadText);
    if (OnEchoRequest)
        OnEchoRequest(*this);
    std::atomic<bool> stopped{false};
    const std::stop_callback onStop(stop, [&stopped] { stopped = true; });
    const int count = m_echo->echo(m_addr, m_size, m_ttl, m_flags, m_timeout, payload, &stopped);
    m_lastError = m_echo->lastError();
    if (OnEchoReply)
        OnEchoReply(*this, count);
    return count;
}
