// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSpinBox>

// A whole-number spin box that lets any number be typed: a value outside the
// range is brought to the nearer bound when the box is left, and text that is
// no number reads as the minimum.
class LenientSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit LenientSpinBox(QWidget* parent = nullptr);

    // Brings the typed text into force now, as leaving the box would.
    void commitText();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;

private:
    int interpreted(const QString& text) const;
};
