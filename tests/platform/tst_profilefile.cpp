// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"

#include "ProfileFileCheck.h"

#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    void keyWithoutName();
    void lineEnds_data();
    void lineEnds();
    void untouchedLinesKeptAsBytes();
    void loadStatus_data();
    void loadStatus();
    void memoryFollowsFileSize_data();
    void memoryFollowsFileSize();
    void saveKeepsPermissions_data();
    void saveKeepsPermissions();
    void readOnlyFileRefusedUnlessWritable();
    void staleTemporariesRemoved();
    void saveThroughSymlink();
    void linkInSharedFolder_data();
    void linkInSharedFolder();
    void othersTemporariesKept();
    void concurrentWritersAllSucceed();
    void saveIntoFifoAndDevice();
    void descriptorPathWrittenInPlace();
    void corpus();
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
    const std::optional<int> got = parseProfileInteger(text);
    QCOMPARE(got.has_value(), ok);
    QCOMPARE(got.value_or(12345), ok ? value : 12345);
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

// "=value" is a key with no name, also as the first key of the file.
void TestProfileFile::keyWithoutName() {
    ProfileFile f{QString()};
    f.parse("[S]\r\n=first\r\n =second\r\n");
    QCOMPARE(f.readString("S", "", "<def>"), QStringLiteral("first"));
    f.writeString("S", " ", "new");
    QCOMPARE(f.lines(), QStringList({"[S]", "=new", " =second"}));
}

void TestProfileFile::lineEnds_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QStringList three{"[S]", "a=1", "b=2"};
    QTest::newRow("CR LF") << QByteArray("[S]\r\na=1\r\nb=2\r\n") << three;
    QTest::newRow("LF") << QByteArray("[S]\na=1\nb=2") << three;
    QTest::newRow("CR alone") << QByteArray("[S]\ra=1\rb=2\r") << three;
    QTest::newRow("mixed, blank lines kept")
        << QByteArray("[S]\r\r\na=1\n\r\rb=2") << QStringList{"[S]", "", "a=1", "", "", "b=2"};
    QTest::newRow("LF CR is two breaks")
        << QByteArray("[S]\n\ra=1\r\nb=2") << QStringList{"[S]", "", "a=1", "b=2"};
}

// CR alone ends a line, as CR LF and LF do; every line is saved with CR LF.
void TestProfileFile::lineEnds() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    ProfileFile f{QString()};
    f.parse(bytes);
    QCOMPARE(f.lines(), lines);
    QCOMPARE(f.readInteger("s", "B", 0), 2);
    QCOMPARE(f.contents(), lines.join("\r\n").toUtf8() + "\r\n");
}

// Lines the program does not write are saved as the bytes they were, also
// when they are no UTF-8 (an ANSI comment) or hold blanks.
void TestProfileFile::untouchedLinesKeptAsBytes() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "; caf\xE9 \xFF\r\n\r\n[S]\r\n  x = \xE9t\xE9 \r\n;c\r\n"
                                        "\r\n\r\n[T]\r\ny=1\r\n");
    ProfileFile f(path);
    QCOMPARE(f.load(), ProfileFile::LoadStatus::Loaded);
    f.writeString("S", "new", "v");
    f.writeString("T", "y", "2");
    QVERIFY(f.save());
    QCOMPARE(readAll(path), QByteArray("; caf\xE9 \xFF\r\n\r\n[S]\r\n  x = \xE9t\xE9 \r\n;c\r\n"
                                       "new=v\r\n\r\n\r\n[T]\r\ny=2\r\n"));
}

void TestProfileFile::loadStatus_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("status");
    QTest::newRow("missing") << "missing" << int(ProfileFile::LoadStatus::Missing);
    QTest::newRow("through a plain file") << "file/inner" << int(ProfileFile::LoadStatus::Missing);
    QTest::newRow("folder") << "folder" << int(ProfileFile::LoadStatus::NotRegular);
    QTest::newRow("FIFO without a writer") << "fifo" << int(ProfileFile::LoadStatus::NotRegular);
    QTest::newRow("endless device") << "/dev/zero" << int(ProfileFile::LoadStatus::NotRegular);
    QTest::newRow("over the bound") << "big" << int(ProfileFile::LoadStatus::TooLarge);
    QTest::newRow("at the bound") << "bound" << int(ProfileFile::LoadStatus::Loaded);
}

