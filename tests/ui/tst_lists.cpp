// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/CustomListFile.h"
#include "model/ResultsModel.h"
#include "platform/ProfileFile.h"
#include "ui/AddAddressDialog.h"
#include "ui/CustomListCommands.h"
#include "ui/DialogHooks.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainCommands.h"
#include "ui/OctetEdit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <thread>

namespace {

// What a command gave back: "done", "declined" (nothing to do, or the user
// said no), or the message of its failure.
QString outcome(const Result<bool>& result) {
    if (!result)
        return result.error().message;
    return *result ? QStringLiteral("done") : QStringLiteral("declined");
}

// A literal with its NUL bytes.
template <size_t N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

void fill(ResultsModel& m, const QStringList& captions) {
    m.clearRows();
    for (const QString& c : captions)
        m.appendRow(c, HostState::Alive);
}

QStringList captions(const ResultsModel& m) {
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.row(i).caption;
    return out;
}

// Records every question and answers from a script.
struct FakeDialogs {
    DialogHooks hooks;
    QString saveAnswer;
    QString openAnswer;
    bool yes = true;
    QStringList asked;
    QList<bool> noDefaults;
    QStringList told;
    QStringList initialNames;
    QStringList titles;
    QStringList filters;

    FakeDialogs() {
        hooks.saveFileName = [this](const QString& title, const QString& filter,
                                    const QString& initial) {
            titles << title;
            filters << filter;
            initialNames << initial;
            return saveAnswer;
        };
        hooks.openFileName = [this](const QString& filter) {
            filters << filter;
            return openAnswer;
        };
        hooks.askYesNo = [this](const QString& text, bool noIsDefault) {
            asked << text;
            noDefaults << noIsDefault;
            return yes;
        };
        hooks.information = [this](const QString& text) { told << text; };
        hooks.showError = [this](const QString& text) { told << text; };
    }
};

} // namespace

class TestLists : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void newFileAndShorterOverwrite();
    void writeMatchesProfileFile_data();
    void writeMatchesProfileFile();
    void read_data();
    void read();
    void readRefused_data();
    void readRefused();
    void savedListsLoad_data();
    void savedListsLoad();
    void hostileCountIsRefused();
    void writeFailure();

    void saveCommand_data();
    void saveCommand();
    void saveOverwriteQuestion();
    void loadCommand();
    void loadCountZeroChangesNothing_data();
    void loadCountZeroChangesNothing();
    void loadHostileChangesNothing();
    void loadRefusedChangesNothing_data();
    void loadRefusedChangesNothing();
    void loadSkipsControlCharacters();
    void saveIntoFifo();
    void closePrompt_data();
    void closePrompt();

    void addAddressDialog();
    void addAddressDialogOpensWith();
    void addAddressTargets_data();
    void addAddressTargets();
    void addAddressTabOrder_data();
    void addAddressTabOrder();
    void addTargetsCommand();
    void importCommand();
    void importRefusedChangesNothing_data();
    void importRefusedChangesNothing();
    void importGoodLinesWhenAsked_data();
    void importGoodLinesWhenAsked();
    void customListModeSwitch();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestLists::newFileAndShorterOverwrite() {
    const QString p = path("list.lst");
    QVERIFY(CustomListFile::write(p, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(readAll(p), QByteArray("[IP List]\r\nCount=3\r\n1=10.0.0.1\r\n2=10.0.0.2\r\n"
                                    "3=10.0.0.3\r\n"));
    QVERIFY(CustomListFile::write(p, {"10.0.0.9", "10.0.0.8"}));
    QCOMPARE(readAll(p), QByteArray("[IP List]\r\nCount=2\r\n1=10.0.0.9\r\n2=10.0.0.8\r\n"
                                    "3=10.0.0.3\r\n"));
    const CustomListFile::Contents c = CustomListFile::read(p).value();
    QCOMPARE(c.count, 2);
    QCOMPARE(c.entries, QStringList({"10.0.0.9", "10.0.0.8"}));
}

// The list writer updates in one pass; it must give exactly what key by key
// writes through the profile-file layer would.
void TestLists::writeMatchesProfileFile_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("list");
    const QStringList three{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    QTest::newRow("no file") << QByteArray() << three;
    QTest::newRow("other section") << QByteArray("[Other]\r\na=1\r\n\r\n") << three;
    QTest::newRow("section in the middle, blank separator")
        << QByteArray("[x]\r\nk=v\r\n[ip list]\r\nCOUNT=9\r\n 2 = old\r\n; 3=c\r\n\r\n"
                      "[y]\r\nz=1\r\n")
        << three;
    QTest::newRow("duplicate key, longer list in file")
        << QByteArray("[IP List]\r\nCount=5\r\n1=a\r\n1=b\r\n2=c\r\n3=d\r\n4=e\r\n5=f\r\n")
        << QStringList{"x"};
    QTest::newRow("empty list") << QByteArray("[IP List]\r\nCount=2\r\n1=a\r\n2=b\r\n")
                                << QStringList();
    QTest::newRow("lines without CR, no final break")
        << QByteArray("[IP List]\ncount=1\n1=a") << three;
}

void TestLists::writeMatchesProfileFile() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, list);
    const QString mine = path("mine.lst");
    const QString ref = path("ref.lst");
    QFile::remove(mine);
    QFile::remove(ref);
    if (!before.isNull()) {
        writeFile(mine, before);
        writeFile(ref, before);
    }
    QVERIFY(CustomListFile::write(mine, list));

    ProfileFile f(ref);
    f.load();
    f.writeInteger("IP List", "Count", list.size());
    for (int i = 0; i < list.size(); ++i)
        f.writeString("IP List", QString::number(i + 1), list[i]);
    QVERIFY(f.save());
    QCOMPARE(readAll(mine), readAll(ref));
}

