#include "ui/OctetEdit.h"

#include "core/IpAddress.h"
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
#include <QStringList>

namespace {
enum class KeyKind { Right, Left, Refused, Accepted };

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

// The keys of a classic octet control, by meaning: navigation keys other than
// Left/Right, letters, system keys, the keypad's operators and F-keys are
// refused; period, keypad decimal point and Space step right.
KeyKind classify(const QKeyEvent* e) {
    const int key = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    if (isSeparatorKey(e))
        return KeyKind::Right;
    if (key == Qt::Key_Right)
        return KeyKind::Right;
    if (key == Qt::Key_Left)
        return KeyKind::Left;
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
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
        return KeyKind::Refused;
    default:
        break;
    }
    if (keypad && (key == Qt::Key_Asterisk || key == Qt::Key_Plus || key == Qt::Key_Minus ||
                   key == Qt::Key_Slash))
        return KeyKind::Refused;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F15)
        return KeyKind::Refused;
    // Letter keys, except when they are the editing shortcuts (copy, paste...).
    if (key >= Qt::Key_A && key <= Qt::Key_Z && !(e->modifiers() & Qt::ControlModifier))
        return KeyKind::Refused;
    return KeyKind::Accepted;
}

// Blanks, punctuation and letters never reach the text.
bool isFilteredChar(QChar c) {
    const ushort u = c.unicode();
    return (u >= 32 && u <= 47) || (u >= 58 && u <= 126);
}
} // namespace

OctetEdit::OctetEdit(Ipv4Edit* owner, int number) : QLineEdit(owner), m_owner(owner) {
    setObjectName(QStringLiteral("inRIP%1").arg(number));
    setFrame(false);
    setMaxLength(3);
    setText(QStringLiteral("0"));
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setTextMargins(0, 0, 0, 0);
    QFont f(QStringLiteral("Verdana"));
    f.setPointSize(9);
    setFont(f);
    connect(this, &QLineEdit::textEdited, this, &OctetEdit::onTextEdited);
}

int OctetEdit::number() const {
    const QString name = objectName();
    return name.isEmpty() ? 0 : name.back().digitValue();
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

bool OctetEdit::moveRight() {
    const int n = number();
    if (hasValidText()) {
        m_owner->focusField(n == 4 ? 1 : n + 1);
        return true;
    }
    if (n == 4)
        return false;
    selectAll();
    beep();
    return true;
}

bool OctetEdit::moveLeft() {
    const int n = number();
    if (hasValidText()) {
        m_owner->focusField(n == 1 ? 4 : n - 1);
        return true;
    }
    if (n == 1)
        return false;
    selectAll();
    beep();
    return true;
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
    switch (classify(event)) {
    case KeyKind::Right:
        if (moveRight()) {
            event->accept();
            return;
        }
        break;
    case KeyKind::Left:
        if (moveLeft()) {
            event->accept();
            return;
        }
        break;
    case KeyKind::Refused:
        beep();
        event->accept();
        return;
    case KeyKind::Accepted:
        break;
    }
    const QString t = event->text();
    if (t.size() == 1 && isFilteredChar(t.front())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void OctetEdit::onTextEdited(const QString& text) {
    if (text.size() != 3)
        return;
    const int n = number();
    if (hasValidText()) {
        const int next = n == 4 ? 1 : n + 1;
        if (m_owner->focusField(next))
            m_owner->field(next)->m_enteredByAdvance = true;
        return;
    }
    selectAll();
    if (n != 4)
        beep();
}

void OctetEdit::checkedPaste(const QString& clipboardText) {
    if (clipboardText.isEmpty())
        return;
    // A whole address, as copied from anywhere, fills all four fields.
    const QString trimmed = clipboardText.trimmed();
    if (ParseDottedQuad(trimmed)) {
        m_owner->setIPString(trimmed);
        return;
    }
    bool ok = false;
    const int v = clipboardText.left(3).toInt(&ok, 10);
    if (!ok || v < 0 || v > 255)
        return;
    // The ordinary paste: replaces the selection, cut to the field's 3 characters.
    insert(clipboardText);
}

void OctetEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::MouseFocusReason)
        selectAll();
}

void OctetEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    m_enteredByAdvance = false;
    // Switching windows or opening a menu is not leaving the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (!hasValidText())
        m_owner->setIpSec(number(), 255);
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
        checkedPaste(QApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
