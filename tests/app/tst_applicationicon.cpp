// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ApplicationIcon.h"

#include <QImage>
#include <QPixmap>
#include <QtTest>

// The window's icon comes from the program's own resources, in every size.
class TestApplicationIcon : public QObject {
    Q_OBJECT
private slots:
    void everySizeDrawn_data();
    void everySizeDrawn();
};

void TestApplicationIcon::everySizeDrawn_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d", size) << size;
}

void TestApplicationIcon::everySizeDrawn() {
    QFETCH(int, size);
    const QIcon icon = applicationIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    // Drawn, not an empty square: the middle is opaque.
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

QTEST_MAIN(TestApplicationIcon)
#include "tst_applicationicon.moc"
