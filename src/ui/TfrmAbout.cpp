#include "ui/TfrmAbout.h"

#include "core/ProductInfo.h"
#include "ui/ShellOpener.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

namespace {

QPixmap banner() {
    QPixmap p(360, 50);
    QPainter painter(&p);
    QLinearGradient g(0, 0, 360, 0);
    g.setColorAt(0, QColor(0x1f, 0x3c, 0x88));
    g.setColorAt(1, QColor(0x5d, 0x9c, 0xec));
    painter.fillRect(p.rect(), g);
    painter.setPen(Qt::white);
    QFont f = painter.font();
    f.setPointSize(18);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(p.rect().adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     ProductInfo::ProductName);
    return p;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ProductInfo::ProductName);
    setFixedSize(360, 247);
    setModal(true);

    auto* bannerLabel = new QLabel(this);
    bannerLabel->setObjectName(QStringLiteral("imgBanner"));
    bannerLabel->setGeometry(0, 0, 360, 50);
    bannerLabel->setPixmap(banner());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setGeometry(20, 61, 32, 32);
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    icon->setPixmap(appIcon.pixmap(32, 32));

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("lbName"));
    m_name->move(80, 62);

    m_version = new QLabel(versionText(), this);
    m_version->setObjectName(QStringLiteral("lbVersion"));
    m_version->move(80, 84);
    m_version->adjustSize();

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Bevel1"));
    line->setGeometry(80, 176, 262, 2);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    m_link = new QLabel(linkText(), this);
    m_link->setObjectName(QStringLiteral("lbEAddress"));
    m_link->move(80, 186);
    m_link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->adjustSize();
    m_link->installEventFilter(this);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("bOK"));
    ok->setGeometry(268, 209, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString TfrmAbout::versionText() {
    return QStringLiteral("Version: %1   Build %2")
        .arg(ProductInfo::ProductVersion, ProductInfo::ProductBuild);
}

QString TfrmAbout::linkText() {
    QString t = ProductInfo::MakerWebAddress;
    if (t.endsWith(u'/'))
        t.chop(1);
    return t;
}

void TfrmAbout::lbEAddressClick() {
    ShellOpener::open(QUrl(ProductInfo::ProductPageAddress), this);
}

void TfrmAbout::showEvent(QShowEvent* event) {
    m_name->setText(ProductInfo::ProductName);
    m_name->adjustSize();
    QDialog::showEvent(event);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lbEAddressClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
