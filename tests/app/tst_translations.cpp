// SPDX-License-Identifier: GPL-3.0-or-later
// The program's texts by language: English as written, Chinese from the
// translation built into the programs. Each case installs the translators
// for one locale, as the programs' start-up does, and takes them off again.

#include "app/Translations.h"
#include "model/DisplayColumns.h"
#include "model/ResultsModel.h"
#include "model/UnknownHostName.h"
#include "ports/PortProbeStatus.h"
#include "ports/PortSweep.h"
#include "report/ExportReport.h"
#include "report/ResultsExport.h"
#include "scan/ScanContext.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QTranslator>
#include <QtTest>

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void texts_data();
    void texts();
    void translationBuiltIn();
};

void TestTranslations::cleanup() {
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

void TestTranslations::texts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("portStatus");
    QTest::newRow("English") << "en_US" << false << "[unknown]"
                             << "Scanning 10.0.0.7 Port: 80";
    QTest::newRow("C locale") << "C" << false << "[unknown]"
                              << "Scanning 10.0.0.7 Port: 80";
    QTest::newRow("Simplified Chinese") << "zh_CN" << true << QStringLiteral(u"[不知]")
                                        << QStringLiteral(u"正在扫描 10.0.0.7 端口：80");
}

// The name marker and the port status in the user's language; the data
// reports treat the marker as no name whatever its language, and the text
// report keeps 120 columns a line with it and with wide names.
void TestTranslations::texts() {
    QFETCH(QString, locale);
    QFETCH(bool, translated);
    QFETCH(QString, marker);
    QFETCH(QString, portStatus);
    QCOMPARE(Translations::install(*QCoreApplication::instance(), QLocale(locale)), translated);
    QCOMPARE(unknownHostName(), marker);
    QVERIFY(isUnknownHostName(marker));
    QVERIFY(isUnknownHostName(QStringLiteral("[unknown]")));
    QVERIFY(isUnknownHostName(QStringLiteral(u"[不知]")));

    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    SharedFlag showDead;
    const ScanContext context{model, display, dispatcher, ScanSettings(), showDead, 0, {}, {},
                              {},    {},      0};
    PortSweep::showPortScanning(context,
                                PortProbeStatus{QStringLiteral("10.0.0.7"), QStringLiteral("80")});
    QCOMPARE(display.statusText(), portStatus);

    model.appendRow(QStringLiteral("127.0.0.2"), HostState::Alive);
    model.setCell(0, ResultsModel::CellHostName, unknownHostName());
    model.setCell(0, ResultsModel::CellWorkGroup, QStringLiteral(u"研发部工作组"));
    model.setCell(0, ResultsModel::CellUser, QStringLiteral(u"张伟"));
    model.appendRow(QStringLiteral("127.0.0.3"), HostState::Alive);
    model.setCell(1, ResultsModel::CellHostName, QStringLiteral(u"ファイルサーバー・本社"));
    QCOMPARE(model.data(model.index(0, ResultsModel::ColHostName), Qt::DisplayRole).toString(),
             marker);
    QCOMPARE(model.data(model.index(0, ResultsModel::ColHostName), Qt::ToolTipRole).toString(),
             marker);
    // No host name in the CSV for the marker.
    QVERIFY(buildCsvReport(model).contains("127.0.0.2,true," +
                                           QStringLiteral(u"研发部工作组").toUtf8() + ",,"));

    const QByteArray report = buildExportReport(model, "127.0.0.1", "127.0.0.3");
    QVERIFY(report.contains(reportField(marker)));
    const QList<QByteArray> lines = report.split('\n');
    QCOMPARE(lines.size(), 10); // nine lines, each ended
    for (int i : {5, 7, 8}) {
        QVERIFY(lines[i].endsWith('\r'));
        QCOMPARE(textColumns(QString::fromUtf8(lines[i].chopped(1))), 120);
    }
}

// The translation is part of the program, not a file beside it.
void TestTranslations::translationBuiltIn() {
    QTranslator t;
    QVERIFY(t.load(QStringLiteral("korvane_zh_CN"), Translations::ResourceFolder));
    QCOMPARE(t.language(), QStringLiteral("zh_CN"));
    QCOMPARE(t.translate("HostName", "[unknown]"), QStringLiteral(u"[不知]"));
    QVERIFY(t.translate("PortSweep", "Scanning %1 Port: %2").contains(QChar(0xFF1A)));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