void TestLists::read_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("missing");
    // A gap is no address: it is left out and counted, never scanned as 0.0.0.0.
    QTest::newRow("gap skipped") << QByteArray(
                                        "[IP List]\r\nCount=3\r\n1=10.0.0.1\r\n3=10.0.0.3\r\n")
                                 << 3 << QStringList{"10.0.0.1", "10.0.0.3"} << 0 << 1;
    QTest::newRow("count beyond the entries")
        << QByteArray("[IP List]\r\nCount=5\r\n1=10.0.0.1\r\n2=10.0.0.2\r\n") << 5
        << QStringList{"10.0.0.1", "10.0.0.2"} << 0 << 3;
    QTest::newRow("an empty value is an entry")
        << QByteArray("[IP List]\r\nCount=2\r\n1=\r\n2=10.0.0.2\r\n") << 2
        << QStringList{"", "10.0.0.2"} << 0 << 0;
    QTest::newRow("count zero") << QByteArray("[IP List]\r\nCount=0\r\n1=10.0.0.1\r\n") << 0
                                << QStringList() << 0 << 0;
    QTest::newRow("any case, hex, blanks, duplicates and junk kept")
        << QByteArray("[ip LIST]\r\n count = $3 \r\n1 =  host one  \r\n2=zz\r\n3=zz\r\n") << 3
        << QStringList{"host one", "zz", "zz"} << 0 << 0;
    QTest::newRow("beyond the count is not read")
        << QByteArray("[IP List]\r\nCount=1\r\n1=a\r\n2=b\r\n") << 1 << QStringList{"a"} << 0 << 0;
    QTest::newRow("lines ended by CR alone")
        << QByteArray("[IP List]\rCount=2\r1=10.0.0.1\r2=10.0.0.2\r") << 2
        << QStringList{"10.0.0.1", "10.0.0.2"} << 0 << 0;
    QTest::newRow("control characters skipped")
        << bytes("[IP List]\r\nCount=4\r\n1=127.0.0.2\0junk\r\n2=10.0.0.2\r\n"
                 "3=10.0.\x1b[0m\r\n4=a\x7f\r\n")
        << 4 << QStringList{"10.0.0.2"} << 3 << 0;
    QTest::newRow("tab inside skipped, blanks around trimmed")
        << QByteArray("[IP List]\r\nCount=2\r\n1=\t10.0.0.1 \r\n2=10.0.0.1\t10.0.0.2\r\n") << 2
        << QStringList{"10.0.0.1"} << 1 << 0;
}

void TestLists::read() {
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(QStringList, entries);
    QFETCH(int, skipped);
    QFETCH(int, missing);
    const QString p = path("read.lst");
    writeFile(p, data);
    const CustomListFile::Contents c = CustomListFile::read(p).value();
    QCOMPARE(c.count, count);
    QCOMPARE(c.entries, entries);
    QCOMPARE(c.skipped, skipped);
    QCOMPARE(c.missing, missing);
}

void TestLists::readRefused_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("special");
    QTest::addColumn<QString>("message");
    const QString noList = QStringLiteral("The file \"%1\" holds no IP list.");
    const QString invalid =
        QStringLiteral("The list file \"%1\" gives an invalid entry count: \"%2\".");
    auto count = [](const char* c) {
        return "[IP List]\r\nCount=" + QByteArray(c) + "\r\n1=10.0.0.1\r\n";
    };
    QTest::newRow("addresses one a line")
        << QByteArray("10.0.0.1\n10.0.0.2\n") << QString() << noList;
    QTest::newRow("binary") << bytes("\x7f"
                                     "ELF\x02\x01\x01\0\0\0\0")
                            << QString() << noList;
    QTest::newRow("empty") << QByteArray("") << QString() << noList;
    QTest::newRow("other section only")
        << QByteArray("[Options]\r\nCount=2\r\n1=a\r\n") << QString() << noList;
    QTest::newRow("UTF-16") << bytes("\xFF\xFE[\0I\0P\0 \0L\0i\0s\0t\0]\0") << QString() << noList;
    QTest::newRow("no count") << QByteArray("[IP List]\r\n1=10.0.0.1\r\n") << QString()
                              << "The list file \"%1\" gives no entry count.";
    QTest::newRow("count -1") << count("-1") << QString() << invalid.arg("%1", "-1");
    QTest::newRow("count 2^31") << count("2147483648") << QString()
                                << invalid.arg("%1", "2147483648");
    QTest::newRow("count 2^63") << count("9223372036854775808") << QString()
                                << invalid.arg("%1", "9223372036854775808");
    QTest::newRow("count $FFFFFFFF")
        << count("$FFFFFFFF") << QString() << invalid.arg("%1", "$FFFFFFFF");
    QTest::newRow("count empty") << count("") << QString() << invalid.arg("%1", "");
    QTest::newRow("count a word") << count("two") << QString() << invalid.arg("%1", "two");
    QTest::newRow("missing") << QByteArray() << "missing"
                             << "The list file \"%1\" does not exist.";
    QTest::newRow("folder") << QByteArray() << "folder"
                            << "The list file \"%1\" is not a regular file.";
    QTest::newRow("FIFO") << QByteArray() << "fifo"
                          << "The list file \"%1\" is not a regular file.";
    QTest::newRow("endless device") << QByteArray() << "/dev/zero"
                                    << "The list file \"%1\" is not a regular file.";
}

