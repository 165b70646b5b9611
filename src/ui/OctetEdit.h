#pragma once

#include <QLineEdit>

class Ipv4Edit;

// One octet field of the address control. It knows its number (1..4) from the
// last character of its object name and asks its owning Ipv4Edit to move the
// focus or set octets.
class OctetEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit OctetEdit(Ipv4Edit* owner, int number);

    int number() const;
    // Empty or blank (counted as 0), or a decimal integer not above 255.
    static bool isValidOctetText(const QString& text);
    bool hasValidText() const { return isValidOctetText(text()); }
    // Runs the paste rule: a whole dotted address (blanks around it allowed)
    // sets all four octets; otherwise only text whose first three characters
    // read as 0..255 is pasted.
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
    void onTextEdited(const QString& text);
    bool moveRight();
    bool moveLeft();

    Ipv4Edit* m_owner;
    // Focus came from the automatic advance and nothing has been typed since.
    bool m_enteredByAdvance = false;
};
