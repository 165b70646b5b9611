// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/OctetEdit.h"

#include "model/Ipv4Address.h"
#include "ui/Ipv4Edit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QStringList>

namespace {
// Period, keypad decimal point and Space: the keys typed between octets.
bool isSeparatorKey(const QKeyEvent* e) {
    const int key = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    return key == Qt::Key_Period || key == Qt::Key_Space ||
           (keypad && (key == Qt::Key_Comma || key == Qt::Key_Period));
}

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// Keys with no meaning in an octet: Up/Down, paging, Insert (overwrite
// would undo the 255 check), letters, system keys, the keypad's operators
// and F-keys. Home, End, Left, Right and Delete edit as in any line edit.
bool isRefusedKey(const QKeyEvent* e) {
    const int key = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Select:
    case Qt::Key_Print:
    case Qt::Key_Execute:
    case Qt::Key_SysReq:
    case Qt::Key_Insert:
    case Qt::Key_Help:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Menu:
    case Qt::Key_Sleep:
        return true;
    default:
        break;
    }
    if (keypad && (key == Qt::Key_Asterisk || key == Qt::Key_Plus || key == Qt::Key_Minus ||
                   key == Qt::Key_Slash))
        return true;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F15)
        return true;
    // Letter keys, except when they are the editing shortcuts (copy, paste...).
    return key >= Qt::Key_A && key <= Qt::Key_Z && !(e->modifiers() & Qt::ControlModifier);
}

// Blanks, punctuation and letters never reach the text.
bool isFilteredChar(QChar c) {
    const ushort u = c.unicode();
    return (u >= 32 && u <= 47) || (u >= 58 && u <= 126);
}
} // namespace

OctetEdit::OctetEdit(Ipv4Edit* owner, int number)
    : QLineEdit(owner), m_owner(owner), m_number(number) {
    setObjectName(QStringLiteral("octet%1").arg(number));
    setFrame(false);
    setMaxLength(3);
    setText(QStringLiteral("0"));
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setTextMargins(0, 0, 0, 0);
    QFont f(QStringLiteral("Verdana"));
    f.setPointSize(9);
    setFont(f);
    // Every edit (typed, pasted, dropped) must leave an octet: a number above
    // 255 is refused as it is typed, never corrected later into another one.
    // Leading zeros stay as typed.
    static const QRegularExpression octet(
        QStringLiteral("\\s*([01]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])?\\s*"));
    setValidator(new QRegularExpressionValidator(octet, this));
}

bool OctetEdit::isValidOctetText(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    return ok && v <= 255;
}

void OctetEdit::beep() {
    QApplication::beep();
    emit beeped();
}

bool OctetEdit::takes(const QString& typed) const {
    QString t = text();
    int pos = cursorPosition();
    if (hasSelectedText()) {
        pos = selectionStart();
        t.remove(pos, selectedText().size());
    }
    t.insert(pos, typed);
    return t.size() <= maxLength() && validator()->validate(t, pos) == QValidator::Acceptable;
}

void OctetEdit::advanceIfFull() {
    // Only a field completed at its end moves on: an edit inside the number
    // keeps the caret where the user put it.
    const int n = number();
    if (n == 4 || text().size() != maxLength() || cursorPosition() != text().size() ||
        !hasValidText())
        return;
    if (m_owner->focusField(n + 1))
        m_owner->field(n + 1)->m_enteredByAdvance = true;
}

void OctetEdit::stepToNext() {
    const int n = number();
    if (n == 4) {
        beep();
        return;
    }
    if (!hasValidText()) {
        selectAll();
        beep();
        return;
    }
    m_owner->focusField(n + 1);
}

void OctetEdit::crossTo(int n) {
    if (n < 1 || n > 4)
        return;
    if (!hasValidText()) {
        selectAll();
        beep();
        return;
    }
    if (!m_owner->focusField(n))
        return;
    OctetEdit* f = m_owner->field(n);
    f->setCursorPosition(n < number() ? int(f->text().size()) : 0);
}

void OctetEdit::keyPressEvent(QKeyEvent* event) {
    // The field was reached by the automatic advance after a third digit:
    // the separator typed next belongs to that advance and must not move
    // the focus a second time.
    if (m_enteredByAdvance && !isModifierKey(event->key())) {
        m_enteredByAdvance = false;
        if (isSeparatorKey(event)) {
            event->accept();
            return;
        }
    }
    if (event->matches(QKeySequence::Paste)) {
        checkedPaste(QApplication::clipboard()->text());
        event->accept();
        return;
    }
    if (isSeparatorKey(event)) {
        stepToNext();
        event->accept();
        return;
    }
    if (isRefusedKey(event)) {
        beep();
        event->accept();
        return;
    }
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool atStart = !hasSelectedText() && cursorPosition() == 0;
    const bool atEnd = !hasSelectedText() && cursorPosition() == text().size();
    if ((key == Qt::Key_Backspace && atStart) || (key == Qt::Key_Left && !shift && atStart)) {
        crossTo(number() - 1);
        event->accept();
        return;
    }
    if (key == Qt::Key_Right && !shift && atEnd) {
        crossTo(number() + 1);
        event->accept();
        return;
    }
    const QString t = event->text();
    if (t.size() == 1 && t.front() >= u'0' && t.front() <= u'9') {
        if (!takes(t)) {
            beep();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        advanceIfFull();
        return;
    }
    if (t.size() == 1 && isFilteredChar(t.front())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void OctetEdit::checkedPaste(const QString& clipboardText) {
    if (clipboardText.isEmpty())
        return;
    // A whole address, as copied from anywhere, fills all four fields.
    const QString trimmed = clipboardText.trimmed();
    if (Ipv4Address::fromDottedQuad(trimmed)) {
        // A dotted quad always reads as four numbers.
        static_cast<void>(m_owner->setAddress(trimmed));
        return;
    }
    bool ok = false;
    const int v = clipboardText.left(3).toInt(&ok, 10);
    if (!ok || v < 0 || v > 255)
        return;
    // The ordinary paste: replaces the selection, cut to the field's 3
    // characters; one that would leave no octet is refused as typing is.
    insert(clipboardText);
    advanceIfFull();
}

void OctetEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    m_selectOnRelease = event->reason() == Qt::MouseFocusReason;
    if (!m_selectOnRelease)
        selectAll();
}

void OctetEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    m_enteredByAdvance = false;
    m_selectOnRelease = false;
    // Switching windows or opening a menu is not leaving the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (!hasValidText())
        m_owner->setOctet(number(), 255);
    if (text().trimmed().isEmpty())
        setText(QStringLiteral("0"));
    update();
}

void OctetEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        paste->disconnect();
        connect(paste, &QAction::triggered, this,
                [this] { checkedPaste(QApplication::clipboard()->text()); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void OctetEdit::mousePressEvent(QMouseEvent* event) {
    // A click places the caret on purpose; a separator after it moves on.
    m_enteredByAdvance = false;
    QLineEdit::mousePressEvent(event);
}

void OctetEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The X11 middle-button paste follows the same rule.
    if (event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        m_selectOnRelease = false;
        checkedPaste(QApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
    // The click that enters a field selects its number, so that typing
    // replaces it; a drag keeps what it selected, and a click in a field
    // already being edited places the caret as usual.
    if (m_selectOnRelease && event->button() == Qt::LeftButton) {
        m_selectOnRelease = false;
        if (!hasSelectedText())
            selectAll();
    }
}