// Anything that is not a readable list is said to be so, naming the file:
// loading it must not look like loading an empty list.
void TestLists::readRefused() {
    QFETCH(QByteArray, data);
    QFETCH(QString, special);
    QFETCH(QString, message);
    QString p = path("refused.lst");
    QFile::remove(p);
    if (special == "folder")
        p = m_dir.path();
    else if (special == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    else if (special.startsWith('/'))
        p = special;
    else if (special.isEmpty())
        writeFile(p, data);
    const Result<CustomListFile::Contents> read = CustomListFile::read(p);
    QVERIFY2(!read, "read as a list");
    QCOMPARE(read.error().message, message.arg(p));
    QFile::remove(path("refused.lst"));
}

// The lists the program saves always load again, the empty one too.
void TestLists::savedListsLoad_data() {
    QTest::addColumn<QStringList>("list");
    QTest::newRow("empty") << QStringList();
    QTest::newRow("one") << QStringList{"10.0.0.1"};
    QTest::newRow("names and addresses") << QStringList{"host-a", "10.0.0.1", "10.0.0.1"};
}

void TestLists::savedListsLoad() {
    QFETCH(QStringList, list);
    const QString p = path("saved.lst");
    QFile::remove(p);
    QVERIFY(CustomListFile::write(p, list));
    const CustomListFile::Contents c = CustomListFile::read(p).value();
    QCOMPARE(c.count, list.size());
    QCOMPARE(c.entries, list);
}

void TestLists::hostileCountIsRefused() {
    const QString p = path("hostile.lst");
    for (const QByteArray& count : {QByteArray("1000000000"), QByteArray("0x7FFFFFFF"),
                                    QByteArray::number(CustomListFile::MaxEntries + 1)}) {
        writeFile(p, "[IP List]\r\nCount=" + count + "\r\n1=10.0.0.1\r\n");
        QElapsedTimer t;
        t.start();
        const Result<CustomListFile::Contents> read = CustomListFile::read(p);
        QVERIFY2(!read, "a list beyond the bound was read");
        QVERIFY2(read.error().message.contains(p), qPrintable(read.error().message));
        QVERIFY(t.elapsed() < 60000);
    }
    // A file too large to be any list is not read at all (sparse, so it costs no disk).
    {
        QFile big(path("big.lst"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write("[IP List]\r\nCount=1\r\n1=10.0.0.1\r\n");
        QVERIFY(big.resize(CustomListFile::MaxFileSize + 1));
    }
    QVERIFY(!CustomListFile::read(path("big.lst")));
    QFile::remove(path("big.lst"));
    // The bound itself is still read: one entry, the rest counted as missing.
    writeFile(p, "[IP List]\r\nCount=" + QByteArray::number(CustomListFile::MaxEntries) +
                     "\r\n1=10.0.0.1\r\n");
    const CustomListFile::Contents c = CustomListFile::read(p).value();
    QCOMPARE(c.entries, QStringList{"10.0.0.1"});
    QCOMPARE(c.missing, CustomListFile::MaxEntries - 1);
}

void TestLists::writeFailure() {
    const QString p = path("no/such/dir/list.lst");
    const Result<void> written = CustomListFile::write(p, {"10.0.0.1"});
    QVERIFY2(!written, "no error");
    QCOMPARE(written.error().message, QStringLiteral("Unable to write to ") + p);
}

void TestLists::saveCommand_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "list"
                           << "list.lst";
    QTest::newRow("has it") << "list.lst"
                            << "list.lst";
    QTest::newRow("upper case") << "list.LST"
                                << "list.LST.lst";
    QTest::newRow("other") << "list.txt"
                           << "list.txt.lst";
}

void TestLists::saveCommand() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QTemporaryDir dir;
    ResultsModel model;
    fill(model, {"10.0.0.2", "10.0.0.1"});
    FakeDialogs d;
    d.saveAnswer = dir.filePath(chosen);
    QCOMPARE(outcome(saveCustomList(model, d.hooks)), QStringLiteral("done"));
    QCOMPARE(d.titles, QStringList{"Save Custom IP List"});
    QCOMPARE(d.filters, QStringList{"IP List files (*.lst)|*.lst"});
    QVERIFY(d.asked.isEmpty());
    QCOMPARE(readAll(dir.filePath(written)),
             QByteArray("[IP List]\r\nCount=2\r\n1=10.0.0.2\r\n2=10.0.0.1\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    // The dialog opens again with the name chosen last.
    d.saveAnswer.clear();
    QCOMPARE(outcome(saveCustomList(model, d.hooks)), QStringLiteral("declined"));
    QCOMPARE(d.initialNames, QStringList({QString(), dir.filePath(chosen)}));
}

void TestLists::saveOverwriteQuestion() {
    ResultsModel model;
    fill(model, {"10.0.0.1"});
    const QString p = path("over.lst");
    writeFile(p, "old");
    FakeDialogs d;
    d.saveAnswer = path("over");
    d.yes = false;
    QCOMPARE(outcome(saveCustomList(model, d.hooks)), QStringLiteral("declined"));
    QCOMPARE(d.asked,
             QStringList{QFileInfo(p).absoluteFilePath() + " already exists, overwrite it?"});
    QCOMPARE(d.noDefaults, QList<bool>{true});
    QCOMPARE(readAll(p), QByteArray("old"));
    d.yes = true;
    QCOMPARE(outcome(saveCustomList(model, d.hooks)), QStringLiteral("done"));
    QCOMPARE(readAll(p), QByteArray("old\r\n[IP List]\r\nCount=1\r\n1=10.0.0.1\r\n"));
}

void TestLists::loadCommand() {
    const QString p = path("load.lst");
    writeFile(p, "[IP List]\r\nCount=3\r\n1=10.0.0.1\r\n3=10.0.0.3\r\n");
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    int loaded = 0;
    QStringList events;
    const QString ok = outcome(loadCustomList(
        model, d.hooks, loaded, [&] { events << "tick:" + QString::number(model.count()); },
        [&] { events << "scan:" + captions(model).join(','); }));
    QCOMPARE(ok, QStringLiteral("done"));
    QCOMPARE(d.filters, QStringList{"IP List files(*.lst)|*.lst| Any file(*.*)|*.*"});
    QCOMPARE(loaded, 3);
    QCOMPARE(events, QStringList({"tick:0", "scan:10.0.0.1,10.0.0.3"}));
    QCOMPARE(d.told, QStringList{"The list file \"" + p +
                                 "\" gives 3 entries but lacks 1 of them; the missing ones were "
                                 "skipped."});
    for (int i = 0; i < model.count(); ++i) {
        QCOMPARE(model.state(i), HostState::Dead);
        for (int k = 0; k < ResultRow::CellCount; ++k)
            QVERIFY(model.cell(i, k).isEmpty());
    }
    // Cancelled: nothing at all.
    d.openAnswer.clear();
    QCOMPARE(outcome(loadCustomList(model, d.hooks, loaded, nullptr, [] { QFAIL("scan"); })),
             QStringLiteral("declined"));
    QCOMPARE(loaded, 3);
    QCOMPARE(model.count(), 2);
}

void TestLists::loadCountZeroChangesNothing_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("loaded");
    QTest::newRow("zero") << QByteArray("[IP List]\r\nCount=0\r\n1=10.0.0.1\r\n") << 0;
    QTest::newRow("every entry skipped")
        << QByteArray("[IP List]\r\nCount=1\r\n1=10.0.0.1\x01\r\n") << 1;
}

void TestLists::loadCountZeroChangesNothing() {
    QFETCH(QByteArray, data);
    QFETCH(int, loaded);
    const QString p = path("zero.lst");
    writeFile(p, data);
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    int count = 7;
    QCOMPARE(outcome(loadCustomList(
                 model, d.hooks, count, [] { QFAIL("ticked"); }, [] { QFAIL("scan"); })),
             QStringLiteral("declined"));
    QCOMPARE(count, loaded);
    QCOMPARE(captions(model), QStringList{"192.168.9.9"});
}

void TestLists::loadHostileChangesNothing() {
    const QString p = path("billion.lst");
    writeFile(p, "[IP List]\r\nCount=1000000000\r\n1=10.0.0.1\r\n");
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    int loaded = 5;
    const Result<bool> read = loadCustomList(
        model, d.hooks, loaded, [] { QFAIL("ticked"); }, [] { QFAIL("scan"); });
    QVERIFY(!read);
    QCOMPARE(loaded, 5);
    QCOMPARE(captions(model), QStringList{"192.168.9.9"});
}

void TestLists::loadRefusedChangesNothing_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("special");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative") << QByteArray("[IP List]\r\nCount=-2\r\n1=10.0.0.1\r\n") << QString()
                              << "The list file \"%1\" gives an invalid entry count: \"-2\".";
    QTest::newRow("not a list") << QByteArray("10.0.0.1\r\n10.0.0.2\r\n") << QString()
                                << "The file \"%1\" holds no IP list.";
    QTest::newRow("FIFO") << QByteArray() << "fifo"
                          << "The list file \"%1\" is not a regular file.";
    QTest::newRow("endless device") << QByteArray() << "/dev/zero"
                                    << "The list file \"%1\" is not a regular file.";
}

// Refused before anything changes (a FIFO without a writer does not hold
// the window up, /dev/zero is not read at all).
void TestLists::loadRefusedChangesNothing() {
    QFETCH(QByteArray, data);
    QFETCH(QString, special);
    QFETCH(QString, message);
    QString p = path("refused.lst");
    QFile::remove(p);
    if (special == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    else if (special.startsWith('/'))
        p = special;
    else
        writeFile(p, data);
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    int loaded = 5;
    QCOMPARE(outcome(loadCustomList(
                 model, d.hooks, loaded, [] { QFAIL("ticked"); }, [] { QFAIL("scan"); })),
             message.arg(p));
    QCOMPARE(loaded, 5);
    QCOMPARE(captions(model), QStringList{"192.168.9.9"});
    QVERIFY(d.told.isEmpty());
    QFile::remove(path("refused.lst"));
}

// Entries with control characters are no addresses: the question names
// them (their controls shown as escapes) and Yes loads the others.
void TestLists::loadSkipsControlCharacters() {
    const QString p = path("control.lst");
    writeFile(p, bytes("[IP List]\r\nCount=4\r\n1=127.0.0.2\0junk\r\n2=127.0.0.3\r\n"
                       "3=\x01\r\n4=127.0.0.4\x1b\r\n"));
    ResultsModel model;
    FakeDialogs d;
    d.openAnswer = p;
    int loaded = 0;
    QStringList events;
    QCOMPARE(outcome(loadCustomList(
                 model, d.hooks, loaded, [&] { events << "tick"; },
                 [&] { events << "scan:" + captions(model).join(','); })),
             QStringLiteral("done"));
    QCOMPARE(d.asked,
             QStringList{"3 entries of the list file \"" + p +
                         "\" hold control characters and were skipped.\n"
                         "Entry 1: 127.0.0.2\\x00junk\nEntry 3: \\x01\n"
                         "Entry 4: 127.0.0.4\\x1b\n\nLoad the other entries of the list?"});
    QCOMPARE(d.noDefaults, QList<bool>{true});
    QVERIFY(d.told.isEmpty());
    QCOMPARE(events, QStringList({"tick", "scan:127.0.0.3"}));
    QCOMPARE(loaded, 4);
    QCOMPARE(CustomListFile::skippedMessage(p, 1),
             "1 entry of the list file \"" + p + "\" holds control characters and was skipped.");

    // No: nothing changes, no scan.
    d.asked.clear();
    d.yes = false;
    loaded = 9;
    QCOMPARE(outcome(loadCustomList(
                 model, d.hooks, loaded, [] { QFAIL("tick"); }, [] { QFAIL("scan"); })),
             QStringLiteral("declined"));
    QCOMPARE(d.asked.size(), 1);
    QCOMPARE(captions(model), QStringList{"127.0.0.3"});
    QCOMPARE(loaded, 9);

    // Every entry skipped: nothing to ask about, the notice names them.
    const QString all = path("all-control.lst");
    QByteArray many = "[IP List]\r\nCount=7\r\n";
    for (int i = 1; i <= 7; ++i)
        many += QByteArray::number(i) + "=10.0.0." + QByteArray::number(i) + "\x07\r\n";
    writeFile(all, many);
    d.asked.clear();
    d.openAnswer = all;
    QCOMPARE(outcome(loadCustomList(
                 model, d.hooks, loaded, [] { QFAIL("tick"); }, [] { QFAIL("scan"); })),
             QStringLiteral("declined"));
    QVERIFY(d.asked.isEmpty());
    QCOMPARE(d.told.size(), 1);
    const QStringList lines = d.told.first().split(u'\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[1], QStringLiteral("Entry 1: 10.0.0.1\\x07"));
    QCOMPARE(lines[5], QStringLiteral("Entry 5: 10.0.0.5\\x07"));
    QCOMPARE(lines[6], QStringLiteral("... and 2 more"));
}

// A FIFO chosen for the list gets the list written into it, and stays a FIFO.
void TestLists::saveIntoFifo() {
    const QString p = path("pipe.lst");
    QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    ResultsModel model;
    fill(model, {"10.0.0.1"});
    FakeDialogs d;
    d.saveAnswer = p;
    QByteArray got;
    std::thread reader([&] { got = readAll(p); });
    const QString ok = outcome(saveCustomList(model, d.hooks));
    reader.join();
    QCOMPARE(ok, QStringLiteral("done"));
    QCOMPARE(got, QByteArray("[IP List]\r\nCount=1\r\n1=10.0.0.1\r\n"));
    QVERIFY(QFileInfo(p).exists() && !QFileInfo(p).isFile());
    QFile::remove(p);
}

void TestLists::closePrompt_data() {
    QTest::addColumn<bool>("mode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("loaded");
    QTest::addColumn<bool>("asks");
    QTest::newRow("range mode") << false << 3 << 0 << false;
    QTest::newRow("empty list") << true << 0 << 0 << false;
    QTest::newRow("built by hand") << true << 3 << 0 << true;
    QTest::newRow("loaded 5, unchanged") << true << 5 << 5 << false;
    QTest::newRow("loaded 5, one added") << true << 6 << 5 << true;
    QTest::newRow("loaded 5, one removed") << true << 4 << 5 << true;
}

void TestLists::closePrompt() {
    QFETCH(bool, mode);
    QFETCH(int, rows);
    QFETCH(int, loaded);
    QFETCH(bool, asks);
    ResultsModel model;
    for (int i = 0; i < rows; ++i)
        model.appendRow(QStringLiteral("10.0.0.%1").arg(i + 1), HostState::Dead);
    FakeDialogs d;
    d.yes = true;
    d.saveAnswer = path("closing");
    QFile::remove(path("closing.lst"));
    QVERIFY(offerSaveCustomListOnClose(mode, model, loaded, d.hooks));
    QCOMPARE(d.asked,
             asks ? QStringList{"Do you want to save the custom IP list?"} : QStringList());
    QCOMPARE(QFile::exists(path("closing.lst")), asks);
    if (asks) {
        QCOMPARE(d.noDefaults, QList<bool>{false});
        QCOMPARE(CustomListFile::read(path("closing.lst")).value().count, rows);
    }
}

void TestLists::addAddressDialog() {
    ResultsModel model;
    fill(model, {"192.168.1.5"});
    AddAddressDialog dialog(nullptr, model, "0.0.0.0", "10.0.0.1");
    QStringList told;
    dialog.information = [&](const QString& t) { told << t; };
    QSignalSpy accepted(&dialog, &QDialog::accepted);

    QVERIFY(dialog.addressEdit()->setAddress("0.0.0.0"));
    dialog.applyAndClose();
    QCOMPARE(accepted.count(), 0);
    QVERIFY(told.isEmpty());

    QVERIFY(dialog.addressEdit()->setAddress("192.168.1.5"));
    dialog.applyAndClose();
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(told, QStringList{"This IP address already exists in the list."});

    // Captions are compared as text: a leading zero makes another address.
    QVERIFY(dialog.addressEdit()->setAddress("192.168.1.5"));
    dialog.addressEdit()->field(3)->setText("001");
    QCOMPARE(dialog.addressEdit()->address(), QStringLiteral("192.168.001.5"));
    dialog.applyAndClose();
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dialog.address(), QStringLiteral("192.168.001.5"));
    QCOMPARE(told.size(), 1);
}

void TestLists::addAddressDialogOpensWith() {
    ResultsModel model;
    fill(model, {"10.0.0.1"});
    Ipv4Edit start;
    QVERIFY(start.setAddress("10.0.0.1"));
    QString last = "0.0.0.0";
    FakeDialogs d;
    QStringList shown;
    int round = 0;
    // Each round: note what the dialog opened with, then type the next address and press OK.
    auto drive = [&](const QString& type) {
        QTimer::singleShot(0, [&, type] {
            auto* dlg = qobject_cast<AddAddressDialog*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            shown << dlg->addressEdit()->address();
            QVERIFY(dlg->addressEdit()->setAddress(type));
            dlg->applyAndClose();
            if (dlg->isVisible())
                dlg->reject();
            ++round;
        });
    };
    drive("10.0.0.7");
    QVERIFY(addAddress(nullptr, model, last, start, d.hooks));
    drive("10.0.0.7"); // a duplicate: refused, then cancelled
    QVERIFY(!addAddress(nullptr, model, last, start, d.hooks));
    QCOMPARE(round, 2);
    QCOMPARE(shown, QStringList({"10.0.0.1", "10.0.0.7"}));
    QCOMPARE(last, QStringLiteral("10.0.0.7"));
    QCOMPARE(captions(model), QStringList({"10.0.0.1", "10.0.0.7"}));
    QCOMPARE(model.state(1), HostState::Dead);
    QCOMPARE(d.told, QStringList{"This IP address already exists in the list."});
}

void TestLists::addAddressTabOrder_data() {
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QStringList>("expected");
    // The address control takes Tab as one box, its first field coming in
    // forwards and its last backwards.
    QTest::newRow("Tab") << true
                         << QStringList{"targetsEdit", "okButton", "cancelButton", "octet1"};
    QTest::newRow("Shift+Tab") << false
                               << QStringList{"cancelButton", "okButton", "targetsEdit", "octet4"};
}

// Tab follows the screen: the address, the targets line, OK, Cancel.
void TestLists::addAddressTabOrder() {
    QFETCH(bool, forward);
    QFETCH(QStringList, expected);
    ResultsModel model;
    AddAddressDialog dialog(nullptr, model, "0.0.0.0", "10.0.0.1");
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(dialog.addressEdit()->focusField(1));
    QTRY_VERIFY(dialog.addressEdit()->field(1)->hasFocus());
    QStringList seen;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QWidget* w = QApplication::focusWidget();
        QVERIFY(w);
        if (forward)
            QTest::keyClick(w, Qt::Key_Tab);
        else
            QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        seen << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                             : QString());
    }
    QCOMPARE(seen, expected);
}

void TestLists::addAddressTargets_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("added");
    // What the dialog tells, when it stays open.
    QTest::addColumn<QString>("told");
    QTest::newRow("range") << "10.0.0.3-5" << QStringList{"10.0.0.3", "10.0.0.4", "10.0.0.5"} << "";
    QTest::newRow("block without the rows already there")
        << " 192.168.1.4/30 " << QStringList{"192.168.1.6"} << "";
    QTest::newRow("block wider than a /24") << "10.0.0.0/23" << [] {
        QStringList out;
        for (int i = 1; i <= 510; ++i)
            out << QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        return out;
    }() << "";
    QTest::newRow("several, names kept, duplicates once")
        << "10.0.0.9, web.test 10.0.0.9-10" << QStringList{"10.0.0.9", "web.test", "10.0.0.10"}
        << "";
    QTest::newRow("IPv6: an address, a range and a link-local one, in RFC 5952 form")
        << "2001:DB8::A 2001:db8::1e-20, fe80::1%eth0"
        << QStringList{"2001:db8::a", "2001:db8::1e", "2001:db8::1f", "2001:db8::20",
                       "fe80::1%eth0"}
        << "";
    QTest::newRow("an IPv6 block beside the IPv4 ones")
        << "10.0.0.1 2001:db8::/126"
        << QStringList{"10.0.0.1", "2001:db8::", "2001:db8::1", "2001:db8::2", "2001:db8::3"} << "";
    QTest::newRow("all there already")
        << "192.168.1.5-5" << QStringList{} << "This IP address already exists in the list.";
    QTest::newRow("junk") << "10.0.0.1-" << QStringList{}
                          << "'10.0.0.1-' is not an IPv4 address, a range (such as 10.0.0.1-40), a "
                             "block (such as 10.0.0.0/24) or a host name";
    QTest::newRow("reversed range") << "10.0.0.9-1" << QStringList{}
                                    << "the range '10.0.0.9-1' runs backwards: its last address "
                                       "is below its first";
    QTest::newRow("past the bound") << "10.0.0.0/7" << QStringList{}
                                    << "The target '10.0.0.0/7' holds 33554430 addresses; a scan "
                                       "takes at most 16777216 (a /8)";
}

