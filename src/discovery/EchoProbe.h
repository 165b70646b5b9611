// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Ipv4Address.h"
#include "core/KorvaneError.h"
#include "platform/IcmpEcho.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Raised when the echo engine cannot be created.
class EchoProbeError : public KorvaneError {
public:
    using KorvaneError::KorvaneError;
};

// One ICMP echo probe: send one echo request to Address and count the replies
// (0 or 1) that come back within Timeout. Created on the UI thread, used by
// exactly one worker thread.
class EchoProbe {
public:
    static constexpr const char* PayloadText = "Echo probe data from the network host scanner";

    // Throws EchoProbeError when no echo socket can be opened.
    EchoProbe();
    // Same, with a choice of socket kind (tests and measurements).
    explicit EchoProbe(IcmpEcho::Preference preference);
    ~EchoProbe();
    EchoProbe(const EchoProbe&) = delete;
    EchoProbe& operator=(const EchoProbe&) = delete;

    // Setting a text equal to the current one keeps its resolution.
    void setAddress(const QString& address);
    const QString& Address() const { return m_address; }
    int Size() const { return m_size; }
    void setSize(int v) { m_size = v; }
    int Timeout() const { return m_timeout; }
    void setTimeout(int v) { m_timeout = v; }
    int TTL() const { return m_ttl; }
    void setTTL(int v) { m_ttl = v; }
    int Flags() const { return m_flags; }
    void setFlags(int v) { m_flags = v; }

    const QString& HostName() const { return m_hostName; }
    const QString& HostIP() const { return m_hostIP; }
    int LastError() const { return m_lastError; }
    // The engine: its socket kind, identifier and last reply.
    const IcmpEcho& Icmp() const;

    std::function<void(EchoProbe& sender, const QString& msg)> OnDisplay;
    std::function<void(EchoProbe& sender)> OnEchoRequest;
    // count: the number of echo replies received (0 or 1).
    std::function<void(EchoProbe& sender, int count)> OnEchoReply;

    // Sends one echo and waits; returns the reply count. A stop request
    // ends the wait early (no reply).
    int ping(std::stop_token stop = {});

    // The message of the error raised when no echo socket opens: the
    // system's reason on its own line, then how to grant the right when the
    // right is what is missing.
    static QString handleErrorMessage(int error);

    // Resolves an address text as the probe does: numeric forms directly,
    // anything else through the system resolver (first IPv4 address). On
    // success *address (network order) and *hostName are set; on failure
    // *error gets the lookup's error code. Blocks for as long as the
    // resolver takes.
    static bool lookUp(const QString& text, uint32_t* address, QString* hostName, int* error);
    // The numeric part of that: the address of text in a form the system
    // resolver reads as a number (Ipv4Address::fromNumericName), all ones
    // aside; such text is never looked up by name.
    static std::optional<Ipv4Address> numericAddress(const QString& text);

private:
    void resolve();

    std::unique_ptr<IcmpEcho> m_echo;
    QString m_address;
    QString m_hostName;
    QString m_hostIP;
    uint32_t m_addr = 0xFFFFFFFFu; // network order; all ones when unresolved
    bool m_resolved = false;
    int m_size = 56;
    int m_timeout = 4000;
    int m_ttl = 64;
    int m_flags = 0;
    int m_lastError = 0;
};
