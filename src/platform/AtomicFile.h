#pragma once

#include <QByteArray>
#include <QString>

// Writes data to path through a temporary file beside it that is renamed over
// the old one, so a failed or interrupted write leaves the previous file whole.
// Returns false with the system's reason in errorText when it cannot.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* errorText = nullptr);
