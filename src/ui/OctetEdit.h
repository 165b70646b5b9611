// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

class Ipv4Edit;

// One octet field of the address control, "octet1".."octet4". It knows its
// number (1..4) and asks its owning Ipv4Edit to move the focus or set octets.
class OctetEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit OctetEdit(Ipv4Edit* owner, int number);

    int number() const { return m_number; }
    // Empty or blank (counted as 0), or a decimal integer not above 255.
    static bool isValidOctetText(const QString& text);
    bool hasValidText() const { return isValidOctetText(text()); }
    // Runs the paste rule: a whole dotted address (blanks around it allowed)
    // sets all four octets; otherwise only text whose first three characters
    // read as 0..255 is pasted, and only when the field still holds an octet.
    void checkedPaste(const QString& clipboardText);

signals:
    void beeped();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void beep();
    // Whether typing (or pasting) these characters at the caret leaves an octet.
    bool takes(const QString& typed) const;
    // After a third digit typed at the end: on to the next field.
    void advanceIfFull();
    // The separator: to the next field, its text selected for replacing.
    void stepToNext();
    // Left/Backspace at the start, Right at the end: the caret crosses into
    // the neighbouring field, as it would cross a dot in one line of text.
    void crossTo(int n);

    Ipv4Edit* m_owner;
    int m_number;
    // Focus came from the automatic advance and nothing has been typed since.
    bool m_enteredByAdvance = false;
    // Focus came with a mouse press: the click selects the field once released.
    bool m_selectOnRelease = false;
};
