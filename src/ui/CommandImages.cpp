// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CommandImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
constexpr int S = 16;

QPixmap blank() {
    QPixmap pm(S, S);
    pm.fill(Qt::transparent);
    return pm;
}

QPen pen(const QColor& c, qreal w) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void cross(QPainter& p, const QColor& c, QRectF r, qreal w) {
    p.setPen(pen(c, w));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void page(QPainter& p) {
    p.setPen(pen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(10.5, 1.5);
    path.lineTo(13.5, 4.5);
    path.lineTo(13.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    p.drawPath(path);
    p.setPen(pen(QColor(150, 170, 200), 1));
    for (int y = 6; y <= 12; y += 2)
        p.drawLine(QPointF(5.5, y + 0.5), QPointF(11.5, y + 0.5));
}

void monitor(QPainter& p, QRectF r) {
    p.setPen(pen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(120, 180, 230));
    p.drawRect(r);
    p.drawLine(QPointF(r.center().x(), r.bottom()), QPointF(r.center().x(), r.bottom() + 2));
    p.drawLine(QPointF(r.center().x() - 2.5, r.bottom() + 2),
               QPointF(r.center().x() + 2.5, r.bottom() + 2));
}

void paintCommand(QPainter& p, int index) {
    switch (index) {
    case CommandImages::Exit: {
        // A door with an arrow leaving it.
        p.setPen(pen(QColor(110, 70, 30), 1));
        p.setBrush(QColor(200, 150, 90));
        p.drawRect(QRectF(2.5, 1.5, 7, 13));
        p.setPen(pen(QColor(200, 30, 30), 2));
        p.drawLine(QPointF(7, 8), QPointF(14, 8));
        p.drawLine(QPointF(11, 5), QPointF(14, 8));
        p.drawLine(QPointF(11, 11), QPointF(14, 8));
        break;
    }
    case CommandImages::RemoveSelected:
        page(p);
        cross(p, QColor(210, 30, 30), QRectF(8, 8, 6, 6), 2);
        break;
    case CommandImages::RemoveAll:
        p.translate(-1.5, -1);
        page(p);
        p.translate(3, 2);
        page(p);
        p.resetTransform();
        cross(p, QColor(210, 30, 30), QRectF(7, 7, 7, 7), 2);
        break;
    case CommandImages::OpenAddress:
        // A host with its shared folder.
        monitor(p, QRectF(1.5, 1.5, 10, 8));
        p.setPen(pen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(250, 210, 80));
        p.drawRect(QRectF(8.5, 9.5, 6, 5));
        break;
    case CommandImages::HomePage: {
        p.setPen(pen(QColor(120, 40, 20), 1));
        p.setBrush(QColor(220, 70, 40));
        QPolygonF roof{{1.5, 8}, {8, 1.5}, {14.5, 8}};
        p.drawPolygon(roof);
        p.setBrush(QColor(245, 235, 200));
        p.drawRect(QRectF(3.5, 8, 9, 6.5));
        p.setBrush(QColor(120, 80, 40));
        p.drawRect(QRectF(7, 10.5, 2.5, 4));
        break;
    }
    case CommandImages::Start: {
        p.setPen(pen(QColor(20, 110, 20), 1));
        p.setBrush(QColor(40, 180, 40));
        QPolygonF tri{{4, 2}, {14, 8}, {4, 14}};
        p.drawPolygon(tri);
        break;
    }
    case CommandImages::Options: {
        // A gear.
        p.setPen(pen(QColor(70, 70, 90), 2.2));
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(8, 8);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -4), QPointF(0, -6.5));
            p.restore();
        }
        p.setPen(pen(QColor(70, 70, 90), 1));
        p.setBrush(QColor(160, 160, 185));
        p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 8), 1.6, 1.6);
        break;
    }
    case CommandImages::Stop:
        p.setPen(pen(QColor(130, 10, 10), 1));
        p.setBrush(QColor(220, 30, 30));
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        break;
    case CommandImages::Help: {
        p.setPen(pen(QColor(20, 60, 150), 1));
        p.setBrush(QColor(60, 120, 220));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        QFont f;
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(1.5, 1.5, 13, 13), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case CommandImages::CopyStartAddress: {
        // Two address boxes, an arrow from the first to the second.
        p.setPen(pen(QColor(80, 80, 80), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(0.5, 1.5, 7, 5));
        p.drawRect(QRectF(8.5, 9.5, 7, 5));
        p.setPen(pen(QColor(30, 120, 200), 1.6));
        p.drawLine(QPointF(4, 7.5), QPointF(4, 12));
        p.drawLine(QPointF(4, 12), QPointF(7.5, 12));
        p.drawLine(QPointF(5.8, 10.3), QPointF(7.5, 12));
        p.drawLine(QPointF(5.8, 13.7), QPointF(7.5, 12));
        break;
    }
    case CommandImages::AddAddress:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(215, 30, 30));
        p.drawRect(QRectF(6, 2, 4, 12));
        p.drawRect(QRectF(2, 6, 12, 4));
        break;
    case CommandImages::OpenList: {
        // An open folder.
        p.setPen(pen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(230, 180, 50));
        p.drawRect(QRectF(1.5, 3.5, 11, 10));
        p.setBrush(QColor(250, 215, 100));
        QPolygonF flap{{1.5, 13.5}, {4.5, 7.5}, {15, 7.5}, {12.5, 13.5}};
        p.drawPolygon(flap);
        break;
    }
    default:
        break;
    }
}
} // namespace

QPixmap CommandImages::commandPixmap(int index) {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paintCommand(p, index);
    return pm;
}

QPixmap CommandImages::statePixmap(int image) {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (image == 1) {
        p.setPen(pen(QColor(20, 150, 40), 2.6));
        p.drawLine(QPointF(3, 8.5), QPointF(6.5, 12));
        p.drawLine(QPointF(6.5, 12), QPointF(13, 3.5));
    } else if (image == Waiting) {
        // Neutral: neither the answer's green nor the silence's red.
        p.setPen(pen(QColor(130, 130, 130), 2));
        p.drawEllipse(QRectF(4, 4, 8, 8));
    } else {
        cross(p, QColor(215, 25, 25), QRectF(3.5, 3.5, 9, 9), 2.6);
    }
    return pm;
}

QIcon CommandImages::command(int index) {
    return QIcon(commandPixmap(index));
}
QIcon CommandImages::state(int image) {
    return QIcon(statePixmap(image));
}