// What is no regular file, or is larger than the caller's bound, is never
// read (a FIFO would block, a device never end).
void TestProfileFile::loadStatus() {
    QFETCH(QString, what);
    QFETCH(int, status);
    QTemporaryDir dir;
    writeFile(dir, "[S]\r\nk=v\r\n");
    QFile::rename(dir.filePath("test.ini"), dir.filePath("file"));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    for (const char* name : {"big", "bound"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[S]\r\nk=v\r\n");
        QVERIFY(f.resize(qstrcmp(name, "big") == 0 ? 4097 : 4096));
    }
    ProfileFile f(what.startsWith('/') ? what : dir.filePath(what));
    QCOMPARE(int(f.load(4096)), status);
    QCOMPARE(f.readString("S", "k", "<def>"), status == 0 ? "v" : "<def>");
    QCOMPARE(QFileInfo(dir.filePath("fifo")).isFile(), false);
}

void TestProfileFile::memoryFollowsFileSize_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("factor");
    QTest::newRow("blank lines") << QByteArray("\r\n") << 2.0;
    QTest::newRow("blank lines, LF") << QByteArray("\n") << 2.0;
    QTest::newRow("comment lines") << QByteArray(";\r\n") << 2.0;
    QTest::newRow("blanks") << QByteArray("   \r\n") << 2.0;
}

// The file's bytes are kept once; lines without a key cost nothing more
// (a 16 MB file of blank lines used to take some 800 MB).
void TestProfileFile::memoryFollowsFileSize() {
    QFETCH(QByteArray, line);
    QFETCH(double, factor);
    const qsizetype size = qsizetype(16) << 20;
    QByteArray bytes = "[IP List]\r\nCount=1\r\n" + line.repeated(size / line.size());
    bytes += "1=10.0.0.1\r\n" + line.repeated(1000);
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    ProfileFile f{QString()};
    f.parse(bytes);
    const size_t held = mallinfo2().uordblks + mallinfo2().hblkhd - before;
    // bytes and the file share one buffer; what the file adds is its index.
    QVERIFY2(
        double(held) < factor * double(bytes.size()) - double(bytes.size()) + 1e6,
        qPrintable(QStringLiteral("%1 bytes held for a %2 byte file").arg(held).arg(bytes.size())));
    QCOMPARE(f.readString("IP List", "1", {}), QStringLiteral("10.0.0.1"));
    f.writeString("IP List", "2", "10.0.0.2");
    // Saved as it was, bare LFs as CR LF, with the one line added.
    const qsizetype bareLf = bytes.count('\n') - bytes.count("\r\n");
    QCOMPARE(f.contents().size(), bytes.size() + bareLf + 12);
}

void TestProfileFile::saveKeepsPermissions_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("read-only") << 0444;
    QTest::newRow("private") << 0600;
    QTest::newRow("group") << 0640;
    QTest::newRow("new file") << -1;
}

// A replaced file keeps the old one's permissions; a new one gets what the
// umask allows.
void TestProfileFile::saveKeepsPermissions() {
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.ini");
    if (mode >= 0) {
        writeFile(dir, "[S]\r\n");
        QFile::rename(dir.filePath("test.ini"), path);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    const mode_t mask = ::umask(022);
    QString reason;
    const bool ok = writeFileAtomically(path, "[S]\r\nk=v\r\n", &reason);
    ::umask(mask);
    if (geteuid() != 0 && mode == 0444)
        QSKIP("only root may replace a read-only file");
    QVERIFY2(ok, qPrintable(reason));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode >= 0 ? mode : 0644);
    QCOMPARE(readAll(path), QByteArray("[S]\r\nk=v\r\n"));
}

// A file the program may not write is not replaced behind its back, as
// writing it in place would fail: the save fails with the system's reason.
void TestProfileFile::readOnlyFileRefusedUnlessWritable() {
    if (geteuid() != 0)
        QSKIP("needs root to run the attempt as another user");
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString path = dir.filePath("ro.ini");
    writeFile(dir, "old");
    QFile::rename(dir.filePath("test.ini"), path);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        int rc = 2;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            QString reason;
            rc = writeFileAtomically(path, "new", &reason) ? 1 : 0;
            const QByteArray r = reason.toUtf8();
            [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], r.constData(), size_t(r.size()));
        }
        ::_exit(rc);
    }
    ::close(pipeFds[1]);
    char buf[256] = {};
    [[maybe_unused]] const ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
    ::close(pipeFds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromUtf8(buf), QStringLiteral("Permission denied"));
    QCOMPARE(readAll(path), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ro.ini"});
}

