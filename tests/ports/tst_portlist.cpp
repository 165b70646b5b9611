// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/PortList.h"

#include <QtTest>

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void fullRange();
    void outsidePortSpace_data();
    void outsidePortSpace();
    void leftOut_data();
    void leftOut();
    void entryValue_data();
    void entryValue();
    void corpus();
};

static QStringList list(const char* commaSeparated) {
    const QString s = QString::fromLatin1(commaSeparated);
    return s.isEmpty() ? QStringList() : s.split(QLatin1Char(','));
}

void TestPortList::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ports");

    QTest::newRow("default") << "21, 22, 23, 24, 25, 79, 80, 110, 119"
                             << list("21,22,23,24,25,79,80,110,119");
    QTest::newRow("repeated single") << "21, 21, 22" << list("21,22");
    QTest::newRow("range") << "21-25" << list("21,22,23,24,25");
    QTest::newRow("reversed range") << "25-21" << list("21,22,23,24,25");
    QTest::newRow("space before dash") << "21 -25" << list("21,25");
    QTest::newRow("space after dash") << "21- 25" << list("21,22,23,24,25");
    QTest::newRow("second dash replaces start") << "21-25-30" << list("25,26,27,28,29,30");
    QTest::newRow("leading dash") << "-25" << list("25");
    QTest::newRow("trailing dash") << "21-" << QStringList();
    QTest::newRow("range after single") << "80, 79-81" << list("80,79,81");
    QTest::newRow("single after range, other text") << "79-81, 080" << list("79,80,81,080");
    QTest::newRow("single after range, same text") << "79-81, 80" << list("79,80,81");
    QTest::newRow("leading zero kept") << "080, 80" << list("080,80");
    QTest::newRow("any separator") << "21;22 23a24" << list("21,22,23,24");
    QTest::newRow("overlapping ranges") << "21-23, 22-25" << list("21,22,23,24,25");
    QTest::newRow("empty entries") << "21,,22" << list("21,22");
    QTest::newRow("empty text") << "" << QStringList();
    QTest::newRow("only separators") << " ,-;- " << QStringList();
    QTest::newRow("double dash") << "21--25" << list("21,22,23,24,25");
    QTest::newRow("range members lose leading zeros") << "0079-0081" << list("79,80,81");
    QTest::newRow("range skips 080's value") << "080, 79-81" << list("080,79,81");
    QTest::newRow("one-value range") << "7-7, 7" << list("7");
    QTest::newRow("non-ASCII digits separate")
        << QString::fromUtf8("2\uFF11 3\u0663 4") << list("2,3,4");
    QTest::newRow("port zero") << "0, 00" << list("0,00");
}

void TestPortList::parse() {
    QFETCH(QString, text);
    QFETCH(QStringList, ports);
    QStringList dropped;
    QCOMPARE(parsePortList(text, &dropped), ports);
    QVERIFY(dropped.isEmpty());
}

void TestPortList::fullRange() {
    const QStringList ports = parsePortList(QStringLiteral("80, 1-65535, 22"));
    QCOMPARE(ports.size(), 65535);
    QCOMPARE(ports.first(), QStringLiteral("80"));
    QCOMPARE(ports.at(1), QStringLiteral("1"));
    QCOMPARE(ports.at(79), QStringLiteral("79"));
    QCOMPARE(ports.at(80), QStringLiteral("81"));
    QCOMPARE(ports.last(), QStringLiteral("65535"));
    QSet<QString> distinct(ports.begin(), ports.end());
    QCOMPARE(distinct.size(), ports.size());
}

