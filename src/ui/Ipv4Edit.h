// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QString>

#include <array>

class QLabel;
class OctetEdit;

// Address entry control: four octet fields "inRIP1".."inRIP4" separated by
// dots on a sunken white panel. The address lives only in the fields' texts.
class Ipv4Edit : public QFrame {
    Q_OBJECT
public:
    explicit Ipv4Edit(QWidget* parent = nullptr);

    // Read: the field's text as a decimal integer, ConvertError otherwise.
    // Write: values above 255 become 255.
    int IP1Sec() const { return ipSec(1); }
    int IP2Sec() const { return ipSec(2); }
    int IP3Sec() const { return ipSec(3); }
    int IP4Sec() const { return ipSec(4); }
    void setIP1Sec(int v) { setIpSec(1, v); }
    void setIP2Sec(int v) { setIpSec(2, v); }
    void setIP3Sec(int v) { setIpSec(3, v); }
    void setIP4Sec(int v) { setIpSec(4, v); }
    int ipSec(int n) const;
    void setIpSec(int n, int value);

    // The four texts joined by ".", exactly as they stand.
    QString IPString() const;
    // Sets the octets from dotted text; missing parts give 0. Throws
    // ConvertError for a part that is not a number, leaving the fields as they were.
    void setIPString(const QString& text);

    bool WholeEnabled() const { return isEnabled(); }
    void setWholeEnabled(bool on);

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
