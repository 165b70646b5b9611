// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Ipv4Edit.h"

#include "ui/OctetEdit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

#include <algorithm>
#include <cerrno>

Ipv4Edit::Ipv4Edit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    setCursor(Qt::IBeamCursor);
    QFont dotFont(QStringLiteral("FixedSys"));
    dotFont.setStyleHint(QFont::Monospace);
    dotFont.setPointSize(9);
    for (int n = 1; n <= 4; ++n) {
        auto* f = new OctetEdit(this, n);
        connect(f, &OctetEdit::beeped, this, &Ipv4Edit::beeped);
        connect(f, &QLineEdit::textChanged, this, &Ipv4Edit::changed);
        m_fields[n - 1] = f;
    }
    for (int i = 1; i <= 3; ++i) {
        auto* d = new QLabel(QStringLiteral("."), this);
        d->setObjectName(QStringLiteral("dot%1").arg(i));
        d->setFont(dotFont);
        d->setContentsMargins(0, 0, 0, 0);
        m_dots[i - 1] = d;
    }
    // Layouts keep it at its own size, as a control placed by hand would be.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(sizeHint());
    placeChildren();
}

QSize Ipv4Edit::sizeHint() const {
    // Taller only when the fields' font needs it (a high logical dpi).
    const int fieldHeight = QFontMetrics(m_fields[0]->font()).height() + 1;
    return QSize(120, qMax(20, fieldHeight + 4));
}

void Ipv4Edit::placeChildren() {
    const int w = width();
    const int h = height();
    for (int n = 1; n <= 4; ++n)
        m_fields[n - 1]->setGeometry(3 + 30 * (n - 1), 3, w / 4 - 5, h - 4);
    for (int i = 1; i <= 3; ++i) {
        QLabel* d = m_dots[i - 1];
        d->adjustSize();
        d->move(25 + 30 * (i - 1), h - 17);
    }
}

void Ipv4Edit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placeChildren();
}

namespace {

Unexpected notAnInteger(const QString& text) {
    return failure(QStringLiteral("'%1' is not a valid integer value").arg(text), EINVAL);
}

} // namespace

Result<int> Ipv4Edit::octet(int n) const {
    const QString t = m_fields[n - 1]->text();
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok)
        return notAnInteger(t);
    return v;
}

void Ipv4Edit::setOctet(int n, int value) {
    m_fields[n - 1]->setText(QString::number(value > 255 ? 255 : value));
}

QString Ipv4Edit::address() const {
    return QStringList{m_fields[0]->text(), m_fields[1]->text(), m_fields[2]->text(),
                       m_fields[3]->text()}
        .join(QLatin1Char('.'));
}

Result<void> Ipv4Edit::setAddress(const QString& text) {
    std::array<int, 4> octets{0, 0, 0, 0};
    if (!text.isEmpty()) {
        const QStringList parts = text.split(u'.');
        for (int i = 0; i < 4 && i < parts.size(); ++i) {
            bool ok = false;
            const int v = parts[i].trimmed().toInt(&ok, 10);
            if (!ok)
                return notAnInteger(parts[i]);
            octets[i] = v > 255 ? 255 : v;
        }
    }
    for (int n = 1; n <= 4; ++n)
        setOctet(n, octets[n - 1]);
    return {};
}

bool Ipv4Edit::focusNextPrevChild(bool next) {
    // The step starts from the field at the far end, so that it lands on the
    // widget after (or before) the control rather than on a sibling field.
    OctetEdit* farEnd = m_fields[next ? 3 : 0];
    QWidget* focus = window()->focusWidget();
    if (focus != farEnd && std::find(m_fields.begin(), m_fields.end(), focus) != m_fields.end())
        farEnd->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return QFrame::focusNextPrevChild(next);
}

bool Ipv4Edit::focusField(int n) {
    OctetEdit* f = m_fields[n - 1];
    if (!f->isEnabled() || !f->isVisible() || f->focusPolicy() == Qt::NoFocus)
        return false;
    f->setFocus(Qt::OtherFocusReason);
    return true;
}