// The line below the address control takes the forms korvane-scan takes.
void TestLists::addAddressTargets() {
    QFETCH(QString, typed);
    QFETCH(QStringList, added);
    QFETCH(QString, told);
    ResultsModel model;
    fill(model, {"192.168.1.5", "192.168.1.5"});
    AddAddressDialog dialog(nullptr, model, "0.0.0.0", "10.0.0.1");
    QStringList messages;
    dialog.information = [&](const QString& t) { messages << t; };
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QVERIFY(dialog.addressEdit()->setAddress("192.168.1.5"));
    dialog.targetsEdit()->setText(typed);
    dialog.applyAndClose();
    QCOMPARE(messages, told.isEmpty() ? QStringList{} : QStringList{told});
    QCOMPARE(accepted.count(), told.isEmpty() ? 1 : 0);
    if (told.isEmpty()) {
        QCOMPARE(dialog.addresses(), added);
        QVERIFY(dialog.fromTargets());
    }
}

// Edit > Add New IP with a range: its addresses become rows at the end;
// the address control keeps opening with the last address typed into it.
void TestLists::addTargetsCommand() {
    ResultsModel model;
    fill(model, {"10.0.0.1"});
    Ipv4Edit start;
    QVERIFY(start.setAddress("10.0.0.1"));
    QString last = "10.0.0.1";
    FakeDialogs d;
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<AddAddressDialog*>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        dlg->targetsEdit()->setText("10.0.0.1-3");
        dlg->applyAndClose();
        if (dlg->isVisible())
            dlg->reject();
    });
    QVERIFY(addAddress(nullptr, model, last, start, d.hooks));
    QCOMPARE(captions(model), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(model.state(2), HostState::Dead);
    QCOMPARE(last, QStringLiteral("10.0.0.1"));
    QVERIFY(d.told.isEmpty());
}

