// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

// The program's one error type: carries the text the user is shown.
class KorvaneError : public std::exception {
public:
    explicit KorvaneError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text that should have been an integer was not.
class ConvertError : public KorvaneError {
public:
    explicit ConvertError(const QString& text)
        : KorvaneError(QStringLiteral("'%1' is not a valid integer value").arg(text)) {}
};