// Temporary files left by a killed save carry the file's name and go at the
// next save of that file; other files' are left alone.
void TestProfileFile::staleTemporariesRemoved() {
    QTemporaryDir dir;
    const QString prefix = atomicTemporaryPrefix("list.lst");
    QCOMPARE(prefix, QStringLiteral(".list.lst.korvane-tmp"));
    const QStringList others{".other.lst.korvane-tmpAbC123", prefix + "toolong", "list.lst.bak"};
    for (const QString& name : QStringList{prefix + "AbC123", prefix + "zz9ZZ9"} + others) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(writeFileAtomically(dir.filePath("list.lst"), "[IP List]\r\n"));
    QStringList expected = others + QStringList{"list.lst"};
    expected.sort();
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QCOMPARE(left, expected);
}

void TestProfileFile::saveThroughSymlink() {
    QTemporaryDir dir;
    const QString target = writeFile(dir, "old");
    const QString link = dir.filePath("link.ini");
    QVERIFY(QFile::link(target, link));
    QVERIFY(writeFileAtomically(link, "new"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("new"));
}

// In a sticky folder everyone may write (/tmp), a link is followed only when
// the writer or the folder's owner made it: another user's link must not
// point root's report at root's own file.
void TestProfileFile::linkInSharedFolder_data() {
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("folderOwner");
    QTest::addColumn<int>("linkOwner");
    QTest::addColumn<bool>("throughFolder");
    QTest::addColumn<bool>("followed");
    QTest::newRow("another user's, sticky shared folder") << 01777 << 0 << 65534 << false << false;
    QTest::newRow("another user's, to a folder on the way") << 01777 << 0 << 65534 << true << false;
    QTest::newRow("the writer's own") << 01777 << 0 << 0 << false << true;
    QTest::newRow("the folder owner's") << 01777 << 65534 << 65534 << false << true;
    QTest::newRow("folder not sticky") << 0777 << 0 << 65534 << false << true;
    QTest::newRow("folder not shared") << 01755 << 0 << 65534 << false << true;
}

void TestProfileFile::linkInSharedFolder() {
    QFETCH(int, folderMode);
    QFETCH(int, folderOwner);
    QFETCH(int, linkOwner);
    QFETCH(bool, throughFolder);
    QFETCH(bool, followed);
    if (geteuid() != 0)
        QSKIP("needs root to make a link of another user");
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString shared = dir.filePath("shared");
    const QString mine = dir.filePath("mine");
    QVERIFY(QDir().mkpath(shared) && QDir().mkpath(mine));
    const QByteArray sharedName = QFile::encodeName(shared);
    QCOMPARE(::chown(sharedName.constData(), uid_t(folderOwner), gid_t(folderOwner)), 0);
    QCOMPARE(::chmod(sharedName.constData(), mode_t(folderMode)), 0);
    const QString victim = mine + "/own.ini";
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("root's own");
    }
    const QString link = shared + (throughFolder ? "/folder" : "/report.txt");
    QVERIFY(QFile::link(throughFolder ? mine : victim, link));
    QCOMPARE(::lchown(QFile::encodeName(link).constData(), uid_t(linkOwner), gid_t(linkOwner)), 0);
    const QString path = throughFolder ? link + "/own.ini" : link;

    QString reason;
    const bool ok = writeFileAtomically(path, "report", &reason);
    QCOMPARE(ok, followed);
    QCOMPARE(readAll(victim), followed ? QByteArray("report") : QByteArray("root's own"));
    QVERIFY(QFileInfo(link).isSymLink());
    if (!followed) {
        QCOMPARE(reason, link +
                             " is a symbolic link that another user made in the shared "
                             "folder " +
                             shared + "; it is not followed");
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(link).fileName()});
    }
}