void TestLists::importCommand() {
    const QString p = path("office.txt");
    writeFile(p, "# office\r\n"
                 "10.0.0.9\r\n"
                 "\r\n"
                 "10.0.1.0/30   # printers\n"
                 "printer.test\n"
                 "10.0.0.8-10\n");
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    int loaded = 0;
    QStringList events;
    QCOMPARE(
        outcome(importAddressList(
            model, d.hooks, loaded, [&] { events << "tick:" + QString::number(model.count()); },
            [&] { events << "scan:" + captions(model).join(','); })),
        QStringLiteral("done"));
    QCOMPARE(d.filters, QStringList{"Address lists (*.txt)|*.txt| Any file(*.*)|*.*"});
    QCOMPARE(events, QStringList({"tick:0", "scan:10.0.0.9,10.0.1.1,10.0.1.2,printer.test,"
                                            "10.0.0.8,10.0.0.10"}));
    QCOMPARE(loaded, 6);
    for (int i = 0; i < model.count(); ++i) {
        QCOMPARE(model.state(i), HostState::Dead);
        for (int k = 0; k < ResultRow::CellCount; ++k)
            QVERIFY(model.cell(i, k).isEmpty());
    }
    QVERIFY(d.told.isEmpty());
    // Cancelled: nothing at all.
    d.openAnswer.clear();
    QCOMPARE(outcome(importAddressList(model, d.hooks, loaded, nullptr, [] { QFAIL("scan"); })),
             QStringLiteral("declined"));
    QCOMPARE(model.count(), 6);
}

