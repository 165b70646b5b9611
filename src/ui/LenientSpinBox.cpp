// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/LenientSpinBox.h"

#include <QLineEdit>

#include <algorithm>

LenientSpinBox::LenientSpinBox(QWidget* parent) : QSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setKeyboardTracking(false);
}

void LenientSpinBox::commitText() {
    interpretText();
}

int LenientSpinBox::interpreted(const QString& text) const {
    const QString t = text.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok) {
        // A run of digits too long for any integer is still "too large".
        const bool digits =
            !t.isEmpty() && std::all_of(t.begin() + (t.startsWith(u'-') ? 1 : 0), t.end(),
                                        [](QChar c) { return c.isDigit(); });
        if (digits && t.size() > 1)
            return t.startsWith(u'-') ? minimum() : maximum();
        return minimum();
    }
    return static_cast<int>(std::clamp<qlonglong>(v, minimum(), maximum()));
}

QValidator::State LenientSpinBox::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    const QString t = input.trimmed();
    if (t.isEmpty() || t == QStringLiteral("-"))
        return QValidator::Intermediate;
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].isDigit() && !(i == 0 && t[i] == u'-'))
            return QValidator::Invalid;
    }
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    return ok && v >= minimum() && v <= maximum() ? QValidator::Acceptable
                                                  : QValidator::Intermediate;
}

void LenientSpinBox::fixup(QString& input) const {
    input = QString::number(interpreted(input));
}

int LenientSpinBox::valueFromText(const QString& text) const {
    return interpreted(text);
}
