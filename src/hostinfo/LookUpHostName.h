#pragma once

#include <QString>

// Shown for an address that has no registered name.
inline const QString UnknownHostName = QStringLiteral(u"[不知]");

// The name the system resolver has registered for a dotted address (parsed as
// inet_addr() does), its control characters blanked, or UnknownHostName.
// Blocking; callable from any thread.
QString LookUpHostName(const QString& address);