void TestLists::importRefusedChangesNothing_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error"); // %1: the file
    QTest::addColumn<QString>("asked"); // %1: the file
    QTest::addColumn<QString>("told");
    const QString notAnAddress = "' is not an IPv4 address, a range (such as 10.0.0.1-40), a block "
                                 "(such as 10.0.0.0/24) or a host name";
    // A bad line among good ones is named and the user asked; No here.
    QTest::newRow("a target that is no address, declined")
        << QByteArray("10.0.0.1\n10.0.0.300\n") << ""
        << "Some lines of the address list %1 hold no target:\nLine 2: '10.0.0.300" + notAnAddress +
               "\n\nImport the targets of the other lines without them?"
        << "";
    QTest::newRow("two targets on a line")
        << QByteArray("10.0.0.1 10.0.0.2\n")
        << "The address list %1 holds no target:\nLine 1: '10.0.0.1 10.0.0.2" + notAnAddress << ""
        << "";
    QTest::newRow("every line bad, numbered as in the file")
        << QByteArray("# hosts\n\n10.0.0.300\n10.0.0.9-1 # backwards\n")
        << "The address list %1 holds no target:\nLine 3: '10.0.0.300" + notAnAddress +
               "\nLine 4: the range '10.0.0.9-1' runs backwards: its last address is below its "
               "first"
        << ""
        << "";
    QTest::newRow("past the bound")
        << QByteArray("10.0.0.0/8\n11.0.0.0/24\n")
        << "With the target '11.0.0.0/24' the targets come to 16777468 addresses"
        << ""
        << "";
    QTest::newRow("comments only") << QByteArray("# nothing yet\n\n") << ""
                                   << ""
                                   << " holds no address to scan.";
}

