// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AboutDialog.h"

#include "core/ProductInfo.h"
#include "ui/ShellOpener.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QColor kBannerEnd(0x5d, 0x9c, 0xec);

// Drawn at the screen's pixel ratio, so it stays sharp on a scaled screen.
QPixmap banner(qreal ratio) {
    QPixmap p(QSize(360, 50) * ratio);
    p.setDevicePixelRatio(ratio);
    QPainter painter(&p);
    QLinearGradient g(0, 0, 360, 0);
    g.setColorAt(0, QColor(0x1f, 0x3c, 0x88));
    g.setColorAt(1, kBannerEnd);
    painter.fillRect(QRect(0, 0, 360, 50), g);
    painter.setPen(Qt::white);
    QFont f = painter.font();
    f.setPointSize(18);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(QRect(16, 0, 344, 50), Qt::AlignVCenter | Qt::AlignLeft,
                     ProductInfo::ProductName);
    return p;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ProductInfo::ProductName);
    setModal(true);
    const qreal ratio = devicePixelRatioF();

    auto* bannerLabel = new QLabel(this);
    bannerLabel->setObjectName(QStringLiteral("imgBanner"));
    bannerLabel->setFixedHeight(50);
    bannerLabel->setMinimumWidth(360);
    bannerLabel->setPixmap(banner(ratio));
    // A box made wider by a large font continues the banner in its last colour.
    bannerLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bannerLabel->setAutoFillBackground(true);
    QPalette bannerColours = bannerLabel->palette();
    bannerColours.setColor(QPalette::Window, kBannerEnd);
    bannerLabel->setPalette(bannerColours);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setFixedSize(32, 32);
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    icon->setPixmap(appIcon.pixmap(QSize(32, 32), ratio));

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("lbName"));

    m_version = new QLabel(versionText(), this);
    m_version->setObjectName(QStringLiteral("lbVersion"));

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Bevel1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    m_link = new QLabel(linkText(), this);
    m_link->setObjectName(QStringLiteral("lbEAddress"));
    m_link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->installEventFilter(this);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("bOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Name and version beside the icon; the separator, the link and OK
    // below, under the texts.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(m_name);
    texts->addWidget(m_version);
    texts->addSpacing(70);
    texts->addWidget(line);
    texts->addWidget(m_link);
    auto* okRow = new QHBoxLayout;
    okRow->addStretch(1);
    okRow->addWidget(ok);
    texts->addLayout(okRow);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(20, 11, 17, 13);
    body->setSpacing(28);
    body->addWidget(icon, 0, Qt::AlignTop);
    body->addLayout(texts, 1);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bannerLabel);
    page->addLayout(body);
    // A fixed border: the box takes the size its contents need.
    page->setSizeConstraint(QLayout::SetFixedSize);
}

QString AboutDialog::versionText() {
    return QStringLiteral("Version: %1   Build %2")
        .arg(ProductInfo::ProductVersion, ProductInfo::ProductBuild);
}

QString AboutDialog::linkText() {
    QString t = ProductInfo::ProductPageAddress;
    if (t.endsWith(u'/'))
        t.chop(1);
    return t;
}

void AboutDialog::openProductPage() {
    ShellOpener::open(QUrl(ProductInfo::ProductPageAddress), this);
}

void AboutDialog::showEvent(QShowEvent* event) {
    m_name->setText(ProductInfo::ProductName);
    QDialog::showEvent(event);
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openProductPage();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