// Only our own leftovers go, and only those no save holds (a save in
// progress, here one that holds its lock): another user's file of that name
// stays where it is.
void TestProfileFile::othersTemporariesKept() {
    QTemporaryDir dir;
    const QString prefix = atomicTemporaryPrefix("list.lst");
    const QString stale = prefix + "AbC123";
    const QString held = prefix + "HeLd12";
    const QString foreign = prefix + "0th3r5";
    for (const QString& name : {stale, held, foreign}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const bool root = geteuid() == 0;
    if (root)
        QCOMPARE(::chown(QFile::encodeName(dir.filePath(foreign)).constData(), 65534, 65534), 0);
    const int fd = ::open(QFile::encodeName(dir.filePath(held)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    QVERIFY(writeFileAtomically(dir.filePath("list.lst"), "[IP List]\r\n"));
    ::close(fd);
    QStringList expected{held, "list.lst"};
    if (root)
        expected << foreign;
    expected.sort();
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QCOMPARE(left, expected);
}

// Several writers of one file at once: every save succeeds, the file is
// always one of them whole, and no temporary file is left.
void TestProfileFile::concurrentWritersAllSucceed() {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    constexpr int Writers = 3;
    constexpr int Saves = 60;
    QList<QByteArray> payloads;
    for (int w = 0; w < Writers; ++w)
        payloads << QByteArray(64 * 1024, char('a' + w)) + '\n';
    QVERIFY(writeFileAtomically(path, payloads[0]));
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<bool> done{false};
    QString firstReason;
    std::mutex reasonLock;
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < Saves; ++i) {
                QString reason;
                if (!writeFileAtomically(path, payloads[w], &reason)) {
                    ++failures;
                    std::lock_guard lock(reasonLock);
                    if (firstReason.isEmpty())
                        firstReason = reason;
                }
            }
        });
    }
    std::thread reader([&] {
        while (!done.load()) {
            if (!payloads.contains(readAll(path)))
                ++torn;
        }
    });
    for (std::thread& t : threads)
        t.join();
    done = true;
    reader.join();
    QVERIFY2(failures.load() == 0, qPrintable(QStringLiteral("%1 of %2 saves failed: %3")
                                                  .arg(failures.load())
                                                  .arg(Writers * Saves)
                                                  .arg(firstReason)));
    QCOMPARE(torn.load(), 0);
    QVERIFY(payloads.contains(readAll(path)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.txt"});
}

// A FIFO or a device under the name is written into, never replaced.
void TestProfileFile::saveIntoFifoAndDevice() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("report.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray got;
    std::thread reader([&] { got = readAll(fifo); });
    const bool ok = writeFileAtomically(fifo, "[IP List]\r\nCount=0\r\n");
    reader.join();
    QVERIFY(ok);
    QCOMPARE(got, QByteArray("[IP List]\r\nCount=0\r\n"));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"report.fifo"});
    // A full device gives the system's reason.
    QString reason;
    QVERIFY(!writeFileAtomically("/dev/full", "x", &reason));
    QCOMPARE(reason, QStringLiteral("No space left on device"));
    QVERIFY(!writeFileAtomically(dir.path(), "x", &reason));
    QCOMPARE(reason, QStringLiteral("Is a directory"));
}

// /dev/stdout, /dev/fd/N: the descriptor's file is written where it stands
// (appended to, as after ">>"), not replaced; a closed one is no file to make.
void TestProfileFile::descriptorPathWrittenInPlace() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "kept\n");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
    QVERIFY(fd >= 0);
    struct stat before = {};
    QCOMPARE(::fstat(fd, &before), 0);
    const QString name = QStringLiteral("/dev/fd/%1").arg(fd);
    QVERIFY(writeFileAtomically(name, "report\n"));
    ::close(fd);
    QCOMPARE(readAll(path), QByteArray("kept\nreport\n"));
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QString reason;
    QVERIFY(!writeFileAtomically(name, "x", &reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(!QFileInfo::exists(name));
}

// The INI fuzzer's kept inputs, replayed with its checks.
void TestProfileFile::corpus() {
    const QString dir = qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/ini";
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QVERIFY2(files.contains("control-bytes.lst"), qPrintable(dir));
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const char* failure = checkProfileFile(f.readAll());
        QVERIFY2(!failure, qPrintable(name + ": " + failure));
    }
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