// Refused, declined or empty: the rows, the mode and the count stay; no scan starts.
void TestLists::importRefusedChangesNothing() {
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    QFETCH(QString, asked);
    QFETCH(QString, told);
    const QString p = path("refused.txt");
    writeFile(p, data);
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    d.yes = false;
    int loaded = 4;
    const QString message = outcome(importAddressList(
        model, d.hooks, loaded, [] { QFAIL("tick"); }, [] { QFAIL("scan"); }));
    QVERIFY2(error.isEmpty() ? message == QStringLiteral("declined")
                             : message.startsWith(error.arg(p)),
             qPrintable(message));
    QCOMPARE(d.asked, asked.isEmpty() ? QStringList{} : QStringList{asked.arg(p)});
    QCOMPARE(d.told, told.isEmpty() ? QStringList{} : QStringList{p + told});
    QCOMPARE(captions(model), QStringList{"192.168.9.9"});
    QCOMPARE(loaded, 4);
}

// Yes to the question: the good lines are imported, the bad ones left out;
// past five bad lines the question says how many more there are.
void TestLists::importGoodLinesWhenAsked_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("named"); // lines the question names
    QTest::addColumn<QString>("more");
    QTest::newRow("one bad line") << QByteArray("10.0.0.1\r\n10.0.0.300\r\n10.0.0.3\r\n")
                                  << QStringList{"10.0.0.1", "10.0.0.3"}
                                  << QStringList{"Line 2: '10.0.0.300'"} << "";
    QTest::newRow("bad block and name")
        << QByteArray("# office\n10.0.0.0/33\nprinter.test\n-bad\n") << QStringList{"printer.test"}
        << QStringList{"Line 2: the block '10.0.0.0/33'", "Line 4: '-bad'"} << "";
    QByteArray many = "10.0.0.1\n";
    for (int i = 0; i < 7; ++i)
        many += "x_" + QByteArray::number(i) + "\n";
    QTest::newRow("seven bad lines")
        << many << QStringList{"10.0.0.1"}
        << QStringList{"Line 2: 'x_0'", "Line 3: 'x_1'", "Line 4: 'x_2'", "Line 5: 'x_3'",
                       "Line 6: 'x_4'"}
        << "... and 2 more";
}

