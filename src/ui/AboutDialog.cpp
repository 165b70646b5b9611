// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AboutDialog.h"

#include "platform/ProductInfo.h"
#include "ui/ShellOpener.h"

#include "ui_AboutDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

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

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::AboutDialog>()) {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("About ") + ProductInfo::ProductName);
    const qreal ratio = devicePixelRatioF();

    m_ui->bannerLabel->setPixmap(banner(ratio));
    // A box made wider by a large font continues the banner in its last colour.
    QPalette bannerColours = m_ui->bannerLabel->palette();
    bannerColours.setColor(QPalette::Window, kBannerEnd);
    m_ui->bannerLabel->setPalette(bannerColours);

    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_ui->iconLabel->setPixmap(appIcon.pixmap(QSize(32, 32), ratio));

    m_ui->versionLabel->setText(versionText());
    m_ui->linkLabel->setText(linkText());
    m_ui->linkLabel->installEventFilter(this);

    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDialog::~AboutDialog() = default;

QLabel* AboutDialog::nameLabel() const {
    return m_ui->nameLabel;
}

QLabel* AboutDialog::versionLabel() const {
    return m_ui->versionLabel;
}

QLabel* AboutDialog::linkLabel() const {
    return m_ui->linkLabel;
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
    m_ui->nameLabel->setText(ProductInfo::ProductName);
    QDialog::showEvent(event);
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->linkLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openProductPage();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
