// SPDX-License-Identifier: GPL-3.0-or-later
// Every window is checked at a small and a large application font; CTest
// runs this binary once more with QT_SCALE_FACTOR=2, which must be in the
// environment before the application object exists.

#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/WindowProgram.h"
#include "ui/AboutDialog.h"
#include "ui/AddAddressDialog.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The scale factor this run was started with.
qreal expectedScale() {
    bool ok = false;
    const double s = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && s > 0 ? s : 1.0;
}

QString scaleTag() {
    return QStringLiteral("s%1").arg(expectedScale());
}

void saveShot(QWidget* w, const QString& name) {
    w->grab().save(
        QDir(QDir::tempPath()).filePath(QStringLiteral("layout-%1-%2.png").arg(name, scaleTag())));
}

QString nameOf(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    return QStringLiteral("%1 \"%2\"").arg(w->objectName(), text);
}

bool insideAddressControl(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const Ipv4Edit*>(p))
            return true;
    return false;
}

// What keeps a text from showing whole: a size smaller than its size hint,
// a sibling on top of it, or an ancestor that clips it.
QStringList cutTexts(QWidget* root) {
    QStringList problems;
    QList<QWidget*> texts;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root))
            continue;
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
            texts << w;
        else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
            texts << w;
    }
    if (texts.isEmpty())
        problems << QStringLiteral("no texts found");
    for (QWidget* w : texts) {
        const QSize hint = w->sizeHint();
        if (hint.width() > w->width() || hint.height() > w->height())
            problems << QStringLiteral("%1 needs %2x%3, has %4x%5")
                            .arg(nameOf(w))
                            .arg(hint.width())
                            .arg(hint.height())
                            .arg(w->width())
                            .arg(w->height());
        // The dots of an address control sit on its fields' edges by design.
        if (!insideAddressControl(w)) {
            for (QObject* o : w->parentWidget()->children()) {
                auto* s = qobject_cast<QWidget*>(o);
                if (!s || s == w || s->isWindow() || !s->isVisibleTo(root))
                    continue;
                if (s->geometry().intersects(w->geometry()))
                    problems << QStringLiteral("%1 is covered by %2").arg(nameOf(w), nameOf(s));
            }
        }
        for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
            const QRect r(w->mapTo(a, QPoint(0, 0)), w->size());
            if (!a->rect().contains(r))
                problems << QStringLiteral("%1 is cut by %2").arg(nameOf(w), nameOf(a));
            if (a == root)
                break;
        }
    }
    return problems;
}

// Whether section c shows its caption whole, judged as the header paints it.
bool headerWhole(QHeaderView* h, int c, QString* why) {
    QStyleOptionHeader opt;
    opt.initFrom(h);
    opt.state |= QStyle::State_Horizontal;
    opt.orientation = Qt::Horizontal;
    opt.section = c;
    opt.text = h->model()->headerData(c, Qt::Horizontal).toString();
    opt.textAlignment = h->defaultAlignment();
    opt.rect = QRect(h->sectionViewportPosition(c), 0, h->sectionSize(c), h->height());
    if (h->isSortIndicatorShown() && h->sortIndicatorSection() == c)
        opt.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder
                                ? QStyleOptionHeader::SortDown
                                : QStyleOptionHeader::SortUp;
    const QRect label = h->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, h);
    const int need = h->fontMetrics().horizontalAdvance(opt.text);
    *why = QStringLiteral("\"%1\" needs %2, its label has %3 of %4")
               .arg(opt.text)
               .arg(need)
               .arg(label.width())
               .arg(opt.rect.width());
    return need <= label.width();
}

int sectionsWidth(const QHeaderView* h) {
    int sum = 0;
    for (int c = 0; c < h->count(); ++c)
        sum += h->sectionSize(c);
    return sum;
}

bool settle(QWidget* w) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return false;
    QCoreApplication::processEvents();
    return true;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void textsWhole_data();
    void textsWhole();
    void startButtonAtMinimumSize_data();
    void startButtonAtMinimumSize();
    void autoSizeKeepsHeadersWhole_data();
    void autoSizeKeepsHeadersWhole();
    void lastColumnStretches();

private:
    void addFonts();
    QFont m_appFont;
};

void TestLayout::initTestCase() {
    m_appFont = QApplication::font();
}

void TestLayout::cleanupTestCase() {
    QApplication::setFont(m_appFont);
}

void TestLayout::init() {
    // The font of each row takes effect for the widgets built after it.
    QApplication::setFont(m_appFont);
}

void TestLayout::addFonts() {
    QTest::addColumn<int>("points");
    QTest::newRow("small") << 7;
    QTest::newRow("large") << 18;
}

void TestLayout::textsWhole_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("points");
    // 0: the application's own font, for comparing with the others.
    for (const char* w : {"options", "main", "main-minimum", "about", "addnewip"})
        for (int points : {0, 7, 18})
            QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(w).arg(
                points ? QStringLiteral("%1pt").arg(points) : QStringLiteral("app"))))
                << QString::fromLatin1(w) << points;
}