void TestPortList::outsidePortSpace_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("dropped");

    QTest::newRow("highest port") << "65535" << list("65535") << QStringList();
    QTest::newRow("one above") << "22, 65536, 23" << list("22,23") << list("65536");
    // 65536 + 80 must never be tried as port 80 (as a 16-bit cut would).
    QTest::newRow("wraps to 80 in 16 bits") << "65616" << QStringList() << list("65616");
    QTest::newRow("wraps to 80 in 32 bits") << "4294967376" << QStringList() << list("4294967376");
    QTest::newRow("too long for any integer")
        << "1, 123456789012345678901234567890, 2" << list("1,2")
        << list("123456789012345678901234567890");
    QTest::newRow("leading zeros are not too long")
        << "0000000000000000000000080" << list("0000000000000000000000080") << QStringList();
    QTest::newRow("range past the end keeps its ports")
        << "65533-70000" << list("65533,65534,65535") << list("70000");
    QTest::newRow("reversed range past the end")
        << "70000-65534" << list("65534,65535") << list("70000");
    QTest::newRow("range wholly outside") << "70000-70002, 9" << list("9") << list("70000-70002");
    QTest::newRow("each dropped entry reported")
        << "99999 5 99999" << list("5") << list("99999,99999");
}

void TestPortList::outsidePortSpace() {
    QFETCH(QString, text);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, dropped);
    QStringList got;
    QCOMPARE(parsePortList(text, &got), ports);
    QCOMPARE(got, dropped);
    QCOMPARE(parsePortList(text), ports);
}

void TestPortList::leftOut_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("leftOut");
    QTest::newRow("default") << "21, 22, 23, 24, 25, 79, 80, 110, 119"
                             << list("21,22,23,24,25,79,80,110,119") << QStringList();
    QTest::newRow("separators only") << " 1-3 ,080;\t4 " << list("1,2,3,080,4") << QStringList();
    QTest::newRow("a word and a number past the ports")
        << "22, 80, 443, 8080, abc, 70000" << list("22,80,443,8080") << list("abc,70000");
    QTest::newRow("in the order typed") << "70000 abc" << QStringList() << list("70000,abc");
    QTest::newRow("text glued to a port") << "80/tcp, 23a24" << list("80,23,24") << list("/tcp,a");
    QTest::newRow("range past the end") << "65534-65536" << list("65534,65535") << list("65536");
    QTest::newRow("every occurrence") << "x 1 x" << list("1") << list("x,x");
    QTest::newRow("non-ASCII digits")
        << QString::fromUtf8("2\uFF11") << list("2") << QStringList{QString::fromUtf8("\uFF11")};
    QTest::newRow("empty") << "" << QStringList() << QStringList();
}

// What the user is told is left out: any text that is no port, and numbers
// past the port space, in the order typed. The ports are the same either way.
void TestPortList::leftOut() {
    QFETCH(QString, text);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, leftOut);
    QCOMPARE(parsePortList(text), ports);
    QCOMPARE(portListLeftOut(text), leftOut);
}

void TestPortList::entryValue_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "80" << 80;
    QTest::newRow("leading zero") << "080" << 80;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("above") << "65536" << -1;
    QTest::newRow("long") << "184467440737095516160" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("not digits") << "8a" << -1;
}

void TestPortList::entryValue() {
    QFETCH(QString, entry);
    QFETCH(int, value);
    QCOMPARE(portEntryValue(entry), value);
}

// The fuzzer's kept inputs, replayed: every entry a port, every left-out text
// past the port space, the same list whether or not it is asked for.
void TestPortList::corpus() {
    const QString dir = qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/port_list";
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QVERIFY2(files.contains("default.txt"), qPrintable(dir));
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QStringList dropped;
        const QStringList ports = parsePortList(text, &dropped);
        QCOMPARE(parsePortList(text), ports);
        for (const QString& p : ports)
            QVERIFY2(portEntryValue(p) >= 0, qPrintable(name + ": " + p));
        static const QRegularExpression leftOut(QStringLiteral("^([0-9]+)(-([0-9]+))?$"));
        for (const QString& d : dropped) {
            const QRegularExpressionMatch m = leftOut.match(d);
            QVERIFY2(m.hasMatch(), qPrintable(name + ": " + d));
            const bool firstAbove = portEntryValue(m.captured(1)) < 0;
            const bool lastAbove = m.hasCaptured(3) && portEntryValue(m.captured(3)) < 0;
            QVERIFY2(firstAbove || lastAbove, qPrintable(name + ": " + d));
        }
        if (name == "default.txt")
            QCOMPARE(ports, list("21,22,23,24,25,79,80,110,119"));
    }
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
