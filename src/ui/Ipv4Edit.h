// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QFrame>
#include <QString>

#include <array>

class QLabel;
class OctetEdit;

// Address entry control: four octet fields "octet1".."octet4" separated by
// dots on a sunken white panel. The address lives only in the fields' texts.
// Disabling it disables its fields with it.
class Ipv4Edit : public QFrame {
    Q_OBJECT
public:
    explicit Ipv4Edit(QWidget* parent = nullptr);

    // Octet n (1..4). Read: the field's text as a decimal integer; fails
    // (EINVAL) otherwise. Write: values above 255 become 255.
    Result<int> octet(int n) const;
    void setOctet(int n, int value);

    // The four texts joined by ".", exactly as they stand.
    QString address() const;
    // Sets the octets from dotted text; missing parts give 0. Fails (EINVAL)
    // for a part that is not a number, leaving the fields as they were.
    Result<void> setAddress(const QString& text);

    OctetEdit* field(int n) const { return m_fields[n - 1]; }
    QLabel* dot(int i) const { return m_dots[i - 1]; }
    // Gives the focus to field n when it can take it; false otherwise.
    bool focusField(int n);

    // 120 x 20, or taller when the fields' font needs it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A refused key or an invalid move.
    void beeped();
    // A field's text changed (by typing, paste or the setters).
    void changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Tab and Shift+Tab leave the control as a whole, like any one edit;
    // the dot, the arrows and Backspace move between its fields.
    bool focusNextPrevChild(bool next) override;

private:
    void placeChildren();

    std::array<OctetEdit*, 4> m_fields{};
    std::array<QLabel*, 3> m_dots{};
};