void TestLists::importGoodLinesWhenAsked() {
    QFETCH(QByteArray, data);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, named);
    QFETCH(QString, more);
    const QString p = path("mixed.txt");
    writeFile(p, data);
    ResultsModel model;
    fill(model, {"192.168.9.9"});
    FakeDialogs d;
    d.openAnswer = p;
    int loaded = 0;
    QStringList events;
    QCOMPARE(outcome(importAddressList(
                 model, d.hooks, loaded, [&] { events << "tick"; },
                 [&] { events << "scan:" + captions(model).join(','); })),
             QStringLiteral("done"));
    QCOMPARE(events, QStringList({"tick", "scan:" + rows.join(',')}));
    QCOMPARE(loaded, rows.size());
    QCOMPARE(d.asked.size(), 1);
    QCOMPARE(d.noDefaults, QList<bool>{true});
    const QStringList lines = d.asked.first().split(u'\n');
    QCOMPARE(lines.first(), "Some lines of the address list " + p + " hold no target:");
    for (int i = 0; i < named.size(); ++i)
        QVERIFY2(lines.value(i + 1).startsWith(named[i]), qPrintable(d.asked.first()));
    QCOMPARE(lines.value(named.size() + 1), more);
    QVERIFY(d.told.isEmpty());
}

void TestLists::customListModeSwitch() {
    Ipv4Edit start, end;
    applyCustomListMode(true, start, end);
    QVERIFY(!start.isEnabled());
    QVERIFY(!end.isEnabled());
    applyCustomListMode(false, start, end);
    QVERIFY(start.isEnabled());
    QVERIFY(end.isEnabled());
}

QTEST_MAIN(TestLists)
#include "tst_lists.moc"
