#include "platform/ProfileFile.h"

#include <QtTest>

namespace {

QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kSample = "key0=before any section\r\n"
                           "[Alpha]\r\n"
                           "Name = spaced value  \r\n"
                           "quoted=\"  kept blanks  \"\r\n"
                           "single='x'\r\n"
                           ";Hidden=comment\r\n"
                           "no equals sign here\r\n"
                           "Dup=first\r\n"
                           "dup=second\r\n"
                           "Empty=\r\n"
                           "Eq=a=b\r\n"
                           "\r\n"
                           "  [ Beta ]  \r\n"
                           "Name=beta\r\n"
                           "[alpha]\r\n"
                           "Late=ignored second section\r\n";

} // namespace

class TestProfileFile : public QObject {
    Q_OBJECT
private slots:
    void readString_data();
    void readString();
    void parseInteger_data();
    void parseInteger();
    void missingFileReadsEmpty();
    void writeInPlaceAndAppend();
    void valuesStayOnOneLine();
    void longValueNotCutInsideCharacter();
    void byteOrderMarkKept();
    void saveReplacesWhole();
};

void TestProfileFile::readString_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("trimmed") << "Alpha"
                             << "Name"
                             << "spaced value";
    QTest::newRow("section and key case ignored") << "ALPHA"
                                                  << "name"
                                                  << "spaced value";
    QTest::newRow("quotes removed, inside kept") << "Alpha"
                                                 << "quoted"
                                                 << "  kept blanks  ";
    QTest::newRow("single quotes removed") << "Alpha"
                                           << "single"
                                           << "x";
    QTest::newRow("comment is no key") << "Alpha"
                                       << ";Hidden"
                                       << "<def>";
    QTest::newRow("first duplicate wins") << "Alpha"
                                          << "DUP"
                                          << "first";
    QTest::newRow("empty value") << "Alpha"
                                 << "Empty"
                                 << "";
    QTest::newRow("value keeps later equals") << "Alpha"
                                              << "Eq"
                                              << "a=b";
    QTest::newRow("blanks around header") << "Beta"
                                          << "Name"
                                          << "beta";
    QTest::newRow("key before any section") << ""
                                            << "key0"
                                            << "<def>";
    QTest::newRow("second section of same name ignored") << "Alpha"
                                                         << "Late"
                                                         << "<def>";
    QTest::newRow("missing section") << "Gamma"
                                     << "Name"
                                     << "<def>";
    QTest::newRow("missing key") << "Beta"
                                 << "Other"
                                 << "<def>";
}

void TestProfileFile::readString() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    ProfileFile f(writeFile(dir, kSample));
    f.load();
    QCOMPARE(f.readString(section, key, QStringLiteral("<def>")), value);
    QCOMPARE(f.hasKey(section, key), value != "<def>");
}

void TestProfileFile::parseInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "40" << true << 40;
    QTest::newRow("blanks") << "  40 " << true << 40;
    QTest::newRow("negative") << "-5" << true << -5;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("hex 0x") << "0x1F" << true << 31;
    QTest::newRow("hex dollar") << "$ff" << true << 255;
    QTest::newRow("hex fills 32 bits") << "$FFFFFFFF" << true << -1;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("above int max") << "2147483648" << false << 0;
    QTest::newRow("word") << "yes" << false << 0;
    QTest::newRow("trailing text") << "12abc" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("hex prefix only") << "0x" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
}

void TestProfileFile::parseInteger() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int got = 12345;
    QCOMPARE(ParseProfileInteger(text, &got), ok);
    QCOMPARE(got, ok ? value : 12345);
}

void TestProfileFile::missingFileReadsEmpty() {
    QTemporaryDir dir;
    ProfileFile f(dir.filePath(QStringLiteral("absent.ini")));
    f.load();
    QVERIFY(f.lines().isEmpty());
    QCOMPARE(f.readInteger("A", "b", 9), 9);
    QCOMPARE(f.readBool("A", "b", true), true);
    // A directory in place of the file reads as empty too.
    ProfileFile d(dir.path());
    d.load();
    QVERIFY(d.lines().isEmpty());
}

void TestProfileFile::writeInPlaceAndAppend() {
    QTemporaryDir dir;
    // LF line ends on input; CR LF on output.
    const QString path = writeFile(dir, "[One]\nKEY=old\nother=1\n\n\n[Two]\nx=1\n");
    ProfileFile f(path);
    f.load();
    f.writeString("one", "key", "new");
    f.writeInteger("One", "Added", -3);
    f.writeBool("Two", "Flag", true);
    f.writeString("Three", "Name", "v");
    f.writeString("Three", "Second", "w");
    QVERIFY(f.save());
    QCOMPARE(readAll(path), QByteArray("[One]\r\n"
                                       "KEY=new\r\n"
                                       "other=1\r\n"
                                       "Added=-3\r\n"
                                       "\r\n"
                                       "\r\n"
                                       "[Two]\r\n"
                                       "x=1\r\n"
                                       "Flag=1\r\n"
                                       "[Three]\r\n"
                                       "Name=v\r\n"
                                       "Second=w\r\n"));
    ProfileFile back(path);
    back.load();
    QCOMPARE(back.readInteger("ONE", "added", 0), -3);
    QCOMPARE(back.readBool("two", "flag", false), true);
    QCOMPARE(back.contents(), readAll(path));
}

void TestProfileFile::valuesStayOnOneLine() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.ini"));
    ProfileFile f(path);
    f.load();
    f.writeString("Options", "Port", "21\r\n[Window]\nState=3");
    QVERIFY(f.save());
    ProfileFile back(path);
    back.load();
    QVERIFY(!back.hasSection("Window"));
    QCOMPARE(back.lines().size(), 2);
    QCOMPARE(back.readString("Options", "Port", {}), QStringLiteral("21  [Window] State=3"));
}

void TestProfileFile::longValueNotCutInsideCharacter() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.ini"));
    ProfileFile f(path);
    // A character outside the BMP takes two UTF-16 units at 2047 and 2048.
    const QString value = QString(2046, u'a') + QString::fromUcs4(U"\U0001F600") + "tail";
    f.writeString("S", "K", value);
    QVERIFY(f.save());
    ProfileFile back(path);
    back.load();
    QCOMPARE(back.readString("S", "K", {}), QString(2046, u'a'));
    f.writeString("S", "K", QString(3000, u'b'));
    QCOMPARE(f.readString("S", "K", {}).size(), ProfileFile::MaxValueLength);
}

void TestProfileFile::byteOrderMarkKept() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "\xEF\xBB\xBF[Options]\r\nScan Thread=7\r\n");
    ProfileFile f(path);
    f.load();
    QCOMPARE(f.readInteger("Options", "Scan Thread", 40), 7);
    f.writeInteger("Options", "Scan Thread", 8);
    QVERIFY(f.save());
    QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF[Options]\r\nScan Thread=8\r\n"));
}

void TestProfileFile::saveReplacesWhole() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QByteArray(10000, 'z'));
    ProfileFile f(path);
    f.writeString("A", "b", "c");
    QVERIFY(f.save());
    QCOMPARE(readAll(path), QByteArray("[A]\r\nb=c\r\n"));
    // Failure reports the system's reason and leaves nothing behind.
    ProfileFile bad(dir.filePath(QStringLiteral("test.ini/inner.ini")));
    bad.writeString("A", "b", "c");
    QString reason;
    QVERIFY(!bad.save(&reason));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"test.ini"}));
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