void TestLayout::textsWhole() {
    QFETCH(QString, window);
    QFETCH(int, points);
    if (points) {
        QFont f = m_appFont;
        f.setPointSize(points);
        QApplication::setFont(f);
    }

    ScanSettings settings;
    // The values a first start shows.
    QVERIFY(loadOptions(QStringLiteral("/nonexistent/options.ini"), settings, nullptr));
    ResultsModel model;
    std::unique_ptr<WindowProgram> main;
    std::unique_ptr<QWidget> dialog;
    QWidget* shown = nullptr;
    if (window.startsWith("main")) {
        main = std::make_unique<WindowProgram>();
        main->model.appendRow("10.0.0.1", HostState::Alive);
        main->model.setCell(0, ResultsModel::CellHostName, "host");
        QVERIFY(main->showAndActivate());
        shown = main->window.get();
        if (window == "main-minimum") {
            shown->resize(1, 1);
            QTRY_COMPARE(shown->size(), shown->minimumSize());
            QCoreApplication::processEvents();
        }
    } else {
        if (window == "options")
            dialog = std::make_unique<OptionsDialog>(nullptr, settings, QString(), nullptr);
        else if (window == "about")
            dialog = std::make_unique<AboutDialog>();
        else
            dialog = std::make_unique<AddAddressDialog>(nullptr, model, "0.0.0.0", "10.0.0.1");
        QVERIFY(settle(dialog.get()));
        shown = dialog.get();
    }
    QCOMPARE(shown->devicePixelRatioF(), expectedScale());
    saveShot(shown, QString::fromLatin1(QTest::currentDataTag()));
    QStringList problems = cutTexts(shown);
    if (main) {
        QTableView* lv = main->window->resultsView();
        QHeaderView* h = lv->horizontalHeader();
        QString why;
        for (int c = 0; c < h->count(); ++c)
            if (!headerWhole(h, c, &why))
                problems << why;
        // A row is as tall as its text, and the list shows a few of them.
        if (lv->rowHeight(0) < lv->fontMetrics().height())
            problems << QStringLiteral("rows of %1 for a font of %2")
                            .arg(lv->rowHeight(0))
                            .arg(lv->fontMetrics().height());
        if (lv->viewport()->height() < 2 * lv->rowHeight(0))
            problems << QStringLiteral("a list of %1 for rows of %2")
                            .arg(lv->viewport()->height())
                            .arg(lv->rowHeight(0));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestLayout::startButtonAtMinimumSize_data() {
    addFonts();
}

void TestLayout::startButtonAtMinimumSize() {
    QFETCH(int, points);
    QFont f = m_appFont;
    f.setPointSize(points);
    QApplication::setFont(f);
    WindowProgram p;
    QVERIFY(p.showAndActivate());
    MainWindow* w = p.window.get();
    w->resize(1, 1);
    QTRY_COMPARE(w->size(), w->minimumSize());
    QCoreApplication::processEvents();
    // The window is narrow, yet not so narrow that it is useless.
    QVERIFY(w->minimumWidth() >= 130 && w->minimumHeight() >= 32);
    for (bool startOffered : {true, false}) {
        p.display.setStartOffered(startOffered);
        QCoreApplication::processEvents();
        QPushButton* b = startOffered ? w->startButton() : w->stopButton();
        QVERIFY(b->isVisible());
        const QRect inWindow(b->mapTo(w, QPoint(0, 0)), b->size());
        QVERIFY2(w->rect().contains(inWindow), qPrintable(nameOf(b)));
        QVERIFY(b->width() >= b->sizeHint().width());
        // Both buttons take the same place.
        QCOMPARE(w->stopButton()->geometry(), w->startButton()->geometry());
    }
    p.display.setStartOffered(true);
}

void TestLayout::autoSizeKeepsHeadersWhole_data() {
    addFonts();
}

void TestLayout::autoSizeKeepsHeadersWhole() {
    QFETCH(int, points);
    QFont f = m_appFont;
    f.setPointSize(points);
    QApplication::setFont(f);
    WindowProgram p;
    // Cells far narrower than their captions.
    p.model.appendRow("1.1.1.1", HostState::Alive);
    p.model.setCell(0, ResultsModel::CellWorkGroup, "W");
    p.model.setCell(0, ResultsModel::CellMac, "M");
    QVERIFY(p.showAndActivate());
    MainWindow* w = p.window.get();
    w->resize(2000, w->height());
    QHeaderView* h = w->resultsView()->horizontalHeader();
    QAction* autoSize = w->findChild<QAction*>("autoSizeColumnsAction");
    QVERIFY(autoSize);
    autoSize->trigger();
    QCoreApplication::processEvents();
    QString why;
    for (int c = 0; c < h->count(); ++c)
        QVERIFY2(headerWhole(h, c, &why), qPrintable(why));
    // Nor when a sort later puts its arrow on a section.
    for (int c = 0; c < h->count(); ++c) {
        w->sortByColumn(c);
        QCoreApplication::processEvents();
        QVERIFY(h->isSortIndicatorShown() && h->sortIndicatorSection() == c);
        QVERIFY2(headerWhole(h, c, &why), qPrintable(why));
    }
    saveShot(w, QStringLiteral("main-autosize-%1pt").arg(points));
}

void TestLayout::lastColumnStretches() {
    WindowProgram p;
    QVERIFY(p.showAndActivate());
    MainWindow* w = p.window.get();
    QTableView* lv = w->resultsView();
    QHeaderView* h = lv->horizontalHeader();
    // Both widths leave the last column more than its designed width
    // beside the other columns' designed widths (about 870 pixels).
    w->resize(1300, 600);
    QTRY_COMPARE(w->width(), 1300);
    QCoreApplication::processEvents();
    QCOMPARE(sectionsWidth(h), lv->viewport()->width());
    // The last column on screen, whatever its place in the model.
    const int last = h->logicalIndex(h->count() - 1);
    const int wideLast = h->sectionSize(last);
    w->resize(1000, 600);
    QTRY_COMPARE(w->width(), 1000);
    QCoreApplication::processEvents();
    QCOMPARE(sectionsWidth(h), lv->viewport()->width());
    QCOMPARE(h->sectionSize(last), wideLast - 300);
    p.model.appendRow("10.0.0.1", HostState::Alive);
    w->findChild<QAction*>("autoSizeColumnsAction")->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(sectionsWidth(h), lv->viewport()->width());
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
